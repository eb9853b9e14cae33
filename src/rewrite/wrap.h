// Breaking a description that is too long for its line.
#ifndef PIXDIM_REWRITE_WRAP_H_
#define PIXDIM_REWRITE_WRAP_H_

#include <cstddef>
#include <string>

namespace pixdim {

// Breaks `description` at the last space or TAB at or before position
// `limit` (1-based): the text before the blank stays, everything after it
// becomes `carried`, and the blank itself is dropped. With no blank in range
// nothing changes. One break per call.
void WrapDescription(std::string& description, std::size_t limit, std::string& carried);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_WRAP_H_
