// The get pipeline's choices, end to end on the simulated camera: dry runs
// that write nothing, names from a template, verifying the copy on disk, and
// camera clocks that run wrong or were never set.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "host/files/files.h"
#include "host/history/history.h"
#include "tests/host/cli_fixture.h"
#include "tests/host/json_events.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

using Pipeline = ZirnCli;
using nlohmann::json;

std::vector<json> OfEvent(const std::vector<json>& events, const std::string& name) {
  std::vector<json> found;
  for (const json& e : events)
    if (e.value("event", "") == name) found.push_back(e);
  return found;
}

// Everything under a folder that a run could change: each entry's kind,
// bytes, mode and file time.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> snap;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return snap;
  for (const std::string& entry : Tree(folder)) {
    const std::string path = folder + "/" + entry;
    struct stat st {};
    lstat(path.c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    std::string error;
    if (S_ISREG(st.st_mode)) what += " " + host::Sha256OfFile(path, &error);
    snap[entry] = what;
  }
  return snap;
}

// The state folder without the log (which every run writes).
std::map<std::string, std::string> StateSnapshot(const std::string& folder) {
  auto snap = Snapshot(folder);
  std::erase_if(
      snap, [](const auto& entry) { return entry.first.find("zirn.log") != std::string::npos; });
  return snap;
}

std::vector<host::HistoryEntry> HistoryRows(const std::string& path) {
  std::string error;
  std::vector<host::HistoryEntry> rows;
  auto history = host::History::Open(path, &error);
  EXPECT_TRUE(history) << error;
  if (history) {
    EXPECT_TRUE(history->List(&rows, &error)) << error;
  }
  return rows;
}

time_t MTimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// Deletions on the simulated camera reach its card folder.
const std::map<std::string, std::string> kDeletes = {{"ZIRN_SIM_DELETE", "1"}};

