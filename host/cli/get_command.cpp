#include "host/cli/get_command.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "host/cli/command.h"
#include "host/history/history_hooks.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/transfer/camera_clock.h"
#include "host/term/output.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/transfer/name_template.h"

namespace zirn::host {
namespace {

class GetCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app_ = &app;
    AddGetOptions(app, &options_);
  }
  int Run(Session& session) override {
    if (int status = ApplySettings(*app_, session.Out(), &options_); status != kExitOk)
      return status;
    if (int status = CheckGetOptions(session, options_); status != kExitOk) return status;
    GetHistory history;
    if (int status = history.Open(session, options_.onlyNew, options_.dryRun); status != kExitOk)
      return status;
    return RunGet(session, options_, history.Hooks(session), nullptr);
  }

 private:
  CLI::App* app_ = nullptr;
  GetOptions options_;
};

// Whether the command line gave the option (an option app does not have counts as not given).
bool Given(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = app.get_option_no_throw(name);
  return option != nullptr && option->count() > 0;
}

}  // namespace

int ReadSettings(Output& out, Settings* settings) {
  std::string error;
  if (!LoadSettings(DefaultSettingsPath(), settings, &error)) {
    out.Error(Printable(error));
    return kExitConfig;
  }
  if (settings->folders) {
    if (std::string why = CheckFolderPattern(settings->folders->value); !why.empty()) {
      out.Error(Printable(settings->path) + ":" + std::to_string(settings->folders->line) +
                ": folders \"" + Printable(settings->folders->value) + "\": " + why);
      return kExitConfig;
    }
  }
  if (settings->name) {
    if (std::string why = CheckNameTemplate(settings->name->value); !why.empty()) {
      out.Error(Printable(settings->path) + ":" + std::to_string(settings->name->line) +
                ": name \"" + Printable(settings->name->value) + "\": " + why);
      return kExitConfig;
    }
  }
  return kExitOk;
}

int ApplySettings(const CLI::App& app, Output& out, GetOptions* options) {
  Settings settings;
  if (int status = ReadSettings(out, &settings); status != kExitOk) return status;
  if (settings.destination && !Given(app, "--output"))
    options->outputDir = settings.destination->value;
  if (settings.folders && !Given(app, "--folders")) options->folders = settings.folders->value;
  if (settings.name && !Given(app, "--name")) options->nameTemplate = settings.name->value;
  if (settings.backup && !Given(app, "--backup")) options->backupDir = settings.backup->value;
  if (settings.kinds && !Given(app, "--kinds")) options->kinds = settings.kinds->value;
  if (settings.verify && !Given(app, "--verify") && !Given(app, "--no-verify"))
    options->verify = settings.verify->value;
  return kExitOk;
}

void AddTimeShiftOption(CLI::App& app, int* seconds) {
  app.add_option_function<std::string>(
         "--time-shift", [seconds](const std::string& text) { ParseTimeShift(text, seconds); },
         "Correct a camera clock that runs wrong: add [+|-]H:MM to its readings")
      ->type_name("SHIFT")
      ->check(
          [](const std::string& text) {
            int parsed = 0;
            return ParseTimeShift(text, &parsed);
          },
          "", "SHIFT");
}

void AddGetOptions(CLI::App& app, GetOptions* options, bool withNew) {
  app.add_option("selection", options->selection,
                 "Pictures: index ranges (1-5,7), names or patterns (IMG_01*), FOLDER/NAME "
                 "(100CANON/IMG_0001.JPG); default: all. A picture brings its THM and sound "
                 "memo; a THM or WAV chosen alone stays itself");
  app.add_option_function<std::string>(
         "--kinds",
         [options](const std::string& list) {
           std::string bad;
           ParseKindList(list, &options->kinds, &bad);
         },
         "Only pictures of these kinds: jpeg, movie, raw, sidecar, sound, other (default: "
         "all); a kind brings its pictures' THM and memo, sidecar or sound alone take only "
         "those files")
      ->type_name("LIST")
      ->check(
          [](const std::string& list) {
            std::vector<PictureKind> kinds;
            std::string bad;
            if (ParseKindList(list, &kinds, &bad)) return std::string();
            return bad.empty()
                       ? std::string("no kind given (jpeg, movie, raw, sidecar, sound, other)")
                       : "'" + bad + "' is not a kind (jpeg, movie, raw, sidecar, sound, other)";
          },
          "", "LIST");
  app.add_option("-o,--output", options->outputDir,
                 "Destination folder (default: the settings file's, else your pictures folder)")
      ->type_name("DIR");
  app.add_option("--backup", options->backupDir,
                 "Write each picture to DIR too, under the same name (from the one download)")
      ->type_name("DIR");
  app.add_option("--folders", options->folders,
                 "Subfolders from each picture's date, with strftime codes (\"%Y/%Y-%m-%d\")")
      ->type_name("PATTERN")
      ->check(CheckFolderPattern, "", "PATTERN");
  app.add_option("--name", options->nameTemplate,
                 "File names from a template: strftime codes and {name} {stem} {ext} {folder} "
                 "{model} {seq} {seq:N} (\"%Y%m%d-{seq:4}.{ext}\")")
      ->type_name("TEMPLATE")
      ->check(CheckNameTemplate, "", "TEMPLATE");
  app.add_option("--seq-start", options->seqStart,
                 "The first {seq} number of the run (default: the next after the highest the "
                 "folder holds for the template)")
      ->type_name("N")
      ->check(CLI::Range(1, 999999999));
  AddTimeShiftOption(app, &options->timeShift);
  app.add_flag("-n,--dry-run", options->dryRun,
               "Show what would be placed, skipped, renamed and deleted; write, delete and "
               "record nothing");
  app.add_flag("--verify", options->verify,
               "Read each placed copy back from the disk and compare its SHA-256 with the "
               "download's");
  app.add_flag_callback(
      "--no-verify", [options] { options->verify = false; },
      "Do not verify, whatever the settings file says (--delete-after verifies all the same)");
  app.add_flag("--overwrite", options->overwrite,
               "Replace an existing file that is another picture (once the new copy is complete)");
  app.add_flag("--delete-after", options->deleteAfter,
               "Delete on the camera the pictures downloaded and verified in this run, and "
               "those already on disk whose copy reads back whole now (with --backup: only "
               "those with both copies in place; implies --verify)");
  app.add_flag_callback(
      "--no-space-check", [options] { options->spaceCheck = false; },
      "Start even when the destination's or the backup's disk seems too full for what is to come");
  if (withNew)
    app.add_flag("--new", options->onlyNew,
                 "Only pictures never downloaded before (the download history knows them)");
}

std::unique_ptr<Command> MakeGetCommand() { return std::make_unique<GetCommand>(); }

}  // namespace zirn::host
