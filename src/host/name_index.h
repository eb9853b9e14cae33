// The names in one directory, looked up without regard to ASCII case.
#ifndef PIXDIM_HOST_NAME_INDEX_H_
#define PIXDIM_HOST_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixdim {

class NameIndex {
 public:
  struct Entry {
    std::string name;
    unsigned char type;  // the directory listing's file type, as the host gives it
    bool removed;
    std::uint32_t next;  // next entry whose name differs only in case, or kNone
  };

  // Makes room for `count` names in all.
  void Reserve(std::size_t count);
  // Adds a name, or updates the type of one already held.
  void Add(std::string name, unsigned char type);
  void Remove(std::string_view name);
  // The entry of that exact name or, when there is none, the first in byte
  // order of those whose names equal it but for ASCII case; null when none.
  const Entry* Find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // The slot that holds, or would hold, the chain of names equal to `name`
  // but for case.
  std::size_t SlotOf(std::string_view name, std::uint64_t hash) const;
  void Rehash(std::size_t slot_count);

  // A slot keeps part of its chain's hash, so that a probe rarely has to
  // touch an entry that is not the one looked for.
  struct Slot {
    std::uint32_t head;   // first entry of a chain, or kNone
    std::uint32_t check;  // high half of the folded name's hash
  };

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::size_t chains_ = 0;
};

}  // namespace pixdim

#endif  // PIXDIM_HOST_NAME_INDEX_H_
