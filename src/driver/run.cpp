#include "driver/run.h"

#include <memory>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/usage.h"
#include "host/host.h"
#include "host/name_index.h"
#include "rewrite/backup.h"
#include "rewrite/list_diff.h"
#include "rewrite/list_layout.h"
#include "rewrite/phase_result.h"
#include "rewrite/rewrite.h"
#include "text/console.h"
#include "text/textfile.h"

namespace pixdim {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// The one path for messages to standard error (failures, and what a run had
// to mend): written straight there, after what the console still holds.
void ReportToStderr(std::string_view message) {
  ConsoleFlush();
  host::WriteStderr("pixdim: " + std::string(message) + std::string(host::ConsoleLineEnd()));
}

int EndRun(int status) {
  ReleaseAllFiles();
  ConsoleFlush();
  return status;
}

int Usage(int status) {
  ShowUsage();
  return EndRun(status);
}

// What a run did, for -v.
std::string Summary(const RewriteCounts& c, const ListFiles& files, bool dry_run) {
  auto n = [](std::size_t count) { return std::to_string(count); };
  return files.list_path() + ": " + n(c.tagged) + " tagged, " + n(c.already_tagged) +
         " already tagged, " + n(c.not_picture) + " not GIF, " + n(c.not_opened) + " not opened, " +
         n(c.layout) + " not tagged (layout), " + n(c.carried_lines) +
         " carried lines written; backup " + files.backup_path() +
         (dry_run ? " not written (dry run)" : "");
}

// The phases of a run on the list, in order; the first that fails ends it.
// A dry run's diff is made in `*diff`.
PhaseResult RewriteInTurn(const RunSettings& settings, host::Resolver& resolver,
                          const std::shared_ptr<host::Directory>& image_directory, ListFiles& files,
                          std::unique_ptr<ListDiff>* diff, RewriteCounts* counts) {
  PhaseResult result = files.Check();
  if (!result.notice.empty()) ReportToStderr(result.notice);
  if (result.failed()) return result;
  result = files.Backup();
  if (result.failed()) return result;
  if (settings.dry_run) {
    *diff = std::make_unique<ListDiff>(files.source_path(), files.list_path() + " (new)",
                                       std::string(host::ConsoleLineEnd()));
  }
  result = files.BeginNewList(diff->get());
  if (result.failed()) return result;
  // Listed now, so that the files the run made beside the list are in it.
  host::ImageFolder images(image_directory, resolver.ListingOf(*image_directory));
  result = RewriteList(
      MakeLayout(settings), settings, files.backup(), files.new_list(), images,
      [&](std::string_view name) { return files.MayBeOwnFile(*image_directory, name); }, counts);
  if (result.failed()) {
    result.list = files.Abandon();
    return result;
  }
  return files.Commit();
}

int RewriteFiles(const RunSettings& settings, host::Resolver& resolver) {
  std::unique_ptr<ListFiles> files;
  PhaseResult result = ListFiles::Open(settings, resolver, &files);
  if (result.failed()) {
    ReportToStderr(FailureLine(result, files->list_path(), files->backup_path()));
    return kFailure;
  }
  // The image directory must be there before anything is created.
  std::shared_ptr<host::Directory> image_directory;
  host::Status s = resolver.OpenDirectory(settings.image_directory, &image_directory);
  if (!s.ok()) {
    result = PhaseFailed(s.path() + ": cannot open the image directory: " + s.reason(),
                         ListState::kUnchanged);
    ReportToStderr(FailureLine(result, files->list_path(), files->backup_path()));
    return kFailure;
  }
  std::unique_ptr<ListDiff> diff;
  RewriteCounts counts;
  result = RewriteInTurn(settings, resolver, image_directory, *files, &diff, &counts);
  PhaseResult closed = files->Close();
  if (!result.failed() && closed.failed()) result = closed;
  if (result.failed() && host::TerminationRequested() != 0) {
    result.message = files->list_path() + ": stopped by a termination signal";
  }
  if (result.failed()) {
    ReportToStderr(FailureLine(result, files->list_path(), files->backup_path()));
  } else {
    // After the per-image lines.
    if (diff) ConsoleVerbatim(diff->Finish());
    if (settings.verbose) ConsoleLine(Summary(counts, *files, settings.dry_run));
  }
  files.reset();
  // A termination request that arrived while the run could still stop ends
  // it now, by the signal, with everything put back.
  if (host::TerminationRequested() != 0) {
    EndRun(kFailure);
    host::EndByTermination();
  }
  return result.failed() ? kFailure : kSuccess;
}

}  // namespace

int Run(int argc, char** argv) {
  host::InstallSignalHandlers();
  CommandLine line = ParseArguments(host::Arguments(argc, argv));
  switch (line.request) {
    case Request::kMistake:
      // Before anything is looked at: nothing is touched, nothing printed.
      ReportToStderr(line.mistake);
      host::WriteStderr("Try 'pixdim --help' for more information." +
                        std::string(host::ConsoleLineEnd()));
      return EndRun(kUsageError);
    case Request::kHelp:
      ShowHelp();
      return EndRun(kSuccess);
    case Request::kVersion:
      ConsoleLine(VersionLine());
      return EndRun(kSuccess);
    case Request::kRun:
      break;
  }
  if (line.words[0] == "/?") return Usage(kSuccess);
  host::Resolver resolver;
  RunSettings settings;
  if (!BuildSettings(line, resolver, &settings)) return Usage(kUsageError);

  int status = EndRun(RewriteFiles(settings, resolver));
  // A termination request held while the list was put in place ends the
  // run now that it is.
  host::EndHold();
  return status;
}

}  // namespace pixdim
