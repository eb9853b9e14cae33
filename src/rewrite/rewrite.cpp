#include "rewrite/rewrite.h"

#include "probe/gif_probe.h"
#include "rewrite/lookahead.h"
#include "rewrite/version.h"
#include "rewrite/wrap.h"
#include "text/console.h"
#include "text/text.h"

namespace pixdim {

namespace {

constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kNameField = 14;
constexpr std::size_t kAreaStart = 15;
constexpr std::size_t kAreaField = 20;

// Columns first to first + count - 1 of a line, cut at its end; views, as
// this runs for every line.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t count) {
  return first > line.size() ? std::string_view() : line.substr(first - 1, count);
}

// Columns 15 to D - 1 of the line as read, in their 20-column field, then the
// tag (if any) and the description from column 35.
void WriteRebuilt(TextFile& out, std::string_view name, std::string_view line, std::size_t column,
                  std::string_view tag, std::string_view description) {
  out.WriteField(name, kNameField);
  out.WriteField(Columns(line, kAreaStart, column - kAreaStart), kAreaField);
  if (!tag.empty()) {
    out.WriteText(tag);
    out.WriteText(" ");
  }
  out.WriteTextLine(description);
}

void WriteContinuation(TextFile& out, std::string_view line, std::size_t column,
                       std::string_view description) {
  out.WriteText(Columns(line, 1, column - 1));
  out.WriteTextLine(description);
}

void WriteCarried(TextFile& out, std::size_t column, std::string& carried, RewriteCounts& counts) {
  ++counts.carried_lines;
  out.WriteField({}, column - 1);
  out.WriteTextLine(carried);
  carried.clear();
}

// S: the carried text, one space, and everything from the description column
// on, trimmed. Built in place, to spare an allocation per line.
void JoinDescription(const std::string& carried, std::string_view line, std::size_t column,
                     std::string& description) {
  description.assign(carried);
  description += ' ';
  description += Columns(line, column, std::string_view::npos);
  std::size_t last = description.find_last_not_of(' ');
  description.resize(last == std::string::npos ? 0 : last + 1);
  description.erase(0, description.find_first_not_of(' '));
}

// Only a line whose columns 1 to D - 1 are all spaces and which reaches
// column D takes carried text: given to an empty line, a short one or one
// with text before column D, the text would stand where the next run reads a
// name, or be glued onto a heading.
bool TakesCarriedText(std::string_view line, std::size_t column) {
  return line.size() >= column &&
         line.substr(0, column - 1).find_first_not_of(' ') == std::string_view::npos;
}

// Columns D - 1 and D both hold text: the description does not start in
// column D (another layout), and a tag there would split a word.
bool StartsInsideWord(std::string_view line, std::size_t column) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return line.size() >= column && !blank(line[column - 2]) && !blank(line[column - 1]);
}

// Whether `head` followed by `description` begins with the tagline marker.
bool BecomesTagline(std::string_view head, std::string_view description) {
  if (!kTaglineMarker.starts_with(head)) return head.starts_with(kTaglineMarker);
  return description.starts_with(kTaglineMarker.substr(head.size()));
}

// The name a line's image is probed by, or empty: a line that is no
// tagline, with a name in columns 1 to 12 and no "[" in its description.
// Carried text never changes this: only a line blank up to column D takes
// it, and such a line has no name.
std::string_view ProbedName(std::string_view line, std::size_t column) {
  if (line.starts_with(kTaglineMarker)) return {};
  std::string_view name = TrimSpaces(Columns(line, 1, kNameWidth));
  if (name.empty() ||
      Columns(line, column, std::string_view::npos).find('[') != std::string_view::npos) {
    return {};
  }
  return name;
}

// An entry line whose description holds no "[": its layout depends on what
// the image turns out to be.
void WriteProbed(const RunSettings& settings, const host::ImageFolder& images,
                 const ProbeResult& probe, TextFile& out, std::string_view name,
                 std::string_view line, std::string& description, std::string& carried,
                 RewriteCounts& counts) {
  const std::size_t column = settings.description_column;
  auto report = [&](std::string_view message) {
    if (settings.quiet) return;
    ConsoleText(images.PathOf(name));
    ConsoleLine(message);
  };
  switch (probe.outcome) {
    case ProbeOutcome::NotOpened:
      ++counts.not_opened;
      report(" is not a valid file name.");
      // Re-trimming the description could join the name columns into the
      // tagline marker, and the next run would drop the line; such a line is
      // kept as it was.
      if (BecomesTagline(Columns(line, 1, column - 1), description)) {
        out.WriteTextLine(line);
      } else {
        WriteContinuation(out, line, column, description);
      }
      break;
    case ProbeOutcome::NotGif:
      ++counts.not_gif;
      report(" is not a valid GIF.");
      out.WriteTextLine(line);
      break;
    case ProbeOutcome::IsGif: {
      if (StartsInsideWord(line, column)) {
        ++counts.layout;
        report(" is not tagged: its description does not start in column " +
               DecimalText(static_cast<long long>(column)) + ".");
        out.WriteTextLine(line);
        break;
      }
      ++counts.tagged;
      std::size_t limit = column + 8 - probe.tag.size();
      if (description.size() > limit) WrapDescription(description, limit, carried);
      WriteRebuilt(out, name, line, column, probe.tag, description);
      break;
    }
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
  const std::size_t plain_limit = column + 9;
  const std::string tagline = Tagline();
  std::string line;
  std::string carried;
  std::string description;
  LookAhead lines(
      backup, images, settings.jobs,
      [column](std::string_view text) { return ProbedName(text, column); }, in_turn);
  while (!lines.AtEndOfText() && !list.failed()) {
    if (host::TerminationRequested() != 0) break;
    lines.ReadTextLine(line);
    list.FromSource(line);
    if (line.starts_with(kTaglineMarker)) continue;
    // Carried text that this line does not take goes on a line of its own
    // first; the line is then handled as if nothing had been carried.
    if (!carried.empty() && !TakesCarriedText(line, column)) {
      WriteCarried(list, column, carried, counts);
    }
    std::string_view name = TrimSpaces(Columns(line, 1, kNameWidth));
    JoinDescription(carried, line, column, description);
    carried.clear();

    if (FindText(description, "[") != 0) {
      counts.already_tagged += static_cast<std::size_t>(!name.empty());
      if (description.size() > plain_limit) WrapDescription(description, plain_limit, carried);
      WriteRebuilt(list, name, line, column, {}, description);
    } else if (name.empty()) {
      if (description.size() > plain_limit) WrapDescription(description, plain_limit, carried);
      WriteContinuation(list, line, column, description);
    } else {
      WriteProbed(settings, images, lines.Probe(name), list, name, line, description, carried,
                  counts);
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
