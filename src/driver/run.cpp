#include "driver/run.h"

#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/usage.h"
#include "host/host.h"
#include "rewrite/backup.h"
#include "rewrite/rewrite.h"
#include "text/console.h"
#include "text/textfile.h"

namespace pixdim {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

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

int Usage() {
  ShowUsage();
  return EndRun(kSuccess);
}

// The backup and the rewrite, with the list locked and termination held off
// until the new list is in place.
int RewriteLocked(const RunSettings& settings, host::Handle lock) {
  ListFiles files;
  PhaseResult result = BackupList(settings, files);
  if (!result.notice.empty()) ReportToStderr(result.notice);
  if (result.end == PhaseEnd::kGoOn) {
    host::ImageFolder images(settings.image_directory);
    result = RewriteList(settings, *files.backup, files.new_list->file(), images);
    // Released before the new list takes the list's place, so that a failure
    // here still finds the list as it was.
    host::Status closed = files.backup->ReleaseFile();
    if (result.end != PhaseEnd::kFailed && !closed.ok()) {
      result = PhaseFailed(files.backup->name() + ": cannot close the backup: " + closed.reason());
    }
    if (result.end == PhaseEnd::kFailed) {
      result.message += "; " + files.new_list->Abandon();
    } else {
      result = files.new_list->Commit();
    }
  }
  files = ListFiles();
  // The lock goes once no other file of the run is open.
  host::Status released = host::Close(lock);
  if (!released.ok() && result.end != PhaseEnd::kFailed) {
    const std::string& list = settings.list_name;
    result = PhaseFailed(
        list + ": cannot release the lock: " + released.reason() + "; " +
        (result.end == PhaseEnd::kGoOn ? "the new list is in place" : list + " is unchanged"));
  }
  if (result.end == PhaseEnd::kFailed) ReportToStderr(result.message);
  return result.end == PhaseEnd::kFailed ? kFailure : kSuccess;
}

}  // namespace

int Run(int argc, char** argv) {
  host::IgnoreInterrupts();
  if (argc > 1) {
    std::string_view first = argv[1];
    if (first == "--help" || first == "-h") return Usage();
    if (first == "--version") {
      ConsoleLine(VersionLine());
      return EndRun(kSuccess);
    }
  }

  WordTable words;
  SplitCommandLine(NormaliseTail(host::CommandTail(argc, argv)), words);
  RunSettings settings;
  if (!BuildSettings(words, &settings)) return Usage();

  // Creates a missing list empty; a read-only list passes.
  OpenedFile check = OpenReadWrite(settings.list_name);
  if (!check.file) return Usage();
  host::Status checked = check.file->ReleaseFile();
  check.file.reset();
  const std::string& list = settings.list_name;
  if (!checked.ok()) {
    ReportToStderr(list + ": cannot close: " + checked.reason() + "; " + list + " is unchanged");
    return EndRun(kFailure);
  }

  host::Status unreadable;
  bool unix_line_ends = HasUnixLineEnds(list, &unreadable);
  if (!unreadable.ok()) {
    ReportToStderr(list + ": cannot read: " + unreadable.reason() + "; " + list + " is unchanged");
    return EndRun(kFailure);
  }
  if (unix_line_ends) {
    ReportToStderr(list +
                   ": lines end in LF only; convert the list to CR LF line ends (for example "
                   "with unix2dos) and run again");
    return EndRun(kFailure);
  }

  host::Handle lock = host::kNoHandle;
  host::Status lock_failure;
  switch (host::LockExclusive(list, &lock, &lock_failure)) {
    case host::LockResult::kBusy:
      ReportToStderr(list + ": another run is rewriting this list; " + list + " is unchanged");
      return EndRun(kFailure);
    case host::LockResult::kFailed:
      ReportToStderr(list + ": cannot lock: " + lock_failure.reason() + "; " + list +
                     " is unchanged");
      return EndRun(kFailure);
    case host::LockResult::kLocked:
      break;
  }

  host::HoldTermination();
  int status = EndRun(RewriteLocked(settings, lock));
  host::EndHold();
  return status;
}

}  // namespace pixdim
