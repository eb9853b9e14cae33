#include "rewrite/lookahead.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace pixdim {
namespace {

// The window: enough probes ahead to keep every worker busy while the
// rewrite catches up, and a bound on the lines and bytes it holds, so that
// memory does not grow with the list or with its longest lines.
constexpr std::size_t kProbesPerJob = 4;
constexpr std::size_t kWindowLines = 1024;
constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
// A line held longer than this gives its buffer back when it is taken.
constexpr std::size_t kKeptCapacity = 256;

// The default, from the benchmark (bench/README.md): from the page cache,
// eight workers go as fast as any number (more only contend for the
// process's descriptor table), so no more are started while probes are
// quick, nor more than the processors; once opens are seen to wait, as on a
// network share or a cold disk, up to 64, which hide nearly all of a
// millisecond's wait.
constexpr unsigned kQuickJobs = 8;
constexpr unsigned kWaitingJobs = 64;
// However many are asked for: more would hide no more of a wait than the
// window holds, and cost a thread and window room each.
constexpr unsigned kMostJobs = 256;

unsigned QuickJobs() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 2U, kQuickJobs);
}

}  // namespace

LookAhead::LookAhead(TextFile& backup, const ImageProbe& probe, unsigned jobs, NameOf name_of,
                     InTurn in_turn)
    : backup_(backup), probe_(probe), name_of_(std::move(name_of)), in_turn_(std::move(in_turn)) {
  jobs = std::min(jobs, kMostJobs);
  const unsigned quick = jobs == 0 ? QuickJobs() : jobs;
  if (jobs == 0) jobs = kWaitingJobs;
  if (jobs < 2) return;
  prober_ = std::make_unique<Prober>(probe, quick, jobs, kProbesPerJob * jobs);
  window_.resize(kWindowLines);
}

LookAhead::~LookAhead() = default;

bool LookAhead::AtEndOfText() {
  if (!prober_) return backup_.AtEndOfText();
  return count_ == 0 && backup_.AtEndOfText();
}

void LookAhead::Fill() {
  while (count_ < window_.size() && bytes_ < kWindowBytes &&
         prober_->outstanding() < prober_->capacity() && !backup_.AtEndOfText()) {
    Line& line = window_[(first_ + count_) % window_.size()];
    backup_.ReadTextLine(line.text);
    ++count_;
    bytes_ += line.text.size();
    std::string_view name = name_of_(line.text);
    line.name_at = name.empty() ? 0 : static_cast<std::size_t>(name.data() - line.text.data());
    line.name_size = name.size();
    if (name.empty()) {
      line.probe = Ahead::kNone;
    } else if (in_turn_ && in_turn_(name)) {
      line.probe = Ahead::kInTurn;
    } else {
      line.probe = Ahead::kQueued;
      prober_->Queue(name);
    }
  }
  prober_->Release();
}

void LookAhead::Settle() {
  if (current_ == Ahead::kQueued) (void)prober_->TakeNext();
  current_ = Ahead::kNone;
}

void LookAhead::ReadTextLine(std::string& line) {
  if (!prober_) {
    backup_.ReadTextLine(line);
    return;
  }
  Settle();
  // Topped up once half the probes ahead are taken, so that the workers are
  // woken once for many.
  if (count_ == 0 || prober_->outstanding() <= prober_->capacity() / 2) Fill();
  if (count_ == 0) {
    line.clear();
    return;
  }
  Line& next = window_[first_];
  first_ = (first_ + 1) % window_.size();
  --count_;
  bytes_ -= next.text.size();
  line.swap(next.text);
  if (next.text.capacity() > kKeptCapacity) std::string().swap(next.text);
  current_ = next.probe;
  current_name_ = current_ == Ahead::kNone
                      ? std::string_view()
                      : std::string_view(line).substr(next.name_at, next.name_size);
}

ProbeResult LookAhead::Probe(std::string_view name) {
  if (!prober_) return probe_.Probe(name);
  if (current_ == Ahead::kQueued && name == current_name_) {
    current_ = Ahead::kNone;
    return prober_->TakeNext();
  }
  Settle();
  return prober_->ProbeAlone(name);
}

}  // namespace pixdim
