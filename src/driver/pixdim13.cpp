// pixdim: tags the GIF entries of a BBS file list with their resolution.
#include "driver/run.h"

int main(int argc, char** argv) { return pixdim::Run(argc, argv); }
