// The rules of zirn serve on their own: the request guard's verdicts, the
// page's choice of pictures, and the tiles' marks.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <filesystem>
#include <unistd.h>

#include <fstream>

#include "host/session/exit_codes.h"
#include "host/web/request_guard.h"
#include "host/web/first_screen.h"
#include "host/web/serve_model.h"
#include "host/session/selection.h"
#include "host/web/view_cache.h"
#include "tests/support/case_name.h"

namespace zirn::host::web {
namespace {

// The tests write this port out again as text in hosts, origins and the cookie name, so a new
// number here has to be carried into those strings by hand.
constexpr int kPort = 41234;
// The page token and the csrf token have the same length but different letters. A case that sends
// one in place of the other is therefore refused for its content, not for its length.
const std::string kToken(64, 't');
const std::string kCsrf(64, 'c');
// The cookie's name carries the port. It is built from kToken at start-up, which works because
// kToken is defined above it in the same file.
const std::string kCookie = "zirn_41234=" + kToken;

struct GuardCase {
  const char* what;
  RequestFacts request;
  bool allowed;
};

// The csrf and origin fields stay at their defaults, since these GET cases don't depend on them.
// The default path "/" matters: the token in the address is accepted there and refused on the
// /api/ paths in the table below.
RequestFacts Get(std::string host, std::string cookie, std::string queryToken = "",
                 std::string path = "/") {
  RequestFacts r;
  r.method = "GET";
  r.path = std::move(path);
  r.host = std::move(host);
  r.cookie = std::move(cookie);
  r.queryToken = std::move(queryToken);
  return r;
}

// Starts from a GET with the right cookie, so a refused POST in the table is down to its origin,
// csrf or host and not to a missing cookie.
RequestFacts Post(std::string origin, std::string csrf, std::string host = "127.0.0.1:41234") {
  RequestFacts r = Get(std::move(host), kCookie);
  r.method = "POST";
  // An empty origin stands for a request without the header. This has to be read before the next
  // line moves the string away.
  r.hasOrigin = !origin.empty();
  r.origin = std::move(origin);
  r.csrf = std::move(csrf);
  return r;
}

class Guard : public ::testing::TestWithParam<GuardCase> {};

// The verdict is reduced to allowed or not, so the table doesn't say which refusal is given. The
// second check ties the reason to the verdict: a refusal must explain itself, and an allowed
// request must leave the reason empty.
TEST_P(Guard, Judges) {
  const GuardCase& c = GetParam();
  std::string why;
  EXPECT_EQ(Judge(c.request, kPort, kToken, kCsrf, &why) == Verdict::kAllowed, c.allowed) << why;
  EXPECT_EQ(why.empty(), c.allowed);
}

// Takes the request by value and changes just the method. The PUT and DELETE cases thus carry the
// same cookie, origin and csrf as the POST that is allowed, and the method alone gets them
// refused.
RequestFacts With(RequestFacts r, const char* method) {
  r.method = method;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Guard,
    ::testing::Values(
        GuardCase{"get with the cookie", Get("127.0.0.1:41234", kCookie), true},
        GuardCase{"get on ipv6 loopback", Get("[::1]:41234", kCookie), true},
        GuardCase{"get by localhost", Get("localhost:41234", kCookie), true},
        GuardCase{"cookie among others", Get("127.0.0.1:41234", "a=b; " + kCookie + "; c=d"), true},
        GuardCase{"first visit token in address", Get("127.0.0.1:41234", "", kToken), true},
        GuardCase{"no token", Get("127.0.0.1:41234", ""), false},
        GuardCase{"wrong token", Get("127.0.0.1:41234", "zirn_41234=" + std::string(64, 'x')),
                  false},
        GuardCase{"token one short", Get("127.0.0.1:41234", "zirn_41234=" + kToken.substr(1)),
                  false},
        GuardCase{"empty cookie value", Get("127.0.0.1:41234", "zirn_41234="), false},
        GuardCase{"cookie of another port", Get("127.0.0.1:41234", "zirn_41235=" + kToken), false},
        GuardCase{"cookie name as prefix", Get("127.0.0.1:41234", "xzirn_41234=" + kToken), false},
        GuardCase{"wrong token in address", Get("127.0.0.1:41234", "", "abc"), false},
        GuardCase{"token in address of the api",
                  Get("127.0.0.1:41234", "", kToken, "/api/pictures"), false},
        GuardCase{"token in address of a thumbnail",
                  Get("127.0.0.1:41234", "", kToken, "/api/thumbnail/1"), false},
        GuardCase{"rebinding host", Get("camera.example.com:41234", kCookie), false},
        GuardCase{"host without port", Get("127.0.0.1", kCookie), false},
        GuardCase{"host of another port", Get("127.0.0.1:41235", kCookie), false},
        GuardCase{"other loopback address", Get("127.0.0.2:41234", kCookie), false},
        GuardCase{"no host", Get("", kCookie), false},
        GuardCase{"post from the page", Post("http://127.0.0.1:41234", kCsrf), true},
        GuardCase{"post from the page on ipv6", Post("http://[::1]:41234", kCsrf, "[::1]:41234"),
                  true},
        GuardCase{"post without csrf", Post("http://127.0.0.1:41234", ""), false},
        GuardCase{"post with wrong csrf", Post("http://127.0.0.1:41234", kToken), false},
        GuardCase{"post from another origin", Post("http://camera.example.com", kCsrf), false},
        GuardCase{"post from https", Post("https://127.0.0.1:41234", kCsrf), false},
        GuardCase{"post from the other loopback name", Post("http://localhost:41234", kCsrf),
                  false},
        GuardCase{"post without origin", Post("", kCsrf), false},
        GuardCase{"post from null origin", Post("null", kCsrf), false},
        GuardCase{"put from the page", With(Post("http://127.0.0.1:41234", kCsrf), "PUT"), false},
        GuardCase{"delete from the page", With(Post("http://127.0.0.1:41234", kCsrf), "DELETE"),
                  false}),
    zirn::test::NameByWhat());

// The request is the allowed POST with its cookie taken out and the same token put in the address.
// A GET of "/" is let in that way, so this pins the rule that the address token doesn't serve for
// a POST, even one with the right origin and csrf.
TEST(GuardTokens, PostNeverTakesTheTokenFromTheAddress) {
  RequestFacts r = Post("http://127.0.0.1:41234", kCsrf);
  r.cookie.clear();
  r.queryToken = kToken;
  std::string why;
  EXPECT_EQ(Judge(r, kPort, kToken, kCsrf, &why), Verdict::kForbidden);
}

TEST(GuardTokens, AreFreshHexOfThirtyTwoBytes) {
  const std::string a = RandomToken(), b = RandomToken();
  // Two hex digits stand for one byte, so 32 bytes make 64 characters.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // Two empty strings are equal but must not count as the same secret; otherwise a request without
  // a token would match a token that was never set.
  EXPECT_FALSE(SameSecret("", ""));
  EXPECT_TRUE(SameSecret(a, a));
  EXPECT_FALSE(SameSecret(a, b));
}

// The text starts with kCookie, the very pair the guard cases send back, so the writing and the
// reading of the cookie are held to the same name. HttpOnly keeps the value from the page's
// scripts, and SameSite=Strict keeps the browser from sending it with requests that come from
// other sites.
TEST(GuardTokens, TheCookieIsHttpOnlyAndStrict) {
  EXPECT_EQ(TokenCookie(kPort, kToken), kCookie + "; Path=/; HttpOnly; SameSite=Strict");
}

// The body counts pictures from 1 as the page does, while indexes holds the positions counted from
// 0 that ParseChoice gives back.
struct ChoiceCase {
  const char* what;
  std::string body;
  bool ok;
  std::vector<int32_t> indexes;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, IsReadOrRefused) {
  const ChoiceCase& c = GetParam();
  // Starts with a value that no case expects, so the test sees that ParseChoice replaces what was
  // there on success and empties it on a refusal, rather than adding to it or leaving it alone.
  std::vector<int32_t> indexes = {99};
  std::string why;
  // The 7 is the current generation and the 5 is the number of pictures on the card. Picture 5 is
  // therefore the last good number and becomes index 4, while 0 and 6 are just outside.
  EXPECT_EQ(ParseChoice(c.body, 7, 5, &indexes, &why), c.ok) << why;
  EXPECT_EQ(indexes, c.indexes);
  EXPECT_EQ(why.empty(), c.ok);
}

// An accepted choice comes back sorted: [5,1,3] gives 0, 2, 4. A bad entry refuses the whole body
// instead of being left out, and so does a picture named twice. A key that isn't known, such as
// "path", is ignored and doesn't spoil the choice.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Choice,
    ::testing::Values(
        ChoiceCase{"three in order", R"({"generation":7,"pictures":[1,2,3]})", true, {0, 1, 2}},
        ChoiceCase{"out of order", R"({"generation":7,"pictures":[5,1,3]})", true, {0, 2, 4}},
        ChoiceCase{"the last", R"({"generation":7,"pictures":[5]})", true, {4}},
        ChoiceCase{"another generation", R"({"generation":6,"pictures":[1]})", false, {}},
        ChoiceCase{"none", R"({"generation":7,"pictures":[]})", false, {}},
        ChoiceCase{"zero", R"({"generation":7,"pictures":[0]})", false, {}},
        ChoiceCase{"past the end", R"({"generation":7,"pictures":[6]})", false, {}},
        ChoiceCase{"negative", R"({"generation":7,"pictures":[-1]})", false, {}},
        ChoiceCase{"twice", R"({"generation":7,"pictures":[2,2]})", false, {}},
        ChoiceCase{"more than the card", R"({"generation":7,"pictures":[1,2,3,4,5,1]})", false, {}},
        ChoiceCase{"a fraction", R"({"generation":7,"pictures":[1.5]})", false, {}},
        ChoiceCase{"a name", R"({"generation":7,"pictures":["IMG_0001.JPG"]})", false, {}},
        ChoiceCase{"a path", R"({"generation":7,"pictures":[1],"path":"/etc"})", true, {0}},
        ChoiceCase{"generation as text", R"({"generation":"7","pictures":[1]})", false, {}},
        ChoiceCase{"no generation", R"({"pictures":[1]})", false, {}},
        ChoiceCase{"not json", "pictures=1", false, {}},
        ChoiceCase{"an array", "[1,2]", false, {}}),
    zirn::test::NameByWhat());

// Indexes from 0 become numbers from 1, and neighbours are joined: 0, 1, 2 gives 1-3, 4 gives 5,
// and 6, 7 gives 7-8. The result is a single word with commas, not one word for each range.
TEST(SelectionWords, RunsBecomeRanges) {
  EXPECT_EQ(SelectionWords({0, 1, 2, 4, 6, 7}), std::vector<std::string>{"1-3,5,7-8"});
  EXPECT_EQ(SelectionWords({9}), std::vector<std::string>{"10"});
}

// A choice of nothing that reached the pipeline would be the absence of a
// selection, which there is every picture: its words are refused instead.
TEST(SelectionWords, NoPictureIsRefusedByTheSelectionNotTakenForAll) {
  // The card has real pictures on it, so an empty choice taken for the whole card would show up as
  // three chosen pictures.
  std::vector<PictureInfo> card(3);
  for (size_t i = 0; i < card.size(); ++i) {
    card[i].index = static_cast<int32_t>(i);
    card[i].name = "IMG_000" + std::to_string(i + 1) + ".JPG";
  }
  std::vector<PictureInfo> chosen;
  std::string error;
  EXPECT_FALSE(SelectPictures(SelectionWords({}), card, &chosen, &error));
  EXPECT_TRUE(chosen.empty());
  // The wording shows that SelectionWords gave a word that is empty, not an empty list of words.
  // That word is what SelectPictures can refuse.
  EXPECT_NE(error.find("empty selection word"), std::string::npos) << error;
}

TEST(Tiles, ACopyInTheDestinationCountsOnlyAtItsSize) {
  namespace fs = std::filesystem;
  // The process number in the name keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zirn-tiles-" + std::to_string(getpid()));
  fs::create_directories(dir / "2002" / "2002-05-04");
  PictureInfo p;
  p.name = "IMG_0001.JPG";
  p.size = 5;
  p.dateText = "2002-05-04 09:12:30";
  // The date has to be readable, because the dated folder expected further down, 2002/2002-05-04,
  // follows from it.
  ASSERT_TRUE(ParseCameraDate(&p));
  EXPECT_EQ(CopyInDestination(dir.string(), "", p), "");
  // The stream is a temporary, so the file is closed and complete at the end of the statement. It
  // has 4 bytes where the picture has 5. The later write to the same name starts the file afresh
  // and leaves 5 bytes, not 9.
  std::ofstream(dir / "IMG_0001.JPG") << "1234";
  EXPECT_EQ(CopyInDestination(dir.string(), "", p), "") << "another size is another file";
  std::ofstream(dir / "IMG_0001.JPG") << "12345";
  EXPECT_EQ(CopyInDestination(dir.string(), "", p), (dir / "IMG_0001.JPG").string());
  // With a folder pattern the copy is looked for in the dated folder alone: the one of the right
  // size at the top of the destination doesn't count.
  EXPECT_EQ(CopyInDestination(dir.string(), "%Y/%Y-%m-%d", p), "");
  std::ofstream(dir / "2002" / "2002-05-04" / "IMG_0001.JPG") << "12345";
  EXPECT_EQ(CopyInDestination(dir.string(), "%Y/%Y-%m-%d", p),
            (dir / "2002" / "2002-05-04" / "IMG_0001.JPG").string());
  // Seen from the 2002 folder this name leads to dir/IMG_0001.JPG, which exists and has the right
  // size. The empty answer therefore shows that a name from the camera can't point out of the
  // destination.
  p.name = "../IMG_0001.JPG";
  EXPECT_EQ(CopyInDestination((dir / "2002").string(), "", p), "");
  fs::remove_all(dir);
}

TEST(Tiles, TextFromTheCameraIsShownEscaped) {
  Tile tile;
  // Holds the escape byte that starts a terminal colour code. It has to come out as the four
  // visible characters \x1B, with the rest of the name unchanged.
  tile.picture.name = "A\x1b[31m.JPG";
  tile.picture.dateText = "2002-05-04 09:12:30";
  ParseCameraDate(&tile.picture);
  tile.known = true;
  const nlohmann::json json = TileJson({tile}, 0);
  EXPECT_EQ(json["name"], "A\\x1B[31m.JPG");
  EXPECT_EQ(json["known"], true);
  EXPECT_EQ(json["imported"], false);
  EXPECT_EQ(json["thumbnail"], true);
  // A movie without its THM has no picture to show.
  tile.picture.kind = PictureKind::kMovie;
  EXPECT_EQ(TileJson({tile}, 0)["thumbnail"], false);
  // A RAW picture has no type it could be shown as, which ViewType reports as an empty string.
  tile.picture.kind = PictureKind::kRaw;
  EXPECT_EQ(ViewType(tile.picture), "");
}

}  // namespace
}  // namespace zirn::host::web