// A dry run over a destination that holds the same picture, another picture
// under a picture's name, and a history that knows some pictures: every
// choice is shown, and the destination, the history and the card stay as
// they were.
TEST_F(Pipeline, DryRunShowsEveryChoiceAndWritesNothing) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  ASSERT_EQ(Zirn({"--simulate=" + card, "get", "1-2", "-o", Path("earlier")}).status, 0);
  ASSERT_EQ(Zirn({"--simulate=" + card, "get", "3", "-o", out}).status, 0);
  WriteFile(out + "/IMG_0004.JPG", "another camera's picture");
  const auto destination = Snapshot(out);
  const auto state = StateSnapshot(Path("state"));
  ASSERT_FALSE(state.empty()) << "the history is there";

  for (const char* form : {"text", "json"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {"--simulate=" + card, "get",      "--dry-run", "--new",
                                     "--delete-after",     "--verify", "-o",        out};
    if (std::string(form) == "json") args.insert(args.begin() + 1, "--json");
    ZirnResult r = Zirn(args, kDeletes);
    EXPECT_EQ(r.status, 0) << r.err;
    if (std::string(form) == "json") {
      const auto events = ParseJsonLines(r.out);
      const auto would = OfEvent(events, "would_place");
      // 1-2 the history knows, 3 is there: the rest would come.
      EXPECT_EQ(would.size(), files.size() - 3) << r.out;
      EXPECT_TRUE(OfEvent(events, "placed").empty());
      // Those there already would go too, once their copies read back whole.
      EXPECT_EQ(OfEvent(events, "would_delete").size(), files.size());
      const auto renamed = std::find_if(would.begin(), would.end(),
                                        [](const json& e) { return e["name"] == "IMG_0004.JPG"; });
      ASSERT_NE(renamed, would.end());
      EXPECT_EQ((*renamed)["path"], out + "/IMG_0004~2.JPG");
      const json summary = OfEvent(events, "summary").at(0);
      EXPECT_EQ(summary["dry_run"], true);
      EXPECT_EQ(summary["skipped"], 3);
      EXPECT_EQ(summary["renamed"], 1);
      EXPECT_EQ(summary["downloaded_before"], 3);
      EXPECT_EQ(summary["deleted_already_there"], 3);
    } else {
      EXPECT_NE(r.err.find("IMG_0004.JPG  would be placed: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("would be saved as IMG_0004~2.JPG"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("IMG_0005.JPG  would be deleted on the camera"), std::string::npos);
      EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Snapshot(out), destination) << "the destination changed";
    EXPECT_EQ(StateSnapshot(Path("state")), state) << "the history changed";
  }
  EXPECT_EQ(CardFiles(card).size(), files.size()) << "a picture was deleted";
}

// Into folders that are not there, in a home without a history: no folder,
// no staging folder and no history come into being.
TEST_F(Pipeline, DryRunMakesNoFolderAndNoHistory) {
  const std::string card = DemoCardFolder();
  const std::string out = Path("new/pictures");
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "get", "-n", "--new", "-o", out, "--folders",
                       "%Y/%m", "--name", "{seq:3}-{name}"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto would = OfEvent(ParseJsonLines(r.out), "would_place");
  ASSERT_EQ(would.size(), CardFiles(card).size());
  EXPECT_EQ(would[0]["path"], out + "/2002/05/001-IMG_0001.JPG");
  EXPECT_FALSE(Exists(Path("new")));
  EXPECT_FALSE(Exists(Path("state/zirn/history.sqlite3")));
  // Only the listing was asked for: no thumbnail, no download.
  const std::string log = ReadFile(home_.LogPath());
  EXPECT_NE(log.find("Camera initialized"), std::string::npos) << log;
  EXPECT_EQ(log.find("getThumbNail"), std::string::npos) << log;
  EXPECT_EQ(log.find("Download picture"), std::string::npos) << log;
}

TEST_F(Pipeline, DeleteDryRunAsksNothingAndDeletesNothing) {
  const std::string card = DemoCardFolder();
  const size_t count = CardFiles(card).size();
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "delete", "-n", "1-3"}, kDeletes);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto events = ParseJsonLines(r.out);
  EXPECT_EQ(OfEvent(events, "would_delete").size(), 3u) << r.out;
  EXPECT_TRUE(OfEvent(events, "deleted").empty());
  ZirnResult text = Zirn({"--simulate=" + card, "delete", "--dry-run", "IMG_0002.JPG"}, kDeletes);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find("IMG_0002.JPG  would be deleted"), std::string::npos) << text.err;
  EXPECT_EQ(CardFiles(card).size(), count);
}

// Names from a template: a name another file holds is numbered, two pictures
// of the run that get one name are numbered, and a THM follows its CRW.
TEST_F(Pipeline, TemplateNamesAreNumberedOnClashesAndSidecarsFollow) {
  // CRW_0014 was taken 2003-01-02 11:30:00; IMG_0001 and IMG_0002 at 09:12 and 09:14.
  ZirnResult taken = Zirn({"--simulate", "--json", "get", "CRW_0014.*", "IMG_0001.JPG",
                           "IMG_0002.JPG", "-o", Path("out3"), "--name", "%Y%m%d-%H.{ext}"});
  ASSERT_EQ(taken.status, 0) << taken.err;
  // IMG_0001 (09:12) and IMG_0002 (09:14) share the hour: the second is ~2.
  EXPECT_EQ(Tree(Path("out3")), (std::vector<std::string>{"20020504-09.JPG", "20020504-09~2.JPG",
                                                          "20030102-11.CRW", "20030102-11.THM"}));
  WriteFile(Path("out4") + "/20030102-11.CRW", "another camera's raw picture");
  ZirnResult follows = Zirn({"--simulate", "--json", "get", "CRW_0014.*", "-o", Path("out4"),
                             "--name", "%Y%m%d-%H.{ext}"});
  ASSERT_EQ(follows.status, 0) << follows.err;
  EXPECT_EQ(Tree(Path("out4")), (std::vector<std::string>{"20030102-11.CRW", "20030102-11~2.CRW",
                                                          "20030102-11~2.THM"}));
  EXPECT_EQ(ReadFile(Path("out4") + "/20030102-11.CRW"), "another camera's raw picture");
  const auto placed = OfEvent(ParseJsonLines(follows.out), "placed");
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0]["path"], Path("out4") + "/20030102-11~2.CRW");
  EXPECT_EQ(placed[1]["path"], Path("out4") + "/20030102-11~2.THM");
  EXPECT_EQ(OfEvent(ParseJsonLines(follows.out), "summary").at(0)["renamed"], 2);

  // Once there, the same pictures under the same template are skipped.
  ZirnResult again =
      Zirn({"--simulate", "get", "CRW_0014.*", "-o", Path("out4"), "--name", "%Y%m%d-%H.{ext}"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("2 skipped"), std::string::npos) << again.err;
  EXPECT_EQ(Tree(Path("out4")).size(), 3u);
}

