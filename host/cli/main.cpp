// zirn: list, preview, download and delete the pictures of an early-2000s
// Canon USB camera through the ZIRN_Canon.so camera plug-in.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"

int main(int argc, char** argv) {
  using namespace zirn::host;
  CLI::App app{"zirn: get the pictures off an early-2000s Canon USB camera", "zirn"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("zirn ") + ZIRN_VERSION);

  GlobalOptions global;
  std::string simulate;
  CLI::Option* simulateOption =
      app.add_option("--simulate", simulate,
                     "Use the simulated camera: its demo card, or the folder DIR as its card")
          ->expected(0, 1)
          ->type_name("DIR");
  app.add_option("--capture", global.capture, "Write every USB transfer to FILE (pcap, usbmon)")
      ->type_name("FILE");
  app.add_option("--plugin", global.plugin, "Load the camera plug-in from PATH")->type_name("PATH");
  app.add_flag("-v,--verbose", global.verbose, "Show the plug-in's diagnostics too");
  app.add_flag("-q,--quiet", global.quiet, "Show only errors");
  app.add_flag("--json", global.json, "Write data as JSON (JSON Lines events while working)");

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
    int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (simulateOption->count() > 0) global.simulate = simulate;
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