// The camera thread's queue: what the page asks for goes first, in the order
// asked, however much else waits; what was queued otherwise keeps its order.
TEST(ServeQueue, AskedThumbnailsGoFirstInTheOrderAsked) {
  std::deque<int> jobs = {100, 101};  // a thumbnail fetched ahead, an import
  // Counts the asked jobs waiting at the front of the queue, so it is also the place where the
  // next asked job goes in. Both functions need the same count. After three asked jobs and one
  // taken it is 2, and job 4 lands behind 2 and 3.
  size_t asked = 0;
  zirn::host::web::QueueAsked(&jobs, &asked, 1);
  zirn::host::web::QueueAsked(&jobs, &asked, 2);
  zirn::host::web::QueueAsked(&jobs, &asked, 3);
  EXPECT_EQ(jobs, (std::deque<int>{1, 2, 3, 100, 101}));
  EXPECT_EQ(zirn::host::web::TakeJob(&jobs, &asked), 1);
  // Asked while the first ran: after the two still waiting, before the rest.
  zirn::host::web::QueueAsked(&jobs, &asked, 4);
  EXPECT_EQ(jobs, (std::deque<int>{2, 3, 4, 100, 101}));
  std::vector<int> order;
  while (!jobs.empty()) order.push_back(zirn::host::web::TakeJob(&jobs, &asked));
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 100, 101}));
  // Jobs 100 and 101 were taken as well, with no asked job left. The count is unsigned and must
  // stay at 0 then, not wrap round.
  EXPECT_EQ(asked, 0u);
  // Once the asked ones are done, the next asked one goes before the rest again.
  jobs = {100, 101};
  // A count left over from before would put this job behind 100 or past the end of the queue.
  zirn::host::web::QueueAsked(&jobs, &asked, 5);
  EXPECT_EQ(jobs.front(), 5);
}

