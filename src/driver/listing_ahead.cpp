/*
 * Runs one directory read on a second thread; the join in Take, not a lock, makes listing_ ready
 * to hand over.
 */
#include "driver/listing_ahead.h"

#include <system_error>
#include <utility>

namespace pixdim {

ListingAhead::~ListingAhead() {
  if (reader_.joinable()) reader_.join();
}

bool ListingAhead::Start(const host::Directory& directory) {
  try {
    reader_ = std::thread([this, &directory] { listing_ = host::ReadListing(directory); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::unique_ptr<host::NameIndex> ListingAhead::Take() {
  // Throws std::system_error when nothing is joinable, as after a failed Start or an earlier Take.
  reader_.join();
  return std::move(listing_);
}

}  // namespace pixdim
