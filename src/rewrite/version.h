// The program's version and credit, as the usage screen and the tagline show
// them.
#ifndef PIXDIM_REWRITE_VERSION_H_
#define PIXDIM_REWRITE_VERSION_H_

#include <string_view>

namespace pixdim {

inline constexpr std::string_view kVersion = "1.3";
inline constexpr std::string_view kCreditNotice = "Copyright (C) 2026 the pixdim developers";

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_VERSION_H_
