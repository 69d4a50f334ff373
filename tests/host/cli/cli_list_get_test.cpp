// zirn list and zirn get, end to end: the built zirn and plug-in on the
// simulated camera.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "host/session/picture_info.h"
#include "platform/be/node.h"
#include "tests/host/cli_fixture.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

using ListAndGet = ZirnCli;

// ".../IMG_0002.JPG" -> ".../IMG_0002~2.JPG"
std::string NumberedOf(const std::string& path) {
  // The path must hold a dot: without one, rfind gives npos and the second substr throws. The last
  // dot counts, so a file without an extension would be split at a dot in a folder's name.
  const size_t dot = path.rfind('.');
  return path.substr(0, dot) + "~2" + path.substr(dot);
}

TEST_F(ListAndGet, ListShowsEveryPictureAndTotalsWithDiagnosticsInTheLog) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ZirnResult r = Zirn({"--simulate=" + card, "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected totals are summed from the card folder itself, so the test holds no fixed numbers
  // that a changed demo card would break.
  uint64_t total = 0;
  for (const auto& f : files) {
    EXPECT_NE(r.out.find(NameOf(f)), std::string::npos) << NameOf(f);
    total += f.size;
  }
  EXPECT_NE(r.out.find(std::to_string(files.size()) + " files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::to_string(total) + " bytes"), std::string::npos) << r.out;
  // The plug-in's own lines go to the log, not to the user.
  EXPECT_EQ(r.err.find("zirn_Canon"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(home_.LogPath()).find("Pictures on Camera"), std::string::npos);

  // The counterpart of the check above: with --verbose the plug-in's lines do reach the error
  // stream, so their absence there before means something.
  ZirnResult verbose = Zirn({"--simulate=" + card, "--verbose", "list"});
  EXPECT_NE(verbose.err.find("zirn_Canon - getNumberofPics"), std::string::npos);
}

TEST_F(ListAndGet, ALogGrownLargeStartsAfreshKeepingTheEarlierOne) {
  // Runs append to the log; a large one is set aside as zirn.log.1 (one only).
  const std::string old = "==== an earlier run\n" + std::string(5 << 20, 'x') + "\n";
  // 5 << 20 is 5,242,880 bytes of filler, enough to put the log over the limit. The heading in
  // front lets the test recognise the whole file again later.
  WriteFile(home_.LogPath(), old);
  WriteFile(home_.LogPath() + ".1", "the run before that\n");
  ZirnResult r = Zirn({"--simulate", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equality, not a search: the old .1 must be replaced by the large log, neither kept nor
  // appended to.
  EXPECT_EQ(ReadFile(home_.LogPath() + ".1"), old);
  const std::string log = ReadFile(home_.LogPath());
  EXPECT_LT(log.size(), 64u << 10);
  EXPECT_EQ(log.rfind("==== ", 0), 0u) << "starts with this run's heading";
  EXPECT_NE(log.find("Pictures on Camera"), std::string::npos);

  // A log under the limit is appended to.
  ZirnResult again = Zirn({"--simulate", "list"});
  ASSERT_EQ(again.status, 0) << again.err;
  // rfind with position 0 can match only at the start, so this asks whether the new log begins
  // with the entire earlier one.
  EXPECT_EQ(ReadFile(home_.LogPath()).rfind(log, 0), 0u);
  EXPECT_EQ(ReadFile(home_.LogPath() + ".1"), old);
}

TEST_F(ListAndGet, ListAsJson) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ZirnResult r = Zirn({"--simulate=" + card, "--json", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  // An assertion that ends the test, because the loop below indexes the JSON array by the card's
  // file count.
  ASSERT_EQ(doc["pictures"].size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& item = doc["pictures"][i];
    // The listing counts from 1, in the card's order; these are the numbers that get takes in a
    // selection such as 1-2.
    EXPECT_EQ(item["index"], i + 1);
    EXPECT_EQ(item["name"], NameOf(files[i]));
    EXPECT_EQ(item["size"], files[i].size);
    EXPECT_EQ(item["kind"], KindOf(files[i]));
    // A date such as 2002-05-04T09:12:30 has 19 characters: ten for the day, the T at index 10,
    // eight for the time.
    EXPECT_EQ(item["date"].get<std::string>().size(), 19u);
    EXPECT_EQ(item["date"].get<std::string>()[10], 'T');
  }
  EXPECT_EQ(doc["totals"]["count"], files.size());
}

TEST_F(ListAndGet, GetAllPlacesEveryFileWithItsTimeAndAttributes) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Staging(out).empty());
  // Tree lists folders as well as files, so with every picture found below, equal counts leave no
  // room for a stray entry.
  EXPECT_EQ(Tree(out).size(), files.size());
  for (const auto& f : files) {
    const std::string path = out + "/" + NameOf(f);
    ASSERT_EQ(ReadFile(path), ReadFile(f.hostPath)) << path;
    // The camera's clock reading taken as local time.
    host::PictureInfo info;
    // The card's date holds the clock reading as if it were UTC, hence gmtime_r and not
    // localtime_r. ParseCameraDate then reads the text in the local zone: 09:12:30 on 2002-05-04
    // in Berlin is the moment 07:12:30 UTC.
    time_t utc = f.date;
    char text[32];
    std::tm fields{};
    gmtime_r(&utc, &fields);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    info.dateText = text;
    ASSERT_TRUE(host::ParseCameraDate(&info));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, info.localTime) << path;
    BNode node(path.c_str());
    int64_t date = 0;
    if (node.ReadAttr("EXIF:Date", B_TIME_TYPE, 0, &date, sizeof date) == B_NOT_SUPPORTED)
      continue;  // a file system without extended attributes
    EXPECT_EQ(date, info.localTime);
    if (NameOf(f).ends_with(".JPG")) {
      // The thumbnail was fetched first, so the header's size is on the file.
      int32_t width = 0, height = 0;
      // The results of these reads are not looked at; the sizes start at 0, and the checks for
      // more than 0 decide.
      node.ReadAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, sizeof width);
      node.ReadAttr("GRAFX:Height", B_INT32_TYPE, 0, &height, sizeof height);
      EXPECT_GT(width, 0) << path;
      EXPECT_GT(height, 0) << path;
    }
  }
  EXPECT_NE(r.err.find(std::to_string(files.size()) + " downloaded"), std::string::npos) << r.err;
}

TEST_F(ListAndGet, GetASelectionIntoDateFolders) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  ZirnResult r = Zirn(
      {"--simulate=" + card, "get", "1-2,MVI*", "--folders", "%Y/%Y-%m-%d", "-o", out, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> placed;
  std::istringstream lines(r.out);
  // With --json, get writes one JSON object to a line, so each line is parsed alone. Events other
  // than "placed" are passed over.
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event = nlohmann::json::parse(line);
    if (event["event"] == "placed") placed.push_back(event["path"]);
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < files.size(); ++i) {
    // i counts from 0, so 0 and 1 are the pictures chosen by "1-2"; later ones belong only if
    // their name matches MVI*.
    if (i >= 2 && !NameOf(files[i]).starts_with("MVI")) continue;
    time_t utc = files[i].date;
    std::tm fields{};
    gmtime_r(&utc, &fields);
    char folder[32];
    strftime(folder, sizeof folder, "%Y/%Y-%m-%d", &fields);
    expected.push_back(out + "/" + folder + "/" + NameOf(files[i]));
    EXPECT_TRUE(Exists(expected.back())) << expected.back();
  }
  // Comparing the vectors checks the order too: the events must come in the card's order, each
  // picture once.
  EXPECT_EQ(placed, expected);
  EXPECT_TRUE(Staging(out).empty());
}

struct BadFolders {
  const char* what;
  const char* pattern;
};

// Each BadFolders value runs as a test of its own with a fresh fixture, so no case sees a folder
// left by another.
class FolderPattern : public ZirnCli, public ::testing::WithParamInterface<BadFolders> {};

// A pattern that can name no folder inside the destination is a usage error,
// found before any picture is fetched (watch takes the same options).
TEST_P(FolderPattern, ThatLeavesTheDestinationIsAUsageError) {
  const std::string out = Path("out");
  ZirnResult r = Zirn({"--simulate", "get", "--folders", GetParam().pattern, "-o", out});
  EXPECT_EQ(r.status, 64) << r.err;
  EXPECT_NE(r.err.find("--folders"), std::string::npos) << r.err;
  // The destination itself must not appear, which shows that the pattern was refused before
  // anything was made.
  EXPECT_FALSE(Exists(out));
}

// "%Y/../../%m" goes one folder down and two up, ending beside the destination. %n and %t hold no
// control character themselves but expand to a newline and a tab, so looking at the pattern's
// plain text is not enough.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FolderPattern,
    ::testing::Values(BadFolders{"absolute", "/%Y"}, BadFolders{"climbs out", "%Y/../../%m"},
                      BadFolders{"empty part", "%Y//%m"}, BadFolders{"the destination itself", "."},
                      BadFolders{"unknown code", "%Y/%Q"}, BadFolders{"code cut short", "%Y/%"},
                      BadFolders{"newline", "%Y\n"}, BadFolders{"escape character", "\x1b[2J%Y"},
                      BadFolders{"newline code", "%Y%n"}, BadFolders{"tab code", "%t%Y"}),
    NameByWhat{});

// The folder names a pattern makes pass the rule picture names pass.
TEST_F(ListAndGet, FolderNamesAreSafeNames) {
  const std::string out = Path("out");
  // The C++ literal stands for %Y\%m/%d. Only the slash separates folders; the backslash becomes
  // an underscore, so 2002-05-04 gives 2002_05/04.
  ZirnResult r = Zirn({"--simulate", "get", "1", "--folders", "%Y\\%m/%d", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(out),
            (std::vector<std::string>{"2002_05/", "2002_05/04/", "2002_05/04/IMG_0001.JPG"}));
}

TEST_F(ListAndGet, ExistingFilesAreSkippedOrGiveTheNextFreeName) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  // Its size and its camera time: the same picture, whatever the bytes.
  const auto [same, other] = TakeFirstTwoNames(files, out);
  ZirnResult r = Zirn({"--simulate=" + card, "get", "1-3", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  // The filler is still there, so the first picture was not fetched over it. The second finds a
  // file of another size and goes to ~2; the third has its name free. That makes one skipped and
  // two downloaded, one of them renamed.
  EXPECT_EQ(ReadFile(same), std::string(files[0].size, 'x'));
  EXPECT_EQ(ReadFile(other), "short");
  EXPECT_EQ(ReadFile(NumberedOf(other)), ReadFile(files[1].hostPath));
  EXPECT_EQ(ReadFile(out + "/" + NameOf(files[2])), ReadFile(files[2].hostPath));
  EXPECT_NE(r.err.find("skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 downloaded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 under a new name"), std::string::npos) << r.err;
  EXPECT_TRUE(Staging(out).empty());
}

TEST_F(ListAndGet, RelativeCardAndDestinationAreTakenFromWhereZirnRuns) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  // zirn works inside the destination while the plug-in writes: a card folder
  // given relative must still name the same folder.
  struct Form {
    // The destination must stay the last argument, since the loop takes it from args.back(). Each
    // form has its own, so the second cannot pass on files the first one placed.
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  for (const Form& form :
       {Form{{"--simulate=card", "get", "-o", "by-option"}, {}},
        Form{{"--simulate", "get", "-o", "by-variable"}, {{"ZIRN_SIM_CARD", "card"}}}}) {
    ZirnRun run = Invocation(form.args, form.env);
    // Both the card and the destination are relative to this folder.
    run.cwd = home_.Root();
    ZirnResult r = RunZirn(run);
    const std::string out = Path(form.args.back());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Tree(out).size(), files.size()) << r.err;
    for (const auto& f : files)
      EXPECT_EQ(ReadFile(out + "/" + NameOf(f)), ReadFile(f.hostPath)) << NameOf(f);
  }
}

TEST_F(ListAndGet, DefaultDestinationIsThePicturesFolder) {
  WriteFile(Path("config/user-dirs.dirs"),
            "# written by xdg-user-dirs-update\n"
            "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  // No -o here, so the destination has to come from the file above, with $HOME filled in. Bilder
  // differs from the usual English name, so a built-in "Pictures" would fail the check.
  ZirnResult r = Zirn({"--simulate", "get", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(Path("home/Bilder")), std::vector<std::string>{"IMG_0001.JPG"});
}

}  // namespace
}  // namespace zirn::test
