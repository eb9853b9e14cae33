// The names in one directory, looked up without regard to ASCII case.
//
// Built once from a listing, then read by any number of threads. Names that
// differ only in case form a group found in constant time; the other members
// of a group are kept sorted, so that looking up one of many case variants
// stays cheap. The hash is keyed afresh for every index: a quick one, and
// where the names crowd its slots all the same, SipHash, so that names
// cannot be chosen to make lookups slow.
//
// A directory may hold a million entries, so each costs little: its name and
// a three-byte header in blocks that are filled once and never moved (no
// copy doubles the peak while the listing is read), and one slot of a table
// sized when the listing ends. About 26 bytes for an 8.3 name.
#ifndef PIXDIM_HOST_NAME_INDEX_H_
#define PIXDIM_HOST_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // A listing whose taken slots run longer than `longest_run` somewhere is
  // placed again with the slower keyed hash that cannot be aimed at; 0 uses
  // that hash from the start.
  explicit NameIndex(std::size_t longest_run);
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // While the listing is read: each name once, as the directory has it.
  void Append(std::string_view name, unsigned char type);
  // Ends the listing; Find works from here on.
  void Finish();

  // The entry of that exact name or, when there is none, the first in byte
  // order of those whose names equal it but for ASCII case.
  std::optional<Found> Find(std::string_view name) const;

  // A lookup begun ahead of its Find, so that the memory it reads is on its
  // way to the cache while the caller does other work: the name's hash (good
  // for this index alone), its slot fetched, later the record the slot
  // points to, then Find with the hash, which finds what Find finds.
  std::uint64_t HashOf(std::string_view name) const { return Hash(name); }
  void FetchSlot(std::uint64_t hash) const;
  void FetchHead(std::uint64_t hash) const;
  std::optional<Found> Find(std::string_view name, std::uint64_t hash) const;
  // Up to `at_most` of the entries whose names equal `name` but for ASCII
  // case (the exact one among them), in byte order of the listing's groups.
  std::vector<std::string> Matching(std::string_view name, std::size_t at_most) const;

  // A file the run created or removed after the listing was read. Not while
  // other threads call Find.
  void Add(std::string_view name, unsigned char type);
  void Remove(std::string_view name);

  // The names that begin with `prefix`, in no particular order.
  std::vector<std::string> WithPrefix(std::string_view prefix) const;

  // Entries of the listing (the names the run added are not counted).
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // A record: the name's length, the type, the flags, then the name.
  static constexpr std::size_t kHeader = 3;
  static constexpr std::size_t kBlockBits = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  static constexpr std::uint8_t kRemoved = 1;
  static constexpr std::uint8_t kGrouped = 2;  // a group head with other members

  // A name too long for a record, one past the blocks' reach, or one the run
  // added.
  struct Extra {
    std::string name;
    unsigned char type;
    bool removed;
  };

  // The record at `at`: a global offset, block number and offset in it.
  unsigned char* Record(std::uint32_t at) const {
    return blocks_[at >> kBlockBits].get() + (at & (kBlockSize - 1));
  }
  std::string_view NameAt(std::uint32_t at) const {
    const unsigned char* r = Record(at);
    return {reinterpret_cast<const char*>(r + kHeader), r[0]};
  }
  // A slot: a group head's record, and the low half of its name's hash, so
  // that a slot of another name is passed over without reading its record.
  struct Slot {
    std::uint32_t record = kNone;
    std::uint32_t tag = 0;
  };
  std::uint64_t Hash(std::string_view name) const;
  // The listing's names in their slots and groups.
  void Place();
  // The most slots taken one after another.
  std::size_t LongestRun() const;
  std::size_t SlotOf(std::uint64_t hash) const;
  // The slot of the group of `name`, whose hash is `hash`: its head, or an
  // empty slot. `*exact` (when given) tells whether the head is `name`.
  std::size_t FindSlot(std::string_view name, std::uint64_t hash, bool* exact = nullptr) const;
  // A member of a group, with the first sixteen bytes of its name as two
  // numbers that order as they do, so that most comparisons need not read
  // names (case variants of one name share a long start).
  using Prefix = std::pair<std::uint64_t, std::uint64_t>;
  struct Member {
    std::uint32_t slot;
    std::uint32_t record;
    Prefix prefix;
  };
  static Prefix PrefixOf(std::string_view name);
  // Orders members by slot, then name.
  bool Before(const Member& a, const Member& b) const;
  // The other members of the group in `slot`, sorted by name.
  std::pair<const Member*, const Member*> MembersOf(std::size_t slot) const;
  bool Removed(std::uint32_t at) const { return (Record(at)[2] & kRemoved) != 0; }
  // The first in byte order of the group in `slot` that was not removed;
  // kNone when none.
  std::uint32_t FirstPresent(std::size_t slot) const;
  // The record of exactly `name`, removed or not; kNone when none.
  std::uint32_t Exact(std::string_view name) const;
  // The same, in the group of `slot`, a head's.
  std::uint32_t ExactIn(std::size_t slot, std::string_view name) const;
  // What Find gives for `name` once the names the run added are weighed
  // against `best`, the listing's answer.
  std::optional<Found> AmongExtras(std::string_view name, std::optional<Found> best) const;
  template <typename Visit>
  void ForEachRecord(Visit visit) const;

  std::uint64_t key_[2];
  std::size_t longest_run_;
  bool keyed_ = false;  // SipHash, not the quick hash
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // bytes used in the last block
  std::size_t count_ = 0;
  std::vector<Slot> slots_;  // group heads; kNone where empty
  // The members of groups but their heads, sorted by slot and then by name.
  std::vector<Member> members_;
  std::vector<Extra> extras_;
};

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_NAME_INDEX_H_
