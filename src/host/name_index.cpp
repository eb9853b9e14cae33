#include "host/name_index.h"

#include <utility>

namespace pixdim {
namespace {

constexpr unsigned char FoldByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// FNV-1a over the folded bytes, so that no folded copy of the name is made.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : name) {
    hash ^= FoldByte(c);
    hash *= 1099511628211ULL;
  }
  // FNV's low bits depend only on the low bits of each byte; the slots are
  // picked by the low bits, so mix the high ones down.
  hash ^= hash >> 31;
  hash *= 0xbf58476d1ce4e5b9ULL;
  return hash ^ (hash >> 32);
}

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldByte(a[i]) != FoldByte(b[i])) return false;
  }
  return true;
}

std::uint32_t CheckOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

std::size_t NameIndex::SlotOf(std::string_view name, std::uint64_t hash) const {
  std::size_t mask = slots_.size() - 1;
  std::uint32_t check = CheckOf(hash);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots_[slot];
    if (s.head == kNone || (s.check == check && EqualFolded(entries_[s.head].name, name))) {
      return slot;
    }
  }
}

void NameIndex::Reserve(std::size_t count) {
  entries_.reserve(count);
  std::size_t slot_count = slots_.empty() ? 64 : slots_.size();
  while (slot_count < count * 2) slot_count *= 2;
  if (slot_count > slots_.size()) Rehash(slot_count);
}

void NameIndex::Rehash(std::size_t slot_count) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slot_count, Slot{kNone, 0});
  std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.head == kNone) continue;
    std::size_t slot = FoldedHash(entries_[s.head].name) & mask;
    while (slots_[slot].head != kNone) slot = (slot + 1) & mask;
    slots_[slot] = s;
  }
}

void NameIndex::Add(std::string name, unsigned char type) {
  // Kept at most half full, so that probes stay short.
  if ((chains_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
  std::uint64_t hash = FoldedHash(name);
  std::size_t slot = SlotOf(name, hash);
  auto index = static_cast<std::uint32_t>(entries_.size());
  if (slots_[slot].head == kNone) {
    slots_[slot] = Slot{index, CheckOf(hash)};
    ++chains_;
  } else {
    std::uint32_t at = slots_[slot].head;
    for (;;) {
      Entry& e = entries_[at];
      if (e.name == name) {
        e.type = type;
        e.removed = false;
        return;
      }
      if (e.next == kNone) break;
      at = e.next;
    }
    entries_[at].next = index;
  }
  entries_.push_back(Entry{std::move(name), type, false, kNone});
}

void NameIndex::Remove(std::string_view name) {
  if (slots_.empty()) return;
  for (std::uint32_t at = slots_[SlotOf(name, FoldedHash(name))].head; at != kNone;
       at = entries_[at].next) {
    if (entries_[at].name == name) entries_[at].removed = true;
  }
}

const NameIndex::Entry* NameIndex::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const Entry* best = nullptr;
  for (std::uint32_t at = slots_[SlotOf(name, FoldedHash(name))].head; at != kNone;
       at = entries_[at].next) {
    const Entry& e = entries_[at];
    if (e.removed) continue;
    if (e.name == name) return &e;
    if (best == nullptr || e.name < best->name) best = &e;
  }
  return best;
}

}  // namespace pixdim
