#include "host/cli/get_command.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "host/cli/command.h"
#include "host/history/history_hooks.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/transfer/destination.h"

namespace zirn::host {
namespace {

class GetCommand : public Command {
 public:
  void Setup(CLI::App& app) override { AddGetOptions(app, &options_); }
  int Run(Session& session) override {
    if (int status = CheckGetOptions(session, options_); status != kExitOk) return status;
    GetHistory history;
    if (int status = history.Open(session, options_.onlyNew); status != kExitOk) return status;
    return RunGet(session, options_, history.Hooks(session), nullptr);
  }

 private:
  GetOptions options_;
};

}  // namespace

void AddGetOptions(CLI::App& app, GetOptions* options) {
  app.add_option("selection", options->selection,
                 "Pictures: index ranges (1-5,7), names or patterns (IMG_01*), FOLDER/NAME "
                 "(100CANON/IMG_0001.JPG); default: all");
  app.add_option_function<std::string>(
         "--kinds",
         [options](const std::string& list) {
           std::string bad;
           ParseKindList(list, &options->kinds, &bad);
         },
         "Only files of these kinds: jpeg, movie, raw, sidecar, sound, other (default: all)")
      ->type_name("LIST")
      ->check(
          [](const std::string& list) {
            std::vector<PictureKind> kinds;
            std::string bad;
            if (ParseKindList(list, &kinds, &bad)) return std::string();
            return bad.empty() ? std::string("no kind given (jpeg, movie, raw, sidecar, sound, other)")
                               : "'" + bad + "' is not a kind (jpeg, movie, raw, sidecar, sound, other)";
          },
          "", "LIST");
  app.add_option("-o,--output", options->outputDir,
                 "Destination folder (default: your pictures folder)")
      ->type_name("DIR");
  app.add_option("--folders", options->folders,
                 "Subfolders from each picture's date, with strftime codes (\"%Y/%Y-%m-%d\")")
      ->type_name("PATTERN")
      ->check(CheckFolderPattern, "", "PATTERN");
  app.add_flag("--overwrite", options->overwrite,
               "Replace an existing file that is another picture (once the new copy is complete)");
  app.add_flag("--delete-after", options->deleteAfter,
               "Delete on the camera the pictures downloaded and verified in this run");
  app.add_flag("--new", options->onlyNew,
               "Only pictures never downloaded before (the download history knows them)");
}

std::unique_ptr<Command> MakeGetCommand() { return std::make_unique<GetCommand>(); }

}  // namespace zirn::host
