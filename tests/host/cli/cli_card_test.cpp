// The whole card through the plug-in's extensions, end to end: every kind of
// file listed with its camera folder, downloaded byte for byte with its MIME
// type, chosen by kind, a THM beside its main file under its name, selections
// by folder and the refusal of a name that two folders share; the models'
// USB marks; and the same zirn on a plug-in without the extensions.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"

namespace zirn::test {
namespace {

// Runs zirn as a user would and compares its output, exit status and files on disk with a card
// made for the test. SetUp writes the eight entries_ into the host folder card_ and keeps them as
// the expected answer, so the card and the checks come from one table. --simulate hands that
// folder to zirn, and a delete shows there as a missing file, which OnCard looks for. Event
// streams go through JsonLines; a single JSON document is parsed whole. The order of entries_
// matters: position i is index i + 1 in a listing.
std::string MimeType(const std::string& path) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), "user.mime_type", value, sizeof value);
  // The value comes without a terminating NUL, so its length is taken from n. A missing attribute,
  // like any other failure, becomes "(none)", the word the NOTES.XYZ entry expects.
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// Tries a user attribute on a throwaway file, because some file systems refuse them. The probe is
// removed again, so a later look at the folder does not find it.
bool XattrsWork(const std::string& folder) {
  const std::string probe = folder + "/.xattr-probe";
  WriteFile(probe, "x");
  const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  return ok;
}

// Expects one JSON value per line. A line that is not JSON, an empty one included, makes parse
// throw, which fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

// A file of the card: where it lies under DCIM, and what zirn makes of it.
struct CardEntry {
  // The part before the slash is the camera folder, the part after it the file's name; Folder and
  // Name split it there.
  std::string path;  // "100CANON/IMG_0001.JPG"
  std::string bytes;
  // The word both the text listing and the JSON use for the file's kind.
  std::string kind;
  // What MimeType must return for the downloaded file; "(none)" stands for no attribute at all.
  std::string mime;
};

// Fixture with one file or more of each kind, two sidecars that have a main file beside them, and
// IMG_0001.JPG in both folders with different bytes, which the renaming and ambiguity tests build
// on.
class WholeCard : public ZirnCli {
 protected:
  void SetUp() override {
    card_ = Path("card");
    // Listing order: within a folder by name; 100CANON before 101CANON.
    entries_ = {
        {"100CANON/CRW_0002.CRW", DemoBytes("CRW_0014.CRW"), "raw", "image/x-canon-crw"},
        {"100CANON/CRW_0002.THM", DemoBytes("CRW_0014.THM"), "sidecar", "image/jpeg"},
        {"100CANON/IMG_0001.JPG", DemoBytes("IMG_0001.JPG"), "jpeg", "image/jpeg"},
        {"100CANON/MVI_0003.AVI", DemoBytes("MVI_0010.AVI"), "movie", "video/x-msvideo"},
        {"100CANON/MVI_0003.THM", DemoBytes("MVI_0010.THM"), "sidecar", "image/jpeg"},
        {"100CANON/NOTES.XYZ", "notes the camera knows nothing of\n", "other", "(none)"},
        {"100CANON/SND_0004.WAV", DemoBytes("IMG_0005.WAV"), "sound", "audio/x-wav"},
        {"101CANON/IMG_0001.JPG", DemoBytes("IMG_0002.JPG"), "jpeg", "image/jpeg"},
    };
    for (const CardEntry& e : entries_) Put(e.path, e.bytes);
  }
  // Adds a file to the card but not to entries_, so a test that puts more files there must not
  // compare the whole card with entries_. The default time is 2002-04-28 13:20 UTC.
  void Put(const std::string& path, const std::string& bytes, time_t when = 1020000000) {
    PutOnCard(card_, path, bytes, when);
  }
  bool OnCard(const std::string& path) { return Exists(card_ + "/DCIM/" + path); }
  // The camera's own spelling of the folder: "100CANON/IMG_0001.JPG" gives D:\DCIM\100CANON.
  static std::string Folder(const std::string& path) {
    return "D:\\DCIM\\" + path.substr(0, path.find('/'));
  }
  static std::string Name(const std::string& path) { return path.substr(path.find('/') + 1); }

