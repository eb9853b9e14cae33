// The result of a call that can fail: success, or a kind, the file it
// concerns and the system's own reason ("Permission denied").
#ifndef PIXDIM_HOST_STATUS_H_
#define PIXDIM_HOST_STATUS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pixdim::host {

enum class ErrorKind {
  kNotFound,  // no such file or directory
  kExists,    // a file of that name is in the way
  kBusy,      // held by another run or program, or no free handle: another time may do
  kRefused,   // access denied, or a file or link the run must not use
  kOther,
};

class Status {
 public:
  // Success: no more than a null pointer, since nearly every call succeeds
  // and a status is made, moved and dropped on every image and line.
  Status() = default;
  // The one way a failure is made. `path` is the file as the user can find
  // it, or empty when no file is concerned.
  static Status Failure(ErrorKind kind, std::string path, std::string reason) {
    Status s;
    s.failure_ = std::make_unique<Details>(Details{kind, std::move(path), std::move(reason)});
    return s;
  }

  Status(const Status& other)
      : failure_(other.failure_ ? std::make_unique<Details>(*other.failure_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other)
      failure_ = other.failure_ ? std::make_unique<Details>(*other.failure_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  ~Status() = default;

  bool ok() const { return failure_ == nullptr; }
  ErrorKind kind() const { return failure_ ? failure_->kind : ErrorKind::kOther; }
  const std::string& path() const { return failure_ ? failure_->path : Empty(); }
  const std::string& reason() const { return failure_ ? failure_->reason : Empty(); }

 private:
  struct Details {
    ErrorKind kind;
    std::string path;
    std::string reason;
  };
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::unique_ptr<Details> failure_;
};

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_STATUS_H_
