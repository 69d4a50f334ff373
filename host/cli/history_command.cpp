// `zirn history`: every picture zirn has downloaded, oldest first, each with
// its number (1 for the oldest); with --json one document {"history": path,
// "downloads": [...]}. It needs no camera and never creates a history that is
// not there.
//
// `zirn history forget SELECTION | --before DATE | --all`: removes rows, so
// that `get --new` fetches those pictures again. SELECTION is as for get, on
// the numbers and camera names that `zirn history` shows; DATE is a local day
// (YYYY-MM-DD) or time (YYYY-MM-DDThh:mm[:ss]) and forgets what was downloaded
// before it. It asks on a terminal (--yes skips the question).
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "host/cli/command.h"
#include "host/history/history.h"
#include "host/history/history_hooks.h"
#include "host/session/exit_codes.h"
#include "host/session/picture_info.h"
#include "host/session/selection.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// When the picture was taken as it was filed (ISO 8601): the camera date
// corrected by --time-shift, or the download date for a clock never set.
std::string Taken(const HistoryEntry& entry) {
  PictureInfo picture;
  picture.dateText = entry.taken.empty() ? entry.picture.cameraDate : entry.taken;
  return picture.IsoDate();
}

nlohmann::json ToJson(const HistoryEntry& entry, size_t number) {
  // The camera date in ISO 8601, as list and get give it.
  PictureInfo picture;
  picture.dateText = entry.picture.cameraDate;
  return {{"index", number},
          {"model", entry.picture.cameraModel},
          {"name", entry.picture.cameraPath},
          {"size", entry.picture.size},
          {"date", picture.IsoDate()},
          {"saved", entry.savedPath},
          {"sha256", entry.sha256},
          {"downloaded", entry.downloadedAt},
          {"taken", Taken(entry)}};
}

// "2026-12-24" or "2026-12-24T10:30[:15]" (local time) as the UTC text that
// HistoryEntry::downloadedAt holds, so that the two compare as strings.
bool BeforeAsUtc(const std::string& date, std::string* utc) {
  std::tm fields{};
  const char* end = strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
  if (end == nullptr || *end != '\0') {
    fields = {};
    end = strptime(date.c_str(), "%Y-%m-%dT%H:%M", &fields);
  }
  if (end == nullptr || *end != '\0') {
    fields = {};
    end = strptime(date.c_str(), "%Y-%m-%d", &fields);
  }
  if (end == nullptr || *end != '\0' || date.size() < 10) return false;
  fields.tm_isdst = -1;
  const time_t when = mktime(&fields);
  if (when == static_cast<time_t>(-1)) return false;
  std::tm inUtc{};
  gmtime_r(&when, &inUtc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &inUtc);
  *utc = text;
  return true;
}

class HistoryCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    forget_ = app.add_subcommand("forget", "Forget downloads, so that get --new fetches them again");
    forget_->add_option("selection", selection_,
                        "Downloads: numbers as zirn history shows them (1-5,7), names or "
                        "patterns (IMG_01*)");
    CLI::Option* before =
        forget_->add_option("--before", before_, "Downloads made before DATE (YYYY-MM-DD, local)")
            ->type_name("DATE");
    CLI::Option* all = forget_->add_flag("--all", all_, "The whole download history");
    before->excludes(all);
    forget_->add_flag("-y,--yes", yes_, "Forget without asking");
  }

  int Run(Session& session) override {
    Output& out = session.Out();
    const std::string path = DefaultHistoryPath();
    std::vector<HistoryEntry> entries;
    std::unique_ptr<History> history;
    if (!path.empty() && std::filesystem::exists(path)) {
      std::string error;
      history = History::Open(path, &error);
      if (!history || !history->List(&entries, &error)) {
        out.Error(Printable(error));
        return kExitHistory;
      }
    }
    if (forget_->parsed()) return forget(out, path, history.get(), entries);
    if (out.Json()) {
      nlohmann::json downloads = nlohmann::json::array();
      for (size_t i = 0; i < entries.size(); ++i) downloads.push_back(ToJson(entries[i], i + 1));
      out.Document({{"history", path}, {"downloads", downloads}});
      return kExitOk;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const HistoryEntry& entry = entries[i];
      char number[32], size[32];
      std::snprintf(number, sizeof number, "%4zu", i + 1);
      std::snprintf(size, sizeof size, "%10lld", static_cast<long long>(entry.picture.size));
      out.Data(std::string(number) + "  " + entry.downloadedAt + "  " +
               Printable(entry.picture.cameraModel) + "  " + Printable(entry.picture.cameraPath) +
               "  " + size + "  " + entry.picture.cameraDate +
               (entry.taken.empty() || entry.taken == entry.picture.cameraDate
                    ? ""
                    : " (taken " + Printable(entry.taken) + ")") +
               "  " + Printable(entry.savedPath));
    }
    out.Note(std::to_string(entries.size()) + (entries.size() == 1 ? " picture" : " pictures") +
             " in the download history " + (path.empty() ? "(no place for it)" : path));
    return kExitOk;
  }

 private:
  // The entries the words, --before or --all choose: 0, or the exit status
  // after the error was shown.
  int choose(Output& out, const std::vector<HistoryEntry>& entries,
             std::vector<HistoryEntry>* chosen) {
    const int ways = (selection_.empty() ? 0 : 1) + (before_.empty() ? 0 : 1) + (all_ ? 1 : 0);
    if (ways != 1) {
      out.Error("history forget needs one of: a selection, --before DATE or --all");
      return kExitUsage;
    }
    if (all_) {
      *chosen = entries;
    } else if (!before_.empty()) {
      std::string limit;
      if (!BeforeAsUtc(before_, &limit)) {
        out.Error("'" + Printable(before_) + "' is not a date (YYYY-MM-DD or YYYY-MM-DDThh:mm)");
        return kExitUsage;
      }
      for (const HistoryEntry& entry : entries)
        if (entry.downloadedAt < limit) chosen->push_back(entry);
    } else {
      // The selection works on the numbers and names `zirn history` shows.
      std::vector<PictureInfo> listed;
      for (size_t i = 0; i < entries.size(); ++i) {
        PictureInfo info;
        info.index = static_cast<int32_t>(i);
        info.name = entries[i].picture.cameraPath;
        listed.push_back(std::move(info));
      }
      std::vector<PictureInfo> picked;
      std::string error;
      if (!SelectPictures(selection_, listed, &picked, &error)) {
        // The selection's words speak of a camera; here it is the history.
        out.Error("history forget: " + error + " (in the download history of " +
                  std::to_string(entries.size()) + ")");
        return kExitUsage;
      }
      for (const PictureInfo& p : picked) chosen->push_back(entries[static_cast<size_t>(p.index)]);
    }
    return kExitOk;
  }

  // 1: go on; 0: the user said no; -1: no terminal to ask on.
  int confirm(Output& out, const std::vector<HistoryEntry>& chosen) {
    if (yes_) return 1;
    if (!isatty(STDIN_FILENO) || !out.Terminal()) {
      out.Error("not forgetting without --yes: there is no terminal to ask on");
      return -1;
    }
    std::string names;
    for (size_t i = 0; i < chosen.size() && i < 5; ++i)
      names += (i ? ", " : "") + Printable(chosen[i].picture.cameraPath);
    if (chosen.size() > 5) names += ", ...";
    out.Ask("Forget " + std::to_string(chosen.size()) + " download" +
            (chosen.size() == 1 ? "" : "s") + " (" + names +
            "), so that get --new fetches them again? [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" ? 1 : 0;
  }

  int forget(Output& out, const std::string& path, History* history,
             const std::vector<HistoryEntry>& entries) {
    std::vector<HistoryEntry> chosen;
    if (int status = choose(out, entries, &chosen); status != kExitOk) return status;
    int removed = 0;
    bool declined = false;
    std::string nothing;  // why nothing was there to forget
    if (chosen.empty()) {
      nothing = entries.empty() ? "the download history is empty"
                                : "no downloads before " + Printable(before_);
    } else if (const int answer = confirm(out, chosen); answer < 0) {
      return kExitUsage;
    } else if (answer == 0) {
      declined = true;
      chosen.clear();
    } else {
      std::vector<PictureIdentity> pictures;
      for (const HistoryEntry& entry : chosen) pictures.push_back(entry.picture);
      std::string error;
      if (!history->Forget(pictures, &removed, &error)) {
        out.Error(Printable(error));
        return kExitHistory;
      }
    }
    if (out.Json()) {
      nlohmann::json forgotten = nlohmann::json::array();
      for (const HistoryEntry& entry : chosen) {
        nlohmann::json row = ToJson(entry, 0);
        row.erase("index");
        forgotten.push_back(row);
      }
      out.Document({{"history", path}, {"forgotten", forgotten}});
    } else if (declined) {
      out.Note("nothing forgotten");
    } else if (!nothing.empty()) {
      out.Note("nothing forgotten (" + nothing + ")");
    } else {
      out.Note("forgot " + std::to_string(removed) + (removed == 1 ? " download" : " downloads") +
               "; get --new fetches " + (removed == 1 ? "it" : "them") + " again");
    }
    return kExitOk;
  }

  CLI::App* forget_ = nullptr;
  std::vector<std::string> selection_;
  std::string before_;
  bool all_ = false;
  bool yes_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeHistoryCommand() { return std::make_unique<HistoryCommand>(); }

}  // namespace zirn::host
