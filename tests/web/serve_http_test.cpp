// zirn serve from a plain HTTP client: what it refuses (403 before any handler
// runs, and nothing done), what it does not serve (404), the headers of every
// response, and a stop by SIGTERM during an import.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "sim/sim_camera.h"
#include "tests/host/zirn_process.h"
#include "tests/support/case_name.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

size_t FilesUnder(const fs::path& folder) {
  size_t n = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

class ServeHttpTest : public ::testing::Test {
 protected:
  void Start(std::map<std::string, std::string> extra = {}, bool withOutput = true) {
    root_ = home_.Root();
    card_ = root_ / "card";
    out_ = root_ / "out";
    ASSERT_TRUE(zirn::sim::WriteDemoCard(card_.string()));
    cardFiles_ = FilesUnder(card_);
    std::map<std::string, std::string> env = home_.Env();
    env["ZIRN_SIM_DELETE"] = "1";
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> args = {"--simulate=" + card_.string(), "--json", "serve", "--no-open"};
    if (withOutput) args.insert(args.end(), {"-o", out_.string()});
    zirn::test::ZirnRun run = zirn::test::MakeRun(args, env);
    zirn_ = std::make_unique<zirn::test::StreamedZirn>(run);
    std::optional<json> serving = zirn_->WaitFor("serving", 30s);
    ASSERT_TRUE(serving.has_value()) << zirn_->Err();
    const std::string url = serving->value("url", "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        << url;
    port_ = std::stoi(m[1]);
    token_ = m[2];
    host_ = "127.0.0.1:" + std::to_string(port_);
    cookie_ = "zirn_" + std::to_string(port_) + "=" + token_;
    httplib::Client client = Client();
    auto session = client.Get("/api/session", Headers());
    ASSERT_TRUE(session && session->status == 200);
    csrf_ = json::parse(session->body).value("csrf", "");
    ASSERT_EQ(csrf_.size(), 64u);
    // The listing is read once the camera attached.
    for (int i = 0; i < 300 && Generation() == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GT(Generation(), 0u);
  }

  void TearDown() override {
    if (zirn_) {
      zirn_->Signal(SIGTERM);
      EXPECT_EQ(zirn_->Wait(30s), 0) << zirn_->Err();
    }
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client;
  }
  httplib::Headers Headers() { return {{"Cookie", cookie_}}; }
  httplib::Headers PostHeaders() {
    return {{"Cookie", cookie_}, {"Origin", "http://" + host_}, {"X-CSRF-Token", csrf_}};
  }

  json Status() {
    httplib::Client client = Client();
    auto res = client.Get("/api/status", Headers());
    return res && res->status == 200 ? json::parse(res->body) : json::object();
  }
  uint64_t Generation() { return Status().value("generation", 0u); }
  std::string Choice(std::vector<int> pictures, int confirmed = -1) {
    json body = {{"generation", Generation()}, {"pictures", pictures}};
    if (confirmed >= 0) body["confirmed"] = confirmed;
    return body.dump();
  }
  // Waits until the server is idle again (an import or deletion ended).
  void Settle() {
    for (int i = 0; i < 1500 && Status().value("busy", true); ++i) std::this_thread::sleep_for(20ms);
  }

  zirn::test::ZirnHome home_;
  fs::path root_, card_, out_;
  size_t cardFiles_ = 0;
  std::unique_ptr<zirn::test::StreamedZirn> zirn_;
  int port_ = 0;
  std::string token_, host_, cookie_, csrf_;
};

// Requests a page of another site, a stale bookmark or a rebinding name could
// make the browser send: each is refused before any handler runs.
struct Refused {
  const char* what;
  const char* method;
  const char* path;
  // Which parts of a good request it lacks or gets wrong.
  bool noCookie, wrongToken, wrongHost, hostWithoutPort, noCsrf, foreignOrigin, noOrigin;
};

class ServeRefusesTest : public ServeHttpTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(ServeRefusesTest, AnswersForbiddenAndDoesNothing) {
  Start();
  const Refused& c = GetParam();
  httplib::Headers headers;
  std::string token = c.wrongToken ? std::string(64, 'a') : token_;
  if (!c.noCookie) headers.emplace("Cookie", "zirn_" + std::to_string(port_) + "=" + token);
  std::string host = host_;
  if (c.wrongHost) host = "camera.example.com:" + std::to_string(port_);
  if (c.hostWithoutPort) host = "127.0.0.1";
  headers.emplace("Host", host);
  if (!c.noOrigin) headers.emplace("Origin", c.foreignOrigin ? "http://camera.example.com" : "http://" + host_);
  if (!c.noCsrf) headers.emplace("X-CSRF-Token", csrf_);
  httplib::Client client = Client();
  std::string body;
  if (std::string(c.path) == "/api/import") body = Choice({1, 2, 3});
  if (std::string(c.path) == "/api/delete") body = Choice({1}, 1);
  httplib::Result res = std::string(c.method) == "GET"   ? client.Get(c.path, headers)
                        : std::string(c.method) == "PUT" ? client.Put(c.path, headers, body, "application/json")
                                                         : client.Post(c.path, headers, body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403) << res->body;
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());
  // Nothing was done: no import or deletion started, the destination and the card as they were.
  json status = Status();
  EXPECT_FALSE(status.value("busy", true));
  EXPECT_FALSE(status["import"].value("running", true));
  EXPECT_EQ(FilesUnder(out_), 0u);
  EXPECT_EQ(FilesUnder(card_), cardFiles_);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ServeRefusesTest,
    ::testing::Values(
        Refused{"PageWithoutToken", "GET", "/", true, false, false, false, false, false, false},
        Refused{"PageWithWrongToken", "GET", "/?token=" "0123", true, false, false, false, false, false, false},
        Refused{"ListingWithWrongToken", "GET", "/api/pictures", false, true, false, false, false, false, false},
        Refused{"ListingForAnotherHost", "GET", "/api/pictures", false, false, true, false, false, false, false},
        Refused{"ListingForHostWithoutPort", "GET", "/api/pictures", false, false, false, true, false, false, false},
        Refused{"ScriptWithoutToken", "GET", "/app.js", true, false, false, false, false, false, false},
        Refused{"ImportWithoutToken", "POST", "/api/import", true, false, false, false, false, false, false},
        Refused{"ImportWithoutCsrf", "POST", "/api/import", false, false, false, false, true, false, false},
        Refused{"ImportFromAnotherOrigin", "POST", "/api/import", false, false, false, false, false, true, false},
        Refused{"ImportWithoutOrigin", "POST", "/api/import", false, false, false, false, false, false, true},
        Refused{"ImportForAnotherHost", "POST", "/api/import", false, false, true, false, false, false, false},
        Refused{"DeleteWithoutCsrf", "POST", "/api/delete", false, false, false, false, true, false, false},
        Refused{"DeleteFromAnotherOrigin", "POST", "/api/delete", false, false, false, false, false, true, false},
        Refused{"DeleteByPut", "PUT", "/api/delete", false, false, false, false, false, false, false}),
    zirn::test::NameByWhat());

TEST_F(ServeHttpTest, TheTokenInTheAddressBecomesAStrictCookie) {
  Start();
  httplib::Client client = Client();
  auto res = client.Get("/?token=" + token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind(cookie_ + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The token in the address opens the page, never an action.
  auto post = client.Post("/api/import?token=" + token_,
                          {{"Origin", "http://" + host_}, {"X-CSRF-Token", csrf_}}, Choice({1}),
                          "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
  EXPECT_EQ(FilesUnder(out_), 0u);
}

TEST_F(ServeHttpTest, EveryAnswerCarriesTheStrictHeaders) {
  Start();
  httplib::Client client = Client();
  for (const char* path : {"/", "/app.js", "/app.css", "/api/pictures", "/api/status", "/nothing"}) {
    auto res = client.Get(path, Headers());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    const std::string csp = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << path;
  }
  // The page has no inline script and names nothing outside.
  auto page = client.Get("/", Headers());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
  // The one script element with content is the first screen's data, which
  // the browser never runs.
  std::string body = page->body;
  const std::regex data(R"(<script type="application/json" id="first-screen">[^<]*</script>)");
  EXPECT_TRUE(std::regex_search(body, data));
  body = std::regex_replace(body, data, "");
  EXPECT_EQ(std::regex_search(body, std::regex("<script>|<script [^>]*>[^<]|https?://|\\son[a-z]+=")), false);
}

TEST_F(ServeHttpTest, ServesNothingButItsAssetsAndPictureIndexes) {
  Start();
  httplib::Client client = Client();
  const uint64_t g = Generation();
  const std::string gen = std::to_string(g);
  for (const std::string& path : std::vector<std::string>{"/../../etc/passwd", "/etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/app.js/..",
                           "/index.html/../../etc/passwd", "/.git/config", "/api/thumbnail/0?g=" + gen,
                           "/api/thumbnail/99999?g=" + gen, "/api/thumbnail/1?g=" + std::to_string(g + 1),
                           "/api/thumbnail/1", "/api/view/-1?g=" + gen, "/api/thumbnail/1/../../x?g=" + gen,
                           "/api/import", "/api/delete", "/zirn.css"}) {
    auto res = client.Get(path, Headers());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
  auto thumbnail = client.Get("/api/thumbnail/1?g=" + gen, Headers());
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->status, 200);
  EXPECT_EQ(thumbnail->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(thumbnail->body.substr(0, 2), "\xff\xd8");
}

std::string CardFile(const fs::path& card, const std::string& name) {
  for (const auto& entry : fs::recursive_directory_iterator(card))
    if (entry.path().filename() == name) {
      std::ifstream in(entry.path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
  return "";
}

TEST_F(ServeHttpTest, ThumbnailsAreTheCamerasJpegWithTheirOrientation) {
  // The demo card's IMG_0001 is held level, IMG_0002 turned (orientation 6)
  // and IMG_0004 the other way (8): each thumbnail is the JPEG inside the
  // picture's header byte for byte, and the page is told how to turn it.
  // A RAW picture's and a movie's are their THM file.
  Start();
  httplib::Client client = Client();
  const std::string g = std::to_string(Generation());
  json pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  const std::map<std::string, std::string> turned = {
      {"IMG_0001.JPG", "1"}, {"IMG_0002.JPG", "6"}, {"IMG_0004.JPG", "8"}};
  const std::map<std::string, std::string> previews = {{"CRW_0014.CRW", "CRW_0014.THM"},
                                                        {"MVI_0010.AVI", "MVI_0010.THM"}};
  int seen = 0;
  for (const json& p : pictures) {
    const std::string name = p.value("name", "");
    if (!turned.count(name) && !previews.count(name)) continue;
    ++seen;
    EXPECT_TRUE(p.value("thumbnail", false)) << name;
    auto res = client.Get("/api/thumbnail/" + std::to_string(p.value("index", 0)) + "?g=" + g, Headers());
    ASSERT_TRUE(res && res->status == 200) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg") << name;
    ASSERT_GT(res->body.size(), 100u) << name;
    if (turned.count(name)) {
      EXPECT_EQ(res->get_header_value("X-Orientation"), turned.at(name)) << name;
      EXPECT_NE(CardFile(card_, name).find(res->body), std::string::npos) << name;
    } else {
      EXPECT_EQ(res->body, CardFile(card_, previews.at(name))) << name;
    }
  }
  EXPECT_EQ(seen, 5);
}

TEST_F(ServeHttpTest, AGoodRequestIsCarriedOut) {
  // The refusals above are of requests that would work: these do.
  Start();
  httplib::Client client = Client();
  auto imported = client.Post("/api/import", PostHeaders(), Choice({1, 2}), "application/json");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->status, 202) << imported->body;
  Settle();
  EXPECT_EQ(FilesUnder(out_), 2u);
  // The tiles say so: imported, and known to the download history.
  json pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  ASSERT_GE(pictures.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_TRUE(pictures[i].value("imported", false)) << pictures[i];
    EXPECT_TRUE(pictures[i].value("known", false)) << pictures[i];
  }
  EXPECT_FALSE(pictures[2].value("imported", true));
  EXPECT_FALSE(pictures[2].value("known", true));
  // A deletion names how many the user agreed to.
  auto unconfirmed = client.Post("/api/delete", PostHeaders(), Choice({1}), "application/json");
  ASSERT_TRUE(unconfirmed);
  EXPECT_EQ(unconfirmed->status, 400);
  EXPECT_EQ(FilesUnder(card_), cardFiles_);
  auto deleted = client.Post("/api/delete", PostHeaders(), Choice({1}, 1), "application/json");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 202) << deleted->body;
  Settle();
  EXPECT_EQ(FilesUnder(card_), cardFiles_ - 1);
  // The old listing's indexes name nothing now.
  json stale = {{"generation", 1}, {"pictures", {1}}};
  auto again = client.Post("/api/import", PostHeaders(), stale.dump(), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
}

TEST_F(ServeHttpTest, ListensOnTheIpv6LoopbackToo) {
  Start();
  httplib::Client client("::1", port_);
  auto res = client.Get("/api/status", {{"Cookie", cookie_}, {"Host", "[::1]:" + std::to_string(port_)}});
  if (!res) GTEST_SKIP() << "no IPv6 on the loopback here";
  EXPECT_EQ(res->status, 200);
}

TEST_F(ServeHttpTest, SigtermDuringAnImportFinishesTheFileUnderWay) {
  // USB 1.1 pace: the import of the whole card takes seconds.
  Start({{"ZIRN_SIM_PACED", "1"}});
  httplib::Client client = Client();
  std::vector<int> all;
  json pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  for (const json& p : pictures) all.push_back(p.value("index", 0));
  ASSERT_GE(all.size(), 3u);
  auto res = client.Post("/api/import", PostHeaders(), Choice(all), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202);
  // Once the first file is under way.
  for (int i = 0; i < 1500 && Status()["import"].value("current", -1) < 1; ++i) std::this_thread::sleep_for(5ms);
  zirn_->Signal(SIGTERM);
  EXPECT_EQ(zirn_->Wait(60s), 0) << zirn_->Err();
  zirn_.reset();
  // What is there is whole, under its own name; no staging folder is left.
  size_t placed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out_)) {
    ASSERT_TRUE(entry.is_regular_file()) << entry.path();
    const fs::path name = entry.path().filename();
    fs::path original;
    for (const auto& c : fs::recursive_directory_iterator(card_))
      if (c.path().filename() == name) original = c.path();
    ASSERT_FALSE(original.empty()) << name;
    EXPECT_EQ(zirn::test::ReadFile(entry.path().string()), zirn::test::ReadFile(original.string()));
    ++placed;
  }
  EXPECT_GE(placed, 1u);
  EXPECT_LT(placed, all.size());
}

TEST_F(ServeHttpTest, TheSettingsFileGivesTheDestinationAndFolders) {
  // As for get: the settings file's destination and folders where the command line gives none.
  const std::map<std::string, std::string> env = home_.Env();
  const fs::path config = fs::path(env.at("XDG_CONFIG_HOME")) / "zirn" / "config.toml";
  fs::create_directories(config.parent_path());
  const fs::path dest = fs::path(home_.Root()) / "from-settings";
  std::ofstream(config) << "destination = \"" << dest.string() << "\"\nfolders = \"%Y\"\n";
  Start({}, false);
  EXPECT_EQ(Status().value("destination", ""), dest.string());
  httplib::Client client = Client();
  ASSERT_EQ(client.Post("/api/import", PostHeaders(), Choice({1}), "application/json")->status, 202);
  Settle();
  const json first = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"][0];
  const std::string year = first.value("date", "").substr(0, 4);
  EXPECT_TRUE(fs::is_regular_file(dest / year / first.value("name", ""))) << first;
  EXPECT_EQ(FilesUnder(out_), 0u);
}

TEST_F(ServeHttpTest, CancelStopsTheImportAfterTheFileUnderWay) {
  Start({{"ZIRN_SIM_PACED", "1"}});
  httplib::Client client = Client();
  auto idle = client.Post("/api/cancel", PostHeaders(), "{}", "application/json");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->status, 409) << "nothing to cancel";
  json pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  std::vector<int> all;
  for (const json& p : pictures) all.push_back(p.value("index", 0));
  ASSERT_EQ(client.Post("/api/import", PostHeaders(), Choice(all), "application/json")->status, 202);
  for (int i = 0; i < 1500 && Status()["import"].value("current", -1) < 1; ++i) std::this_thread::sleep_for(5ms);
  auto cancel = client.Post("/api/cancel", PostHeaders(), "{}", "application/json");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 202);
  Settle();
  const size_t placed = FilesUnder(out_);
  EXPECT_GE(placed, 1u);
  EXPECT_LT(placed, all.size());
  const json status = Status();
  std::string said;
  for (const json& m : status["messages"]) said += m.value("text", "") + "\n";
  EXPECT_NE(said.find("the import was stopped"), std::string::npos) << said;
  // Whole files only, and nothing staged left behind.
  for (const auto& entry : fs::directory_iterator(out_)) EXPECT_TRUE(entry.is_regular_file()) << entry.path();
}

TEST_F(ServeHttpTest, TheCameraPulledOutMidImportIsToldAndTheServerGoesOn) {
  const fs::path plug = fs::path(home_.Root()) / "plugged";
  std::ofstream(plug) << "in\n";
  Start({{"ZIRN_SIM_PACED", "1"}, {"ZIRN_SIM_PLUG", plug.string()}});
  httplib::Client client = Client();
  json pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  std::vector<int> all;
  for (const json& p : pictures) all.push_back(p.value("index", 0));
  const uint64_t before = Generation();
  auto res = client.Post("/api/import", PostHeaders(), Choice(all), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202);
  for (int i = 0; i < 1500 && Status()["import"].value("current", -1) < 1; ++i) std::this_thread::sleep_for(5ms);
  fs::remove(plug);
  Settle();
  json status = Status();
  EXPECT_FALSE(status.value("busy", true));
  std::string said;
  for (const json& m : status["messages"]) said += m.value("text", "") + "\n";
  EXPECT_NE(said.find("Ended short: the camera was pulled out: the files not imported are still on it."),
            std::string::npos)
      << said;
  // Said as a warning, not as a success.
  bool warned = false;
  for (const json& m : status["messages"])
    warned |= m.value("text", "").find("Ended short") != std::string::npos && m.value("level", "") != "done";
  EXPECT_TRUE(warned) << status["messages"];
  for (int i = 0; i < 500 && Status()["camera"].value("attached", true); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Status()["camera"].value("attached", true));
  // The tiles of what was not imported say why.
  pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(),
                          [](const json& p) { return p.contains("note"); }));
  // Back in: a fresh listing, and the server takes work again.
  std::ofstream(plug) << "in\n";
  for (int i = 0; i < 500 && !Status()["camera"].value("attached", false); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Status()["camera"].value("attached", false));
  for (int i = 0; i < 500 && Generation() == before; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GT(Generation(), before);
  auto again = client.Post("/api/import", PostHeaders(), Choice({1}), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 202) << again->body;
  Settle();
}

}  // namespace
