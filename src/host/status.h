// The result of a call that can fail: success, or a kind, the file it
// concerns and the system's own reason ("Permission denied").
#ifndef PIXDIM_HOST_STATUS_H_
#define PIXDIM_HOST_STATUS_H_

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
  // Success.
  Status() = default;
  // The one way a failure is made. `path` is the file as the user can find
  // it, or empty when no file is concerned.
  static Status Failure(ErrorKind kind, std::string path, std::string reason) {
    Status s;
    s.failed_ = true;
    s.kind_ = kind;
    s.path_ = std::move(path);
    s.reason_ = std::move(reason);
    return s;
  }

  bool ok() const { return !failed_; }
  ErrorKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kOther;
  std::string path_;
  std::string reason_;
};

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_STATUS_H_
