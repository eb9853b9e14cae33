/*
 * Builds the column layouts that say where a list line's name, tag and description stand, and how
 * long descriptions are broken and continued. Each builder starts from one shared base and
 * overrides only what differs, so a change to the base reaches them all. MakeLayout picks the
 * builder from the settings, and one table maps layout names to words and back.
 */
#include "rewrite/list_layout.h"

#include <algorithm>
#include <iterator>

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
  // One blank short of the column, so that text put after it starts there; column must be at least
  // 1, since 0 would wrap round to a huge count.
  layout.continuation_prefix.assign(column - 1, ' ');
  layout.wrap_limit = column + 9;
  return layout;
}

struct Named {
  LayoutName name;
  const char* word;
};
constexpr Named kNames[] = {
    {LayoutName::kStandard, "standard"}, {LayoutName::kSpitFire, "spitfire"},
    {LayoutName::kPcBoard, "pcboard"},   {LayoutName::kFilesBbs, "files-bbs"},
    {LayoutName::kWildcat, "wildcat"},   {LayoutName::kAuto, "auto"},
};

}  // namespace

ListLayout StandardLayout() { return DescriptionsFrom(35); }

ListLayout SpitFireLayout() {
  ListLayout layout = DescriptionsFrom(34);
  layout.name = LayoutName::kSpitFire;
  return layout;
}

ListLayout ColumnLayout(std::size_t column) {
  ListLayout layout = DescriptionsFrom(column);
  // Keeps the name field left of the description: column 14 gives 13, column 15 and beyond give
  // 14.
  layout.name_field = std::min<std::size_t>(14, column - 1);
  layout.tag_column = column;
  // Text that starts in this column may run up to and including kLastColumn; a column past
  // kLastColumn + 1 would wrap round.
  layout.wrap_limit = kLastColumn + 1 - column;
  return layout;
}

ListLayout PcBoardLayout() {
  ListLayout layout = ColumnLayout(34);
  layout.name = LayoutName::kPcBoard;
  // 31 blanks and the two bytes of the bar make 33, so continued text still starts in column 34.
  layout.continuation_prefix = std::string(31, ' ') + "| ";
  layout.fields_rebuilt = false;
  return layout;
}

ListLayout FilesBbsLayout() {
  ListLayout layout = ColumnLayout(14);
  layout.name = LayoutName::kFilesBbs;
  layout.description_start = DescriptionStart::kAfterName;
  layout.continuation = ContinuationMark::kIndented;
  layout.fields_rebuilt = false;
  return layout;
}

ListLayout WildcatLayout() {
  ListLayout layout = ColumnLayout(15);
  layout.name = LayoutName::kWildcat;
  layout.description_start = DescriptionStart::kAfterSizeDate;
  layout.continuation = ContinuationMark::kIndented;
  layout.fields_rebuilt = false;
  return layout;
}

ListLayout MakeLayout(LayoutName name, std::size_t column) {
  switch (name) {
    case LayoutName::kSpitFire:
      return SpitFireLayout();
    case LayoutName::kPcBoard:
      return PcBoardLayout();
    case LayoutName::kFilesBbs:
      return FilesBbsLayout();
    case LayoutName::kWildcat:
      return WildcatLayout();
    case LayoutName::kStandard:
    case LayoutName::kAuto:
      break;
  }
  // Only the standard and auto names get here, so the other layouts ignore column; 0 means none
  // was given.
  return column == 0 ? StandardLayout() : ColumnLayout(column);
}

ListLayout MakeLayout(const RunSettings& settings) {
  return MakeLayout(settings.layout, settings.column);
}

const char* LayoutWord(LayoutName name) {
  for (const Named& named : kNames) {
    if (named.name == name) return named.word;
  }
  return "standard";
}

bool LayoutFromWord(std::string_view word, LayoutName* name) {
  const auto* const found = std::find_if(std::begin(kNames), std::end(kNames),
                                         [&](const Named& named) { return word == named.word; });
  // An unknown word, or one in other case, leaves *name as it was.
  if (found == std::end(kNames)) return false;
  *name = found->name;
  return true;
}

}  // namespace pixdim
