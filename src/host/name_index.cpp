#include "host/name_index.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace pixdim::host {
namespace {

// Groups up to this size are searched along their chain.
constexpr std::size_t kSmallGroup = 8;

constexpr unsigned char FoldByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldByte(a[i]) != FoldByte(b[i])) return false;
  }
  return true;
}

constexpr std::uint64_t Rotate(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of the folded bytes: a keyed hash, so that the slot of a name
// cannot be known in advance.
std::uint64_t SipHashFolded(const std::uint64_t key[2], std::string_view bytes) {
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
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= std::uint64_t{FoldByte(bytes[i + k])} << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t{bytes.size() & 0xFF} << 56;
  for (int k = 0; i < bytes.size(); ++i, ++k) last |= std::uint64_t{FoldByte(bytes[i])} << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

NameIndex::NameIndex() {
  std::random_device random;
  for (std::uint64_t& k : key_) k = (std::uint64_t{random()} << 32) ^ random();
}

std::uint64_t NameIndex::Hash(std::string_view name) const { return SipHashFolded(key_, name); }

void NameIndex::Append(std::string_view name, unsigned char type) {
  if (name.size() > UINT8_MAX || names_.size() + name.size() > UINT32_MAX) {
    extras_.push_back(Extra{std::string(name), type, false});
    return;
  }
  entries_.push_back(Entry{static_cast<std::uint32_t>(names_.size()), kNone,
                           static_cast<std::uint8_t>(name.size()), type, false, false});
  names_ += name;
}

std::uint32_t NameIndex::HeadOf(std::string_view name) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = Hash(name) & mask;; slot = (slot + 1) & mask) {
    std::uint32_t head = slots_[slot];
    if (head == kNone || EqualFolded(NameOf(entries_[head]), name)) return head;
  }
}

// The group's head stays its first name in byte order, so that a name found
// only by case gives that one without a search.
void NameIndex::Insert(std::uint32_t index) {
  std::string_view name = NameOf(entries_[index]);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = Hash(name) & mask;
  while (slots_[slot] != kNone && !EqualFolded(NameOf(entries_[slots_[slot]]), name)) {
    slot = (slot + 1) & mask;
  }
  std::uint32_t head = slots_[slot];
  if (head == kNone) {
    slots_[slot] = index;
  } else if (name < NameOf(entries_[head])) {
    entries_[index].next = head;
    slots_[slot] = index;
  } else {
    entries_[index].next = entries_[head].next;
    entries_[head].next = index;
  }
}

void NameIndex::Finish() {
  // At most three quarters full, so that probes stay short.
  std::size_t slot_count = 64;
  while (slot_count * 3 < entries_.size() * 4) slot_count *= 2;
  slots_.assign(slot_count, kNone);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) Insert(i);
  for (std::uint32_t head : slots_) {
    if (head == kNone) continue;
    std::size_t count = 0;
    for (std::uint32_t at = head; at != kNone && count <= kSmallGroup; at = entries_[at].next) {
      ++count;
    }
    if (count <= kSmallGroup) continue;
    auto begin = static_cast<std::uint32_t>(large_.size());
    for (std::uint32_t at = head; at != kNone; at = entries_[at].next) large_.push_back(at);
    std::sort(large_.begin() + begin, large_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return NameOf(entries_[a]) < NameOf(entries_[b]);
    });
    entries_[head].large = true;
    large_runs_.emplace(head, std::make_pair(begin, static_cast<std::uint32_t>(large_.size())));
  }
}

const NameIndex::Entry* NameIndex::FindInGroup(std::uint32_t head, std::string_view name,
                                               const Entry** first) const {
  *first = nullptr;
  if (entries_[head].large) {
    auto [begin, end] = large_runs_.at(head);
    auto from = large_.begin() + begin;
    auto to = large_.begin() + end;
    auto it = std::lower_bound(from, to, name, [&](std::uint32_t at, std::string_view n) {
      return NameOf(entries_[at]) < n;
    });
    if (it != to && NameOf(entries_[*it]) == name && !entries_[*it].removed) {
      return &entries_[*it];
    }
    auto kept = std::find_if(from, to, [&](std::uint32_t at) { return !entries_[at].removed; });
    if (kept != to) *first = &entries_[*kept];
    return nullptr;
  }
  // The head is the first in byte order; only removed names come before.
  for (std::uint32_t at = head; at != kNone; at = entries_[at].next) {
    const Entry& e = entries_[at];
    if (e.removed) continue;
    if (NameOf(e) == name) return &e;
    if (*first == nullptr || NameOf(e) < NameOf(**first)) *first = &e;
  }
  return nullptr;
}

std::optional<NameIndex::Found> NameIndex::Find(std::string_view name) const {
  std::optional<Found> best;
  std::uint32_t head = HeadOf(name);
  if (head != kNone) {
    const Entry* first = nullptr;
    if (const Entry* exact = FindInGroup(head, name, &first)) {
      return Found{NameOf(*exact), exact->type};
    }
    if (first != nullptr) best = Found{NameOf(*first), first->type};
  }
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
  std::uint32_t head = HeadOf(name);
  for (std::uint32_t at = head; at != kNone; at = entries_[at].next) {
    if (NameOf(entries_[at]) == name) {
      entries_[at].removed = false;
      entries_[at].type = type;
      return;
    }
  }
  extras_.push_back(Extra{std::string(name), type, false});
}

std::vector<std::string> NameIndex::WithPrefix(std::string_view prefix) const {
  std::vector<std::string> names;
  for (const Entry& e : entries_) {
    if (!e.removed && NameOf(e).starts_with(prefix)) names.emplace_back(NameOf(e));
  }
  for (const Extra& extra : extras_) {
    if (!extra.removed && extra.name.starts_with(prefix)) names.push_back(extra.name);
  }
  return names;
}

void NameIndex::Remove(std::string_view name) {
  for (Extra& extra : extras_) {
    if (extra.name == name) extra.removed = true;
  }
  for (std::uint32_t at = HeadOf(name); at != kNone; at = entries_[at].next) {
    if (NameOf(entries_[at]) == name) entries_[at].removed = true;
  }
}

}  // namespace pixdim::host
