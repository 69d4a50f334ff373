// `zirn history`: every copy zirn has downloaded, oldest first, a row for
// each: its number (the row's own, kept for good: a forgotten row leaves a
// gap), when (local time, as every other output shows time), the camera's
// model, the picture's name, size and camera date, where it was saved and its
// SHA-256, under a header; with --json one document {"history": path,
// "downloads": [...]}. It needs no camera and never creates a history that is
// not there.
//
// `zirn history forget SELECTION | --before DATE | --all`: removes rows, so
// that `get --new` fetches those pictures again. SELECTION is as for get, on
// the numbers and camera names that `zirn history` shows; DATE is a local day
// (YYYY-MM-DD) or time (YYYY-MM-DDThh:mm[:ss], or with a blank for the T, as
// shown) and forgets what was downloaded before it. It asks on a terminal
// (--yes skips the question).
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

// The stored UTC time ("2026-12-24T02:31:19Z") as local time
// ("2026-12-24 03:31:19"); the text itself when it is not such a time.
std::string LocalTime(const std::string& utc) {
  std::tm fields{};
  const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
  if (end == nullptr || *end != '\0') return utc;
  const time_t when = timegm(&fields);
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

nlohmann::json ToJson(const HistoryEntry& entry) {
  // The camera date in ISO 8601, as list and get give it.
  PictureInfo picture;
  picture.dateText = entry.picture.cameraDate;
  return {{"index", entry.id},
          {"model", entry.picture.cameraModel},
          {"name", entry.picture.cameraPath},
          {"size", entry.picture.size},
          {"date", picture.IsoDate()},
          {"saved", entry.savedPath},
          {"sha256", entry.sha256},
          {"downloaded", entry.downloadedAt},
          {"downloaded_local", LocalTime(entry.downloadedAt)},
          {"taken", Taken(entry)}};
}

// "2026-12-24" or "2026-12-24T10:30[:15]" (local time) as the UTC text that
// HistoryEntry::downloadedAt holds, so that the two compare as strings.
bool BeforeAsUtc(const std::string& date, std::string* utc) {
  std::tm fields{};
  const char* end = nullptr;
  // As typed by hand (a T between day and time), or as `zirn history` shows it.
  for (const char* form :
       {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
    fields = {};
    end = strptime(date.c_str(), form, &fields);
    if (end != nullptr && *end == '\0') break;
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

// One row of `zirn history`, under its header.
std::string TextRow(const HistoryEntry& entry) {
  char head[512];
  std::snprintf(
      head, sizeof head, "%6lld  %-19s  %-14s %10lld  %-19s", static_cast<long long>(entry.id),
      LocalTime(entry.downloadedAt).c_str(), Printable(entry.picture.cameraPath).c_str(),
      static_cast<long long>(entry.picture.size), Printable(entry.picture.cameraDate).c_str());
  return std::string(head) +
         (entry.taken.empty() || entry.taken == entry.picture.cameraDate
              ? ""
              : " (taken " + Printable(entry.taken) + ")") +
         "  " + Printable(entry.picture.cameraModel) + "  " + Printable(entry.savedPath) + "  " +
         entry.sha256;
}

class HistoryCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    forget_ =
        app.add_subcommand("forget", "Forget downloads, so that get --new fetches them again");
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
      for (const HistoryEntry& entry : entries) downloads.push_back(ToJson(entry));
      out.Document({{"history", path}, {"downloads", downloads}});
      return kExitOk;
    }
    if (!entries.empty()) {
      char header[256];
      std::snprintf(header, sizeof header, "%6s  %-19s  %-14s %10s  %-19s  %s", "number",
                    "downloaded (local)", "name", "bytes", "date (camera clock)",
                    "model, saved as, SHA-256");
      out.Data(header);
    }
    for (const HistoryEntry& entry : entries) out.Data(TextRow(entry));
    out.Note(std::to_string(entries.size()) + (entries.size() == 1 ? " copy" : " copies") +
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
      SelectRules rules;
      for (size_t i = 0; i < entries.size(); ++i) {
        PictureInfo info;
        info.index = static_cast<int32_t>(i);
        info.name = entries[i].picture.cameraPath;
        listed.push_back(std::move(info));
        rules.numbers.push_back(entries[i].id);
      }
      std::vector<PictureInfo> picked;
      std::string error;
      if (!SelectPictures(selection_, listed, &picked, &error, rules)) {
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
      names += (i ? ", " : "") + std::to_string(chosen[i].id) + " " +
               Printable(chosen[i].picture.cameraPath);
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
      std::vector<int64_t> rows;
      for (const HistoryEntry& entry : chosen) rows.push_back(entry.id);
      std::string error;
      if (!history->ForgetRows(rows, &removed, &error)) {
        out.Error(Printable(error));
        return kExitHistory;
      }
    }
    if (out.Json()) {
      nlohmann::json forgotten = nlohmann::json::array();
      for (const HistoryEntry& entry : chosen) {
        nlohmann::json row = ToJson(entry);
        forgotten.push_back(row);
      }
      out.Document({{"history", path}, {"forgotten", forgotten}});
    } else if (declined) {
      out.Note("nothing forgotten");
    } else if (!nothing.empty()) {
      out.Note("nothing forgotten (" + nothing + ")");
    } else {
      // A picture with a copy still recorded elsewhere stays known.
      int stillKnown = 0;
      for (const HistoryEntry& entry : chosen) {
        std::string error;
        if (history->Contains(entry.picture, &error)) ++stillKnown;
      }
      std::string text = "forgot " + std::to_string(removed) +
                         (removed == 1 ? " download" : " downloads") + "; get --new fetches " +
                         (removed == 1 ? "it" : "them") + " again";
      if (stillKnown > 0)
        text += ", but for " + std::to_string(stillKnown) +
                (stillKnown == 1 ? " picture that has" : " pictures that have") +
                " another copy in the history";
      out.Note(text);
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
