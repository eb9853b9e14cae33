// Host services: the one place where the program meets the operating system.
// host_posix.cpp and host_windows.cpp implement it; nothing else includes an
// OS header.
//
// Files are reached through directories the run holds open, never through a
// name that someone else could change between two calls: a name is looked up
// once, and the file or directory it gives is used from then on. Names as the
// program holds them are DOS style: "\" or "/" separate directories, a
// leading drive letter and colon stands for the root, and case does not
// matter. A Resolver, made by the run, turns them into what the host has.
//
// Symbolic links are followed only when owned by the run's user or by root,
// wherever they are met; any other link is refused (kRefused).
#ifndef PIXDIM_HOST_HOST_H_
#define PIXDIM_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace pixdim::host {

class NameIndex;
class Termination;

// An open host file. kNoHandle when nothing is open.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class FileType { kRegular, kDirectory, kLink, kOther };

// An entry of a directory as a listing gives it; a link is described, not
// followed.
struct DirectoryEntry {
  std::string name;
  FileType type = FileType::kOther;
};

// What a run knows about a file that exists.
struct FileInfo {
  FileType type = FileType::kOther;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;  // permission bits only
  unsigned owner = 0;
  unsigned group = 0;
  unsigned links = 1;      // the names it has (hard links)
  std::uint64_t size = 0;  // bytes, of a regular file
  // What else a copy of the file keeps, where the host has such marks: on
  // Windows the hidden, system, archive and not-indexed attributes.
  unsigned attributes = 0;

