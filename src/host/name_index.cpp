#include "host/name_index.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace pixdim::host {
namespace {

constexpr unsigned char FoldByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Eight bytes at once, ASCII upper case to lower: a byte gets 0x20 where
// its low seven bits lie in 'A'..'Z' and its high bit is clear.
std::uint64_t FoldWord(std::uint64_t m) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t low = m & kLow7;
  const std::uint64_t from_a = low + 0x3f3f3f3f3f3f3f3fULL;  // high bit: at least 'A'
  const std::uint64_t past_z = low + 0x2525252525252525ULL;  // high bit: past 'Z'
  const std::uint64_t upper = from_a & ~past_z & ~m & kHigh;
  return m | (upper >> 2);
}

std::uint64_t WordAt(const char* bytes) {
  std::uint64_t m = 0;
  std::memcpy(&m, bytes, sizeof m);
  return m;
}

// The last `size` (under 8) bytes of `bytes`, as the low bytes of a word.
std::uint64_t TailOf(std::string_view bytes, std::size_t size) {
  if (size == 0) return 0;
  if (bytes.size() >= 8) return WordAt(bytes.data() + bytes.size() - 8) >> (8 * (8 - size));
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < size; ++k) {
    m |= std::uint64_t{static_cast<unsigned char>(bytes[bytes.size() - size + k])} << (8 * k);
  }
  return m;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t size = a.size();
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (FoldByte(a[i]) != FoldByte(b[i])) return false;
    }
    return true;
  }
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if (FoldWord(WordAt(a.data() + i)) != FoldWord(WordAt(b.data() + i))) return false;
  }
  // The rest in the word that ends with the names (overlapping the last one).
  return i == size ||
         FoldWord(WordAt(a.data() + size - 8)) == FoldWord(WordAt(b.data() + size - 8));
}

constexpr std::uint64_t Rotate(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of the folded bytes: a keyed hash, so that the slot of a name
// cannot be known in advance. Out of line: it is seldom called, and inlined
// it would make every quick hash save its registers.
[[gnu::noinline]] std::uint64_t SipHashFolded(const std::uint64_t key[2], std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
  std::uint64_t v3 = 0x7465646279746573ULL ^ key[1];
  auto round = [&] {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
  };
  std::size_t i = 0;
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (; i < whole; i += 8) {
    const std::uint64_t m = FoldWord(WordAt(bytes.data() + i));
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The bytes in the host's order (little-endian: the last word's top byte
  // is free for the length); the hash is only compared within a run.
  std::uint64_t last = FoldWord(TailOf(bytes, bytes.size() - i));
  last |= std::uint64_t{bytes.size() & 0xFF} << 56;
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// A quick hash of the bytes with the bit that tells ASCII case cleared in
// each: names equal but for case hash alike, and the few others it joins
// (such as "[" and "{") are told apart by comparing. Keyed too; its slots
// may yet be aimed at, so a listing that crowds them is placed again by
// SipHash, which folds exactly.
std::uint64_t QuickFolded(const std::uint64_t key[2], std::string_view bytes) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t kCaseBits = ~0x2020202020202020ULL;
  std::uint64_t h = key[0] ^ (bytes.size() * kOdd);
  auto mix = [&](std::uint64_t m) {
    h = (h ^ (m & kCaseBits)) * kOdd;
    h ^= h >> 29;
  };
  std::size_t i = 0;
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (; i < whole; i += 8) mix(WordAt(bytes.data() + i));
  if (i < bytes.size()) mix(TailOf(bytes, bytes.size() - i));
  // Every bit of the name reaches both halves: the slot and the tag.
  h ^= key[1];
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// Far past the longest run of taken slots a listing of ten million names
// makes by chance (about 300).
constexpr std::size_t kLongestRun = 1024;

}  // namespace

NameIndex::NameIndex() : NameIndex(kLongestRun) {}

NameIndex::NameIndex(std::size_t longest_run) : key_{}, longest_run_(longest_run) {
  std::random_device random;
  for (std::uint64_t& k : key_) k = (std::uint64_t{random()} << 32) ^ random();
}

NameIndex::~NameIndex() = default;

std::uint64_t NameIndex::Hash(std::string_view name) const {
  return keyed_ ? SipHashFolded(key_, name) : QuickFolded(key_, name);
}

// The table's size is no power of two: the high bits of the hash scaled to
// it, so that it can be sized to the listing.
std::size_t NameIndex::SlotOf(std::uint64_t hash) const {
  return static_cast<std::size_t>(((hash >> 32) * slots_.size()) >> 32);
}

void NameIndex::Append(std::string_view name, unsigned char type) {
  const std::size_t size = kHeader + name.size();
  const bool full = used_ + size > kBlockSize;
  if (name.empty() || name.size() > UINT8_MAX ||
      (full && blocks_.size() >= (std::size_t{1} << (32 - kBlockBits)))) {
    extras_.push_back(Extra{std::string(name), type, false});
    return;
  }
  if (full) {
    // A zero length ends the records of a block that is not full.
    if (!blocks_.empty() && used_ < kBlockSize) blocks_.back()[used_] = 0;
    // Not value-initialised: only the bytes written are ever touched.
    blocks_.emplace_back(new unsigned char[kBlockSize]);
    used_ = 0;
  }
  unsigned char* r = blocks_.back().get() + used_;
  r[0] = static_cast<unsigned char>(name.size());
  r[1] = type;
  r[2] = 0;
  std::memcpy(r + kHeader, name.data(), name.size());
  used_ += size;
  ++count_;
}

template <typename Visit>
void NameIndex::ForEachRecord(Visit visit) const {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::size_t end = b + 1 == blocks_.size() ? used_ : kBlockSize;
    for (std::size_t at = 0; at < end && blocks_[b][at] != 0; at += kHeader + blocks_[b][at]) {
      visit(static_cast<std::uint32_t>((b << kBlockBits) | at));
    }
  }
}

std::size_t NameIndex::FindSlot(std::string_view name, std::uint64_t hash, bool* exact) const {
  const std::size_t count = slots_.size();
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = SlotOf(hash);; slot = slot + 1 == count ? 0 : slot + 1) {
    const Slot& s = slots_[slot];
    if (s.record == kNone) return slot;
    if (s.tag != tag) continue;
    const std::string_view head = NameAt(s.record);
    if (head.size() != name.size()) continue;
    if (head == name) {
      if (exact != nullptr) *exact = true;
      return slot;
    }
    if (EqualFolded(head, name)) return slot;
  }
}

