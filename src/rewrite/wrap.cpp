#include "rewrite/wrap.h"

#include <algorithm>

namespace pixdim {

void WrapDescription(std::string& description, std::size_t limit, std::string& carried) {
  for (std::size_t i = std::min(limit, description.size()); i >= 1; --i) {
    char c = description[i - 1];
    if (c == ' ' || c == '\t') {
      carried = description.substr(i);
      description.resize(i - 1);
      return;
    }
  }
}

}  // namespace pixdim
