#include "driver/tree_run.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "driver/command_line.h"
#include "probe/picture_format.h"
#include "text/text.h"

namespace pixdim {
namespace {

// Without -j: an area's run spends most of its time waiting for its four
// flushes to the disk, which overlap with the others'; bench/areas found 32
// areas at once faster than 8 or 16 over 1,000 small areas, each probing
// its images itself, and their memory still well under twice a run's.
constexpr unsigned kDefaultJobs = 32;
constexpr unsigned kMostAreasAtOnce = 32;
// Areas that may be done, their output kept, while an earlier one is still
// at work.
constexpr std::size_t kAheadPerArea = 4;
// What an area's run prints is kept up to this, until its turn comes; one
// with more (a dry run's diff is as long as its list) then waits for its
// turn, and from then on prints as it goes.
constexpr std::size_t kKeptPerArea = std::size_t{256} * 1024;

// The first argument of a run started again for one area's list
// (RunAreaAgain), which no command line gives.
constexpr std::string_view kAreaAgain = "--pixdim-area-run";

// The settings of the run on the area's list `name`.
RunSettings AreaSettings(const RunSettings& tree, const std::string& name) {
  RunSettings settings = tree;
  // As the command line would give it: in upper case, matched but for case.
  settings.list_name = UpperAscii(name);
  settings.image_directory.clear();
  settings.jobs = SplitJobs(tree.jobs).jobs;
  settings.wait_seconds = 0;
  return settings;
}

// What a process started again writes, passed on to a console as it comes:
// its errors a whole line at a time.
class PassedOutput {
 public:
  explicit PassedOutput(Console& console) : console_(console) {}
  void Add(bool error, std::string_view bytes) {
    if (!error) {
      console_.Verbatim(bytes);
      return;
    }
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos;
         end = bytes.find('\n')) {
      line_.append(bytes.substr(0, end + 1));
      console_.PassedError(line_);
      line_.clear();
      bytes.remove_prefix(end + 1);
    }
    line_.append(bytes);
  }
  ~PassedOutput() {
    if (!line_.empty()) console_.PassedError(line_);
  }
  PassedOutput(const PassedOutput&) = delete;
  PassedOutput& operator=(const PassedOutput&) = delete;

 private:
  Console& console_;
  std::string line_;  // errors, up to a line end not yet come
};

// One area, or one message of the walk's, in the walk's order.
struct Task {
  std::shared_ptr<host::Directory> directory;  // null: a message of the walk's
  std::vector<std::string> lists;
  ConsoleRecord record;  // what it prints
  RewriteCounts counts;
  std::size_t done = 0;
  std::size_t failed = 0;  // lists not handled, refused areas among them
  std::size_t busy = 0;
  std::size_t not_begun = 0;
  std::size_t unread = 0;  // directories not walked for a failure
  bool finished = false;   // under the mutex, once the task is a worker's
};

void Add(RewriteCounts& to, const RewriteCounts& c) {
  to.tagged += c.tagged;
  for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
    to.tagged_by_format[i] += c.tagged_by_format[i];
    to.invalid_by_format[i] += c.invalid_by_format[i];
  }
  to.already_tagged += c.already_tagged;
  to.not_picture += c.not_picture;
  to.not_opened += c.not_opened;
  to.layout += c.layout;
  to.carried_lines += c.carried_lines;
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

class TreeRun : public TreeVisitor {
 public:
  TreeRun(const RunSettings& settings, const TreeSettings& tree, const host::User& user,
          Console& console)
      : settings_(settings),
        tree_(tree),
        user_(user),
        console_(console),
        split_(SplitJobs(settings.jobs)) {}

  ~TreeRun() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      walked_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  TreeRun(const TreeRun&) = delete;
  TreeRun& operator=(const TreeRun&) = delete;

  RunEnd Execute() {
    {
      // Nothing of the walk is kept but what it holds open.
      host::Resolver resolver(user_);
      WalkTree(tree_, resolver, *this);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      walked_ = true;
    }
    changed_.notify_all();
    while (PrintNext(true)) {
    }
    if (settings_.verbose) console_.Line(TotalLine());
    console_.Flush();
    RunEnd end;
    end.status = failed_ + unread_ > 0 ? 1 : 0;
    const host::Termination termination;
    end.signal = termination.Take();
    return end;
  }

