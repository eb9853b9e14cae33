#include "driver/list_run.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/listing_ahead.h"
#include "probe/picture_format.h"
#include "rewrite/layout_survey.h"
#include "rewrite/list_layout.h"

namespace pixdim {
namespace {

// Entries by format, " (GIF 3, JPEG 2)", with `lead` before the first
// ("invalid: "); the formats with none are left out, and nothing is said
// when none has any.
std::string ByFormat(const std::array<std::size_t, kPictureFormatCount>& counts,
                     std::string_view lead = "") {
  std::string by;
  for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
    if (counts[i] == 0) continue;
    by += by.empty() ? " (" + std::string(lead) : ", ";
    by += FormatName(static_cast<PictureFormat>(i));
    by += ' ';
    by += std::to_string(counts[i]);
  }
  if (!by.empty()) by += ')';
  return by;
}

// What a run did, for -v.
std::string Summary(const RewriteCounts& c, const ListFiles& files, const RunSettings& settings) {
  return files.list_path() + ": " + CountsText(c, settings) + "; backup " + files.backup_path() +
         (settings.dry_run ? " not written (dry run)" : "");
}

// No layout explains half the entry lines: nothing is written.
PhaseResult RefusedLayout(const ListFiles& files, const LayoutVerdict& verdict) {
  return Refused(files.list_path(),
                 "no layout explains half of its " + std::to_string(verdict.entries) +
                     " entry lines (the best guess, " + verdict.Description() + ", explains " +
                     std::to_string(verdict.explained) + "); give its layout with --layout",
                 host::ErrorKind::kOther);
}

}  // namespace

std::string CountsText(const RewriteCounts& c, const RunSettings& settings) {
  auto n = [](std::size_t count) { return std::to_string(count); };
  const bool gif_alone = settings.formats == FormatSet{PictureFormat::kGif};
  return n(c.tagged) + " tagged" + (gif_alone ? "" : ByFormat(c.tagged_by_format)) + ", " +
         n(c.already_tagged) + " already tagged, " + n(c.not_picture) +
         (gif_alone ? " not GIF" : " not a picture" + ByFormat(c.invalid_by_format, "invalid: ")) +
         ", " + n(c.not_opened) + " not opened, " + n(c.layout) + " not tagged (layout), " +
         n(c.carried_lines) + " carried lines written";
}

std::string CountsReport(const RewriteCounts& c) {
  std::string report = std::to_string(c.tagged) + ' ' + std::to_string(c.already_tagged) + ' ' +
                       std::to_string(c.not_picture) + ' ' + std::to_string(c.not_opened) + ' ' +
                       std::to_string(c.layout) + ' ' + std::to_string(c.carried_lines);
  for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
    report +=
        ' ' + std::to_string(c.tagged_by_format[i]) + ' ' + std::to_string(c.invalid_by_format[i]);
  }
  return report;
}

bool ReadCountsReport(std::string_view report, RewriteCounts* counts) {
  std::vector<std::size_t> numbers;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(report.data() + at, report.data() + report.size(), n);
    if (error != std::errc()) return false;
    numbers.push_back(n);
    at = static_cast<std::size_t>(end - report.data());
    if (at < report.size() && report[at++] != ' ') return false;
  }
  if (numbers.size() != 6 + 2 * kPictureFormatCount) return false;
  RewriteCounts c;
  c.tagged = numbers[0];
  c.already_tagged = numbers[1];
  c.not_picture = numbers[2];
  c.not_opened = numbers[3];
  c.layout = numbers[4];
  c.carried_lines = numbers[5];
  for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
    c.tagged_by_format[i] = numbers[6 + 2 * i];
    c.invalid_by_format[i] = numbers[7 + 2 * i];
  }
  *counts = c;
  return true;
}

ListRun::ListRun(const RunSettings& settings, const host::User& user, Console& console)
    : settings_(settings), console_(console), open_files_(&termination_), resolver_(user) {}

ListRun::ListRun(const RunSettings& settings, const host::User& user, Console& console,
                 const host::Directory& area)
    : ListRun(settings, user, console) {
  area_ = &area;
}

ListRun::~ListRun() = default;

void ListRun::ReportToStderr(std::string_view message) {
  console_.Error("pixdim: " + std::string(message));
}