TEST_F(Pipeline, TemplateFieldsFromTheCamera) {
  const std::string out = Path("out");
  ZirnResult r = Zirn({"--simulate", "--json", "get", "1-2", "13", "-o", out, "--name",
                       "{folder}_{model}_{seq:4}_{{{stem}}}"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto placed = OfEvent(ParseJsonLines(r.out), "placed");
  ASSERT_EQ(placed.size(), 4u);
  std::vector<std::string> names;
  for (const json& p : placed) names.push_back(std::filesystem::path(p["path"]).filename());
  const std::string model = "Canon PowerShot G2";
  // The RAW file's THM comes with it, under its name.
  EXPECT_EQ(names, (std::vector<std::string>{"100CANON_" + model + "_0001_{IMG_0001}.JPG",
                                             "100CANON_" + model + "_0002_{IMG_0002}.JPG",
                                             "101CANON_" + model + "_0003_{CRW_0014}.CRW",
                                             "101CANON_" + model + "_0003_{CRW_0014}.THM"}));
}

// The settings file's name, backup and verify are --name, --backup and
// --verify; the command line wins.
TEST_F(Pipeline, SettingsGiveTheTemplateTheBackupAndVerify) {
  WriteFile(Path("config/zirn/config.toml"),
            "name = \"%Y%m%d-%H%M%S\"\nbackup = \"" + Path("backup") + "\"\nverify = true\n");
  ZirnResult r = Zirn({"--simulate", "--json", "get", "1", "-o", Path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto placed = OfEvent(ParseJsonLines(r.out), "placed");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["path"], Path("out/20020504-091230.JPG")) << "the extension is kept";
  EXPECT_TRUE(placed[0].contains("sha256"));
  EXPECT_TRUE(Exists(Path("backup/20020504-091230.JPG")));

  ZirnResult mine = Zirn({"--simulate", "--json", "get", "2", "-o", Path("out"), "--name",
                          "{stem}-mine", "--no-verify"});
  ASSERT_EQ(mine.status, 0) << mine.err;
  placed = OfEvent(ParseJsonLines(mine.out), "placed");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["path"], Path("out/IMG_0002-mine.JPG"));
  EXPECT_FALSE(placed[0].contains("sha256"));
}

struct Refused {
  const char* what;
  std::vector<std::string> args;
  const char* says;
};

class RefusedOption : public Pipeline, public ::testing::WithParamInterface<Refused> {};

// Refused before the camera is looked at: no folder made, nothing asked.
TEST_P(RefusedOption, IsAUsageErrorBeforeTheCamera) {
  std::vector<std::string> args = {"--simulate", "get", "-o", Path("out")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ZirnResult r = Zirn(args);
  EXPECT_EQ(r.status, 64) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(Path("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOption,
    ::testing::Values(Refused{"a slash in the name", {"--name", "%Y/{name}"}, "'/'"},
                      Refused{"a code that writes a slash", {"--name", "%D-{name}"}, "%D"},
                      Refused{"a newline code", {"--name", "%n{name}"}, "%n"},
                      Refused{
                          "an unknown field", {"--name", "{camera}.{ext}"}, "{camera} is no field"},
                      Refused{"an unclosed brace", {"--name", "{stem.{ext}"}, "'{' without"},
                      Refused{"a lone closing brace", {"--name", "x}.{ext}"}, "'}' without"},
                      Refused{"a hidden name", {"--name", ".{name}"}, "not starting with '.'"},
                      Refused{"a sequence too wide", {"--name", "{seq:12}.{ext}"}, "one digit"},
                      Refused{"a shift without minutes", {"--time-shift", "+1"}, "[+|-]H:MM"},
                      Refused{"a shift with 60 minutes", {"--time-shift", "1:60"}, "00 to 59"},
                      Refused{"a shift of words", {"--time-shift", "one hour"}, "[+|-]H:MM"}),
    NameByWhat{});

// The environment that runs zirn on a disk that changes a copy between its
// placing and its reading back (see forgetful_disk.c). AddressSanitizer's
// runtime then no longer comes first among the libraries, which it is told
// to accept.
std::map<std::string, std::string> OnAForgetfulDisk() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", ZIRN_FORGETFUL_DISK},
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                               (asan != nullptr && *asan != '\0' ? ":" : "") +
                               "verify_asan_link_order=0"}};
}

// A copy changed on the disk between placing and verifying is caught: the
// picture fails, the bad copy goes, nothing is recorded and nothing deleted.
TEST_F(Pipeline, VerifyCatchesACopyChangedOnDisk) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  auto env = OnAForgetfulDisk();
  env["ZIRN_SIM_DELETE"] = "1";
  ZirnResult r =
      Zirn({"--simulate=" + card, "--json", "get", "1-2", "-o", out, "--delete-after"}, env);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto events = ParseJsonLines(r.out);
  const auto failed = OfEvent(events, "failed");
  ASSERT_EQ(failed.size(), 2u) << r.out;
  EXPECT_NE(failed[0]["detail"].get<std::string>().find("differs from what the camera sent"),
            std::string::npos);
  EXPECT_TRUE(OfEvent(events, "placed").empty());
  EXPECT_TRUE(OfEvent(events, "deleted").empty());
  EXPECT_TRUE(Tree(out).empty()) << "a bad copy was kept";
  EXPECT_EQ(CardFiles(card).size(), files.size());
  EXPECT_TRUE(HistoryRows(Path("state/zirn/history.sqlite3")).empty());

  // Unchanged, the copy passes; its hash is the file's, and the history's.
  ZirnResult good = Zirn({"--simulate=" + card, "--json", "get", "1", "-o", out, "--verify"});
  EXPECT_EQ(good.status, 0) << good.err;
  const auto placed = OfEvent(ParseJsonLines(good.out), "placed");
  ASSERT_EQ(placed.size(), 1u);
  std::string error;
  const std::string sha256 = host::Sha256OfFile(out + "/IMG_0001.JPG", &error);
  EXPECT_EQ(placed[0]["sha256"], sha256);
  const auto rows = HistoryRows(Path("state/zirn/history.sqlite3"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sha256, sha256);
  EXPECT_EQ(ReadFile(out + "/IMG_0001.JPG"), ReadFile(files[0].hostPath));
}

// A second copy of each picture from the one download, under the same name,
// beside the first in a folder tree of its own.
TEST_F(Pipeline, BackupGetsTheSameFilesUnderTheSameNames) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out"), backup = Path("backup");
  // Another picture under IMG_0001.JPG in the destination: both copies go to ~2.
  WriteFile(out + "/2002/IMG_0001.JPG", "another camera's picture");
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "get", "1-2", "CRW_0014.*", "-o", out,
                       "--backup", backup, "--folders", "%Y", "--verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(backup),
            (std::vector<std::string>{"2002/", "2002/IMG_0001~2.JPG", "2002/IMG_0002.JPG", "2003/",
                                      "2003/CRW_0014.CRW", "2003/CRW_0014.THM"}));
  for (const char* name : {"2002/IMG_0001~2.JPG", "2002/IMG_0002.JPG", "2003/CRW_0014.CRW"}) {
    EXPECT_EQ(ReadFile(backup + "/" + name), ReadFile(out + "/" + name)) << name;
    EXPECT_EQ(MTimeOf(backup + "/" + name), MTimeOf(out + "/" + name)) << name;
  }
  EXPECT_EQ(ReadFile(backup + "/2002/IMG_0001~2.JPG"), ReadFile(files[0].hostPath));
  EXPECT_TRUE(Staging(backup).empty());
  const auto placed = OfEvent(ParseJsonLines(r.out), "placed");
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0]["backup"], backup + "/2002/IMG_0001~2.JPG");

  // A backup that lost a copy gets it again from the first, which stays.
  std::filesystem::remove(backup + "/2002/IMG_0002.JPG");
  ZirnResult again = Zirn({"--simulate=" + card, "get", "1-2", "CRW_0014.*", "-o", out, "--backup",
                           backup, "--folders", "%Y"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("0 downloaded"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(backup + "/2002/IMG_0002.JPG"), ReadFile(files[1].hostPath));

  // Another file under the name in the backup is left alone and reported (the
  // picture lacks its second copy: exit 1); --overwrite replaces it.
  WriteFile(backup + "/2002/IMG_0002.JPG", "another file");
  ZirnResult other =
      Zirn({"--simulate=" + card, "get", "2", "-o", out, "--backup", backup, "--folders", "%Y"});
  EXPECT_EQ(other.status, 1) << other.err;
  EXPECT_NE(other.err.find("backup: the IMG_0002.JPG there is another file"), std::string::npos)
      << other.err;
  EXPECT_EQ(ReadFile(backup + "/2002/IMG_0002.JPG"), "another file");
  ZirnResult replaced = Zirn({"--simulate=" + card, "get", "2", "-o", out, "--backup", backup,
                              "--folders", "%Y", "--overwrite"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(ReadFile(backup + "/2002/IMG_0002.JPG"), ReadFile(files[1].hostPath));
}

struct Unwritable {
  const char* what;
  bool backupBlocked;  // else the destination is
};

class OneDestinationUnwritable : public Pipeline,
                                 public ::testing::WithParamInterface<Unwritable> {};

// --delete-after deletes only pictures whose two copies are in place: where
// a folder of either destination cannot be made, those pictures stay on the
// camera (the others, whole in both, go).
TEST_P(OneDestinationUnwritable, DeletesNothingWithoutBothCopies) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out"), backup = Path("backup");
  // A file where the folder for the pictures of 2002 would be.
  WriteFile((GetParam().backupBlocked ? backup : out) + "/2002", "in the way");
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "get", "1-2", "CRW_0014.*", "-o", out,
                       "--backup", backup, "--folders", "%Y", "--delete-after"},
                      kDeletes);
  EXPECT_NE(r.status, 0) << r.err;
  const auto events = ParseJsonLines(r.out);
  for (const json& d : OfEvent(events, "deleted")) {
    EXPECT_EQ(d["folder"], "101CANON") << "a picture of 2002 was deleted: " << d;
  }
  const size_t left = CardFiles(card).size();
  if (GetParam().backupBlocked) {
    EXPECT_EQ(OfEvent(events, "deleted").size(), 2u) << r.out;  // CRW_0014.CRW and .THM
    EXPECT_EQ(left, files.size() - 2);
    EXPECT_EQ(OfEvent(events, "summary").at(0)["backup_failed"], 2);
  } else {
    // The destination cannot be written: the run stops, nothing is deleted.
    EXPECT_TRUE(OfEvent(events, "deleted").empty()) << r.out;
    EXPECT_EQ(left, files.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, OneDestinationUnwritable,
                         ::testing::Values(Unwritable{"the backup", true},
                                           Unwritable{"the destination", false}),
                         NameByWhat{});

// The camera's clock ran 1 h 30 slow... or 14 h 48 fast: the file time, the
// folder, the name and the JSON date are the corrected time; the history
// knows the picture by the camera's own reading, so --new still knows it.
TEST_F(Pipeline, TimeShiftCorrectsTimesFoldersNamesAndJson) {
  const std::string card = DemoCardFolder();
  const auto first = CardFiles(card)[0];  // 2002-05-04 09:12:30
  const std::string out = Path("out");
  const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "get", "1", "-o", out, "--folders",
                       "%Y-%m-%d", "--name", "%H%M%S-{name}", "--time-shift", "+14:48"},
                      utc);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string path = out + "/2002-05-05/000030-IMG_0001.JPG";
  const auto placed = OfEvent(ParseJsonLines(r.out), "placed");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["path"], path);
  EXPECT_EQ(placed[0]["date"], "2002-05-05T00:00:30");
  EXPECT_EQ(placed[0]["camera_date"], "2002-05-04T09:12:30");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, CameraTime(first) + 14 * 3600 + 48 * 60);
  const auto rows = HistoryRows(Path("state/zirn/history.sqlite3"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].picture.cameraDate, "2002-05-04 09:12:30");
  EXPECT_EQ(rows[0].savedPath, path);
  EXPECT_EQ(rows[0].taken, "2002-05-05 00:00:30");
  ZirnResult shown = Zirn({"--json", "history"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(json::parse(shown.out)["downloads"][0]["taken"], "2002-05-05T00:00:30");

  // A shift back: the day before.
  ZirnResult back = Zirn({"--simulate=" + card, "--json", "get", "1", "-o", Path("back"),
                          "--folders", "%Y-%m-%d", "--time-shift", "-9:13"},
                         utc);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(Exists(Path("back/2002-05-03/IMG_0001.JPG")));

  // The same shift again: the same picture, where it is.
  ZirnResult again = Zirn({"--simulate=" + card, "get", "1", "-o", out, "--folders", "%Y-%m-%d",
                           "--name", "%H%M%S-{name}", "--time-shift", "+14:48"},
                          utc);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("1 skipped"), std::string::npos) << again.err;
  ZirnResult known = Zirn({"--simulate=" + card, "get", "--new", "1", "-o", Path("else")}, utc);
  EXPECT_EQ(known.status, 0) << known.err;
  EXPECT_FALSE(Exists(Path("else/IMG_0001.JPG"))) << "--new did not know the picture";
}