 private:
  void Area(const std::shared_ptr<host::Directory>& directory,
            std::vector<std::string> lists) override {
    auto task = std::make_unique<Task>();
    task->directory = directory;
    task->lists = std::move(lists);
    if (split_.areas == 1) {
      // Everything before it is printed already: it prints as it goes.
      RunArea(*task, console_);
      task->finished = true;
      Queue(std::move(task), false);
      return;
    }
    StartWorker();
    Queue(std::move(task), true);
  }

  void Failed(Failure failure, std::string message) override {
    auto task = std::make_unique<Task>();
    Console(&task->record).Error("pixdim: " + message);
    (failure == Failure::kArea ? task->failed : task->unread) = 1;
    task->finished = true;
    Queue(std::move(task), false);
  }

  void NotWalked(std::string note) override {
    if (!settings_.verbose) return;
    auto task = std::make_unique<Task>();
    Console(&task->record).Line(note);
    task->finished = true;
    Queue(std::move(task), false);
  }

  bool Stopped() override { return host::Termination::Noted() != 0; }

  // Lines the task up in the walk's order, for a worker when `run`; prints
  // what is finished at the front, and waits while too many are ahead.
  void Queue(std::unique_ptr<Task> task, bool run) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (run) to_run_.push_back(task.get());
      // Nothing before it is left to print: its turn has come.
      if (pending_.empty()) live_ = task.get();
      pending_.push_back(std::move(task));
    }
    if (run) changed_.notify_one();
    while (PrintNext(pending_size() > kAheadPerArea * split_.areas)) {
    }
  }

  std::size_t pending_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }

  // Prints the first task once it is finished, waiting for it when `wait`;
  // false when none was printed.
  bool PrintNext(bool wait) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wait) {
        changed_.wait(lock, [&] { return pending_.empty() || pending_.front()->finished; });
      }
      if (pending_.empty() || !pending_.front()->finished) return false;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    Print(*task);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live_ = pending_.empty() ? nullptr : pending_.front().get();
    }
    turn_.notify_all();
    return true;
  }

  void Print(const Task& task) {
    console_.Replay(task.record);
    Add(counts_, task.counts);
    done_ += task.done;
    failed_ += task.failed;
    busy_ += task.busy;
    not_begun_ += task.not_begun;
    unread_ += task.unread;
  }

  void StartWorker() {
    if (workers_.size() >= split_.areas) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // One more only when every one started is at work.
    if (workers_.size() > busy_workers_ + to_run_.size()) return;
    workers_.emplace_back([this] { Work(); });
  }

  void Work() {
    for (;;) {
      Task* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !to_run_.empty() || walked_; });
        if (to_run_.empty()) return;
        task = to_run_.front();
        to_run_.pop_front();
        ++busy_workers_;
      }
      {
        Console console(&task->record, kKeptPerArea, [this, task] { Spill(*task); });
        RunArea(*task, console);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        task->finished = true;
        --busy_workers_;
      }
      changed_.notify_all();
    }
  }

  // Each list of the area as a run on it alone, in turn: they share the
  // area's lock. The lock is never waited for: a busy area is reported.
  // A worker's: prints what its task's run has printed once the tasks
  // before it are printed, then empties its record.
  void Spill(Task& task) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_.wait(lock, [&] { return live_ == &task; });
    }
    // The main thread prints nothing until the task is finished.
    console_.Replay(task.record);
    task.record = ConsoleRecord();
  }

  void RunArea(Task& task, Console& console) const {
    for (const std::string& name : task.lists) {
      if (host::Termination::Noted() != 0) {
        ++task.not_begun;
        continue;
      }
      const RunSettings settings = AreaSettings(settings_, name);
      ListRun run(settings, user_, console, *task.directory);
      // The areas' runs are threads of this process, which forks none: the
      // owner of a list is given it by a new process, started again for it.
      run.HandOverBy([&](host::ChildEnd* end, Console& to) {
        std::vector<std::string> arguments = {std::string(kAreaAgain),
                                              std::to_string(host::ProcessId()),
                                              task.directory->path(), name};
        arguments.insert(arguments.end(), tree_.arguments.begin(), tree_.arguments.end());
        PassedOutput passed(to);
        return host::RunAgain(
            arguments, *task.directory,
            [&](bool error, std::string_view bytes) { passed.Add(error, bytes); }, end);
      });
      const RunEnd end = run.Execute();
      if (end.status == 0 && end.signal == 0) {
        ++task.done;
      } else if (end.status == 0) {
        ++task.not_begun;
      } else {
        ++task.failed;
        if (run.busy()) ++task.busy;
      }
      Add(task.counts, run.counts());
    }
    console.Flush();
  }

  std::string TotalLine() const {
    const std::size_t lists = done_ + failed_ + not_begun_;
    std::string line =
        "total: " + Count(lists, "list", "lists") + ", " + std::to_string(failed_) + " failed";
    if (busy_ > 0) line += " (" + std::to_string(busy_) + " busy)";
    if (unread_ > 0) line += ", " + Count(unread_, "directory", "directories") + " not read";
    if (not_begun_ > 0) line += ", " + std::to_string(not_begun_) + " not begun";
    return line + "; " + CountsText(counts_, settings_);
  }

  const RunSettings& settings_;
  const TreeSettings& tree_;
  const host::User& user_;
  Console& console_;
  const AreaJobs split_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Task>> pending_;  // in the walk's order, not yet printed
  std::deque<Task*> to_run_;                   // areas not yet begun
  std::size_t busy_workers_ = 0;
  bool walked_ = false;
  // The first task not printed, once all before it are; turn_ tells when
  // it changes.
  const Task* live_ = nullptr;
  std::condition_variable turn_;
  std::vector<std::thread> workers_;  // the main thread's alone

  // The main thread's alone.
  RewriteCounts counts_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t busy_ = 0;
  std::size_t not_begun_ = 0;
  std::size_t unread_ = 0;
};

}  // namespace

