#include "support/jobs.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/fixtures.h"

namespace pixdim::testing {

const std::vector<std::string>& JobOptions() {
  static const std::vector<std::string> options = {"-j1", "-j8"};
  return options;
}

JobsCompared::JobsCompared(const std::function<void(const std::string& directory)>& make) {
  for (std::size_t i = 0; i <= JobOptions().size(); ++i) {
    copies_.push_back(std::make_unique<TempDir>());
    make(copies_.back()->path());
  }
}

RunResult JobsCompared::Run(const std::vector<std::string>& args, RunOptions options) {
  RunResult first;
  std::string first_files;
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    options.cwd = copies_[i]->path();
    options.args = args;
    if (i > 0) options.args.insert(options.args.begin(), JobOptions()[i - 1]);
    RunResult r = pixdim::testing::Run(options);
    std::string files = TreeContents(copies_[i]->path());
    if (i == 0) {
      first = std::move(r);
      first_files = std::move(files);
      continue;
    }
    SCOPED_TRACE("the run with " + JobOptions()[i - 1] + " against the run as asked");
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.signaled, first.signaled);
    EXPECT_EQ(r.out, first.out);
    EXPECT_EQ(r.err, first.err);
    EXPECT_EQ(Difference(files, first_files), "");
  }
  return first;
}

}  // namespace pixdim::testing
