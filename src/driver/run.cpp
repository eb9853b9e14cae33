#include "driver/run.h"

#include <optional>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/tree_run.h"
#include "driver/usage.h"
#include "host/host.h"

namespace pixdim {
namespace {

constexpr int kSuccess = 0;
constexpr int kUsageError = 2;

RunEnd Ended(int status) {
  RunEnd end;
  end.status = status;
  return end;
}

RunEnd Usage(Console& console, int status) {
  ShowUsage(console);
  return Ended(status);
}

}  // namespace

RunEnd RunProgram(const std::vector<std::string>& arguments, Console& console) {
  host::InstallSignalHandlers();
  if (std::optional<RunEnd> end = RunAreaAgain(arguments, console)) return *end;
  CommandLine line = ParseArguments(arguments);
  switch (line.request) {
    case Request::kMistake:
      // Before anything is looked at: nothing is touched, nothing printed.
      console.Error("pixdim: " + line.mistake);
      console.Error("Try 'pixdim --help' for more information.");
      return Ended(kUsageError);
    case Request::kHelp:
      ShowHelp(console);
      return Ended(kSuccess);
    case Request::kVersion:
      console.Line(VersionLine());
      return Ended(kSuccess);
    case Request::kRun:
      break;
  }
  if (line.recursive) {
    RunSettings settings;
    TreeSettings tree;
    tree.arguments = arguments;
    if (!BuildTreeSettings(line, &settings, &tree)) {
      console.Error("pixdim: -r needs a directory to walk");
      console.Error("Try 'pixdim --help' for more information.");
      return Ended(kUsageError);
    }
    return RunTree(settings, tree, host::User::Effective(), console);
  }
  if (line.words[0] == "/?") return Usage(console, kSuccess);
  // Read once, for everything the run does.
  const host::User user = host::User::Effective();
  RunSettings settings;
  {
    // The words are only looked up; nothing the look-up opens outlives it,
    // so nothing of it reaches the run, or a child the run may make.
    host::Resolver words(user);
    if (!BuildSettings(line, words, &settings)) return Usage(console, kUsageError);
  }
  ListRun run(settings, user, console);
  return run.Execute();
}

int Run(int argc, char** argv) {
  Console console;
  const RunEnd end = RunProgram(host::Arguments(argc, argv), console);
  console.Flush();
  return end.signal != 0 ? 128 + end.signal : end.status;
}

}  // namespace pixdim
