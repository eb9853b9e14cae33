#include "rewrite/lookahead.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <thread>
#include <utility>

namespace pixdim {
namespace {

// The window: enough probes ahead to keep every worker busy while the
// rewrite catches up, and a bound on the lines and bytes it holds, so that
// memory does not grow with the list or with its longest lines.
constexpr std::size_t kProbesPerJob = 4;
// Where many jobs hide slow reads, results come back far out of order: one
// that waits long at the head must not hold the others idle, so each job
// has more probes ahead.
constexpr std::size_t kProbesPerWaitingJob = 16;
constexpr std::size_t kWindowLines = 1024;
// Queued probes are handed to the workers this many at a time while the
// window fills, so that a large window does not keep them waiting.
constexpr std::size_t kReleaseEvery = 256;
constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
// With one job: the lines read, and their images probed, at once.
constexpr std::size_t kBatchLines = 32;
constexpr std::size_t kBatchBytes = std::size_t{64} << 10;
// A line held longer than this gives its buffer back when it is taken.
constexpr std::size_t kKeptCapacity = 256;

// The default, from the benchmark (bench/README.md): from the page cache,
// eight workers go as fast as any number (more only contend for the
// process's descriptor table), so no more are kept while probes are quick,
// nor more than the processors; while opens wait, as on a network share or a
// cold disk, the count grows up to the most (job_count.h), each one in
// flight hiding one wait.
constexpr unsigned kQuickJobs = 8;
// However many are asked for: more would hide no more of a wait than the
// window holds, and cost a thread and window room each.
constexpr unsigned kMostJobs = 256;

// Gives `from`'s text and parts to `to`, taking back a buffer grown long.
void HandOver(ListLine& from, ListLine& to) {
  to.text.swap(from.text);
  to.parts = from.parts;
  if (from.text.capacity() > kKeptCapacity) std::string().swap(from.text);
}

unsigned QuickJobs() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 2U, kQuickJobs);
}

}  // namespace

LookAhead::LookAhead(TextFile& source, const ListLayout& layout, const ImageProbe& probe,
                     unsigned jobs, InTurn in_turn, Prober::Kind prober)
    : source_(source), layout_(layout), probe_(probe), in_turn_(std::move(in_turn)) {
  jobs = std::min(jobs, kMostJobs);
  const unsigned quick = jobs == 0 ? QuickJobs() : jobs;
  const std::size_t ahead = jobs == 0 ? kProbesPerWaitingJob : kProbesPerJob;
  if (jobs == 0) jobs = kMostJobs;
  if (jobs < 2) return;
  const std::size_t capacity = ahead * jobs;
  prober_ = Prober::Make(prober, probe, quick, jobs, capacity);
  // Room for the lines around the probes (about four lines in five are
  // probed), within the bound on bytes.
  window_size_ = std::max(kWindowLines, capacity + capacity / 2);
  window_.reserve(window_size_);
}

LookAhead::~LookAhead() = default;

bool LookAhead::AtEndOfText() {
  if (!prober_) return batch_at_ == batch_count_ && source_.AtEndOfText();
  return count_ == 0 && source_.AtEndOfText();
}

LookAhead::Ahead LookAhead::ReadAhead(ListLine& line) {
  source_.ReadTextLine(line.text);
  line.parts = ParseLine(line.text, layout_);
  if (!line.parts.probed()) return Ahead::kNone;
  return in_turn_ && in_turn_(line.name()) ? Ahead::kInTurn : Ahead::kQueued;
}

void LookAhead::Fill() {
  std::size_t queued = 0;
  while (count_ < window_size_ && bytes_ < kWindowBytes &&
         prober_->outstanding() < prober_->capacity() && !source_.AtEndOfText()) {
    const std::size_t at = (first_ + count_) % window_size_;
    // Made as the ring first reaches it: a short list touches little of it.
    if (at == window_.size()) window_.emplace_back();
    Held& held = window_[at];
    held.probe = ReadAhead(held.line);
    ++count_;
    bytes_ += held.line.text.size();
    if (held.probe == Ahead::kQueued) {
      prober_->Queue(held.line.name());
      if (++queued % kReleaseEvery == 0) prober_->Release();
    }
  }
  prober_->Release();
}

void LookAhead::FillBatch() {
  batch_at_ = 0;
  batch_count_ = 0;
  std::size_t bytes = 0;
  while (batch_count_ < kBatchLines && bytes < kBatchBytes && !source_.AtEndOfText()) {
    if (batch_count_ == batch_.size()) batch_.emplace_back();
    Batched& b = batch_[batch_count_++];
    b.probe = ReadAhead(b.line);
    bytes += b.line.text.size();
    if (b.probe == Ahead::kQueued) b.lookup = probe_.Expect(b.line.name());
  }
  // The slots looked up are on their way meanwhile; then what they point to,
  // and the lookups are finished together, before the first open.
  for (std::size_t i = 0; i < batch_count_; ++i) {
    if (batch_[i].probe == Ahead::kQueued) probe_.Approach(batch_[i].lookup);
  }
  for (std::size_t i = 0; i < batch_count_; ++i) {
    if (batch_[i].probe == Ahead::kQueued) probe_.Settle(batch_[i].line.name(), batch_[i].lookup);
  }
  for (std::size_t i = 0; i < batch_count_; ++i) {
    Batched& b = batch_[i];
    if (b.probe == Ahead::kQueued) b.result = probe_.ProbeExpected(b.line.name(), b.lookup);
  }
}

void LookAhead::DropUntaken() {
  if (current_ == Ahead::kQueued) (void)prober_->TakeNext();
  current_ = Ahead::kNone;
}

void LookAhead::ReadLine(ListLine& line) {
  if (!prober_) {
    if (batch_at_ == batch_count_) FillBatch();
    if (batch_at_ == batch_count_) {
      line.text.clear();
      line.parts = LineParts{};
      current_ = Ahead::kNone;
      return;
    }
    Batched& b = batch_[batch_at_++];
    HandOver(b.line, line);
    current_ = b.probe;
    batch_result_ = &b.result;
    return;
  }
  DropUntaken();
  // Topped up once half the probes ahead are taken, so that the workers are
  // woken once for many.
  if (count_ == 0 || prober_->outstanding() <= prober_->capacity() / 2) Fill();
  if (count_ == 0) {
    line.text.clear();
    line.parts = LineParts{};
    return;
  }
  Held& next = window_[first_];
  first_ = (first_ + 1) % window_size_;
  --count_;
  bytes_ -= next.line.text.size();
  HandOver(next.line, line);
  current_ = next.probe;
}

const ProbeResult& LookAhead::Probe(const ListLine& line) {
  assert(line.parts.probed() && current_ != Ahead::kNone);
  const Ahead probe = current_;
  current_ = Ahead::kNone;
  if (!prober_) {
    if (probe == Ahead::kQueued && !ProbeAgainInTurn(*batch_result_)) return *batch_result_;
    taken_ = probe_.Probe(line.name());
  } else if (probe == Ahead::kQueued) {
    taken_ = prober_->TakeNext();
  } else {
    taken_ = prober_->ProbeAlone(line.name());
  }
  return taken_;
}

}  // namespace pixdim