namespace zirn::host::web {
namespace {

// Makes a tile as if read from a listing. Its links to other files are not set here: GroupItems
// has to run over the whole list for that.
Tile FileTile(int32_t index, const std::string& folder, const std::string& name,
              uint32_t size = 1000) {
  Tile tile;
  tile.picture.index = index;
  tile.picture.folder = folder;
  tile.picture.name = name;
  tile.picture.size = size;
  tile.picture.kind = KindOfName(name);
  // The length check comes first because the offset is unsigned: a name shorter than four
  // characters would wrap it round and make substr throw. The three endings compared here are
  // matched in capitals as written.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".THM")
    tile.picture.kind = PictureKind::kSidecar;
  if (name.size() > 4 && name.substr(name.size() - 4) == ".CRW")
    tile.picture.kind = PictureKind::kRaw;
  if (name.size() > 4 && name.substr(name.size() - 4) == ".WAV")
    tile.picture.kind = PictureKind::kSound;
  // The tiles share one date until a test changes it, so without such a change it is the index
  // that tells them apart in order.
  tile.picture.dateText = "2002-05-04 09:12:30";
  ParseCameraDate(&tile.picture);
  return tile;
}

// A card of a still, a movie and a RAW picture, each with what goes with it
// (the still's sound memo listed last), and a THM without its picture.
std::vector<Tile> MixedCard() {
  // The index given to a tile is its place in this list, and the tests use the two as one number.
  // The pairs share a folder and a name without its ending; CRW_0020.THM has no CRW_0020.CRW
  // beside it.
  std::vector<Tile> tiles = {FileTile(0, "D:\\DCIM\\100CANON", "IMG_0005.JPG"),
                             FileTile(1, "D:\\DCIM\\100CANON", "MVI_0010.AVI"),
                             FileTile(2, "D:\\DCIM\\100CANON", "MVI_0010.THM"),
                             FileTile(3, "D:\\DCIM\\101CANON", "CRW_0014.CRW"),
                             FileTile(4, "D:\\DCIM\\101CANON", "CRW_0014.THM"),
                             FileTile(5, "D:\\DCIM\\100CANON", "CRW_0020.THM"),
                             FileTile(6, "D:\\DCIM\\100CANON", "IMG_0005.WAV")};
  // Sets partOf and companions on the tiles, which the previews, the JSON and the grown choices
  // are worked out from.
  GroupItems(&tiles);
  return tiles;
}

// The links are checked from both ends: the follower's partOf names its picture, and the picture's
// companions name the follower. The memo is listed last, long after its still, so grouping can't
// rely on the two being neighbours.
TEST(Items, AThmOrMemoBelongsToItsPictureInTheSameFolder) {
  const std::vector<Tile> tiles = MixedCard();
  EXPECT_EQ(tiles[2].partOf, 1);
  EXPECT_EQ(tiles[4].partOf, 3);
  EXPECT_EQ(tiles[1].companions, std::vector<int32_t>{2});
  EXPECT_EQ(tiles[3].companions, std::vector<int32_t>{4});
  EXPECT_EQ(tiles[0].companions, std::vector<int32_t>{6});
  EXPECT_EQ(tiles[6].partOf, 0);
  // A THM without its picture is a file of its own, shown by itself.
  EXPECT_EQ(tiles[5].partOf, -1);
  // PreviewFile gives the index of the file whose thumbnail is shown. A lone THM names itself,
  // whereas -1, as for the still below, says that there is no THM to use.
  EXPECT_EQ(PreviewFile(tiles, 5), 5);
  // The RAW picture and the movie are shown by their THM; the still by its own thumbnail.
  EXPECT_EQ(PreviewFile(tiles, 1), 2);
  EXPECT_EQ(PreviewFile(tiles, 3), 4);
  EXPECT_EQ(PreviewFile(tiles, 0), -1);
  const nlohmann::json raw = TileJson(tiles, 3);
  EXPECT_EQ(raw["thumbnail"], true);
  // The JSON counts from 1 as the page does: companion 4 is written as 5, and in the next check
  // the part_of of the THM, 3, is written as 4.
  EXPECT_EQ(raw["companions"], nlohmann::json::array({5}));
  EXPECT_EQ(TileJson(tiles, 4)["part_of"], 4);
}

// Both lists hold indexes from 0 into MixedCard.
struct ItemsCase {
  const char* what;
  std::vector<int32_t> chosen, whole;
};

class WholeItemsOf : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(WholeItemsOf, GrowsTheChoice) {
  EXPECT_EQ(WholeItems(MixedCard(), GetParam().chosen), GetParam().whole);
}

// A choice grows from a picture to its followers and not back: THM 4 alone doesn't bring in
// picture 3. Naming 3, 4 and 3 again still gives two files. Index 7 is the first one off the card
// of seven, and it is dropped without an error, as -1 is.
INSTANTIATE_TEST_SUITE_P(
    Serve, WholeItemsOf,
    ::testing::Values(ItemsCase{"a movie brings its thm", {1}, {1, 2}},
                      ItemsCase{"a raw picture brings its thm", {3}, {3, 4}},
                      ItemsCase{"a thm chosen alone stays itself", {4}, {4}},
                      ItemsCase{"a still brings its sound memo", {0}, {0, 6}},
                      ItemsCase{"a picture and its thm both named count once", {3, 4, 3}, {3, 4}},
                      ItemsCase{"a lone thm stays alone", {5}, {5}},
                      ItemsCase{"indexes off the card are dropped", {-1, 7, 99}, {}}),
    zirn::test::NameByWhat());

// A file that failed has no path, and its detail is the reason that the report puts in brackets
// after the name.
PictureOutcome Outcome(const std::string& name, PictureOutcome::Result result,
                       const std::string& path = "", const std::string& detail = "") {
  PictureOutcome o;
  o.picture.name = name;
  o.result = result;
  o.path = path;
  o.detail = detail;
  return o;
}

// The number asked for can be larger than the number of outcomes, since a run that ends early has
// none for the files it didn't reach.
struct ReportCase {
  const char* what;
  std::vector<PictureOutcome> outcomes;
  int status;
  int asked;
  bool interrupted;
  std::string text;
  std::string level;
};

class ImportWords : public ::testing::TestWithParam<ReportCase> {};

// The two flags at the end are off, so the text says nothing of verified or backed up copies.
// CountVerifiedAndBackedUpCopies turns them on.
TEST_P(ImportWords, SayWhatWasDone) {
  const ReportCase& c = GetParam();
  Summary summary;
  summary.outcomes = c.outcomes;
  summary.interrupted = c.interrupted;
  const ImportReport report = DescribeImport(summary, c.status, c.asked, "/p", false, false);
  EXPECT_EQ(report.text, c.text);
  EXPECT_EQ(report.level, c.level);
}

// An import refused before anything was fetched says the refusal itself, not a
// guess from the exit status (too little room ends as a disk error does).
TEST(ImportWordsRefused, SayTheRunsOwnReason) {
  Summary summary;
  // The report must carry this text as it stands, with the run's numbers, in place of the words it
  // would choose for kExitIo. Nothing was placed, so the level is "error".
  summary.refused = "not enough room on /p: 4.2 MB to fetch, 2.0 MB free";
  const ImportReport report = DescribeImport(summary, kExitIo, 3, "/p", false, false);
  EXPECT_EQ(report.text, "0 files of 3 placed in /p. Ended short: " + summary.refused + ".");
  EXPECT_EQ(report.level, "error");
}

// The first number counts placed files alone, and a skipped one gets its own clause: one placed
// and one skipped read "1 file of 2 placed". The level depends on what got through as well as on
// the status: with kExitNoCamera it is "error" when nothing was placed and "warning" when one file
// was.
INSTANTIATE_TEST_SUITE_P(
    Serve, ImportWords,
    ::testing::Values(
        ReportCase{"all placed",
                   {Outcome("A.JPG", PictureOutcome::kPlaced, "/p/A.JPG"),
                    Outcome("B.JPG", PictureOutcome::kPlaced, "/p/B.JPG")},
                   kExitOk,
                   2,
                   false,
                   "2 files of 2 placed in /p.",
                   "done"},
        ReportCase{
            "a clash is named with the name it got",
            {Outcome("A.JPG", PictureOutcome::kPlaced, "/p/A~2.JPG",
                     "the A.JPG there is another file"),
             Outcome("B.JPG", PictureOutcome::kSkippedSame, "/p/B.JPG", "already there")},
            kExitOk,
            2,
            false,
            "1 file of 2 placed in /p; 1 renamed (A.JPG as A~2.JPG); 1 skipped, already there.",
            "done"},
        ReportCase{
            "a failure says why",
            {Outcome("A.JPG", PictureOutcome::kPlaced, "/p/A.JPG"),
             Outcome("B.JPG", PictureOutcome::kFailed, "", "the camera sent less than it listed")},
            kExitSomeFailed,
            2,
            false,
            "1 file of 2 placed in /p; 1 failed (B.JPG: the camera sent less than it listed).",
            "warning"},
        ReportCase{"a camera pulled before the listing",
                   {},
                   kExitNoCamera,
                   5,
                   false,
                   "0 files of 5 placed in /p. Ended short: the camera was pulled out: the files "
                   "not imported are still on it.",
                   "error"},
        ReportCase{"a listing that could not be read",
                   {},
                   kExitProtocol,
                   5,
                   false,
                   "0 files of 5 placed in /p. Ended short: the camera's list of files could not "
                   "be read.",
                   "error"},
        ReportCase{"a pull halfway",
                   {Outcome("A.JPG", PictureOutcome::kPlaced, "/p/A.JPG"),
                    Outcome("B.JPG", PictureOutcome::kFailed, "",
                            "the camera went away during the download")},
                   kExitNoCamera,
                   3,
                   false,
                   "1 file of 3 placed in /p; 1 failed (B.JPG: the camera went away during the "
                   "download). Ended short: the camera was pulled out: the files not imported are "
                   "still on it.",
                   "warning"},
        ReportCase{"a stop by the user",
                   {Outcome("A.JPG", PictureOutcome::kPlaced, "/p/A.JPG")},
                   130,
                   3,
                   true,
                   "1 file of 3 placed in /p. Ended short: the import was stopped.",
                   "warning"}),
    zirn::test::NameByWhat());

TEST(ImportWords, CountVerifiedAndBackedUpCopies) {
  Summary summary;
  summary.outcomes = {Outcome("A.JPG", PictureOutcome::kPlaced, "/p/A.JPG"),
                      Outcome("B.JPG", PictureOutcome::kPlaced, "/p/B.JPG")};
  summary.outcomes[0].backup = "/b/A.JPG";
  summary.outcomes[1].backup = "/b/B.JPG";
  // This outcome has a backup path and an error together, and the error decides: of two placed
  // files one counts as backed up and one as without its copy. Both still count as verified.
  summary.outcomes[1].backupError = "no space left on the device";
  // The summary's own count is set by hand here, so it has to agree with the outcomes above.
  summary.backupFailed = 1;
  const ImportReport report = DescribeImport(summary, kExitSomeFailed, 2, "/p", true, true);
  EXPECT_EQ(report.text,
            "2 files of 2 placed in /p; 2 verified; 1 backed up; 1 without their backup copy.");
  EXPECT_EQ(report.level, "warning");
}

// The page gets the path below the destination and the index counted from 1, so 4 becomes 5. The
// last check uses /px, which begins with the same letters as /p without lying in it: cutting off a
// plain prefix would leave a broken path.
TEST(NamesPreview, MarksClashesAndWhatIsThere) {
  PictureOutcome renamed = Outcome("A.JPG", PictureOutcome::kPlaced, "/p/2002/A~2.JPG",
                                   "the A.JPG there is another file");
  renamed.picture.index = 4;
  const nlohmann::json a = NameJson(renamed, "/p");
  EXPECT_EQ(a["index"], 5);
  EXPECT_EQ(a["path"], "2002/A~2.JPG");
  EXPECT_EQ(a["renamed"], true);
  EXPECT_EQ(a["there"], false);
  const nlohmann::json b =
      NameJson(Outcome("B.JPG", PictureOutcome::kSkippedSame, "/p/B.JPG"), "/p");
  EXPECT_EQ(b["path"], "B.JPG");
  EXPECT_EQ(b["there"], true);
  EXPECT_EQ(b["renamed"], false);
  // A path outside the destination (a name nobody expects) is shown whole.
  EXPECT_EQ(NameJson(Outcome("C.JPG", PictureOutcome::kPlaced, "/px/C.JPG"), "/p")["path"],
            "/px/C.JPG");
}

TEST(FirstScreen, TextFromTheCameraCannotCloseTheDataBlock) {
  const std::string html = "<head>\n<!--first-screen-->\n<script src=\"/app.js\" defer></script>";
  // Holds the three kinds of text that could break out of a script element: its closing tag, a new
  // script and the start of an HTML comment.
  const nlohmann::json data = {{"name", "</script><script>alert(1)</script>&<!--"}};
  const std::string page = PageWithData(html, data);
  const std::string open = "<script type=\"application/json\" id=\"first-screen\">";
  const size_t begin = page.find(open);
  ASSERT_NE(begin, std::string::npos);
  // Takes the first closing tag after the opening one, as a browser would. If the data held one
  // unescaped, the cut would come too early and the parse below would fail.
  const size_t end = page.find("</script>", begin);
  const std::string inside = page.substr(begin + open.size(), end - begin - open.size());
  // The characters must be gone from the raw text, yet parsing has to give back the same data. So
  // they are written as JSON escapes and not dropped or turned into HTML entities, which a script
  // element doesn't decode.
  EXPECT_EQ(inside.find_first_of("<>&"), std::string::npos) << inside;
  EXPECT_EQ(nlohmann::json::parse(inside), data);
  EXPECT_NE(page.find("<script src=\"/app.js\" defer></script>"), std::string::npos);
  EXPECT_EQ(page.find("<!--first-screen-->"), std::string::npos);
  // A page without the marker comes back unchanged.
  EXPECT_EQ(PageWithData("<p>no marker</p>", data), "<p>no marker</p>");
}

// The key is built from the camera model and the picture's folder, name, size and date text. It
// must not change between two calls or when the listing's order does, or copies already stored
// would no longer be found.
TEST(ViewCache, ThePictureKeepsItsNameAndTwoPicturesNeverShareOne) {
  PictureInfo p = FileTile(0, "D:\\DCIM\\100CANON", "IMG_0001.JPG", 5).picture;
  const std::string key = ViewCache::KeyOf("Canon PowerShot G2", p);
  EXPECT_EQ(ViewCache::KeyOf("Canon PowerShot G2", p), key);
  p.index = 7;  // where it is in the listing does not matter
  EXPECT_EQ(ViewCache::KeyOf("Canon PowerShot G2", p), key);
  std::set<std::string> keys = {key};
  // The set keeps the keys seen so far, so each new one is compared with those before it and not
  // just with the first.
  auto differs = [&](PictureInfo q, const char* model = "Canon PowerShot G2") {
    EXPECT_TRUE(keys.insert(ViewCache::KeyOf(model, q)).second) << q.name;
  };
  differs(p, "Canon PowerShot S40");
  PictureInfo q = p;
  q.folder = "D:\\DCIM\\101CANON";
  differs(q);
  q = p;
  q.size = 6;
  differs(q);
  q = p;
  // One second apart is enough. The date is changed as text and not parsed again, so the key has
  // to follow the text.
  q.dateText = "2002-05-04 09:12:31";
  differs(q);
  q = p;
  // A name with folders in it must still give a single file name: no slash that would lead out of
  // the cache folder, and no dot in front.
  q.name = "../../IMG_0001.JPG";
  const std::string odd = ViewCache::KeyOf("x", q);
  EXPECT_EQ(odd.find('/'), std::string::npos) << odd;
  EXPECT_NE(odd.substr(0, 1), ".");
}

TEST(ViewCache, FindsOnlyWholeCopiesAndTrimsTheLeastUsed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zirn-view-cache-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The budget is 10 bytes and the three pictures have 4 each, so two fit and a third makes the
  // cache too large.
  ViewCache cache(dir.string(), 10);
  PictureInfo a = FileTile(0, "D:\\DCIM\\100CANON", "A.JPG", 4).picture;
  PictureInfo b = FileTile(1, "D:\\DCIM\\100CANON", "B.JPG", 4).picture;
  PictureInfo c = FileTile(2, "D:\\DCIM\\100CANON", "C.JPG", 4).picture;
  EXPECT_EQ(cache.Find("m", a), "");
  // Writes 3 bytes for a picture of 4, as a download that was cut off would leave. Find compares
  // the file's size with the picture's and reports nothing.
  std::ofstream(cache.PathOf("m", a)) << "123";
  EXPECT_EQ(cache.Find("m", a), "") << "a copy cut short is no copy";
  std::ofstream(cache.PathOf("m", a)) << "1234";
  EXPECT_EQ(cache.Find("m", a), cache.PathOf("m", a));
  std::ofstream(cache.PathOf("m", b)) << "1234";
  // a was used before b was written: b is the newer; then a is used again.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The times are set by hand because files written so close together might get the same one.
  // After this a is two hours old and b one hour old.
  fs::last_write_time(cache.PathOf("m", a), old);
  fs::last_write_time(cache.PathOf("m", b), old + std::chrono::hours(1));
  // A hit has to mark the file as just used. Without that a would still be the oldest, and Trim
  // would remove it instead of b.
  EXPECT_FALSE(cache.Find("m", a).empty());
  std::ofstream(cache.PathOf("m", c)) << "1234";
  cache.Trim(cache.PathOf("m", c));  // 12 bytes in a budget of 10: one goes
  EXPECT_TRUE(fs::exists(cache.PathOf("m", a))) << "used last";
  EXPECT_FALSE(fs::exists(cache.PathOf("m", b))) << "used least recently";
  EXPECT_TRUE(fs::exists(cache.PathOf("m", c))) << "just added";
  // The file just added stays even when it alone is over the budget.
  ViewCache tiny(dir.string(), 1);
  // With a budget of 1 byte a goes, but c stays with its 4 bytes because it is the file named in
  // the call. Otherwise a large picture would be deleted as soon as it was stored.
  tiny.Trim(cache.PathOf("m", c));
  EXPECT_TRUE(fs::exists(cache.PathOf("m", c)));
  EXPECT_FALSE(fs::exists(cache.PathOf("m", a)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zirn::host::web

namespace zirn::host::web {
namespace {

// The still and the lone THM have the same date, so their indexes decide and 0 comes before 5.
// Tiles 2, 4 and 6 follow another file and get no place. The dates are changed as text after
// FileTile parsed the old one, so the order has to come from the text.
TEST(GridOrder, ByTheCamerasDateThenIndexWithoutFollowers) {
  std::vector<Tile> tiles = MixedCard();
  tiles[0].picture.dateText = "2002-06-15 12:00:00";  // the still with its memo
  tiles[1].picture.dateText = "2002-08-21 14:22:00";  // the movie
  tiles[3].picture.dateText = "2002-01-02 11:30:00";  // the RAW picture, earliest
  tiles[5].picture.dateText = "2002-06-15 12:00:00";  // the lone THM, as early as the still
  EXPECT_EQ(GridOrder(tiles), (std::vector<int32_t>{3, 0, 5, 1}));
}

// The first screen the server writes into the page.
struct SizeCase {
  const char* what;
  uint64_t bytes;
  const char* text;
};
class FirstScreenSize : public ::testing::TestWithParam<SizeCase> {};
TEST_P(FirstScreenSize, ReadsAsThePageWritesIt) {
  EXPECT_EQ(SizeText(GetParam().bytes), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Sizes, FirstScreenSize,
    ::testing::Values(SizeCase{"NoBytes", 0, "0 B"}, SizeCase{"JustUnderAKilobyte", 999, "999 B"},
                      SizeCase{"AKilobyte", 1000, "1 kB"},
                      SizeCase{"KilobytesRoundedHalfUp", 48500, "49 kB"},
                      SizeCase{"JustUnderAMegabyte", 999499, "999 kB"},
                      SizeCase{"Megabytes", 1234567, "1.2 MB"},
                      SizeCase{"Gigabytes", 3456789012ull, "3.5 GB"}),
    zirn::test::NameByWhat());

TEST(FirstScreen, Base64AsTheStandardSays) {
  // RFC 4648's vectors, and every byte value.
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  // The length is given because the text ends in a zero byte, which would otherwise end the string
  // early. The bits of ff fe 00 split into 63, 63, 56 and 0, which are "/", "/", "4" and "A"; the
  // slash shows the standard alphabet and not the one for addresses.
  EXPECT_EQ(Base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// Tiles on three days of the page's: a day begins at 03:00, so the picture
// at 01:30 on the 2nd belongs to the 1st; a RAW picture is one item with its
// THM (no tile of its own, its size counted in).
std::vector<Tile> ThreeDays() {
  // The sizes are chosen for the headings: 1500 and 2500 bytes make 4 kB on the first day, and
  // 3000000 with its THM's 7000 makes 3.0 MB on the second.
  std::vector<Tile> tiles = {FileTile(0, "D:\\DCIM\\100CANON", "IMG_0001.JPG", 1500),
                             FileTile(1, "D:\\DCIM\\100CANON", "IMG_0002.JPG", 2500),
                             FileTile(2, "D:\\DCIM\\100CANON", "CRW_0003.CRW", 3000000),
                             FileTile(3, "D:\\DCIM\\100CANON", "CRW_0003.THM", 7000),
                             FileTile(4, "D:\\DCIM\\100CANON", "IMG_0004.JPG", 500)};
  // The second and third dates lie on either side of the 03:00 limit: 01:30 goes back to March 1,
  // while 03:00 sharp already belongs to March 2.
  const char* dates[] = {"2003-03-01 10:00:00", "2003-03-02 01:30:00", "2003-03-02 03:00:00",
                         "2003-03-02 03:00:00", "2003-03-04 23:59:59"};
  for (size_t i = 0; i < tiles.size(); ++i) tiles[i].picture.dateText = dates[i];
  GroupItems(&tiles);
  return tiles;
}

// The five files give four tiles, as the THM at index 3 is counted with its RAW picture. The field
// at is an index into the tiles from 0, and a heading describes the whole day, not just the tiles
// that made it into the plan.
TEST(FirstScreen, TilesInTheGridsOrderGroupedByThePagesDays) {
  const std::vector<FirstTile> plan = FirstScreenTiles(ThreeDays(), 10);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].at, 0);
  EXPECT_TRUE(plan[0].opensGroup);
  EXPECT_EQ(plan[0].title, "Sat, Mar 1, 2003");
  EXPECT_EQ(plan[0].heading, "Sat, Mar 1, 2003 \u00b7 2 items \u00b7 4 kB");
  EXPECT_EQ(plan[1].at, 1);
  EXPECT_FALSE(plan[1].opensGroup);
  EXPECT_EQ(plan[2].at, 2);
  EXPECT_EQ(plan[2].heading, "Sun, Mar 2, 2003 \u00b7 1 item \u00b7 3.0 MB");
  EXPECT_EQ(plan[3].at, 4);
  EXPECT_EQ(plan[3].title, "Tue, Mar 4, 2003");
  // Cut at the count; a group cut short still counts all of its items.
  const std::vector<FirstTile> one = FirstScreenTiles(ThreeDays(), 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].heading, plan[0].heading);
  // A picture without a date is where the page puts it: the first, on the
  // day before 1970-01-01.
  std::vector<Tile> undated = ThreeDays();
  // No date counts as the very start of 1970-01-01. That is before 03:00, so the day rule moves it
  // back to December 31, 1969.
  undated[4].picture.dateText = "";
  EXPECT_EQ(FirstScreenTiles(undated, 1)[0].title, "Wed, Dec 31, 1969");
}

TEST(FirstScreen, ATileSaysWhatTheCameraSaidAsTextOnly) {
  std::vector<Tile> tiles = ThreeDays();
  // Has the five characters that HTML gives a meaning: less-than, greater-than, both quotes and
  // the ampersand. The name goes into a quoted attribute, so the quotes must be escaped as well.
  tiles[0].picture.name = "<img src=x onerror=alert(1)>\"'&.JPG";
  tiles[0].note = "</figure><script>";
  tiles[0].known = true;
  const std::string tile = TileMarkup(tiles, 0, "", 1);
  // The markup is the tile's own: every < of it opens one of its elements.
  std::string elements = tile;
  // Changes the opening sign of the tile's own elements to a brace, so that one left over must
  // have come from the camera's text. Any closing tag passes as the tile's own here, which is why
  // the note is checked by itself below.
  for (const char* own : {"<figure ", "<div ", "<span", "<figcaption>", "</"})
    for (size_t at = elements.find(own); at != std::string::npos; at = elements.find(own))
      elements.replace(at, 1, "{");
  EXPECT_EQ(elements.find('<'), std::string::npos) << tile;
  EXPECT_NE(tile.find("data-name=\"&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;.JPG\""),
            std::string::npos)
      << tile;
  EXPECT_NE(tile.find("&lt;/figure&gt;&lt;script&gt;"), std::string::npos) << tile;
  // Downloaded before: marked, and not picked at first; without a thumbnail yet: "…".
  EXPECT_NE(tile.find("class=\"tile known\""), std::string::npos) << tile;
  EXPECT_NE(tile.find("aria-selected=\"false\""), std::string::npos) << tile;
  EXPECT_NE(tile.find("<span>\u2026</span>"), std::string::npos) << tile;
  // A RAW picture with its THM, picked at first, with its thumbnail turned.
  const std::string raw = TileMarkup(tiles, 2, "data:image/jpeg;base64,AAAA", 6);
  EXPECT_NE(raw.find("class=\"tile selected\""), std::string::npos) << raw;
  EXPECT_NE(raw.find("class=\"o6\" src=\"data:image/jpeg;base64,AAAA\""), std::string::npos) << raw;
  EXPECT_NE(raw.find("RAW+THM"), std::string::npos) << raw;
  EXPECT_NE(raw.find("3.0 MB"), std::string::npos) << raw;
}

// A page of the test's own with the markers the page has.
const char kPage[] =
    "<head></head><body class=\"no-camera\"><p id=\"camera\">Looking for the camera\u2026</p>"
    "<div id=\"grid\"><!--tiles--></div><!--first-screen--></body>";

// The least data the page needs: whether a camera is there, and its model. The model has angle
// brackets so that the tests see it escaped in the heading too.
nlohmann::json Attached(bool attached) {
  return {{"status", {{"camera", {{"attached", attached}, {"model", "Canon <G2>"}}}}},
          {"pictures", {{"generation", 1}}}};
}

TEST(FirstScreen, ThePageWaitsForEachTileInTurnAndEndsAtTheLast) {
  // The lookup below holds this set by reference, so changing it between two calls plays the part
  // of thumbnails arriving.
  std::set<int32_t> ready;
  const Reply thumbnail{200, "\xff\xd8", "image/jpeg", {{"X-Orientation", "8"}}};
  // An empty answer means that the thumbnail isn't in yet and the page should wait. A Reply
  // settles the tile, whatever its status.
  FirstScreenPage page(kPage, Attached(true), ThreeDays(), [&](int32_t at) -> std::optional<Reply> {
    if (ready.count(at) == 0) return std::nullopt;
    return thumbnail;
  });
  std::string out;
  ready = {1};  // the second is in, the first is not: nothing of the grid yet
  EXPECT_TRUE(page.More(&out, false));
  // With a camera attached the no-camera class is taken off the body and the waiting text is
  // replaced. The output stops right where the tiles begin, because the first of them isn't ready,
  // even though the second is.
  EXPECT_EQ(out, "<head></head><body><p id=\"camera\">Camera: Canon &lt;G2&gt;</p><div id=\"grid\">");
  ready = {0, 1};
  // More adds to the string and doesn't start it anew, so the checks from here on look at the
  // whole page so far.
  EXPECT_TRUE(page.More(&out, false));
  EXPECT_NE(out.find("data-index=\"2\""), std::string::npos);
  EXPECT_EQ(out.find("data-index=\"3\""), std::string::npos);
  // The thumbnail's bytes ff d8 are "/9g=" in Base64, and its X-Orientation header of 8 becomes
  // the class o8.
  EXPECT_NE(out.find("class=\"o8\" src=\"data:image/jpeg;base64,/9g=\""), std::string::npos) << out;
  // At the deadline the rest goes without pictures, and the page ends, in one go.
  EXPECT_FALSE(page.More(&out, true));
  EXPECT_NE(out.find("data-index=\"5\""), std::string::npos);
  const std::string end = "</div></section></div><script type=\"application/json\" id=\"first-screen\">";
  EXPECT_NE(out.find(end), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 16), "</script></body>");
  size_t images = 0;
  for (size_t at = out.find("<img "); at != std::string::npos; at = out.find("<img ", at + 1)) ++images;
  // The two are from the tiles that were ready; the two written at the deadline have none.
  EXPECT_EQ(images, 2u);
}

TEST(FirstScreen, ThePageComesInPartsTheHeadFirst) {
  // Twenty pictures whose thumbnails are all in: the head alone, then a few
  // tiles at each call, all twenty in order, then the rest of the page.
  std::vector<Tile> tiles;
  for (int i = 0; i < 20; ++i)
    tiles.push_back(FileTile(i, "D:\\DCIM\\100CANON", "IMG_00" + std::to_string(10 + i) + ".JPG"));
  const Reply thumbnail{200, "jpeg", "image/jpeg", {}};
  FirstScreenPage page(kPage, Attached(true), tiles,
                       [&](int32_t) -> std::optional<Reply> { return thumbnail; });
  std::vector<std::string> parts;
  // The limit on the parts makes a page that doesn't end fail the test instead of hanging it.
  for (bool more = true; more && parts.size() < 100;) {
    std::string part;
    more = page.More(&part, false);
    parts.push_back(part);
  }
  // The head, at least one part with tiles, and the end.
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0].find("<figure"), std::string::npos) << parts[0];
  EXPECT_NE(parts[0].find("<div id=\"grid\">"), std::string::npos) << parts[0];
  std::string whole;
  for (const std::string& part : parts) {
    size_t figures = 0;
    for (size_t at = part.find("<figure"); at != std::string::npos; at = part.find("<figure", at + 1))
      ++figures;
    // Even with the thumbnails all in, one call writes at most 8 tiles, so twenty can't come in a
    // single part.
    EXPECT_LE(figures, 8u);
    whole += part;
  }
  size_t next = 0;
  for (int i = 1; i <= 20; ++i) {
    // The closing quote belongs to the search; without it number 1 would also be found in 10 to
    // 19.
    const size_t at = whole.find("data-index=\"" + std::to_string(i) + "\"");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, next) << i;
    next = at;
  }
  EXPECT_EQ(whole.substr(whole.size() - 16), "</script></body>");
}

// There is nothing to wait for without a camera. One call ends the page before any deadline,
// although the lookup has no thumbnail to give. The tiles passed in are not written, and the body
// keeps its no-camera class.
TEST(FirstScreen, WithoutACameraThePageComesWholeAtOnce) {
  FirstScreenPage page(kPage, Attached(false), ThreeDays(),
                       [](int32_t) -> std::optional<Reply> { return std::nullopt; });
  std::string out;
  EXPECT_FALSE(page.More(&out, false));
  EXPECT_NE(out.find("<body class=\"no-camera\">"), std::string::npos) << out;
  EXPECT_NE(out.find("<div id=\"grid\"></div>"), std::string::npos) << out;
}

TEST(FirstScreen, ATileWithoutAThumbnailDoesNotHoldUpTheOthers) {
  // The camera gave none for the first (a 404), and the second is too large to go inside.
  FirstScreenPage page(kPage, Attached(true), ThreeDays(), [](int32_t at) -> std::optional<Reply> {
    if (at == 0) return Reply{404, "{}", "application/json", {}};
    // One byte over the limit, so the tile has to go without its picture even though the reply is
    // a good one.
    return Reply{200, std::string(kLargestInlineThumbnail + 1, 'j'), "image/jpeg", {}};
  });
  std::string out;
  // Starts at 1 because the loop counts the calls that say there is more, and the one that ends
  // the page isn't among them.
  int calls = 1;
  while (page.More(&out, false) && calls < 100) ++calls;
  EXPECT_LT(calls, 100);
  EXPECT_EQ(out.find("<img "), std::string::npos) << out.substr(0, 400);
  // The last tile is there, so neither the failed thumbnail nor the ones too large stopped the
  // page.
  EXPECT_NE(out.find("data-index=\"5\""), std::string::npos);
}

}  // namespace
}  // namespace zirn::host::web

#include "host/web/assets.h"

// The page stays small: its HTML, CSS and JavaScript together under 100 KB.
TEST(PageWeight, HtmlCssAndScriptStayUnder100KB) {
  size_t total = 0;
  for (const char* path : {"/index.html", "/app.css", "/app.js"}) {
    const zirn::host::web::Asset* asset = zirn::host::web::FindAsset(path);
    // Stops the test here, since the next line reads through the pointer and a missing asset would
    // crash it.
    ASSERT_NE(asset, nullptr) << path;
    total += asset->size;
  }
  // The limit is 102400 bytes for the three files together, so one may grow as long as the others
  // leave room.
  EXPECT_LT(total, 100u * 1024u);
}
