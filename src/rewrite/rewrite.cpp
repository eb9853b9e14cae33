#include "rewrite/rewrite.h"

#include <algorithm>

#include "probe/image_probe.h"
#include "rewrite/line_kind.h"
#include "rewrite/lookahead.h"
#include "rewrite/version.h"
#include "rewrite/wrap.h"
#include "text/console.h"
#include "text/text.h"

namespace pixdim {

namespace {

constexpr std::size_t kNameField = 14;
constexpr std::size_t kAreaStart = 15;
constexpr std::size_t kAreaField = 20;

// Columns first to first + count - 1 of a line, cut at its end; views, as
// this runs for every line.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t count) {
  return first > line.size() ? std::string_view() : line.substr(first - 1, count);
}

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

// The name in its 14 columns, columns 15 to D - 1 of the line as read in
// their 20, then the tag (if any) and the description from column 35.
void WriteRebuilt(TextFile& out, std::string_view name, std::string_view line, std::size_t column,
                  std::string_view tag, std::string_view description) {
  out.WriteField(name, kNameField);
  out.WriteField(Columns(line, kAreaStart, column - kAreaStart), kAreaField);
  if (!tag.empty()) {
    out.WriteText(tag);
    if (!description.empty()) out.WriteText(" ");
  }
  out.WriteTextLine(description);
}

// Columns 1 to D - 1 (spaces), then the description.
void WriteContinuation(TextFile& out, std::size_t column, std::string_view description) {
  static constexpr std::string_view kIndent = "                                  ";
  static_assert(kIndent.size() == kStandardColumn - 1);
  out.WriteText(kIndent.substr(0, column - 1));
  out.WriteTextLine(description);
}

// Carried text that the next line does not take, on lines of its own,
// each broken as a continuation line is: so the next run, reading them as
// continuation lines, finds nothing to change.
void WriteCarried(TextFile& out, std::size_t column, std::string& carried, RewriteCounts& counts) {
  std::string rest;
  TrimDescription(carried);
  while (!carried.empty()) {
    Break(carried, column + 9, rest);
    ++counts.carried_lines;
    WriteContinuation(out, column, carried);
    carried.swap(rest);
    rest.clear();
    TrimDescription(carried);
  }
}

// A continuation line takes the carried text. It is rebuilt unless it is
// blank from column D on and nothing was carried.
void RewriteContinuation(TextFile& out, std::string_view line, std::size_t column,
                         std::string& description, std::string& carried) {
  description.assign(carried);
  description += ' ';
  description += Columns(line, column, std::string_view::npos);
  carried.clear();
  TrimDescription(description);
  if (description.empty()) {
    out.WriteTextLine(line);
    return;
  }
  Break(description, column + 9, carried);
  WriteContinuation(out, column, description);
}

// An entry: tagged when it names a GIF, rebuilt when it holds a tag already;
// written as read otherwise, or where column D - 1 holds text.
void RewriteEntry(const RunSettings& settings, const host::ImageFolder& images, LookAhead& lines,
                  const LineClass& entry, TextFile& out, std::string_view line,
                  std::string& description, std::string& carried, RewriteCounts& counts) {
  const std::size_t column = settings.description_column;
  description.assign(Columns(line, column, std::string_view::npos));
  TrimDescription(description);
  if (entry.tagged) {
    ++counts.already_tagged;
    if (!entry.rebuilt) {
      out.WriteTextLine(line);
      return;
    }
    // The line keeps its tag, or the next run would take it for an entry to
    // tag; and a tag word at its start keeps a word after it.
    if (description.size() > column + 9) {
      Break(description, column + 9, carried,
            std::max(TagWordLength(description), FindTag(description) + 1));
    }
    WriteRebuilt(out, entry.name, line, column, {}, description);
    return;
  }
  const ProbeResult probe = lines.Probe(entry.name);
  auto report = [&](std::string_view message) {
    if (settings.quiet) return;
    ConsoleText(images.PathOf(entry.name));
    ConsoleLine(message);
  };
  switch (probe.outcome) {
    case ProbeOutcome::kNotOpened:
      ++counts.not_opened;
      report(" is not a valid file name.");
      out.WriteTextLine(line);
      break;
    case ProbeOutcome::kNotPicture:
      ++counts.not_picture;
      report(" is not a valid GIF.");
      out.WriteTextLine(line);
      break;
    case ProbeOutcome::kPicture:
      if (!entry.rebuilt) {
        ++counts.layout;
        report(" is not tagged: its description does not start in column " +
               DecimalText(static_cast<long long>(column)) + ".");
        out.WriteTextLine(line);
        break;
      }
      ++counts.tagged;
      Break(description, column + 8 - probe.tag.size(), carried);
      WriteRebuilt(out, entry.name, line, column, probe.tag, description);
      break;
  }
}

}  // namespace

std::string Tagline() {
  return std::string(kTaglineMarker) + " " + std::string(kVersion) + " " +
         std::string(kCreditNotice);
}

PhaseResult RewriteList(const RunSettings& settings, TextFile& backup, TextFile& list,
                        const host::ImageFolder& images, const LookAhead::InTurn& in_turn,
                        RewriteCounts* counts_out) {
  RewriteCounts counts;
  const std::size_t column = settings.description_column;
  const std::string tagline = Tagline();
  std::string line;
  std::string carried;
  std::string description;
  const FolderProbe probe(images);
  LookAhead lines(
      backup, probe, settings.jobs,
      [column](std::string_view text) { return ProbedName(text, column); }, in_turn);
  while (!lines.AtEndOfText() && !list.failed()) {
    if (host::TerminationRequested() != 0) break;
    lines.ReadTextLine(line);
    list.FromSource(line);
    const LineClass kind = ClassifyLine(line, column);
    if (kind.kind == LineKind::kTagline) continue;
    // Only a continuation line takes carried text; before any other, it
    // goes on lines of its own, and the line is written as if nothing had
    // been carried.
    if (kind.kind != LineKind::kContinuation && !carried.empty()) {
      WriteCarried(list, column, carried, counts);
    }
    switch (kind.kind) {
      case LineKind::kContinuation:
        RewriteContinuation(list, line, column, description, carried);
        break;
      case LineKind::kEntry:
        RewriteEntry(settings, images, lines, kind, list, line, description, carried, counts);
        break;
      case LineKind::kTagline:
      case LineKind::kText:
        list.WriteTextLine(line);
        break;
    }
  }
  if (!carried.empty()) WriteCarried(list, column, carried, counts);
  if (settings.add_tagline) list.WriteTextLine(tagline);
  if (counts_out != nullptr) *counts_out = counts;

  if (host::TerminationRequested() != 0) {
    return PhaseFailed(list.name() + ": stopped by a signal", ListState::kUnchanged);
  }
  if (!backup.status().ok()) {
    return PhaseFailed(backup.name() + ": cannot read the backup: " + backup.status().reason(),
                       ListState::kUnchanged);
  }
  if (!list.status().ok()) {
    return PhaseFailed(list.name() + ": cannot write the new list: " + list.status().reason(),
                       ListState::kUnchanged);
  }
  return PhaseResult{};
}

}  // namespace pixdim
