#include "rewrite/rewrite.h"

#include <algorithm>

#include "probe/image_probe.h"
#include "rewrite/list_line.h"
#include "rewrite/lookahead.h"
#include "rewrite/version.h"
#include "rewrite/wrap.h"
#include "text/text.h"

namespace pixdim {

namespace {

// No blank at the end: a rebuilt line never ends in one.
void TrimEnd(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  text.resize(end);
}

// A description as the rewrite takes it: no spaces before it (a TAB there
// stays) and no blanks after it.
void TrimDescription(std::string& description) {
  TrimEnd(description);
  description.erase(0, description.find_first_not_of(' '));
}

// Breaks a description longer than `limit`; the rest goes to `carried`.
void Break(std::string& description, std::size_t limit, std::string& carried,
           std::size_t kept = 0) {
  if (description.size() <= limit) return;
  WrapDescription(description, limit, carried, kept);
  TrimEnd(description);
}

// The name in its field, the area as read in the columns up to the tag
// column, then the tag (if any) and the description. Where the layout keeps
// them as read, what stands before the description, then a blank if the
// name ends the line, or blanks up to the layout's column.
void WriteRebuilt(TextFile& out, const ListLayout& layout, const ListLine& entry,
                  std::string_view tag, std::string_view description) {
  if (layout.fields_rebuilt) {
    out.WriteField(entry.name(), layout.name_field);
    out.WriteField(entry.area(), layout.area_width());
  } else {
    out.WriteField(std::string_view(entry.text).substr(0, entry.parts.description_at),
                   entry.parts.column - 1);
  }
  if (!tag.empty()) {
    out.WriteText(tag);
    if (!description.empty()) out.WriteText(" ");
  }
  out.WriteTextLine(description);
}

// The continuation prefix, then the description.
void WriteContinuation(TextFile& out, std::string_view prefix, std::string_view description) {
  out.WriteText(prefix);
  out.WriteTextLine(description);
}

// Text broken off a description, and the prefix its lines of their own get:
// the layout's, or where continuation lines carry their own, that of the
// list's last one, or else blanks up to the column of the line it came from.
struct Carried {
  std::string text;
  std::string list_prefix;   // the last continuation line's after an entry, with kIndented
  std::size_t column = 0;    // of the line the text came from
  bool after_entry = false;  // an entry has been read

  bool empty() const { return text.empty(); }
  std::string Prefix(const ListLayout& layout) const {
    if (layout.continuation == ContinuationMark::kPrefix) return layout.continuation_prefix;
    if (!list_prefix.empty()) return list_prefix;
    return std::string(column > 1 ? column - 1 : 1, ' ');
  }
};

// Carried text that the next line does not take, on lines of its own,
// each broken as a continuation line is: so the next run, reading them as
// continuation lines, finds nothing to change.
void WriteCarried(TextFile& out, const ListLayout& layout, Carried& carried,
                  RewriteCounts& counts) {
  const std::string prefix = carried.Prefix(layout);
  const std::size_t limit = layout.LimitAt(prefix.size() + 1);
  std::string& text = carried.text;
  std::string rest;
  TrimDescription(text);
  while (!text.empty()) {
    Break(text, limit, rest);
    ++counts.carried_lines;
    WriteContinuation(out, prefix, text);
    text.swap(rest);
    rest.clear();
    TrimDescription(text);
  }
}

// A continuation line takes the carried text. It is rebuilt unless it is
// blank after its prefix and nothing was carried; where the layout keeps
// such lines as read, also when it takes nothing and fits its line.
void RewriteContinuation(TextFile& out, const ListLayout& layout, const ListLine& line,
                         std::string& description, Carried& carried) {
  const bool took = !carried.empty();
  description.assign(carried.text);
  description += ' ';
  description += line.description();
  carried.text.clear();
  TrimDescription(description);
  const std::size_t limit = layout.LimitAt(line.parts.column);
  if (description.empty() || (!took && !layout.fields_rebuilt && description.size() <= limit)) {
    out.WriteTextLine(line.text);
    return;
  }
  Break(description, limit, carried.text);
  carried.column = line.parts.column;
  WriteContinuation(out, std::string_view(line.text).substr(0, line.parts.description_at),
                    description);
}

// An entry: tagged when it names a picture, rebuilt when it holds a tag
// already; written as read otherwise, or where the column before its
// description holds text.
void RewriteEntry(const ListLayout& layout, const RunSettings& settings, const ListImages& images,
                  Console& console, LookAhead& ahead, const ListLine& entry, TextFile& out,
                  std::string& description, Carried& carried, RewriteCounts& counts) {
  description.assign(entry.description());
  TrimDescription(description);
  carried.column = entry.parts.column;
  const std::size_t limit = layout.LimitAt(entry.parts.column);
  if (entry.parts.tagged) {
    ++counts.already_tagged;
    const bool fits = !layout.fields_rebuilt && description.size() <= limit;
    if (!entry.parts.rebuilt || fits) {
      out.WriteTextLine(entry.text);
      return;
    }
    // The line keeps its tag, or the next run would take it for an entry to
    // tag; and a tag word at its start keeps a word after it.
    if (description.size() > limit) {
      Break(description, limit, carried.text,
            std::max(TagWordLength(description), FindTag(description) + 1));
    }
    WriteRebuilt(out, layout, entry, {}, description);
    return;
  }
  const ProbeResult probe = ahead.Probe(entry);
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
      Break(description, layout.TaggedLimitAt(entry.parts.column, probe.tag.size()), carried.text);
      WriteRebuilt(out, layout, entry, probe.tag, description);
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
  Carried carried;
  std::string description;
  LookAhead ahead(source, layout, images.probe, settings.jobs, images.in_turn);
  while (!ahead.AtEndOfText() && !list.failed()) {
    if (stopped()) break;
    ahead.ReadLine(line);
    list.FromSource(line.text);
    const LineKind kind = line.parts.kind;
    if (kind == LineKind::kTagline) continue;
    // Only a continuation line takes carried text; before any other, it
    // goes on lines of its own, and the line is written as if nothing had
    // been carried.
    if (kind != LineKind::kContinuation && !carried.empty()) {
      WriteCarried(list, layout, carried, counts);
    }
    switch (kind) {
      case LineKind::kContinuation:
        RewriteContinuation(list, layout, line, description, carried);
        // Indented lines before the first entry are headings, not
        // continuation lines: their prefix is not the list's.
        if (layout.continuation == ContinuationMark::kIndented && carried.after_entry) {
          carried.list_prefix.assign(line.text, 0, line.parts.description_at);
        }
        break;
      case LineKind::kEntry:
        carried.after_entry = true;
        RewriteEntry(layout, settings, images, console, ahead, line, list, description, carried,
                     counts);
        break;
      case LineKind::kTagline:
      case LineKind::kText:
        list.WriteTextLine(line.text);
        break;
    }
  }
  if (!carried.empty()) WriteCarried(list, layout, carried, counts);
  if (settings.add_tagline) list.WriteTextLine(tagline);
  if (counts_out != nullptr) *counts_out = counts;

  if (stopped()) return Refused(list.name(), "stopped by a signal", host::ErrorKind::kOther);
  if (!source.status().ok())
    return FailedOn(source.name(), "cannot read the backup", source.status());
  if (!list.status().ok()) return FailedOn(list.name(), "cannot write the new list", list.status());
  return PhaseResult{};
}

}  // namespace pixdim
