// A byte buffer whose bytes are left as they are when it is made: only the
// pages that reads and writes reach are ever touched, so that a large buffer
// for a small file costs the file's size, not the buffer's.
#ifndef PIXDIM_TEXT_BUFFER_H_
#define PIXDIM_TEXT_BUFFER_H_

#include <memory>
#include <utility>
#include <vector>

namespace pixdim {

template <class T>
class LeftAsIs : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = LeftAsIs<U>;
  };

  LeftAsIs() = default;
  template <class U>
  explicit LeftAsIs(const LeftAsIs<U>& /*other*/) {}

  // Made without a value: left as the allocation has it.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<char, LeftAsIs<char>>;

}  // namespace pixdim

#endif  // PIXDIM_TEXT_BUFFER_H_
