// A zirn subcommand. Each lives in a file of its own and is named once in the
// list in commands.cpp: adding a command is that file and that line.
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