  std::string card_;
  // In listing order. The literal indices and totals in the tests follow from it, so a new or
  // moved entry changes those too.
  std::vector<CardEntry> entries_;
};

TEST_F(WholeCard, ListShowsEveryFileWithItsKindAndFolder) {
  ZirnResult r = Zirn({"--simulate=" + card_, "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  // The first line is the heading; it has to be taken off before rows and entries can be walked
  // side by side.
  std::getline(lines, line);
  EXPECT_NE(line.find("folder"), std::string::npos) << line;
  for (const CardEntry& e : entries_) {
    // Fatal on purpose: if a row is missing, the checks below would look at the text of an earlier
    // line.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(Name(e.path)), std::string::npos) << line;
    // The spaces around the kind tie the match to a column of its own, so letters inside a file
    // name do not satisfy it.
    EXPECT_NE(line.find("  " + e.kind + " "), std::string::npos) << line;
    // The folder as selections name it, not the camera's D:\DCIM\ path.
    EXPECT_TRUE(line.ends_with("  " + e.path.substr(0, e.path.find('/')))) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  // rfind with position 0 matches at the start of the line or not at all. The text after the comma
  // is left open.
  EXPECT_EQ(line.rfind("8 files (2 JPEG, 1 movie, 1 raw, 2 sidecars, 1 sound, 1 other), ", 0), 0u)
      << line;

  ZirnResult json = Zirn({"--simulate=" + card_, "--json", "list"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  // Stops the test on a wrong count, so that the loop does not index past the array.
  ASSERT_EQ(doc["pictures"].size(), entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    EXPECT_EQ(doc["pictures"][i]["index"], i + 1);
    EXPECT_EQ(doc["pictures"][i]["name"], Name(entries_[i].path));
    EXPECT_EQ(doc["pictures"][i]["kind"], entries_[i].kind);
    // "folder" is the short name that selections take, "camera_folder" the full path on the
    // camera.
    EXPECT_EQ(doc["pictures"][i]["folder"], entries_[i].path.substr(0, entries_[i].path.find('/')));
    EXPECT_EQ(doc["pictures"][i]["camera_folder"], Folder(entries_[i].path));
    EXPECT_EQ(doc["pictures"][i]["size"], entries_[i].bytes.size());
  }
  // The counts by kind add up to the total: 2 + 1 + 1 + 2 + 1 + 1 = 8.
  const nlohmann::json expected = {{"count", 8},   {"jpeg", 2},  {"movie", 1}, {"raw", 1},
                                   {"sidecar", 2}, {"sound", 1}, {"other", 1}};
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(doc["totals"][key], value) << key;
}

TEST_F(WholeCard, GetFetchesEveryKindByteForByteWithItsMimeType) {
  const std::string out = Path("out");
  ZirnResult r = Zirn({"--simulate=" + card_, "--json", "get", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The second IMG_0001.JPG takes a numbered name; everything else its own.
  std::map<std::string, const CardEntry*> expected;
  for (const CardEntry& e : entries_)
    expected[e.path == "101CANON/IMG_0001.JPG" ? "IMG_0001~2.JPG" : Name(e.path)] = &e;
  std::vector<std::string> onDisk;
  // The map yields its names in byte order, and the comparison with Tree depends on order:
  // IMG_0001.JPG comes before IMG_0001~2.JPG because '.' sorts before '~'.
  for (const auto& [name, entry] : expected) onDisk.push_back(name);
  EXPECT_EQ(Tree(out), onDisk);
  // Probed in the output folder itself, as support depends on the file system it is on. Without it
  // the MIME checks are skipped and the bytes are still compared.
  const bool xattrs = XattrsWork(out);
  for (const auto& [name, entry] : expected) {
    EXPECT_EQ(ReadFile(out + "/" + name), entry->bytes) << name;
    if (xattrs) {
      EXPECT_EQ(MimeType(out + "/" + name), entry->mime) << name;
    }
  }
  size_t placed = 0;
  for (const nlohmann::json& event : JsonLines(r.out)) {
    if (event["event"] != "placed") continue;
    ++placed;
    // With two files called IMG_0001.JPG on the card, the name in an event does not say which one
    // was placed; the folder does.
    EXPECT_TRUE(event.contains("folder")) << event;
  }
  EXPECT_EQ(placed, entries_.size());
}

TEST_F(WholeCard, KindsChooseWhatGetFetches) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;  // on disk afterwards
  };
  // The upper-case SOUND shows that case does not matter. In the last case the kind and the name
  // exclude each other: nothing is fetched, yet the run ends with 0.
  const Case cases[] = {
      {{"--kinds", "raw,sidecar"}, {"CRW_0002.CRW", "CRW_0002.THM", "MVI_0003.THM"}},
      {{"--kinds", "SOUND"}, {"SND_0004.WAV"}},
      // A movie takes its THM with it.
      {{"--kinds", "other,movie"}, {"MVI_0003.AVI", "MVI_0003.THM", "NOTES.XYZ"}},
      {{"--kinds", "jpeg", "100CANON/*"}, {"IMG_0001.JPG"}},
      {{"--kinds", "raw", "IMG_0001.JPG"}, {}},
  };
  int run = 0;
  for (const Case& c : cases) {
    // A folder for each case, so that Tree sees the files of that run alone.
    const std::string out = Path("kinds" + std::to_string(run++));
    std::vector<std::string> args = {"--simulate=" + card_, "get", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ZirnResult r = Zirn(args);
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(Tree(out), c.files) << c.args[1];
  }
  // An unknown word, an empty item between two commas and a list of nothing but empty items are
  // refused as usage errors, before the output folder is made.
  for (const char* bad : {"pictures", "raw,,thumb", ","}) {
    ZirnResult r = Zirn({"--simulate=" + card_, "get", "-o", Path("bad"), "--kinds", bad});
    EXPECT_EQ(r.status, 64) << bad;
    EXPECT_NE(r.err.find("--kinds"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Path("bad"))) << bad;
  }
}

TEST_F(WholeCard, ASidecarGoesBesideItsMainFileUnderItsNameOnDisk) {
  // 101CANON's CRW takes a numbered name (100CANON holds one of the same name,
  // without a THM); its THM, dated a day later, follows it there and so.
  Put("100CANON/CRW_0005.CRW", "first raw", 1020000000);
  Put("101CANON/CRW_0005.CRW", "second raw, longer", 1020000000);
  // 86400 seconds later is 2002-04-29, so the sidecar's own date would put it in another day's
  // folder than its main file.
  Put("101CANON/CRW_0005.THM", "the second raw's thumbnail", 1020000000 + 86400);
  const std::string out = Path("out");
  ZirnResult r =
      Zirn({"--simulate=" + card_, "get", "CRW_0005.*", "--folders", "%Y-%m-%d", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both CRW files fall on 2002-04-28, so the second becomes CRW_0005~2.CRW. The THM takes that
  // day and that stem from it, instead of 2002-04-29 and CRW_0005.
  EXPECT_EQ(Tree(out),
            (std::vector<std::string>{"2002-04-28/", "2002-04-28/CRW_0005.CRW",
                                      "2002-04-28/CRW_0005~2.CRW", "2002-04-28/CRW_0005~2.THM"}));
  EXPECT_EQ(ReadFile(out + "/2002-04-28/CRW_0005~2.CRW"), "second raw, longer");
  EXPECT_EQ(ReadFile(out + "/2002-04-28/CRW_0005~2.THM"), "the second raw's thumbnail");

  // Alone, a sidecar is a file like any other, in the folder of its own date.
  const std::string alone = Path("alone");
  ZirnResult single = Zirn({"--simulate=" + card_, "get", "101CANON/CRW_0005.THM", "--folders",
                            "%Y-%m-%d", "-o", alone});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(Tree(alone), (std::vector<std::string>{"2002-04-29/", "2002-04-29/CRW_0005.THM"}));
}

TEST_F(WholeCard, DeleteByFolderDeletesThatOneAndABareNameInTwoFoldersIsRefused) {
  const std::map<std::string, std::string> deleting = {{"ZIRN_SIM_DELETE", "1"}};
  ZirnResult refused = Zirn({"--simulate=" + card_, "delete", "IMG_0001.JPG", "--yes"}, deleting);
  EXPECT_EQ(refused.status, 64) << refused.err;
  EXPECT_NE(refused.err.find("D:\\DCIM\\100CANON, D:\\DCIM\\101CANON"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("100CANON/IMG_0001.JPG"), std::string::npos) << refused.err;
  // The two IMG_0001.JPG are the third and the eighth of entries_.
  EXPECT_NE(refused.err.find("(3, 8)"), std::string::npos) << "the indices that say which";
  // The refusal has to come before the first delete: both files are still there.
  EXPECT_TRUE(OnCard("100CANON/IMG_0001.JPG"));
  EXPECT_TRUE(OnCard("101CANON/IMG_0001.JPG"));

  ZirnResult byFolder =
      Zirn({"--simulate=" + card_, "--json", "delete", "100CANON/IMG_0001.JPG", "--yes"}, deleting);
  ASSERT_EQ(byFolder.status, 0) << byFolder.err;
  EXPECT_FALSE(OnCard("100CANON/IMG_0001.JPG"));
  EXPECT_TRUE(OnCard("101CANON/IMG_0001.JPG"));
  std::vector<nlohmann::json> events = JsonLines(byFolder.out);
  // One event for the deleted file, then one with the pictures that remain, 8 - 1 = 7 of them.
  ASSERT_EQ(events.size(), 2u) << byFolder.out;
  EXPECT_EQ(events[0]["event"], "deleted");
  EXPECT_EQ(events[0]["folder"], "100CANON");
  EXPECT_EQ(events[0]["camera_folder"], "D:\\DCIM\\100CANON");
  EXPECT_EQ(events[1]["pictures"].size(), entries_.size() - 1);

  // One folder left holding it: the bare name says which.
  ZirnResult bare = Zirn({"--simulate=" + card_, "delete", "img_0001.jpg", "--yes"}, deleting);
  // The lower-case name also shows that selections ignore case.
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_FALSE(OnCard("101CANON/IMG_0001.JPG"));
}

TEST_F(WholeCard, FolderSelectionsMatchTheLastComponentsOfTheCameraPath) {
  struct Case {
    const char* word;
    std::vector<std::string> names;  // "FOLDER/NAME" chosen, in listing order
  };
  // The words may name one folder or more of the path, up to the drive, with wildcards in any of
  // these parts; names holds the expected choice.
  const Case cases[] = {
      {"101CANON/IMG_0001.JPG", {"101CANON/IMG_0001.JPG"}},
      {"100canon/img_0001.jpg", {"100CANON/IMG_0001.JPG"}},
      {"*/IMG_0001.JPG", {"100CANON/IMG_0001.JPG", "101CANON/IMG_0001.JPG"}},
      {"DCIM/10?CANON/*.THM", {"100CANON/CRW_0002.THM", "100CANON/MVI_0003.THM"}},
      {"D:/DCIM/101CANON/*", {"101CANON/IMG_0001.JPG"}},
      {"IMG_0001.JPG", {"100CANON/IMG_0001.JPG", "101CANON/IMG_0001.JPG"}},  // get takes both
  };
  for (const Case& c : cases) {
    ZirnResult r = Zirn({"--simulate=" + card_, "--json", "get", c.word, "-o", Path("sel")});
    ASSERT_EQ(r.status, 0) << c.word << ": " << r.err;
    std::vector<std::string> chosen;
    for (const nlohmann::json& e : JsonLines(r.out)) {
      // Events of other kinds, such as a closing summary, do not speak for a chosen file.
      if (e["event"] != "placed" && e["event"] != "skipped") continue;
      const std::string folder = e["folder"];
      // Keeps what follows the last backslash. A folder without one is kept whole, since npos + 1
      // wraps around to 0.
      chosen.push_back(folder.substr(folder.rfind('\\') + 1) + "/" + e["name"].get<std::string>());
    }
    EXPECT_EQ(chosen, c.names) << c.word;
    // The next case starts without the files of this one, which share its names.
    std::filesystem::remove_all(Path("sel"));
  }
  // A folder the card lacks, a pattern with a component too many, and a part of a folder's name:
  // CANON does not match 100CANON, because a component has to match as a whole.
  for (const char* none : {"102CANON/IMG_0001.JPG", "100CANON/*/IMG_0001.JPG", "CANON/*"}) {
    ZirnResult r = Zirn({"--simulate=" + card_, "get", none, "-o", Path("sel")});
    EXPECT_EQ(r.status, 64) << none;
    EXPECT_NE(r.err.find("no picture on the camera matches"), std::string::npos) << r.err;
  }
}

TEST_F(WholeCard, ModelsMarkThoseWithoutUsbAndInfoTellsTheExtensions) {
  ZirnResult text = Zirn({"models"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // The later checks index rows directly, so a wrong count ends the test here.
  ASSERT_EQ(rows.size(), 22u) << text.out;
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].find("no USB") != std::string::npos, i < 4) << rows[i];
  EXPECT_NE(rows[6].find("Canon EOS D30"), std::string::npos);
  EXPECT_NE(rows[6].find("04a9:3044"), std::string::npos) << rows[6];
  // The serial-only models are not offered as cameras one could plug in.
  EXPECT_NE(rows[0].find("serial cable only"), std::string::npos) << rows[0];
  // The note goes to stderr; on stdout it would be a 23rd row.
  EXPECT_NE(text.err.find("4 of these 22 models connect by a serial cable only"), std::string::npos)
      << text.err;

  ZirnResult json = Zirn({"--json", "models"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["models"].size(), 22u);
  // The two arrays run in parallel: entry i describes the same model in both.
  ASSERT_EQ(doc["model_details"].size(), 22u);
  for (size_t i = 0; i < 22; ++i) {
    EXPECT_EQ(doc["model_details"][i]["name"], doc["models"][i]);
    EXPECT_EQ(doc["model_details"][i]["usb"], i >= 4) << i;
    // The key is left out for a serial model, not set to null or an empty string.
    EXPECT_EQ(doc["model_details"][i].contains("usb_id"), i >= 4) << i;
  }
  EXPECT_EQ(doc["model_details"][21]["usb_id"], "04a9:3057");
  EXPECT_EQ(doc["model_details"][0]["connection"], "serial");
  EXPECT_FALSE(doc["model_details"][4].contains("connection"));

  ZirnResult info = Zirn({"info", "--no-camera"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("extensions:   revision 2\n"), std::string::npos) << info.out;
  // The plug-in calls itself after the G2; it is not only for the G2.
  EXPECT_NE(info.out.find("(its own name; it drives 18 USB models: zirn models)"),
            std::string::npos)
      << info.out;
  ZirnResult infoJson = Zirn({"--json", "info", "--no-camera"});
  EXPECT_EQ(nlohmann::json::parse(infoJson.out)["extension_revision"], 2);
  // 22 models less the 4 with a serial cable.
  EXPECT_EQ(nlohmann::json::parse(infoJson.out)["usb_models"], 18);
}

// info with no camera attached reports the plug-in, says so in one line and
// does not end as a success.
TEST_F(WholeCard, InfoWithoutACameraSaysSoInOneLine) {
  ZirnResult info = Zirn({"info"});
  // The plug-in report still goes to stdout although the run fails, so status and output are
  // checked separately.
  EXPECT_EQ(info.status, 69) << info.err;
  EXPECT_NE(info.out.find("camera:       none found"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find("zirn: no camera found"), std::string::npos) << info.err;
  // The longer advice given for a failed search must not follow the one line.
  EXPECT_EQ(info.err.find("Check that the camera"), std::string::npos) << info.err;
  EXPECT_EQ(info.err.find("last words"), std::string::npos) << info.err;
}

TEST_F(WholeCard, ThumbsKeepToThePictures) {
  ZirnResult all = Zirn({"--simulate=" + card_, "--json", "thumbs", "-o", Path("thumbs")});
  ASSERT_EQ(all.status, 0) << all.err;
  std::vector<std::string> thumbnails;
  for (const nlohmann::json& e : JsonLines(all.out)) {
    if (e["event"] == "thumbnail")
      thumbnails.push_back(e["folder"].get<std::string>() + " " + e["name"].get<std::string>());
    if (e["event"] == "contact_sheet") {
      // Of the eight files the two THM, the sound and the text file get no tile.
      EXPECT_EQ(e["tiles"], 4) << "two JPEG pictures, the RAW picture and the movie";
    }
  }
  // The RAW picture and the movie from their THM sidecars.
  EXPECT_EQ(thumbnails,
            (std::vector<std::string>{"100CANON CRW_0002.CRW", "100CANON IMG_0001.JPG",
                                      "100CANON MVI_0003.AVI", "101CANON IMG_0001.JPG"}));
  ZirnResult sound = Zirn({"--simulate=" + card_, "thumbs", "SND_0004.WAV", "-o", Path("none")});
  // A selection that matches a file but holds no picture is a usage error, not an empty success.
  EXPECT_EQ(sound.status, 64);
  EXPECT_NE(sound.err.find("no pictures among the selected files"), std::string::npos) << sound.err;
}

// The same card through the plug-in without the extensions: what zirn did
// before them, exactly.
TEST_F(WholeCard, WithoutTheExtensionsZirnWorksThroughTheEntryPointsAlone) {
  // Handed to each run below: it puts the other plug-in in place of the usual one and turns on
  // deleting in the simulated camera.
  const std::map<std::string, std::string> old = {
      {"ZIRN_PLUGIN_PATH", ZIRN_CANON_WITHOUT_EXTENSIONS}, {"ZIRN_SIM_DELETE", "1"}};
  ZirnResult list = Zirn({"--simulate=" + card_, "list"}, old);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.find("folder"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("CRW_0002"), std::string::npos) << "pictures only";
  // Of the eight files, the two JPEG pictures and the movie remain; the RAW file, the sidecars,
  // the sound and the text file are not listed.
  EXPECT_NE(list.out.find("3 pictures (2 JPEG, 1 movie), "), std::string::npos) << list.out;
  ZirnResult json = Zirn({"--simulate=" + card_, "--json", "list"}, old);
  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["pictures"].size(), 3u);
  // A reader of the JSON has to test for the key, as it is absent here rather than empty.
  EXPECT_FALSE(doc["pictures"][0].contains("folder"));

  ZirnResult info = Zirn({"info", "--no-camera"}, old);
  EXPECT_NE(info.out.find("extensions:   none"), std::string::npos) << info.out;
  ZirnResult models = Zirn({"--json", "models"}, old);
  nlohmann::json names = nlohmann::json::parse(models.out);
  // The list of names is the same length with either plug-in; the details beside it are what goes
  // missing.
  EXPECT_EQ(names["models"].size(), 22u);
  EXPECT_FALSE(names.contains("model_details"));
  EXPECT_EQ(Zirn({"models"}, old).out.find("no USB"), std::string::npos);

  ZirnResult byFolder =
      Zirn({"--simulate=" + card_, "get", "100CANON/IMG_0001.JPG", "-o", Path("out")}, old);
  // A folder in the selection is refused with a reason, rather than reported as matching nothing.
  EXPECT_EQ(byFolder.status, 64);
  EXPECT_NE(byFolder.err.find("does not tell the pictures' folders"), std::string::npos)
      << byFolder.err;
  // Without folders a bare name is all there is: it deletes both, as ever.
  ZirnResult bare = Zirn({"--simulate=" + card_, "delete", "IMG_0001.JPG", "--yes"}, old);
  ASSERT_EQ(bare.status, 0) << bare.err;
  // Both are gone after one bare name, where the plug-in with extensions refuses the same command
  // with 64.
  EXPECT_FALSE(OnCard("100CANON/IMG_0001.JPG"));
  EXPECT_FALSE(OnCard("101CANON/IMG_0001.JPG"));
}

}  // namespace
}  // namespace zirn::test
