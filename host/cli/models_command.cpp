// zirn models: the camera models the plug-in supports, in its table's order.
#include <CLI/CLI.hpp>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"

namespace zirn::host {
namespace {

class ModelsCommand : public Command {
 public:
  void Setup(CLI::App& app) override {}

  int Run(Session& session) override {
    if (int status = session.Load(); status != kExitOk) return status;
    std::vector<std::string> names;
    session.Entry().getSupportedCameras(&names);
    if (session.Out().Json()) {
      session.Out().Document({{"models", names}});
    } else {
      for (const std::string& name : names) session.Out().Data(Printable(name));
    }
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeModelsCommand() { return std::make_unique<ModelsCommand>(); }

}  // namespace zirn::host