PhaseResult ListRun::Phases(ListFiles& files,
                            const std::shared_ptr<host::Directory>& image_directory,
                            std::unique_ptr<ListDiff>* diff, RewriteCounts* counts) {
  // With --layout auto, the lines the check reads show the layout.
  LayoutSurvey survey;
  const bool surveyed = settings_.layout == LayoutName::kAuto;
  if (surveyed) files.WatchLines([&survey](std::string_view line) { survey.Line(line); });
  // Where the run makes no file, the listing is read beside the phases
  // before the rewrite, which need nothing of it; one job starts no thread.
  ListingAhead listing;
  if (settings_.jobs != 1 && !files.MayWriteIn(*image_directory)) {
    listing.Start(*image_directory);
  }
  PhaseResult result = files.Check();
  files.WatchLines(nullptr);
  if (!result.notice.empty()) ReportToStderr(result.notice);
  if (result.failed()) return result;
  ListLayout layout = MakeLayout(settings_);
  if (surveyed) {
    const LayoutVerdict verdict = survey.Choose();
    if (!verdict.enough()) return RefusedLayout(files, verdict);
    if (settings_.verbose) {
      console_.Line(files.list_path() + ": layout " + verdict.Description() + " (explains " +
                    std::to_string(verdict.explained) + " of " + std::to_string(verdict.entries) +
                    " entry lines)");
    }
    layout = verdict.layout();
  }
  result = files.Backup();
  if (result.failed()) return result;
  if (settings_.dry_run) {
    // Written as it is made, among the per-image lines.
    *diff = std::make_unique<ListDiff>(files.source_path(), files.list_path() + " (new)",
                                       std::string(host::ConsoleLineEnd()),
                                       [this](std::string_view text) { console_.Verbatim(text); });
  }
  result = files.BeginNewList(diff->get());
  if (result.failed()) return result;
  // Otherwise listed now, so that the files the run made beside the list
  // are in it; and again now if it could not be read beside them.
  std::unique_ptr<host::NameIndex> read = listing.started() ? listing.Take() : nullptr;
  const host::ImageFolder images(image_directory,
                                 read ? resolver_.ListingOf(*image_directory, std::move(read))
                                      : resolver_.ListingOf(*image_directory));
  FolderProbe probe(images, settings_.formats);
  probe.SetOwnFiles(files.OwnFiles());
  // Only the default's job count follows what the images' calls cost.
  probe.set_timed(settings_.jobs == 0);
  // Where the run writes no file, no image can be one of its own.
  LookAhead::InTurn in_turn;
  if (files.MayWriteIn(*image_directory)) {
    in_turn = [&](std::string_view name) { return files.MayBeOwnFile(*image_directory, name); };
  }
  const ListImages list_images{probe, [&](std::string_view name) { return images.PathOf(name); },
                               std::move(in_turn)};
  result = RewriteList(layout, settings_, files.source(), files.new_list(), list_images, console_,
                       &termination_, counts);
  if (result.failed()) {
    result.list = files.Abandon();
    return result;
  }
  return files.Commit();
}

int ListRun::HandOver(const ListFiles& files) {
  const host::User owner = host::User::OwnerOf(files.located().info());
  RunSettings settings = settings_;
  settings.lock_held = true;
  // Nothing of this run's output is left for the child to write again.
  console_.Flush();
  host::ChildEnd end;
  host::Status s;
  if (elsewhere_) {
    s = elsewhere_(&end, console_);
  } else {
    s = host::RunAs(
        owner,
        [&] {
          const host::User user = host::User::Effective();
          std::unique_ptr<ListRun> run =
              area_ != nullptr ? std::make_unique<ListRun>(settings, user, console_, *area_)
                               : std::make_unique<ListRun>(settings, user, console_);
          const RunEnd ended = run->Execute();
          return host::ChildEnd{ended.status, ended.signal, false, CountsReport(run->counts())};
        },
        &end, area_);
  }
  if (!s.ok()) {
    PhaseResult failed =
        FailedOn(files.list_path(),
                 "cannot do the work as the list's owner, " + host::User::NameOf(owner.id), s);
    ReportToStderr(FailureLine(failed, files.list_path(), files.backup_path()));
    return 1;
  }
  if (end.stopped) {
    // Ended by the request this run made, not by one it was given.
    ReportToStderr(files.list_path() + ": the run as its owner, " + host::User::NameOf(owner.id) +
                   ", was stopped by another process, and was made to end");
    return 1;
  }
  handed_over_signal_ = end.signal;
  ReadCountsReport(end.report, &counts_);
  return end.status;
}

int ListRun::Rewrite() {
  if (area_ != nullptr) {
    host::Status s = resolver_.StartIn(*area_);
    if (!s.ok()) {
      const PhaseResult result =
          FailedOn(s.path(), "cannot open the directory", s, ListState::kNotReached);
      ReportToStderr(FailureLine(result, settings_.list_name, ""));
      return 1;
    }
  }
  std::unique_ptr<ListFiles> files;
  PhaseResult result = ListFiles::Open(settings_, resolver_, termination_, open_files_, &files);
  if (result.failed()) {
    busy_ = result.cause.kind() == host::ErrorKind::kBusy;
    ReportToStderr(FailureLine(result, files->list_path(), files->backup_path()));
    return 1;
  }
  // Root, on another user's list: the kernel is to keep the work to what
  // that user may touch.
  if (files->located().hands_over()) return HandOver(*files);
  // The image directory must be there before anything is created.
  std::shared_ptr<host::Directory> image_directory;
  host::Status s = resolver_.OpenDirectory(settings_.image_directory, &image_directory);
  if (!s.ok()) {
    result = FailedOn(s.path(), "cannot open the image directory", s);
    ReportToStderr(FailureLine(result, files->list_path(), files->backup_path()));
    return 1;
  }
  std::unique_ptr<ListDiff> diff;
  RewriteCounts counts;
  result = Phases(*files, image_directory, &diff, &counts);
  PhaseResult closed = files->Close();
  if (!result.failed() && closed.failed()) result = closed;
  if (result.failed() && termination_.Requested() != 0) {
    result.message = files->list_path() + ": stopped by a termination signal";
  }
  if (result.failed()) {
    ReportToStderr(FailureLine(result, files->list_path(), files->backup_path()));
  } else {
    if (diff) diff->Finish();
    if (settings_.verbose) console_.Line(Summary(counts, *files, settings_));
  }
  counts_ = counts;
  // The list's files and directories go first, the image directory last.
  files.reset();
  return result.failed() ? 1 : 0;
}

RunEnd ListRun::Execute() {
  RunEnd end;
  if (executed_) return end;
  executed_ = true;
  end.status = Rewrite();
  open_files_.ReleaseAll();
  console_.Flush();
  // A request that came while the run held it off, or while it could still
  // stop, ends it now, with everything put back or in place.
  end.signal = area_ != nullptr ? host::Termination::Noted() : termination_.Take();
  if (handed_over_signal_ != 0) end.signal = handed_over_signal_;
  return end;
}

}  // namespace pixdim
