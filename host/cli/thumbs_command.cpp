// zirn thumbs: a PNG of each picture's thumbnail, upright, and contact sheets
// of them all (the pipeline is thumbs_pipeline.h's).
#include <CLI/CLI.hpp>

#include "host/cli/command.h"
#include "host/thumbs/thumbs_pipeline.h"

namespace zirn::host {
namespace {

// Setup ties the command line to options_ and Run hands the result to the pipeline, so the parse
// must come between the two, as main arranges.
class ThumbsCommand : public Command {
 public:
  // CLI11 keeps references to these fields and writes them while parsing, so this object must stay
  // alive and in place until then.
  void Setup(CLI::App& app) override {
    app.add_option("selection", options_.selection,
                   "Pictures: index ranges (1-5,7), names or patterns (IMG_01*), FOLDER/NAME "
                   "(100CANON/IMG_0001.JPG); default: all");
    app.add_option("-o,--output", options_.outputDir,
                   "Folder for the PNG files (default: ./thumbnails)")
        ->type_name("DIR");
    app.add_flag("--overwrite", options_.overwrite,
                 "Replace a PNG that shows another picture (default: the next free NAME~N.png)");
    // The range check refuses 0 at parse time; without the option the field keeps the default
    // ThumbsOptions gives it.
    app.add_option("--sheet-tiles", options_.perSheet,
                   "Pictures on one contact sheet; more make further sheets (default: 300)")
        ->type_name("N")
        ->check(CLI::Range(1, 100000));
  }

  int Run(Session& session) override { return RunThumbs(session, options_); }

 private:
  ThumbsOptions options_;
};

}  // namespace

std::unique_ptr<Command> MakeThumbsCommand() { return std::make_unique<ThumbsCommand>(); }

}  // namespace zirn::host
