// zirn delete: deletes the selected files on the camera after asking (on a
// terminal; --yes skips the question), then lists the card again. A picture
// goes with its THM and sound memo (see sidecars.h). A plain name that
// pictures in several camera folders share is refused. The question and the
// dry run say how many of the files the download history never saw.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/cli/command.h"
#include "host/session/exit_codes.h"
#include "host/session/listing_view.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"
#include "host/history/history.h"
#include "host/transfer/item_choice.h"

namespace zirn::host {
namespace {

class DeleteCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app.add_option("selection", selection_,
                   "Pictures: index ranges (1-5,7), names or patterns (IMG_01*), "
                   "FOLDER/NAME (100CANON/IMG_0001.JPG); a name in several folders is refused. "
                   "A picture takes its THM and sound memo with it")
        ->required();
    app.add_flag("-y,--yes", yes_, "Delete without asking");
    app.add_flag("-n,--dry-run", dryRun_, "Show what would be deleted; delete nothing");
  }

  int Run(Session& session) override {
    Output& out = session.Out();
    std::vector<PictureInfo> chosen;
    // A name that two folders hold must say which: a deletion cannot be undone.
    SelectRules rules;
    rules.oneFolderPerName = true;
    if (int status = ChooseItems(session, selection_, {}, rules, &chosen); status != kExitOk)
      return status;
    const std::string lost = NeverDownloaded(session, chosen);
    if (dryRun_) return showDryRun(out, chosen, lost);
    if (!yes_) {
      // No terminal to ask on is a usage error; "no" is an answer.
      if (const int answer = confirm(out, chosen, lost); answer <= 0)
        return answer < 0 ? kExitUsage : kExitOk;
    }

    int failed = 0;
    for (const PictureInfo& p : chosen) {
      const bool deleted = session.DeleteListed(p);
      nlohmann::json event = PictureJson(p);
      event["event"] = deleted ? "deleted" : "delete_failed";
      out.Event(event);
      if (!deleted) {
        ++failed;
        out.Error("could not delete " + ShownPath(p));
      } else if (!out.Json()) {
        out.Note("deleted " + ShownPath(p));
      }
    }
    std::vector<PictureInfo> now;
    int status = session.ReadListing(&now);
    if (status == kExitOk) ShowListing(out, now, ListingForm::kEvent);
    if (failed > 0) session.ShowLogTail();
    return failed > 0 ? kExitSomeFailed : status;
  }

 private:
  // "3 of them were never downloaded: they will be lost" (of one: "it was
  // never downloaded: ..."), as the download history knows them; "" when
  // every one was, or when there is no history to ask.
  static std::string NeverDownloaded(Session& session, const std::vector<PictureInfo>& chosen) {
    std::string error;
    const std::string path = DefaultHistoryPath();
    std::unique_ptr<History> history = path.empty() ? nullptr : History::OpenToRead(path, &error);
    if (!error.empty()) {
      session.Out().Note("warning: " + Printable(error) +
                         ": cannot tell which files were downloaded before");
      return "";
    }
    int never = 0;
    const std::string model = chosen.empty() ? "" : session.Model();
    for (const PictureInfo& p : chosen) {
      const bool known = history && history->Contains({model, p.name, p.size, p.dateText}, &error);
      never += known ? 0 : 1;
    }
    if (never == 0) return "";
    if (chosen.size() == 1) return "it was never downloaded: it will be lost";
    if (never == static_cast<int>(chosen.size()))
      return "none of them was ever downloaded: they will be lost";
    return std::to_string(never) + " of them " + (never == 1 ? "was" : "were") +
           " never downloaded: " + (never == 1 ? "it" : "they") + " will be lost";
  }

  // What would be deleted, asking nothing and deleting nothing.
  static int showDryRun(Output& out, const std::vector<PictureInfo>& chosen,
                        const std::string& lost) {
    uint64_t bytes = 0;
    for (const PictureInfo& p : chosen) {
      bytes += p.size;
      nlohmann::json event = PictureJson(p);
      event["event"] = "would_delete";
      out.Event(event);
      if (!out.Json()) out.Note(ShownPath(p) + "  would be deleted");
    }
    if (out.Json()) {
      out.Event({{"event", "summary"},
                 {"dry_run", true},
                 {"deleted", 0},
                 {"would_delete", chosen.size()},
                 {"bytes", bytes}});
    } else {
      out.Note("Dry run: " + CountOf(chosen) + " (" + std::to_string(bytes) +
               " bytes) would be deleted on the camera" + (lost.empty() ? "" : "; " + lost) +
               "; nothing deleted.");
    }
    return kExitOk;
  }

  // 1: delete; 0: the user said no; -1: there is no terminal to ask on.
  int confirm(Output& out, const std::vector<PictureInfo>& chosen, const std::string& lost) {
    if (!isatty(STDIN_FILENO) || !out.Terminal()) {
      out.Error("not deleting without --yes: there is no terminal to ask on");
      return -1;
    }
    std::string names;
    for (size_t i = 0; i < chosen.size() && i < 5; ++i)
      names += (i ? ", " : "") + ShownPath(chosen[i]);
    if (chosen.size() > 5) names += ", ...";
    out.Ask("Delete " + CountOf(chosen) + " on the camera (" + names + ")?" +
            (lost.empty() ? "" : " " + lost + ".") + " [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return 1;
    out.Note("nothing deleted");
    return 0;
  }

  std::vector<std::string> selection_;
  bool yes_ = false;
  bool dryRun_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeDeleteCommand() { return std::make_unique<DeleteCommand>(); }

}  // namespace zirn::host
