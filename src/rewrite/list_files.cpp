#include "rewrite/list_files.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "rewrite/dry_run_files.h"
#include "rewrite/real_list_files.h"
#include "text/buffer.h"

namespace pixdim {
namespace {

constexpr std::size_t kReadBuffer = std::size_t{256} * 1024;

// Whether a file holds a CR anywhere, read from its start.
host::Status HoldsCr(host::Handle h, const host::Termination& termination, bool* cr) {
  *cr = false;
  host::Status s = host::Rewind(h);
  ByteBuffer buffer(kReadBuffer);
  while (s.ok() && !*cr) {
    if (termination.Requested() != 0) {
      return host::Status::Failure(host::ErrorKind::kOther, "", "stopped by a signal");
    }
    std::size_t got = 0;
    s = host::Read(h, buffer.data(), buffer.size(), &got);
    if (!s.ok() || got == 0) break;
    *cr = std::string_view(buffer.data(), got).find('\r') != std::string_view::npos;
  }
  return s;
}

// Whether the file, read from its start, holds an LF that does not follow a
// CR. Only then can a line, as the rewrite reads it, hold one: the reader
// takes an LF right after a CR for the end of its line, and the first LF it
// takes for an ordinary byte has no CR before it. So the lines are read one
// by one only where a scan of the bytes finds such an LF.
host::Status MayHoldLoneLf(host::Handle h, const host::Termination& termination, bool* lone) {
  *lone = false;
  host::Status s = host::Rewind(h);
  std::vector<char> buffer(kReadBuffer);
  char before = '\0';
  while (s.ok() && !*lone) {
    if (termination.Requested() != 0) {
      return host::Status::Failure(host::ErrorKind::kOther, "", "stopped by a signal");
    }
    std::size_t got = 0;
    s = host::Read(h, buffer.data(), buffer.size(), &got);
    if (!s.ok() || got == 0) break;
    const char* const end = buffer.data() + got;
    for (const char* at = buffer.data(); at != end; ++at) {
      at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (at == nullptr) break;
      if ((at == buffer.data() ? before : at[-1]) != '\r') {
        *lone = true;
        break;
      }
    }
    before = end[-1];
  }
  return s;
}

enum class LineEnds { kCrLf, kLfOnly, kMixed };

// Reads the file's lines as the rewrite will, from where it stands. The
// reader takes a lone LF for an ordinary byte (and drops the LF that ends the
// last line), so a line read that holds one had LF line ends: it is read as
// one with the line after it. Reading stops at the first such line; the list
// has no CR at all only when that line is the only one and holds none, and
// then the file itself tells.
host::Status ReadLineEnds(TextFile& file, const host::Termination& termination,
                          const std::function<void(std::string_view)>& watch, LineEnds* ends) {
  *ends = LineEnds::kCrLf;
  std::string line;
  bool first = true;
  while (!file.AtEndOfText()) {
    file.ReadTextLine(line);
    if (watch) watch(line);
    if (line.find('\n') != std::string::npos) {
      bool cr = !first || line.find('\r') != std::string::npos || !file.AtEndOfText();
      if (!cr && file.status().ok()) {
        host::Status s = HoldsCr(file.handle(), termination, &cr);
        if (!s.ok()) return s;
      }
      *ends = cr ? LineEnds::kMixed : LineEnds::kLfOnly;
      break;
    }
    first = false;
  }
  return file.status();
}

}  // namespace

PhaseResult ListFiles::Open(const RunSettings& settings, host::Resolver& resolver,
                            host::Termination& termination, RunFiles& files,
                            std::unique_ptr<ListFiles>* out) {
  const auto access = settings.dry_run     ? LocatedList::Access::kRead
                      : settings.lock_held ? LocatedList::Access::kRewriteLocked
                                           : LocatedList::Access::kRewrite;
  std::unique_ptr<LocatedList> located;
  const LocatedList::LockWait wait{settings.wait_seconds, &termination};
  PhaseResult result = LocatedList::Open(settings.list_name, access, wait, settings.hand_over,
                                         resolver, files, &located);
  // Before a byte is read: the cost of a run grows with the list.
  if (!result.failed() && located->info().size > settings.max_size) {
    result = TooLarge(located->list_path(), located->info().size, settings.max_size);
  }
  if (settings.dry_run) {
    *out = std::make_unique<DryRunFiles>(std::move(located), termination);
  } else {
    *out = std::make_unique<RealListFiles>(std::move(located), termination);
  }
  (*out)->max_size_ = settings.max_size;
  return result;
}

ListFiles::~ListFiles() = default;

bool ListFiles::MayWriteIn(const host::Directory& directory) const {
  auto in = [&](const host::Location& at) {
    return !at.directory || at.directory->info().SameFile(directory.info());
  };
  return in(located_->named()) || in(located_->list()) || in(located_->backup());
}

PhaseResult ListFiles::TooLarge(std::string_view path, std::uint64_t size, std::uint64_t limit) {
  return Refused(path,
                 std::to_string(size) + " bytes, over the limit of " + std::to_string(limit) +
                     " (--max-size); nothing was read",
                 host::ErrorKind::kOther);
}

std::vector<host::FileInfo> ListFiles::OwnFiles() {
  std::vector<host::FileInfo> own;
  for (TextFile* file : {&located_->file(), &source(), &new_list()}) {
    host::FileInfo info;
    if (file->handle() != host::kNoHandle && host::InfoOf(file->handle(), &info).ok()) {
      own.push_back(info);
    }
  }
  return own;
}

bool ListFiles::MarkTrusted() const {
  const host::Location& backup = located_->backup();
  const host::FileInfo& list = located_->info();
  return located_->resolver().user().IsOwnerOrRoot(list) && backup.exists &&
         backup.info.type == host::FileType::kRegular && backup.info.owner == list.owner &&
         backup.info.links == 1;
}

std::string ListFiles::UntrustedMark(std::string_view done) const {
  const host::Location& backup = located_->backup();
  // A hard link may lead to any file of the owner's.
  const std::string why =
      backup.exists && backup.info.type == host::FileType::kRegular && backup.info.links > 1
          ? " (it has " + std::to_string(backup.info.links) +
                " names, hard links, and may be any file)"
          : "";
  return list_path() + ": marked as left half rewritten by an earlier run, but " + backup_path() +
         " is no backup to restore it from" + why + "; the mark is " + std::string(done) +
         " and the list used as it is";
}

PhaseResult ListFiles::CheckBackupSize(TextFile& backup) const {
  host::FileInfo info;
  if (host::InfoOf(backup.handle(), &info).ok() && info.size > max_size_) {
    return TooLarge(backup_path(), info.size, max_size_);
  }
  return PhaseResult{};
}

PhaseResult ListFiles::CannotRestore(const host::Status& failure) const {
  return FailedOn(list_path(),
                  "an earlier run was stopped while rewriting this list, and it cannot be "
                  "restored from " +
                      backup_path(),
                  failure, ListState::kOnlyInBackup);
}

PhaseResult ListFiles::RefuseLoneLf(TextFile& source, const host::Termination& termination) const {
  LineEnds ends = LineEnds::kCrLf;
  // A scan of the bytes tells whether the lines need reading one by one;
  // where their layout is being surveyed, they are read whatever it says.
  bool lone = true;
  host::Status s;
  if (!watch_ && source.handle() != host::kNoHandle) {
    s = MayHoldLoneLf(source.handle(), termination, &lone);
  }
  if (s.ok()) s = source.Restart(TextFile::Direction::kRead);
  if (s.ok() && lone) {
    s = ReadLineEnds(source, termination, watch_, &ends);
    if (s.ok()) s = source.Restart(TextFile::Direction::kRead);
  }
  if (!s.ok()) return FailedOn(source.name(), "cannot read", s);
  switch (ends) {
    case LineEnds::kCrLf:
      break;
    case LineEnds::kLfOnly:
      return Refused(list_path(),
                     "lines end in LF only; convert the list to CR LF line ends (for example "
                     "with unix2dos) and run again",
                     host::ErrorKind::kOther);
    case LineEnds::kMixed:
      return Refused(list_path(),
                     "some lines end in LF alone and others in CR LF, and an LF alone ends no "
                     "line here; convert the list to CR LF line ends (for example with "
                     "unix2dos, which leaves CR LF as it is) and run again",
                     host::ErrorKind::kOther);
  }
  return PhaseResult{};
}

}  // namespace pixdim