AreaJobs SplitJobs(unsigned jobs) {
  const unsigned budget = jobs == 0 ? kDefaultJobs : jobs;
  AreaJobs split;
  split.areas = std::min(budget, kMostAreasAtOnce);
  split.jobs = std::max(1U, budget / split.areas);
  return split;
}

RunEnd RunTree(const RunSettings& settings, const TreeSettings& tree, const host::User& user,
               Console& console) {
  TreeRun run(settings, tree, user, console);
  return run.Execute();
}

std::optional<RunEnd> RunAreaAgain(const std::vector<std::string>& arguments, Console& console) {
  // The mark, the maker's process, the area's path and the list's name.
  constexpr std::size_t kFirst = 4;
  if (arguments.size() < kFirst || arguments[0] != kAreaAgain) return std::nullopt;
  unsigned maker = 0;
  const std::string& pid = arguments[1];
  if (std::from_chars(pid.data(), pid.data() + pid.size(), maker).ptr != pid.data() + pid.size()) {
    return std::nullopt;
  }
  std::shared_ptr<host::Directory> area;
  if (!host::TakeOverDirectory(maker, arguments[2], &area).ok()) return std::nullopt;
  const CommandLine line =
      ParseArguments(std::vector<std::string>(arguments.begin() + kFirst, arguments.end()));
  RunSettings tree_settings;
  TreeSettings tree;
  RunEnd end;
  if (line.request != Request::kRun || !line.recursive ||
      !BuildTreeSettings(line, &tree_settings, &tree)) {
    console.Error("pixdim: " + arguments[2] + ": the area's run was given no walk's command line");
    end.status = 1;
    return end;
  }
  RunSettings settings = AreaSettings(tree_settings, arguments[3]);
  // The maker holds the lock, and waits; this process has no other thread.
  settings.lock_held = true;
  const host::User user = host::User::Effective();
  ListRun run(settings, user, console, *area);
  end = run.Execute();
  host::ReportToMaker(CountsReport(run.counts()));
  return end;
}

}  // namespace pixdim
