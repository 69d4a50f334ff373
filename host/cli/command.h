// A zirn subcommand. Adding one touches five places:
//   1. host/cli/NAME_command.cpp: the Command (its options in Setup, one call
//      into the room below that does the work in Run) and its maker;
//   2. the maker's declaration below;
//   3. its row in Commands() (commands.cpp): name, one-line summary, maker, in
//      the order `zirn --help` shows them;
//   4. its section in the manual, packaging/zirn.1.scd;
//   5. its words in the bash completion, packaging/zirn.bash.
// The package test (packaging/package_test.sh) fails when 4 or 5 lags behind
// --help; the README's "Using zirn" examples name a command where it helps.
#pragma once

#include <memory>
#include <vector>

namespace CLI {
class App;
}

namespace zirn::host {

class Session;

class Command {
 public:
  virtual ~Command() = default;
  // Declares the command's own options and arguments on its subcommand.
  virtual void Setup(CLI::App& app) = 0;
  // Runs the command; the exit status (see exit_codes.h).
  virtual int Run(Session& session) = 0;
};

struct CommandEntry {
  const char* name;
  const char* summary;
  std::unique_ptr<Command> (*make)();
};

// Every subcommand, in the order `zirn --help` shows them.
const std::vector<CommandEntry>& Commands();

// The makers, one per command file.
std::unique_ptr<Command> MakeModelsCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeThumbsCommand();
std::unique_ptr<Command> MakeGetCommand();
std::unique_ptr<Command> MakeDeleteCommand();
std::unique_ptr<Command> MakeHistoryCommand();
std::unique_ptr<Command> MakeWatchCommand();
std::unique_ptr<Command> MakeConfigCommand();
std::unique_ptr<Command> MakeServeCommand();
std::unique_ptr<Command> MakeMountCommand();

}  // namespace zirn::host
