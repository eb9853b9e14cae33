#include "support/jobs.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/fixtures.h"

namespace pixdim::testing {
namespace {

// The runs compared with the run as asked: each job option with the tool,
// and eight jobs with the plain prober, the reference the tool's lock-free
// one is held to (where the tool is run here, not through a test command).
struct Variant {
  std::string option;
  bool plain_prober;
};

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = [] {
    std::vector<Variant> all;
    for (const std::string& option : JobOptions()) all.push_back({option, false});
    all.push_back({"-j8", true});
    return all;
  }();
  return variants;
}

}  // namespace

const std::vector<std::string>& JobOptions() {
  static const std::vector<std::string> options = {"-j1", "-j8"};
  return options;
}

JobsCompared::JobsCompared(const std::function<void(const std::string& directory)>& make) {
  for (std::size_t i = 0; i <= Variants().size(); ++i) {
    copies_.push_back(std::make_unique<TempDir>());
    make(copies_.back()->path());
  }
}

RunResult JobsCompared::Run(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult first;
  std::string first_files;
  const bool tool = options.binary.empty() || options.binary == PixdimBinary();
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    RunOptions run = options;
    run.cwd = copies_[i]->path();
    run.args = args;
    std::string what;
    if (i > 0) {
      const Variant& variant = Variants()[i - 1];
      if (variant.plain_prober) {
        if (!tool || !TestCommand().empty()) continue;
        run.binary = PlainProberPixdimBinary();
      }
      run.args.insert(run.args.begin(), variant.option);
      what = variant.option + (variant.plain_prober ? " and the plain prober" : "");
    }
    RunResult r = pixdim::testing::Run(run);
    std::string files = TreeContents(copies_[i]->path());
    if (i == 0) {
      first = std::move(r);
      first_files = std::move(files);
      continue;
    }
    SCOPED_TRACE("the run with " + what + " against the run as asked");
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.signaled, first.signaled);
    EXPECT_EQ(r.out, first.out);
    EXPECT_EQ(r.err, first.err);
    EXPECT_EQ(Difference(files, first_files), "");
  }
  return first;
}

}  // namespace pixdim::testing