NameIndex::Prefix NameIndex::PrefixOf(std::string_view name) {
  auto word = [&](std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
      value = (value << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0U);
    }
    return value;
  };
  return {word(0), word(8)};
}

bool NameIndex::Before(const Member& a, const Member& b) const {
  if (a.slot != b.slot) return a.slot < b.slot;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return NameAt(a.record) < NameAt(b.record);
}

std::pair<const NameIndex::Member*, const NameIndex::Member*> NameIndex::MembersOf(
    std::size_t slot) const {
  auto [first, last] = std::equal_range(
      members_.begin(), members_.end(), Member{static_cast<std::uint32_t>(slot), 0, {}},
      [](const Member& a, const Member& b) { return a.slot < b.slot; });
  return {members_.data() + (first - members_.begin()),
          members_.data() + (last - members_.begin())};
}

void NameIndex::Finish() {
  keyed_ = longest_run_ == 0;
  Place();
  if (!keyed_ && LongestRun() > longest_run_) {
    // Names that crowd the table, so that every lookup would walk far: the
    // quick hash was aimed at, or unlucky. Placed again by SipHash.
    for (const Member& m : members_) {
      Record(slots_[m.slot].record)[2] &= static_cast<unsigned char>(~kGrouped);
    }
    members_.clear();
    keyed_ = true;
    Place();
  }
}

void NameIndex::Place() {
  // At most three quarters full, so that probes stay short.
  slots_.assign(count_ + count_ / 3 + 8, Slot{});
  // A group's head is its first name in byte order, so that a name found
  // only by case gives that one without a search.
  ForEachRecord([&](std::uint32_t at) {
    const std::uint64_t hash = Hash(NameAt(at));
    const std::size_t slot = FindSlot(NameAt(at), hash);
    std::uint32_t& head = slots_[slot].record;
    if (head == kNone) {
      head = at;
      slots_[slot].tag = static_cast<std::uint32_t>(hash);
      return;
    }
    const auto index = static_cast<std::uint32_t>(slot);
    if (NameAt(at) < NameAt(head)) std::swap(at, head);
    members_.push_back(Member{index, at, PrefixOf(NameAt(at))});
  });
  std::sort(members_.begin(), members_.end(),
            [&](const Member& a, const Member& b) { return Before(a, b); });
  for (const Member& m : members_) Record(slots_[m.slot].record)[2] |= kGrouped;
}