// A camera whose clock was never set reads 1970: its picture is filed by the
// download date (the shift does not apply to it), and each run says so.
TEST_F(Pipeline, AClockNeverSetIsFiledByTheDownloadDateAndReported) {
  const std::string card = Path("card1970");
  WriteFile(card + "/DCIM/100CANON/MVI_0001.AVI", std::string(3000, 'm'));
  SetTime(card + "/DCIM/100CANON/MVI_0001.AVI", 10);  // 1970-01-01 00:00:10
  const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};
  const std::string out = Path("out");
  const time_t before = time(nullptr);
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "get", "-o", out, "--folders", "%Y-%m-%d",
                       "--name", "%Y-{name}", "--time-shift", "+2:00"},
                      utc);
  const time_t after = time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto events = ParseJsonLines(r.out);
  const auto placed = OfEvent(events, "placed");
  ASSERT_EQ(placed.size(), 1u) << r.out;
  EXPECT_EQ(placed[0]["clock_set"], false);
  EXPECT_EQ(placed[0]["camera_date"], "1970-01-01T00:00:10");
  EXPECT_EQ(OfEvent(events, "summary").at(0)["clock_unset"], 1);
  std::vector<std::string> expected;
  for (time_t t : {before, after}) {
    std::tm day{};
    gmtime_r(&t, &day);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d/%Y-MVI_0001.AVI", &day);
    expected.push_back(out + "/" + text);
  }
  const std::string path = placed[0]["path"];
  EXPECT_TRUE(path == expected[0] || path == expected[1]) << path;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_LE(st.st_mtime, after + 1);

  ZirnResult text = Zirn({"--simulate=" + card, "get", "-o", Path("text")}, utc);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find("MVI_0001.AVI  3000 bytes"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("the camera's clock was never set: filed by the download date"),
            std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("1 filed by the download date"), std::string::npos) << text.err;
}

}  // namespace
}  // namespace zirn::test
