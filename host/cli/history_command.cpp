// `zirn history`: every picture zirn has downloaded, oldest first; with --json
// one document {"history": path, "downloads": [...]}. It needs no camera and
// never creates a history that is not there.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/history/history.h"
#include "host/history/history_hooks.h"
#include "host/session/picture_info.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"

namespace zirn::host {
namespace {

nlohmann::json ToJson(const HistoryEntry& entry) {
  // The camera date in ISO 8601, as list and get give it.
  PictureInfo picture;
  picture.dateText = entry.picture.cameraDate;
  return {{"model", entry.picture.cameraModel}, {"name", entry.picture.cameraPath},
          {"size", entry.picture.size},         {"date", picture.IsoDate()},
          {"saved", entry.savedPath},           {"sha256", entry.sha256},
          {"downloaded", entry.downloadedAt}};
}

class HistoryCommand : public Command {
 public:
  void Setup(CLI::App& app) override {}

  int Run(Session& session) override {
    Output& out = session.Out();
    const std::string path = DefaultHistoryPath();
    std::vector<HistoryEntry> entries;
    if (!path.empty() && std::filesystem::exists(path)) {
      std::string error;
      auto history = History::Open(path, &error);
      if (!history || !history->List(&entries, &error)) {
        out.Error(Printable(error));
        return kExitHistory;
      }
    }
    if (out.Json()) {
      nlohmann::json downloads = nlohmann::json::array();
      for (const HistoryEntry& entry : entries) downloads.push_back(ToJson(entry));
      out.Document({{"history", path}, {"downloads", downloads}});
      return kExitOk;
    }
    for (const HistoryEntry& entry : entries) {
      char size[32];
      std::snprintf(size, sizeof size, "%10lld", static_cast<long long>(entry.picture.size));
      out.Data(entry.downloadedAt + "  " + Printable(entry.picture.cameraModel) + "  " +
               Printable(entry.picture.cameraPath) + "  " + size + "  " + entry.picture.cameraDate +
               "  " + Printable(entry.savedPath));
    }
    out.Note(std::to_string(entries.size()) + (entries.size() == 1 ? " picture" : " pictures") +
             " in the download history " + (path.empty() ? "(no place for it)" : path));
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeHistoryCommand() { return std::make_unique<HistoryCommand>(); }

}  // namespace zirn::host
