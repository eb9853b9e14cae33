// The names in one directory, looked up without regard to ASCII case.
//
// Built once from a listing, then read by any number of threads. Names that
// differ only in case form a group found in constant time; a large group is
// kept sorted, so that looking up one of many case variants stays cheap. The
// hash is keyed afresh for every index, so that names cannot be chosen to
// collide.
#ifndef PIXDIM_HOST_NAME_INDEX_H_
#define PIXDIM_HOST_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pixdim::host {

class NameIndex {
 public:
  struct Found {
    std::string_view name;  // valid as long as the index
    unsigned char type;     // the listing's file type, as the host gives it
  };

  NameIndex();

  // While the listing is read: each name once, as the directory has it.
  void Append(std::string_view name, unsigned char type);
  // Ends the listing; Find works from here on.
  void Finish();

  // The entry of that exact name or, when there is none, the first in byte
  // order of those whose names equal it but for ASCII case.
  std::optional<Found> Find(std::string_view name) const;

  // A file the run created or removed after the listing was read.
  void Add(std::string_view name, unsigned char type);
  void Remove(std::string_view name);

  // The names that begin with `prefix`, in no particular order.
  std::vector<std::string> WithPrefix(std::string_view prefix) const;

  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Entry {
    std::uint32_t offset;  // of the name in names_
    std::uint32_t next;    // the next name of the group, or kNone
    std::uint8_t length;
    std::uint8_t type;
    bool removed;
    bool large;  // heads a group kept sorted in large_
  };
  // A name too long for an Entry, or one the run added.
  struct Extra {
    std::string name;
    unsigned char type;
    bool removed;
  };

  std::string_view NameOf(const Entry& e) const {
    return std::string_view(names_).substr(e.offset, e.length);
  }
  std::uint64_t Hash(std::string_view name) const;
  // The head of the group of `name`, or kNone.
  std::uint32_t HeadOf(std::string_view name) const;
  // In the group headed by `head`: the entry of that exact name, or null and
  // in `*first` the group's first name in byte order that is not removed.
  const Entry* FindInGroup(std::uint32_t head, std::string_view name, const Entry** first) const;
  void Insert(std::uint32_t index);

  std::uint64_t key_[2] = {};
  std::string names_;  // every name, one after the other
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // group heads; kNone where empty
  // Large groups: their members sorted by name, and where each group's run
  // lies in it (by head).
  std::vector<std::uint32_t> large_;
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> large_runs_;
  std::vector<Extra> extras_;
};

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_NAME_INDEX_H_
