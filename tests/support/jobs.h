// Runs of the binary under test repeated with one job and with eight (and
// with eight and the plain prober), in copies of one directory, and
// compared: with workers probing ahead, every output must be the serial
// run's.
#ifndef PIXDIM_TESTS_SUPPORT_JOBS_H_
#define PIXDIM_TESTS_SUPPORT_JOBS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {

// The job counts each run is repeated with, as options ("-j1", "-j8").
const std::vector<std::string>& JobOptions();

// Copies of a directory, made alike; each run is made in every copy, as
// asked in the first and with each of JobOptions() in the others.
class JobsCompared {
 public:
  // `make` fills each copy, given its path.
  explicit JobsCompared(const std::function<void(const std::string& directory)>& make);

  // The first copy, where the runs are as asked.
  const std::string& path() const { return copies_.front()->path(); }
  std::string operator/(std::string_view name) const { return *copies_.front() / name; }

  // Runs pixdim with `args` (and `options`' other fields, its working
  // directory being each copy) in every copy, the job option first in the
  // others, one of them with the tool built with the plain prober. Each run must give the first's
  // status, standard output and error, and leave the same files (gtest failures say which did not).
  // Returns the first's result.
  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});

 private:
  std::vector<std::unique_ptr<TempDir>> copies_;
};

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_JOBS_H_
