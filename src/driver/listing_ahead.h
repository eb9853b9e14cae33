// The image directory's listing, read on a thread of its own while the run
// does what needs nothing of it (the line-end check, the backup and its
// flush, the new list's creation).
#ifndef PIXDIM_DRIVER_LISTING_AHEAD_H_
#define PIXDIM_DRIVER_LISTING_AHEAD_H_

#include <memory>
#include <thread>

#include "host/host.h"
#include "host/name_index.h"

namespace pixdim {

class ListingAhead {
 public:
  ListingAhead() = default;
  // Waits for a listing still being read.
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  // Starts reading `directory`, which must outlive the reading; nothing may
  // be created or removed in it until Take. False when no thread could be
  // had: nothing is read then.
  bool Start(const host::Directory& directory);
  bool started() const { return reader_.joinable(); }
  // What was read, once it is; only after a Start that succeeded.
  std::unique_ptr<host::NameIndex> Take();

 private:
  std::thread reader_;
  std::unique_ptr<host::NameIndex> listing_;  // the reader's until joined
};

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_LISTING_AHEAD_H_
