// pixdim: tags the GIF entries of a BBS file list with their resolution.
#include "driver/run.h"
#include "host/host.h"
#include "text/console.h"

int main(int argc, char** argv) {
  pixdim::RunEnd end;
  {
    pixdim::Console console;
    end = pixdim::RunProgram(pixdim::host::Arguments(argc, argv), console);
  }
  // A termination request ends the process by its signal, now that the run
  // has put everything back or in place.
  if (end.signal != 0) pixdim::host::EndBySignal(end.signal);
  return end.status;
}
