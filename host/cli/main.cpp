// zirn: list, preview, download and delete the pictures of an early-2000s
// Canon USB camera through the ZIRN_Canon.so camera plug-in.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"

namespace {

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// An option the command does not have ("--fodlers"), said in zirn's words
// with the nearest one it has; false when no word left over is such an option.
bool ShowUnknownOption(const CLI::App& app, const std::vector<std::string>& rest) {
  const CLI::App* command = nullptr;
  for (const CLI::App* sub : app.get_subcommands()) command = sub;
  for (const std::string& word : rest) {
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) continue;
    const std::string name = word.substr(
        2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
    std::string nearest;
    size_t best = 3;  // farther than two edits is no longer a slip of the keys
    for (const CLI::App* scope : {command, &app}) {
      if (scope == nullptr) continue;
      for (const CLI::Option* option : scope->get_options()) {
        for (const std::string& known : option->get_lnames()) {
          if (const size_t d = EditDistance(name, known); d < best) {
            best = d;
            nearest = "--" + known;
          }
        }
      }
    }
    const std::string where = command != nullptr ? "zirn " + command->get_name() : "zirn";
    std::cerr << "zirn: " << (command != nullptr ? command->get_name() + " has" : "there is")
              << " no option " << zirn::host::Printable("--" + name);
    if (!nearest.empty()) std::cerr << "; did you mean " << nearest << "?";
    std::cerr << "\nRun " << where << " --help for the options.\n";
    return true;
  }
  return false;
}

// What zirn says about a command line it cannot take, on standard error.
// simulated: the value --simulate took ("zirn --simulate lsit" gives it the
// word meant as the command).
void ShowUsageError(const CLI::App& app, const CLI::ParseError& e, const std::string& simulated) {
  using zirn::host::CommandEntry;
  using zirn::host::Commands;
  std::vector<std::string> rest = app.remaining();
  bool anyCommand = false;
  for (const CommandEntry& entry : Commands()) anyCommand |= app.got_subcommand(entry.name);
  std::error_code ec;
  if (!anyCommand && rest.empty() && !simulated.empty() &&
      simulated.find('/') == std::string::npos && !std::filesystem::is_directory(simulated, ec))
    rest.push_back(simulated);
  if (!anyCommand && !rest.empty() && !rest[0].empty() && rest[0][0] != '-') {
    const std::string& word = rest[0];
    std::string nearest, all;
    size_t best = 3;  // farther than two edits is no longer a slip of the keys
    for (const CommandEntry& entry : Commands()) {
      all += (all.empty() ? "" : ", ") + std::string(entry.name);
      if (const size_t d = EditDistance(word, entry.name); d < best) {
        best = d;
        nearest = entry.name;
      }
    }
    std::cerr << "zirn: there is no command \"" << zirn::host::Printable(word) << "\"";
    if (!nearest.empty()) std::cerr << "; did you mean \"" << nearest << "\"?";
    std::cerr << "\nThe commands: " << all << " (zirn --help tells more).\n";
    return;
  }
  if (!anyCommand && rest.empty()) {
    std::string all;
    for (const CommandEntry& entry : Commands())
      all += (all.empty() ? "" : ", ") + std::string(entry.name);
    std::cerr << "zirn: which command? One of: " << all << " (zirn --help tells more).\n";
    return;
  }
  if (ShowUnknownOption(app, rest)) return;
  std::cerr << "zirn: " << e.what() << "\nRun zirn --help (or zirn COMMAND --help) for more.\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zirn::host;
  CLI::App app{"zirn: get the pictures off an early-2000s Canon USB camera", "zirn"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("zirn ") + ZIRN_VERSION);

  GlobalOptions global;
  global.version = ZIRN_VERSION;
  std::string simulate;
  CLI::Option* simulateOption =
      app.add_option("--simulate", simulate,
                     "Use the simulated camera: its demo card, or the folder DIR as its card")
          ->expected(0, 1)
          ->type_name("[DIR]");
  app.add_option("--capture", global.capture, "Write every USB transfer to FILE (pcap, usbmon)")
      ->type_name("FILE");
  app.add_option("--plugin", global.plugin, "Load the camera plug-in from PATH")->type_name("PATH");
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", global.verbose, "Show the plug-in's diagnostics too");
  CLI::Option* quiet = app.add_flag("-q,--quiet", global.quiet, "Show only errors");
  verbose->excludes(quiet);
  app.add_flag("--json", global.json, "Write data as JSON (JSON Lines events while working)");
  int waitSeconds = 0;
  CLI::Option* waitOption =
      app.add_option(
             "--wait", waitSeconds,
             "With no camera plugged in, wait for one (for SECONDS; without, until one comes)")
          ->expected(0, 1)
          ->check(CLI::Range(0, 31536000))
          ->type_name("[SECONDS]");

  std::vector<std::unique_ptr<Command>> commands;
  std::vector<CLI::App*> subcommands;
  for (const CommandEntry& entry : Commands()) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
    commands.push_back(entry.make());
    commands.back()->Setup(*sub);
    subcommands.push_back(sub);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with their text on standard output.
    if (e.get_exit_code() == 0) return app.exit(e);
    ShowUsageError(app, e, simulate);
    return kExitUsage;
  }
  if (simulateOption->count() > 0) global.simulate = simulate;
  if (waitOption->count() > 0) global.waitSeconds = waitSeconds;
  for (int i = 0; i < argc; ++i) global.commandLine += (i ? " " : "") + std::string(argv[i]);

  for (size_t i = 0; i < commands.size(); ++i) {
    if (subcommands[i]->parsed()) {
      Session session(global);
      int status = commands[i]->Run(session);
      // Data that never reached standard output (a full disk, >/dev/full) is
      // a failed run, whatever the command did.
      if (int e = session.Out().FinishData(); e != 0) {
        session.Out().Error(std::string("cannot write to standard output: ") + std::strerror(e));
        if (status == kExitOk || status == kExitSomeFailed) status = kExitIo;
      }
      return status;
    }
  }
  return kExitUsage;
}
