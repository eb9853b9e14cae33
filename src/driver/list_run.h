// One run over one list, as the driver makes it: everything a run works with
// belongs to it, nothing to the process.
//
// The run holds the console it reports to, the user it acts for (read once,
// by its maker), its termination (requests noted for the process, held off
// by the run's own scoped holds), the Resolver that finds its names and
// keeps their listings, and the files it opens. Two runs one after the other
// in one process behave as two processes would: nothing of the first is
// left for the second. Nothing in it exits: a run stopped by a termination
// signal says so, and the driver's end acts on it.
#ifndef PIXDIM_DRIVER_LIST_RUN_H_
#define PIXDIM_DRIVER_LIST_RUN_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/host.h"
#include "rewrite/list_diff.h"
#include "rewrite/list_files.h"
#include "rewrite/phase_result.h"
#include "rewrite/rewrite.h"
#include "rewrite/settings.h"
#include "text/console.h"
#include "text/textfile.h"

namespace pixdim {

// How a run ended.
struct RunEnd {
  int status = 0;  // 0, or 1 when the list could not be handled
  // The termination signal that ended the run, or 0. The process ends by it
  // once the run is over.
  int signal = 0;
};

// What a rewrite did, as -v's summary line says it: "3 tagged, 1 already
// tagged, ..., 1 carried lines written".
std::string CountsText(const RewriteCounts& counts, const RunSettings& settings);
// The counts as a run handed over gives them back to the run that made it,
// and read back; false, and nothing read, for a text that holds none.
std::string CountsReport(const RewriteCounts& counts);
bool ReadCountsReport(std::string_view report, RewriteCounts* counts);

class ListRun {
 public:
  // `settings`, `user` and `console` must outlive the run.
  ListRun(const RunSettings& settings, const host::User& user, Console& console);
  // The run on one area of a tree (tree_run.h): the names of the settings
  // are found from `area`, which must outlive the run, and a termination
  // request is left noted, for the walk and the runs beside this one.
  ListRun(const RunSettings& settings, const host::User& user, Console& console,
          const host::Directory& area);
  ~ListRun();
  ListRun(const ListRun&) = delete;
  ListRun& operator=(const ListRun&) = delete;

  // Rewrites the list, or in a dry run shows what would change, and reports
  // on the console; once only.
  RunEnd Execute();

  // Once executed: what the rewrite did, and whether the list was not
  // handled because another run held its directory.
  const RewriteCounts& counts() const { return counts_; }
  bool busy() const { return busy_; }

  // How the list's owner is given the work where the run is one of several
  // threads of its process, which must not fork: in a new process, whose
  // output is passed on to this run's console as it comes.
  using HandOverElsewhere = std::function<host::Status(host::ChildEnd* end, Console& console)>;
  void HandOverBy(HandOverElsewhere elsewhere) { elsewhere_ = std::move(elsewhere); }

 private:
  // The whole job; 0 or 1.
  int Rewrite();
  // Has the list's owner do the job, in a child that acts for it alone (or
  // as HandOverBy says), while this run holds the lock; the child's status.
  int HandOver(const ListFiles& files);
  // The phases on the list, in order; the first that fails ends them.
  PhaseResult Phases(ListFiles& files, const std::shared_ptr<host::Directory>& image_directory,
                     std::unique_ptr<ListDiff>* diff, RewriteCounts* counts);
  // The one path for messages to standard error.
  void ReportToStderr(std::string_view message);

  const RunSettings& settings_;
  Console& console_;
  host::Termination termination_;
  // The text files the run opens, released at its end whatever became of
  // them; made after the termination they ask.
  RunFiles open_files_;
  host::Resolver resolver_;  // with the user the run acts for
  bool executed_ = false;
  int handed_over_signal_ = 0;  // the signal that ended the owner's run, or 0
  const host::Directory* area_ = nullptr;
  HandOverElsewhere elsewhere_;
  RewriteCounts counts_;
  bool busy_ = false;
};

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_LIST_RUN_H_
