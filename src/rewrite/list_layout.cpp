#include "rewrite/list_layout.h"

namespace pixdim {
namespace {

// What the DOS layouts share: an 8.3 name in 12 columns, two blanks, and
// the area rebuilt in 20 columns, so that a rebuilt entry's text starts in
// column 35 whichever column its description was read from; descriptions
// are broken after D + 9 characters, so that a standard line ends by column
// 78.
ListLayout DescriptionsFrom(std::size_t column) {
  ListLayout layout;
  layout.name_width = 12;
  layout.name_field = 14;
  layout.description_column = column;
  layout.tag_column = 35;
  layout.continuation_prefix.assign(column - 1, ' ');
  layout.wrap_limit = column + 9;
  return layout;
}

}  // namespace

ListLayout StandardLayout() { return DescriptionsFrom(35); }

ListLayout SpitFireLayout() { return DescriptionsFrom(34); }

ListLayout MakeLayout(const RunSettings& settings) {
  switch (settings.layout) {
    case LayoutName::kSpitFire:
      return SpitFireLayout();
    case LayoutName::kStandard:
      break;
  }
  return StandardLayout();
}

}  // namespace pixdim
