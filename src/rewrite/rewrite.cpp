#include "rewrite/rewrite.h"

#include <algorithm>

#include "probe/image_probe.h"
#include "rewrite/carried_text.h"
#include "rewrite/list_line.h"
#include "rewrite/lookahead.h"
#include "rewrite/version.h"
#include "rewrite/wrap.h"
#include "text/text.h"

namespace pixdim {

namespace {

// No blank at the end: a rebuilt line never ends in one.
std::string_view TrimEnd(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

// A description as the rewrite takes it: no spaces before it (a TAB there
// stays) and no blanks after it.
std::string_view TrimDescription(std::string_view description) {
  description = TrimEnd(description);
  const std::size_t start = description.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : description.substr(start);
}

// What stays on the line of a description longer than `limit`, broken as
// WrapDescription breaks it; `*rest` is where the carried text starts in
// it, or npos when there is none.
std::string_view Break(std::string_view description, std::size_t limit, std::size_t* rest,
                       std::size_t kept = 0) {
  *rest = std::string_view::npos;
  if (description.size() <= limit) return description;
  const std::size_t blank = BreakPosition(description, limit, kept);
  if (blank == 0) return description;
  *rest = blank;
  return TrimEnd(description.substr(0, blank - 1));
}

// The name in its field, the area as read in the columns up to the tag
// column, then the tag (if any) and the description. Where the layout keeps
// them as read, what stands before the description, then a blank if the
// name ends the line, or blanks up to the layout's column.
void WriteRebuilt(TextFile& out, const ListLayout& layout, const ListLine& entry,
                  std::string_view tag, std::string_view description) {
  const std::string_view blank =
      !tag.empty() && !description.empty() ? std::string_view(" ", 1) : std::string_view();
  if (layout.fields_rebuilt) {
    out.WriteLine({{entry.name(), layout.name_field},
                   {entry.area(), layout.area_width()},
                   {tag},
                   {blank},
                   {description}});
  } else {
    out.WriteLine({{std::string_view(entry.text).substr(0, entry.parts.description_at),
                    entry.parts.column - 1},
                   {tag},
                   {blank},
                   {description}});
  }
}

// The continuation prefix, then the description.
void WriteContinuation(TextFile& out, std::string_view prefix, std::string_view description) {
  out.WriteText(prefix);
  out.WriteTextLine(description);
}

// The prefix that carried text gets on lines of its own: the layout's, or
// where continuation lines carry their own, that of the list's last one
// after an entry, or else blanks up to the column of the line it came from.
struct CarryPrefix {
  std::string list_prefix;   // with kIndented
  std::size_t column = 0;    // of the line the carried text came from
  bool after_entry = false;  // an entry has been read: indented lines before are headings
  std::string blanks;        // the last prefix of blanks given, kept for the next

  std::string_view Of(const ListLayout& layout) {
    if (layout.continuation == ContinuationMark::kPrefix) return layout.continuation_prefix;
    if (!list_prefix.empty()) return list_prefix;
    blanks.assign(column > 1 ? column - 1 : 1, ' ');
    return blanks;
  }
};

// The next line of the carried text, after `prefix`: as much of it as a
// line of `limit` holds, broken as Break breaks it, or all of it where it
// has no blank to break at. What is written is dropped.
void WriteCarriedLine(TextFile& out, std::string_view prefix, std::size_t limit,
                      CarriedText& carried) {
  if (carried.size() > limit) {
    const std::string_view front = carried.Front(limit);
    const std::size_t blank = BreakPosition(front, limit);
    if (blank != 0) {
      WriteContinuation(out, prefix, TrimEnd(front.substr(0, blank - 1)));
      carried.Drop(blank);
      return;
    }
  }
  out.WriteText(prefix);
  out.WriteText(carried.first());
  out.WriteTextLine(carried.second());
  carried.Clear();
}

// Carried text that the next line does not take, on lines of its own,
// each broken as a continuation line is: so the next run, reading them as
// continuation lines, finds nothing to change.
void WriteCarried(TextFile& out, const ListLayout& layout, CarryPrefix& carry, CarriedText& carried,
                  RewriteCounts& counts) {
  const std::string_view prefix = carry.Of(layout);
  const std::size_t limit = layout.LimitAt(prefix.size() + 1);
  carried.Trim();
  while (!carried.empty()) {
    ++counts.carried_lines;
    WriteCarriedLine(out, prefix, limit, carried);
    carried.Trim();
  }
}

// A continuation line takes the carried text. It is rebuilt unless it is
// blank after its prefix and nothing was carried; where the layout keeps
// such lines as read, also when it takes nothing and fits its line.
void RewriteContinuation(TextFile& out, const ListLayout& layout, const ListLine& line,
                         CarryPrefix& carry, CarriedText& carried) {
  const std::size_t limit = layout.LimitAt(line.parts.column);
  if (carried.empty() && !layout.fields_rebuilt &&
      TrimDescription(line.description()).size() <= limit) {
    out.WriteTextLine(line.text);
    return;
  }
  carried.Join(line.description());
  if (carried.empty()) {
    out.WriteTextLine(line.text);
    return;
  }
  carry.column = line.parts.column;
  WriteCarriedLine(out, std::string_view(line.text).substr(0, line.parts.description_at), limit,
                   carried);
}

// An entry: tagged when it names a picture, rebuilt when it holds a tag
// already; written as read otherwise, or where the column before its
// description holds text.
void RewriteEntry(const ListLayout& layout, const RunSettings& settings, const ListImages& images,
                  Console& console, LookAhead& ahead, const ListLine& entry, TextFile& out,
                  CarryPrefix& carry, CarriedText& carried, RewriteCounts& counts) {
  const std::string_view description = TrimDescription(entry.description());
  const std::size_t limit = layout.LimitAt(entry.parts.column);
  carry.column = entry.parts.column;
  std::size_t rest = std::string_view::npos;
  auto write = [&](std::string_view tag, std::string_view line) {
    if (rest != std::string_view::npos) carried.Assign(description.substr(rest));
    WriteRebuilt(out, layout, entry, tag, line);
  };
  if (entry.parts.tagged) {
    ++counts.already_tagged;
    const bool fits = !layout.fields_rebuilt && description.size() <= limit;
    if (!entry.parts.rebuilt || fits) {
      out.WriteTextLine(entry.text);
      return;
    }
    // The line keeps its tag, or the next run would take it for an entry to
    // tag; and a tag word at its start keeps a word after it.
    std::string_view line = description;
    if (description.size() > limit) {
      line = Break(description, limit, &rest,
                   std::max(TagWordLength(description), FindTag(description) + 1));
    }
    write({}, line);
    return;
  }
  const ProbeResult& probe = ahead.Probe(entry);
  auto report = [&](std::string_view message) {
    if (settings.quiet) return;
    console.Text(images.path_of(entry.name()));
    console.Line(message);
  };
  switch (probe.outcome) {
    case ProbeOutcome::kNotOpened:
      ++counts.not_opened;
      report(" is not a valid file name.");
      out.WriteTextLine(entry.text);
      break;
    case ProbeOutcome::kNotPicture:
      ++counts.not_picture;
      if (probe.invalid) {
        ++counts.invalid_by_format[static_cast<std::size_t>(probe.format)];
        report(" is not a valid " + std::string(FormatName(probe.format)) + ".");
      } else {
        report(settings.formats == FormatSet{PictureFormat::kGif} ? " is not a valid GIF."
                                                                  : " is not a valid picture.");
      }
      out.WriteTextLine(entry.text);
      break;
    case ProbeOutcome::kPicture:
      if (!entry.parts.rebuilt) {
        ++counts.layout;
        report(" is not tagged: its description does not start in column " +
               DecimalText(static_cast<long long>(layout.description_column)) + ".");
        out.WriteTextLine(entry.text);
        break;
      }
      ++counts.tagged;
      ++counts.tagged_by_format[static_cast<std::size_t>(probe.format)];
      write(probe.tag,
            Break(description, layout.TaggedLimitAt(entry.parts.column, probe.tag.size()), &rest));
      break;
  }
}

}  // namespace

std::string Tagline() {
  return std::string(kTaglineMarker) + " " + std::string(kVersion) + " " +
         std::string(kCreditNotice);
}

PhaseResult RewriteList(const ListLayout& layout, const RunSettings& settings, TextFile& source,
                        TextFile& list, const ListImages& images, Console& console,
                        const host::Termination* termination, RewriteCounts* counts_out) {
  auto stopped = [termination] { return termination != nullptr && termination->Requested() != 0; };
  RewriteCounts counts;
  const std::string tagline = Tagline();
  ListLine line;
  CarriedText carried;
  CarryPrefix carry;
  LookAhead ahead(source, layout, images.probe, settings.jobs, images.in_turn);
  while (!ahead.AtEndOfText() && !list.failed()) {
    if (stopped()) break;
    ahead.ReadLine(line);
    list.FromSource(line.text);
    const LineKind kind = line.parts.kind;
    if (kind == LineKind::kTagline) {
      list.SourceDone();
      continue;
    }
    // Only a continuation line takes carried text; before any other, it
    // goes on lines of its own, and the line is written as if nothing had
    // been carried.
    if (kind != LineKind::kContinuation && !carried.empty()) {
      WriteCarried(list, layout, carry, carried, counts);
    }
    switch (kind) {
      case LineKind::kContinuation:
        RewriteContinuation(list, layout, line, carry, carried);
        // Indented lines before the first entry are headings, not
        // continuation lines: their prefix is not the list's.
        if (layout.continuation == ContinuationMark::kIndented && carry.after_entry) {
          carry.list_prefix.assign(line.text, 0, line.parts.description_at);
        }
        break;
      case LineKind::kEntry:
        carry.after_entry = true;
        RewriteEntry(layout, settings, images, console, ahead, line, list, carry, carried, counts);
        break;
      case LineKind::kTagline:
      case LineKind::kText:
        list.WriteTextLine(line.text);
        break;
    }
    list.SourceDone();
  }
  if (!carried.empty()) WriteCarried(list, layout, carry, carried, counts);
  if (settings.add_tagline) list.WriteTextLine(tagline);
  if (counts_out != nullptr) *counts_out = counts;

  if (stopped()) return Refused(list.name(), "stopped by a signal", host::ErrorKind::kOther);
  if (!source.status().ok())
    return FailedOn(source.name(), "cannot read the backup", source.status());
  if (!list.status().ok()) return FailedOn(list.name(), "cannot write the new list", list.status());
  return PhaseResult{};
}

}  // namespace pixdim
