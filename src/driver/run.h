// One run of the program, from its arguments to how it ended.
#ifndef PIXDIM_DRIVER_RUN_H_
#define PIXDIM_DRIVER_RUN_H_

#include <string>
#include <vector>

#include "driver/list_run.h"
#include "text/console.h"

namespace pixdim {

// Status 0 on every normal end (the usage screen included), 1 when the list
// or its backup could not be handled (a message on standard error says why),
// 2 for a mistake on the command line; and the termination signal that
// stopped the run, which the caller is to end the process by. Exits nothing.
RunEnd RunProgram(const std::vector<std::string>& arguments, Console& console);

// The program in this process, on the host's console: its exit status, or
// 128 plus the signal that stopped it. Exits nothing.
int Run(int argc, char** argv);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_RUN_H_
