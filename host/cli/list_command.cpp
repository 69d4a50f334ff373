// zirn list: every picture on the camera with its index, name, size, date and
// kind, and the totals.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdio>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/session/listing_view.h"
#include "host/session/session.h"

namespace zirn::host {
namespace {

class ListCommand : public Command {
 public:
  void Setup(CLI::App& app) override {}

  int Run(Session& session) override {
    std::vector<PictureInfo> pictures;
    if (int status = session.ReadListing(&pictures); status != kExitOk) return status;
    ShowListing(session.Out(), pictures, ListingForm::kDocument, session.ListingSkipped());
    // Not the whole card: said, and not a success.
    if (session.ListingSkipped() > 0) {
      session.Out().Error(session.ListingSkippedNote());
      return kExitSomeFailed;
    }
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() { return std::make_unique<ListCommand>(); }

}  // namespace zirn::host