  bool SameFile(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The user a run acts for: read once, when the run starts, and asked from
// then on.
struct User {
  unsigned id = 0;
  unsigned group = 0;
  std::vector<unsigned> groups;  // the supplementary groups

  // The process's effective user and groups, as they are now.
  static User Effective();
  // True when the file belongs to this user or to root: the only owners
  // whose links are followed and whose marks are trusted. (On Windows, which
  // has no such owners, every file.)
  bool IsOwnerOrRoot(const FileInfo& info) const;
  // True when a run of this user is to do its work on `file` with the rights
  // of the file's owner instead (RunAs): root, on a regular file of another
  // user. (Never on Windows.)
  bool HandsOver(const FileInfo& file) const;
  // True when users other than this one and root may create, rename or
  // remove entries of `directory`: it is not theirs, or its group or others
  // may write it. (Never on Windows, which has no such owners.)
  bool OthersMayWrite(const FileInfo& directory) const;
  // The owner of `file` as a run acts for it: the owner, the file's group, and
  // the owner's groups as the user database has them, with the file's.
  static User OwnerOf(const FileInfo& file);
  // For messages: "nobody (uid 65534)", or "uid 1234" for an id the user
  // database does not know.
  static std::string NameOf(unsigned id);
};

// A directory held open by the run. Names given to its calls are entry names
// as found in it, without separators; links among them are never followed.
class Directory {
 public:
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The directory as found, for messages: "" for the current directory.
  const std::string& path() const;
  // An entry's path for messages ("FILES.LST", "BBS/FILES.LST").
  std::string PathOf(std::string_view name) const;
  // Device and inode of the directory itself.
  const FileInfo& info() const;

  // The entry itself; a link is described, not followed.
  Status Info(std::string_view name, FileInfo* out) const;
  // Opens an existing regular file (never a link, FIFO or device) for
  // reading, or for reading and writing; never blocks. (On Windows, where
  // another program lets others read the file but not write it, it is opened
  // for reading only, and writes through the handle fail.)
  Status Open(std::string_view name, bool write, Handle* out) const;
  // Creates a new regular file (kExists when the name is taken), open for
  // reading and writing, with `mode` less the umask.
  Status Create(std::string_view name, unsigned mode, Handle* out) const;
  // Creates a new file ".STEM.pixdim-XXXXXX" with a random part, open for
  // reading and writing, readable by no one else. kRefused when the
  // directory takes no new files.
  Status CreateTemporary(std::string_view stem, Handle* out, std::string* name) const;
  // Ok when the run may create files here (kRefused where it may not); asks
  // only, for a run that must not create any.
  Status TakesNewFiles() const;
  // Removes the files ".STEM.pixdim-*" that the run's user owns, left by a
  // run that was stopped. Others' files are left alone.
  void RemoveStaleTemporaries(std::string_view stem) const;
  // Renames within the directory, replacing `to` (never following it).
  // kBusy when another program holds one of the two open and still does
  // after a few seconds' wait (on Windows, which replaces no such file).
  Status Rename(std::string_view from, std::string_view to) const;
  Status Remove(std::string_view name) const;
  // Flushes the directory, so that a rename in it survives a crash.
  Status Sync() const;
  // The entries, read now and not kept, in byte order of their names.
  // kRefused when the directory cannot be read.
  Status Entries(std::vector<DirectoryEntry>* out) const;
  // Opens the entry `name` as a directory, never through a link.
  Status OpenSubdirectory(std::string_view name, std::shared_ptr<Directory>* out) const;
  // The lock that only pixdim runs of the run's user take, on the lists of
  // this directory. It lives where no other user can create or open it
  // (root's in /run/pixdim; another user's in a directory "pixdim" of the
  // user's runtime directory, or else in /tmp/pixdim-UID; each made mode
  // 0700 and checked for owner and mode), named after the directory's device
  // and inode. A lock another run holds is waited for, up to `wait_seconds`
  // (0: not at all) or until the run is asked to end; then kBusy. `list` is
  // the list's entry name, for hosts that lock the list itself.
  Status Lock(std::string_view list, unsigned wait_seconds, const Termination& termination,
              Handle* lock) const;

  // For the host layer itself.
  struct State;
  explicit Directory(std::unique_ptr<State> state);
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Where a name leads: the directory that holds its last component, and that
// component as found there.
struct Location {
  std::shared_ptr<Directory> directory;
  std::string name;  // as found; as given when nothing matches
  bool exists = false;
  FileInfo info;  // of the entry itself, when it exists

  std::string path() const { return directory->PathOf(name); }
};

// Turns program names into what the host has, and keeps each directory's
// listing for the rest of the run. Made once per run, for the user the run
// acts for: its links and its leftovers are the ones trusted.
class Resolver {
 public:
  explicit Resolver(User user = User::Effective());
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Finds a program name: each directory on the way is matched to an entry
  // without regard to ASCII case (an exact match wins, else the first in
  // byte order), opened, and held; so is the last component in the last
  // directory. The last component itself is not followed if it is a link.
  Status Locate(std::string_view name, Location* out);
  // The same for one entry name of a directory the run holds.
  Status LocateIn(const std::shared_ptr<Directory>& directory, std::string_view name,
                  Location* out);
  // Where a link leads, when `at` is one that may be followed; `at` itself
  // when it is no link.
  Status Follow(const Location& at, Location* out);
  // Opens the directory a program name gives. Empty: the current directory.
  Status OpenDirectory(std::string_view name, std::shared_ptr<Directory>* out);
  // Opens the directory that the link `at` leads to, when it and every link
  // on the way may be followed; its target is taken as it is, not matched.
  Status EnterLink(const Location& at, std::shared_ptr<Directory>* out);
  // Finds names that are not absolute from `directory` (one of another
  // run's; this run opens it again for itself) instead of the current
  // directory, from now on.
  Status StartIn(const Directory& directory);
  // True when the name leads to something that exists.
  bool Exists(std::string_view name);
  // The directory's entries, read once per run; null when it cannot be read.
  // Files the run creates or removes there through `directory` are kept in it.
  const NameIndex* ListingOf(Directory& directory);
  // The same, from entries ReadListing read (on another thread, while the
  // run did other work): kept from now on, unless a listing of the directory
  // is kept already.
  const NameIndex* ListingOf(Directory& directory, std::unique_ptr<NameIndex> read);
  const User& user() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Reads a directory's entries, without keeping them: on any thread, while
// the run creates and removes nothing in it. Null when it cannot be read, and
// where the host keeps no listings (Windows).
std::unique_ptr<NameIndex> ReadListing(const Directory& directory);

// The image directory and its listing; images are opened by name from it.
// Open may be called from several threads at once.
class ImageFolder {
 public:
  ImageFolder(std::shared_ptr<Directory> directory, const NameIndex* listing);
  ~ImageFolder();
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  // Opens the named regular file for reading, matching the name without
  // regard to case. A link is followed only as Resolver says; FIFOs and
  // devices are never opened. Never blocks. `opened` (which may be null)
  // gets what was opened.
  Status Open(std::string_view name, Handle* out, FileInfo* opened = nullptr) const;
  // An image about to be opened, its lookup begun ahead, so that the memory
  // the lookup reads is on its way while the caller does other work: Expect,
  // later Approach, then OpenExpected, which does what Open does; Settle
  // in between looks the name up, so that many lookups wait for memory at
  // once rather than each between two opens. A hint for this folder alone;
  // where the host looks nothing up, it holds nothing.
  struct Ahead {
    std::uint64_t hash = 0;
    bool hashed = false;
    // Settled: the listing's answer, valid while the listing is unchanged.
    bool settled = false;
    bool listed = false;
    unsigned char type = 0;
    std::string_view entry;
  };
  Ahead Expect(std::string_view name) const;
  void Approach(const Ahead& ahead) const;
  void Settle(std::string_view name, Ahead& ahead) const;
  Status OpenExpected(std::string_view name, const Ahead& ahead, Handle* out,
                      FileInfo* opened = nullptr) const;
  // The image's path for messages. On POSIX, a path a shell takes: the
  // directory as found, "/", and the entry as found (the name as given when
  // none matches); the name alone for the current directory. On Windows, the
  // directory as given, then the name.
  std::string PathOf(std::string_view name) const;

 private:
  std::shared_ptr<Directory> directory_;
  const NameIndex* listing_;
};

// True for the names of the files a run makes beside a list while it works
// (Directory::CreateTemporary): never anything else's.
bool IsTemporaryName(std::string_view name);

// Reads up to `size` bytes; *got is 0 only at the end of the file.
Status Read(Handle h, void* buffer, std::size_t size, std::size_t* got);
// Reads up to `size` bytes at `offset`; *got is 0 only at or past the end of
// the file. Where Read goes on from afterwards is the host's affair (POSIX
// leaves it, Windows moves it): a file is read one way or the other.
Status ReadAt(Handle h, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got);
// Writes all `size` bytes, or fails.
Status Write(Handle h, const void* data, std::size_t size);
// Moves back to the start of the file.
Status Rewind(Handle h);
// Moves back by `bytes` from where the file stands (bytes read ahead and
// not used).
Status SeekBack(Handle h, std::uint64_t bytes);
// Empties the file.
Status Truncate(Handle h);
// Flushes the file's data to the disk.
Status Sync(Handle h);
// Closes the handle; a failure of the close is reported.
Status Close(Handle h);
Status InfoOf(Handle h, FileInfo* out);
// Ok when `user` may write the file: it has a write permission bit, and the
// user is allowed to write it.
Status CheckWritable(Handle h, const User& user);
// Gives a file the owner and group (where the run may set them), then the
// permission bits and the attributes of `like`.
Status CopyAccess(Handle h, const FileInfo& like);

// A mark on a file that is being rewritten in place, so that a run stopped
// midway is noticed by the next one. Where the file system keeps no marks,
// marking succeeds without a mark and no file is found marked.
Status MarkIncomplete(Handle h);
Status ClearIncomplete(Handle h);
bool IsMarkedIncomplete(Handle h);

// How a child process ended: its exit status, or the signal that ended it.
struct ChildEnd {
  int status = 0;
  int signal = 0;
  // Another process stopped it (its user may signal it), and it was asked
  // to end rather than left stopped.
  bool stopped = false;
  // What the work gives back to the process that made it (a few hundred
  // bytes at most).
  std::string report;
};

// Runs `work` in a child process that acts for `as` alone (its groups, its
// group and its user, real, effective and saved) and holds nothing of this
// process's: its standard input is the null device, its output and errors
// go through pipes that this process copies to its own, in their order, it
// holds no other descriptor, has no environment, no terminal of its own and
// cannot be traced; it is killed should this process die. This process
// waits for it, passing termination signals on, and gives how it ended
// (`work`'s signal, when not 0, is the one it ends by); a child stopped by
// another process is asked to end (SIGTERM, SIGCONT), so that nobody can
// hold this process waiting. `keep`, when given, is the one directory the
// child holds of this process's. On Windows nothing is run, and the status
// says so.
Status RunAs(const User& as, const std::function<ChildEnd()>& work, ChildEnd* end,
             const Directory* keep = nullptr);

// Output of a process this one started, as it comes: `error` for its
// standard error.
using ChildOutput = std::function<void(bool error, std::string_view bytes)>;

// Runs this program again, from the file this process was started from, in a
// new process: for a process with threads, which must not fork. The new
// process gets `arguments`, this process's environment, the null device as
// its standard input and `directory` (TakeOverDirectory) and nothing else of
// this process's; its output and errors come to `output` as they come (all
// as output when this process's two go to one file, so that their order
// holds). Termination requests noted for this process are passed on to it;
// it is killed should the thread that started it end. Waits for it, and
// gives how it ended with its report (ReportToMaker). On Windows nothing is
// run, and the status says so.
Status RunAgain(const std::vector<std::string>& arguments, const Directory& directory,
                const ChildOutput& output, ChildEnd* end);
// In a process RunAgain started, `maker` being its maker's ProcessId(): the
// directory it was given, shown as `path` in messages; from now on the
// process ends should its maker end. Fails, changing nothing, in a process
// that was not started so.
Status TakeOverDirectory(unsigned maker, const std::string& path, std::shared_ptr<Directory>* out);
// In a process RunAgain started: the report its maker gets.
void ReportToMaker(std::string_view report);
unsigned ProcessId();

// Console and process.
bool StdoutIsTerminal();
// The terminal's column count; 0 when it cannot be told.
int TerminalColumns();
// Writes to standard output; false when the write failed.
bool WriteStdout(const char* data, std::size_t size);
// Writes one complete message to standard error, unbuffered.
void WriteStderr(std::string_view text);
// The line end the console writes.
std::string_view ConsoleLineEnd();
// Where the installed manual is read, as --help names it.
std::string_view ManualLocation();

// The program's arguments, after its name, as the host splits them.
std::vector<std::string> Arguments(int argc, char** argv);

// A thread for work that calls little and holds little on its stack, such as
// probing an image: its stack is small, so that hundreds of them, started
// where opens wait on a file server, cost little to start and to end (the C
// library keeps that many small stacks for the next ones; large ones it
// unmaps, one by one, while the others still run).
class Thread {
 public:
  Thread();
  ~Thread();  // joins it, if it was started and not joined
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) = delete;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `work` on the new thread; a failure (no thread to be had) leaves
  // this one unstarted.
  Status Start(std::function<void()> work);
  bool started() const;
  // Waits for the work to end.
  void Join();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Interrupts (Ctrl-C: SIGINT, or the Windows console's Ctrl-C and
// Ctrl-Break) and termination requests (SIGTERM, SIGHUP, the console closed)
// are noted for the process, as handlers must; each run decides what it does
// with them through its own Termination. SIGQUIT and a closed output pipe
// have no effect on a run.
void InstallSignalHandlers();

// What one run makes of the requests noted for the process: it ends at its
// next step, except while it holds them off.
class Termination {
 public:
  Termination() = default;
  Termination(const Termination&) = delete;
  Termination& operator=(const Termination&) = delete;

  // The termination signal noted, or 0; always 0 while held.
  int Requested() const { return holds_ > 0 ? 0 : Noted(); }
  // The signal noted, held or not.
  static int Noted();
  // Takes the request noted, for the run to end by, once nothing holds it
  // off: it is then no longer noted, so that a run after this one starts as
  // a new process would. 0 when there was none.
  int Take() const;

  // Holds requests off for as long as it lives: what it covers is finished
  // first, and the run ends by the request afterwards.
  class Hold {
   public:
    explicit Hold(Termination& termination) : termination_(termination) { ++termination_.holds_; }
    ~Hold() { --termination_.holds_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Termination& termination_;
  };

 private:
  // Asked and changed by the run's own thread only.
  int holds_ = 0;
};

// Ends the process by `signal`, the termination signal that ended its run,
// as if it had never been caught. For main alone.
[[noreturn]] void EndBySignal(int signal);

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_HOST_H_
