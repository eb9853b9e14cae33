// One run of the program, from the command line to the exit status.
#ifndef PIXDIM_DRIVER_RUN_H_
#define PIXDIM_DRIVER_RUN_H_

namespace pixdim {

// 0 on every normal end (the usage screen included), 1 when the list or its
// backup could not be handled; a message on standard error says why.
int Run(int argc, char** argv);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_RUN_H_
