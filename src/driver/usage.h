// The usage screen and the version line.
#ifndef PIXDIM_DRIVER_USAGE_H_
#define PIXDIM_DRIVER_USAGE_H_

#include <string>

#include "text/console.h"

namespace pixdim {

// "PIXDIM.EXE  version 1.3"
std::string VersionLine();
// Writes the usage screen to the console.
void ShowUsage(Console& console);
// The usage screen, then the options, the exit statuses and where the
// manual is.
void ShowHelp(Console& console);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_USAGE_H_
