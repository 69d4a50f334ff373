// The rules of zirn serve on their own: the request guard's verdicts, the
// page's choice of pictures, and the tiles' marks.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <unistd.h>

#include <fstream>

#include "host/web/request_guard.h"
#include "host/web/serve_model.h"
#include "host/session/selection.h"
#include "tests/support/case_name.h"

namespace zirn::host::web {
namespace {

constexpr int kPort = 41234;
const std::string kToken(64, 't');
const std::string kCsrf(64, 'c');
const std::string kCookie = "zirn_41234=" + kToken;

struct GuardCase {
  const char* what;
  RequestFacts request;
  bool allowed;
};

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

RequestFacts Post(std::string origin, std::string csrf, std::string host = "127.0.0.1:41234") {
  RequestFacts r = Get(std::move(host), kCookie);
  r.method = "POST";
  r.hasOrigin = !origin.empty();
  r.origin = std::move(origin);
  r.csrf = std::move(csrf);
  return r;
}

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, Judges) {
  const GuardCase& c = GetParam();
  std::string why;
  EXPECT_EQ(Judge(c.request, kPort, kToken, kCsrf, &why) == Verdict::kAllowed, c.allowed) << why;
  EXPECT_EQ(why.empty(), c.allowed);
}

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
        GuardCase{"wrong token", Get("127.0.0.1:41234", "zirn_41234=" + std::string(64, 'x')), false},
        GuardCase{"token one short", Get("127.0.0.1:41234", "zirn_41234=" + kToken.substr(1)), false},
        GuardCase{"empty cookie value", Get("127.0.0.1:41234", "zirn_41234="), false},
        GuardCase{"cookie of another port", Get("127.0.0.1:41234", "zirn_41235=" + kToken), false},
        GuardCase{"cookie name as prefix", Get("127.0.0.1:41234", "xzirn_41234=" + kToken), false},
        GuardCase{"wrong token in address", Get("127.0.0.1:41234", "", "abc"), false},
        GuardCase{"token in address of the api", Get("127.0.0.1:41234", "", kToken, "/api/pictures"), false},
        GuardCase{"token in address of a thumbnail", Get("127.0.0.1:41234", "", kToken, "/api/thumbnail/1"), false},
        GuardCase{"rebinding host", Get("camera.example.com:41234", kCookie), false},
        GuardCase{"host without port", Get("127.0.0.1", kCookie), false},
        GuardCase{"host of another port", Get("127.0.0.1:41235", kCookie), false},
        GuardCase{"other loopback address", Get("127.0.0.2:41234", kCookie), false},
        GuardCase{"no host", Get("", kCookie), false},
        GuardCase{"post from the page", Post("http://127.0.0.1:41234", kCsrf), true},
        GuardCase{"post from the page on ipv6", Post("http://[::1]:41234", kCsrf, "[::1]:41234"), true},
        GuardCase{"post without csrf", Post("http://127.0.0.1:41234", ""), false},
        GuardCase{"post with wrong csrf", Post("http://127.0.0.1:41234", kToken), false},
        GuardCase{"post from another origin", Post("http://camera.example.com", kCsrf), false},
        GuardCase{"post from https", Post("https://127.0.0.1:41234", kCsrf), false},
        GuardCase{"post from the other loopback name", Post("http://localhost:41234", kCsrf), false},
        GuardCase{"post without origin", Post("", kCsrf), false},
        GuardCase{"post from null origin", Post("null", kCsrf), false},
        GuardCase{"put from the page", With(Post("http://127.0.0.1:41234", kCsrf), "PUT"), false},
        GuardCase{"delete from the page", With(Post("http://127.0.0.1:41234", kCsrf), "DELETE"), false}),
    zirn::test::NameByWhat());

TEST(GuardTokens, PostNeverTakesTheTokenFromTheAddress) {
  RequestFacts r = Post("http://127.0.0.1:41234", kCsrf);
  r.cookie.clear();
  r.queryToken = kToken;
  std::string why;
  EXPECT_EQ(Judge(r, kPort, kToken, kCsrf, &why), Verdict::kForbidden);
}

TEST(GuardTokens, AreFreshHexOfThirtyTwoBytes) {
  const std::string a = RandomToken(), b = RandomToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_FALSE(SameSecret("", ""));
  EXPECT_TRUE(SameSecret(a, a));
  EXPECT_FALSE(SameSecret(a, b));
}

TEST(GuardTokens, TheCookieIsHttpOnlyAndStrict) {
  EXPECT_EQ(TokenCookie(kPort, kToken), kCookie + "; Path=/; HttpOnly; SameSite=Strict");
}