std::size_t NameIndex::LongestRun() const {
  // From an empty slot (there are always some) once around the table.
  std::size_t start = 0;
  while (slots_[start].record != kNone) ++start;
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t i = 1; i <= slots_.size(); ++i) {
    std::size_t slot = start + i;
    if (slot >= slots_.size()) slot -= slots_.size();
    run = slots_[slot].record == kNone ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

std::uint32_t NameIndex::Exact(std::string_view name) const {
  if (slots_.empty()) return kNone;
  const std::size_t slot = FindSlot(name, Hash(name));
  if (slots_[slot].record == kNone) return kNone;
  return ExactIn(slot, name);
}

std::uint32_t NameIndex::ExactIn(std::size_t slot, std::string_view name) const {
  const std::uint32_t head = slots_[slot].record;
  if (NameAt(head) == name) return head;
  if ((Record(head)[2] & kGrouped) == 0) return kNone;
  auto [first, last] = MembersOf(slot);
  const Member wanted{static_cast<std::uint32_t>(slot), kNone, PrefixOf(name)};
  const Member* it = std::lower_bound(first, last, wanted, [&](const Member& m, const Member& w) {
    return m.prefix != w.prefix ? m.prefix < w.prefix : NameAt(m.record) < name;
  });
  return it != last && NameAt(it->record) == name ? it->record : kNone;
}

std::uint32_t NameIndex::FirstPresent(std::size_t slot) const {
  const std::uint32_t head = slots_[slot].record;
  if (!Removed(head)) return head;
  if ((Record(head)[2] & kGrouped) == 0) return kNone;
  auto [first, last] = MembersOf(slot);
  for (const Member* m = first; m != last; ++m) {
    if (!Removed(m->record)) return m->record;
  }
  return kNone;
}

std::vector<std::string> NameIndex::Matching(std::string_view name, std::size_t at_most) const {
  std::vector<std::string> names;
  auto take = [&](std::string_view found) {
    if (names.size() < at_most) names.emplace_back(found);
  };
  if (!slots_.empty()) {
    const std::size_t slot = FindSlot(name, Hash(name));
    const std::uint32_t head = slots_[slot].record;
    if (head != kNone) {
      if (!Removed(head)) take(NameAt(head));
      if ((Record(head)[2] & kGrouped) != 0) {
        auto [first, last] = MembersOf(slot);
        for (const Member* m = first; m != last && names.size() < at_most; ++m) {
          if (!Removed(m->record)) take(NameAt(m->record));
        }
      }
    }
  }
  for (const Extra& extra : extras_) {
    if (!extra.removed && EqualFolded(extra.name, name)) take(extra.name);
  }
  return names;
}

void NameIndex::FetchSlot(std::uint64_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[SlotOf(hash)]);
}

void NameIndex::FetchHead(std::uint64_t hash) const {
  if (slots_.empty()) return;
  // The first slot that may be the name's: as far as its slot's cache line
  // goes, no further.
  const auto tag = static_cast<std::uint32_t>(hash);
  constexpr std::size_t kLooked = 4;
  std::size_t slot = SlotOf(hash);
  for (std::size_t i = 0; i < kLooked; ++i, slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    const Slot& s = slots_[slot];
    if (s.record == kNone) return;
    if (s.tag == tag) {
      __builtin_prefetch(Record(s.record));
      return;
    }
  }
}

std::optional<NameIndex::Found> NameIndex::Find(std::string_view name) const {
  return Find(name, slots_.empty() ? 0 : Hash(name));
}

std::optional<NameIndex::Found> NameIndex::Find(std::string_view name, std::uint64_t hash) const {
  if (slots_.empty()) return AmongExtras(name, std::nullopt);
  bool exact = false;
  const std::size_t slot = FindSlot(name, hash, &exact);
  const std::uint32_t head = slots_[slot].record;
  if (head == kNone) return AmongExtras(name, std::nullopt);
  // Most names are found as listed, at the head of their group; those in
  // another case mostly at the head of a group of one.
  const unsigned char flags = Record(head)[2];
  if (exact && (flags & kRemoved) == 0) return Found{NameAt(head), Record(head)[1]};
  std::optional<Found> best;
  if (!exact && flags == 0) {
    best = Found{NameAt(head), Record(head)[1]};
  } else {
    std::uint32_t at = ExactIn(slot, name);
    if (at == kNone || Removed(at)) at = FirstPresent(slot);
    if (at != kNone) best = Found{NameAt(at), Record(at)[1]};
    if (best && best->name == name) return best;
  }
  return AmongExtras(name, best);
}

std::optional<NameIndex::Found> NameIndex::AmongExtras(std::string_view name,
                                                       std::optional<Found> best) const {
  for (const Extra& extra : extras_) {
    if (extra.removed || !EqualFolded(extra.name, name)) continue;
    if (extra.name == name) return Found{extra.name, extra.type};
    if (!best || extra.name < best->name) best = Found{extra.name, extra.type};
  }
  return best;
}

void NameIndex::Add(std::string_view name, unsigned char type) {
  for (Extra& extra : extras_) {
    if (extra.name == name) {
      extra.type = type;
      extra.removed = false;
      return;
    }
  }
  // A name of the listing that was removed and is back.
  if (std::uint32_t at = Exact(name); at != kNone) {
    Record(at)[1] = type;
    Record(at)[2] &= static_cast<unsigned char>(~kRemoved);
    return;
  }
  extras_.push_back(Extra{std::string(name), type, false});
}

void NameIndex::Remove(std::string_view name) {
  for (Extra& extra : extras_) {
    if (extra.name == name) extra.removed = true;
  }
  if (std::uint32_t at = Exact(name); at != kNone) Record(at)[2] |= kRemoved;
}

std::vector<std::string> NameIndex::WithPrefix(std::string_view prefix) const {
  std::vector<std::string> names;
  ForEachRecord([&](std::uint32_t at) {
    if (!Removed(at) && NameAt(at).starts_with(prefix)) names.emplace_back(NameAt(at));
  });
  for (const Extra& extra : extras_) {
    if (!extra.removed && extra.name.starts_with(prefix)) names.push_back(extra.name);
  }
  return names;
}

}  // namespace pixdim::host