struct ChoiceCase {
  const char* what;
  std::string body;
  bool ok;
  std::vector<int32_t> indexes;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, IsReadOrRefused) {
  const ChoiceCase& c = GetParam();
  std::vector<int32_t> indexes = {99};
  std::string why;
  EXPECT_EQ(ParseChoice(c.body, 7, 5, &indexes, &why), c.ok) << why;
  EXPECT_EQ(indexes, c.indexes);
  EXPECT_EQ(why.empty(), c.ok);
}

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

TEST(SelectionWords, RunsBecomeRanges) {
  EXPECT_EQ(SelectionWords({0, 1, 2, 4, 6, 7}), std::vector<std::string>{"1-3,5,7-8"});
  EXPECT_EQ(SelectionWords({9}), std::vector<std::string>{"10"});
}

// A choice of nothing that reached the pipeline would be the absence of a
// selection, which there is every picture: its words are refused instead.
TEST(SelectionWords, NoPictureIsRefusedByTheSelectionNotTakenForAll) {
  std::vector<PictureInfo> card(3);
  for (size_t i = 0; i < card.size(); ++i) {
    card[i].index = static_cast<int32_t>(i);
    card[i].name = "IMG_000" + std::to_string(i + 1) + ".JPG";
  }
  std::vector<PictureInfo> chosen;
  std::string error;
  EXPECT_FALSE(SelectPictures(SelectionWords({}), card, &chosen, &error));
  EXPECT_TRUE(chosen.empty());
  EXPECT_NE(error.find("empty selection word"), std::string::npos) << error;
}

TEST(Tiles, ACopyInTheDestinationCountsOnlyAtItsSize) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zirn-tiles-" + std::to_string(getpid()));
  fs::create_directories(dir / "2002" / "2002-05-04");
  PictureInfo p;
  p.name = "IMG_0001.JPG";
  p.size = 5;
  p.dateText = "2002-05-04 09:12:30";
  ASSERT_TRUE(ParseCameraDate(&p));
  EXPECT_EQ(CopyInDestination(dir.string(), "", p), "");
  std::ofstream(dir / "IMG_0001.JPG") << "1234";
  EXPECT_EQ(CopyInDestination(dir.string(), "", p), "") << "another size is another file";
  std::ofstream(dir / "IMG_0001.JPG") << "12345";
  EXPECT_EQ(CopyInDestination(dir.string(), "", p), (dir / "IMG_0001.JPG").string());
  EXPECT_EQ(CopyInDestination(dir.string(), "%Y/%Y-%m-%d", p), "");
  std::ofstream(dir / "2002" / "2002-05-04" / "IMG_0001.JPG") << "12345";
  EXPECT_EQ(CopyInDestination(dir.string(), "%Y/%Y-%m-%d", p),
            (dir / "2002" / "2002-05-04" / "IMG_0001.JPG").string());
  p.name = "../IMG_0001.JPG";
  EXPECT_EQ(CopyInDestination((dir / "2002").string(), "", p), "");
  fs::remove_all(dir);
}

TEST(Tiles, TextFromTheCameraIsShownEscaped) {
  Tile tile;
  tile.picture.name = "A\x1b[31m.JPG";
  tile.picture.dateText = "2002-05-04 09:12:30";
  ParseCameraDate(&tile.picture);
  tile.known = true;
  const nlohmann::json json = TileJson(tile);
  EXPECT_EQ(json["name"], "A\\x1B[31m.JPG");
  EXPECT_EQ(json["known"], true);
  EXPECT_EQ(json["imported"], false);
  EXPECT_EQ(json["thumbnail"], true);
  tile.picture.kind = PictureKind::kMovie;
  EXPECT_EQ(TileJson(tile)["thumbnail"], false);
  EXPECT_EQ(ViewType(tile.picture), "");
}

}  // namespace
}  // namespace zirn::host::web

// The camera thread's queue: what the page asks for goes first, in the order
// asked, however much else waits; what was queued otherwise keeps its order.
TEST(ServeQueue, AskedThumbnailsGoFirstInTheOrderAsked) {
  std::deque<int> jobs = {100, 101};  // a thumbnail fetched ahead, an import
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
  EXPECT_EQ(asked, 0u);
  // Once the asked ones are done, the next asked one goes before the rest again.
  jobs = {100, 101};
  zirn::host::web::QueueAsked(&jobs, &asked, 5);
  EXPECT_EQ(jobs.front(), 5);
}
