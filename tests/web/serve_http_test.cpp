// zirn serve from a plain HTTP client: what it refuses (403 before any handler
// runs, and nothing done), what it does not serve (404), the headers of every
// response, and a stop by SIGTERM during an import; and from a hostile
// neighbour on the same machine: heads and bodies that never end, slow and
// idle connections by the hundred, a second server on its port, a process
// list read for the token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nettle/sha2.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "host/web/first_screen.h"
#include "sim/sim_camera.h"
#include "tests/host/zirn_process.h"
#include "tests/support/case_name.h"
#include "tests/web/raw_client.h"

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
  void Start(std::map<std::string, std::string> extra = {}, bool withOutput = true,
             bool open = false) {
    root_ = home_.Root();
    card_ = root_ / "card";
    out_ = root_ / "out";
    ASSERT_TRUE(zirn::sim::WriteDemoCard(card_.string()));
    cardFiles_ = FilesUnder(card_);
    std::map<std::string, std::string> env = home_.Env();
    env["ZIRN_SIM_DELETE"] = "1";
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> args = {"--simulate=" + card_.string(), "--json", "serve"};
    if (!open) args.push_back("--no-open");
    if (withOutput) args.insert(args.end(), {"-o", out_.string()});
    zirn::test::ZirnRun run = zirn::test::MakeRun(args, env);
    zirn_ = std::make_unique<zirn::test::StreamedZirn>(run);
    std::optional<json> serving = zirn_->WaitFor("serving", 30s);
    ASSERT_TRUE(serving.has_value()) << zirn_->Err();
    const std::string url = serving->value("url", "");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        << url;
    port_ = std::stoi(m[1]);
    token_ = m[2];
    host_ = "127.0.0.1:" + std::to_string(port_);
    httplib::Client client = Client();
    // The address's token becomes the cookie at the first visit.
    auto visit = client.Get("/?token=" + token_);
    ASSERT_TRUE(visit && visit->status == 303);
    const std::string setCookie = visit->get_header_value("Set-Cookie");
    cookie_ = setCookie.substr(0, setCookie.find(';'));
    ASSERT_EQ(cookie_.rfind("zirn_" + std::to_string(port_) + "=", 0), 0u) << setCookie;
    secret_ = cookie_.substr(cookie_.find('=') + 1);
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
    for (int i = 0; i < 1500 && Status().value("busy", true); ++i)
      std::this_thread::sleep_for(20ms);
  }

  zirn::test::ZirnHome home_;
  fs::path root_, card_, out_;
  size_t cardFiles_ = 0;
  std::unique_ptr<zirn::test::StreamedZirn> zirn_;
  int port_ = 0;
  std::string token_, host_, cookie_, csrf_;
  std::string secret_;  // the cookie's value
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
  std::string token = c.wrongToken ? std::string(64, 'a') : secret_;
  if (!c.noCookie) headers.emplace("Cookie", "zirn_" + std::to_string(port_) + "=" + token);
  std::string host = host_;
  if (c.wrongHost) host = "camera.example.com:" + std::to_string(port_);
  if (c.hostWithoutPort) host = "127.0.0.1";
  headers.emplace("Host", host);
  if (!c.noOrigin)
    headers.emplace("Origin", c.foreignOrigin ? "http://camera.example.com" : "http://" + host_);
  if (!c.noCsrf) headers.emplace("X-CSRF-Token", csrf_);
  httplib::Client client = Client();
  std::string body;
  if (std::string(c.path) == "/api/import") body = Choice({1, 2, 3});
  if (std::string(c.path) == "/api/delete") body = Choice({1}, 1);
  httplib::Result res = std::string(c.method) == "GET" ? client.Get(c.path, headers)
                        : std::string(c.method) == "PUT"
                            ? client.Put(c.path, headers, body, "application/json")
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

INSTANTIATE_TEST_SUITE_P(Requests, ServeRefusesTest,
                         ::testing::Values(Refused{"PageWithoutToken", "GET", "/", true, false,
                                                   false, false, false, false, false},
                                           Refused{"PageWithWrongToken", "GET",
                                                   "/?token="
                                                   "0123",
                                                   true, false, false, false, false, false, false},
                                           Refused{"ListingWithWrongToken", "GET", "/api/pictures",
                                                   false, true, false, false, false, false, false},
                                           Refused{"ListingForAnotherHost", "GET", "/api/pictures",
                                                   false, false, true, false, false, false, false},
                                           Refused{"ListingForHostWithoutPort", "GET",
                                                   "/api/pictures", false, false, false, true,
                                                   false, false, false},
                                           Refused{"ScriptWithoutToken", "GET", "/app.js", true,
                                                   false, false, false, false, false, false},
                                           Refused{"ImportWithoutToken", "POST", "/api/import",
                                                   true, false, false, false, false, false, false},
                                           Refused{"ImportWithoutCsrf", "POST", "/api/import",
                                                   false, false, false, false, true, false, false},
                                           Refused{"ImportFromAnotherOrigin", "POST", "/api/import",
                                                   false, false, false, false, false, true, false},
                                           Refused{"ImportWithoutOrigin", "POST", "/api/import",
                                                   false, false, false, false, false, false, true},
                                           Refused{"ImportForAnotherHost", "POST", "/api/import",
                                                   false, false, true, false, false, false, false},
                                           Refused{"DeleteWithoutCsrf", "POST", "/api/delete",
                                                   false, false, false, false, true, false, false},
                                           Refused{"DeleteFromAnotherOrigin", "POST", "/api/delete",
                                                   false, false, false, false, false, true, false},
                                           Refused{"DeleteByPut", "PUT", "/api/delete", false,
                                                   false, false, false, false, false, false}),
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
  for (const char* path :
       {"/", "/app.js", "/app.css", "/api/pictures", "/api/status", "/nothing"}) {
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
  EXPECT_EQ(
      std::regex_search(body, std::regex("<script>|<script [^>]*>[^<]|https?://|\\son[a-z]+=")),
      false);
  // Its one inline style sheet is /app.css itself, admitted by its SHA-256.
  auto css = client.Get("/app.css", Headers());
  ASSERT_TRUE(css && css->status == 200);
  EXPECT_NE(page->body.find("<style>" + css->body + "</style>"), std::string::npos);
  size_t styles = 0;
  for (size_t at = body.find("<style"); at != std::string::npos; at = body.find("<style", at + 1))
    ++styles;
  EXPECT_EQ(styles, 1u);
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, css->body.size(), reinterpret_cast<const uint8_t*>(css->body.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  const std::string hash =
      zirn::host::web::Base64(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
  EXPECT_NE(page->get_header_value("Content-Security-Policy")
                .find("style-src 'self' 'sha256-" + hash + "';"),
            std::string::npos)
      << page->get_header_value("Content-Security-Policy");
}

TEST_F(ServeHttpTest, ServesNothingButItsAssetsAndPictureIndexes) {
  Start();
  httplib::Client client = Client();
  const uint64_t g = Generation();
  const std::string gen = std::to_string(g);
  for (const std::string& path : std::vector<std::string>{
           "/../../etc/passwd", "/etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/app.js/..",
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
    auto res =
        client.Get("/api/thumbnail/" + std::to_string(p.value("index", 0)) + "?g=" + g, Headers());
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

// Standard Base64 back to bytes ("!" for a character outside it).
std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) return "!";
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

TEST_F(ServeHttpTest, ThePageComesWithItsFirstScreenInside) {
  // Every item of the demo card is on the first screen: each tile written
  // into the grid with its thumbnail inside, the same bytes and turn that
  // the thumbnail's own address gives; the page is whole after them.
  Start();
  httplib::Client client = Client();
  const std::string g = std::to_string(Generation());
  auto page = client.Get("/", Headers());
  ASSERT_TRUE(page && page->status == 200);
  const std::string& body = page->body;
  EXPECT_EQ(body.substr(body.size() - 8), "</html>\n");
  json pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  size_t items = 0;
  for (const json& p : pictures) items += !p.contains("part_of");
  const std::regex tile(
      R"re(<figure class="tile[^"]*" data-index="(\d+)"[^>]*><div class="frame"><img alt="[^"]*" class="o(\d)" src="data:image/jpeg;base64,([A-Za-z0-9+/=]+)">)re");
  size_t seen = 0;
  for (std::sregex_iterator it(body.begin(), body.end(), tile), end; it != end; ++it) {
    ++seen;
    const std::string index = (*it)[1];
    auto res = client.Get("/api/thumbnail/" + index + "?g=" + g, Headers());
    ASSERT_TRUE(res && res->status == 200) << index;
    EXPECT_EQ(FromBase64((*it)[3]), res->body) << index;
    const std::string turn = res->get_header_value("X-Orientation");
    EXPECT_EQ((*it)[2], turn == "0" ? "1" : turn) << index;
  }
  // The items without a picture to show (a sound recording) have a tile without one.
  size_t tiles = 0;
  for (size_t at = body.find("<figure class=\"tile"); at != std::string::npos;
       at = body.find("<figure class=\"tile", at + 1))
    ++tiles;
  EXPECT_EQ(tiles, items);
  size_t withThumbnail = 0;
  for (const json& p : pictures)
    withThumbnail += !p.contains("part_of") && p.value("thumbnail", false);
  EXPECT_GT(withThumbnail, 3u);
  EXPECT_EQ(seen, withThumbnail);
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
  auto res =
      client.Get("/api/status", {{"Cookie", cookie_}, {"Host", "[::1]:" + std::to_string(port_)}});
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
  for (int i = 0; i < 1500 && Status()["import"].value("current", -1) < 1; ++i)
    std::this_thread::sleep_for(5ms);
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
  ASSERT_EQ(client.Post("/api/import", PostHeaders(), Choice({1}), "application/json")->status,
            202);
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
  ASSERT_EQ(client.Post("/api/import", PostHeaders(), Choice(all), "application/json")->status,
            202);
  for (int i = 0; i < 1500 && Status()["import"].value("current", -1) < 1; ++i)
    std::this_thread::sleep_for(5ms);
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
  for (const auto& entry : fs::directory_iterator(out_))
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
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
  for (int i = 0; i < 1500 && Status()["import"].value("current", -1) < 1; ++i)
    std::this_thread::sleep_for(5ms);
  fs::remove(plug);
  Settle();
  json status = Status();
  EXPECT_FALSE(status.value("busy", true));
  std::string said;
  for (const json& m : status["messages"]) said += m.value("text", "") + "\n";
  EXPECT_NE(
      said.find("Ended short: the camera was pulled out: the files not imported are still on it."),
      std::string::npos)
      << said;
  // Said as a warning, not as a success.
  bool warned = false;
  for (const json& m : status["messages"])
    warned |= m.value("text", "").find("Ended short") != std::string::npos &&
              m.value("level", "") != "done";
  EXPECT_TRUE(warned) << status["messages"];
  for (int i = 0; i < 500 && Status()["camera"].value("attached", true); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Status()["camera"].value("attached", true));
  // The tiles of what was not imported say why.
  pictures = json::parse(client.Get("/api/pictures", Headers())->body)["pictures"];
  EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(),
                          [](const json& p) { return p.contains("note"); }));
  // Back in: a fresh listing, and the server takes work again.
  std::ofstream(plug) << "in\n";
  for (int i = 0; i < 500 && !Status()["camera"].value("attached", false); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Status()["camera"].value("attached", false));
  for (int i = 0; i < 500 && Generation() == before; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GT(Generation(), before);
  auto again = client.Post("/api/import", PostHeaders(), Choice({1}), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 202) << again->body;
  Settle();
}

// ---- A hostile neighbour: any local process can reach the port. ----

constexpr size_t kCap =
    16u << 20;  // what a test sends at most before it calls the server unbounded

std::string Filler(size_t n) { return std::string(n, 'a'); }

struct EndlessHead {
  const char* what;
  const char* start;  // after which the same piece comes again and again
  std::string (*piece)();
};

class ServeCutsOffHeadsTest : public ServeHttpTest,
                              public ::testing::WithParamInterface<EndlessHead> {};

// A head that never ends, without the token: the server stops reading it
// after a few KiB and closes, whatever the shape; it keeps nothing of it and
// goes on serving the page.
TEST_P(ServeCutsOffHeadsTest, ClosesTheConnectionLongBeforeTheCap) {
  Start();
  const EndlessHead& c = GetParam();
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  std::string start = c.start;
  const size_t at = start.find("HOST");
  if (at != std::string::npos) start.replace(at, 4, host_);
  const size_t sent = zirn::test::SendUntilClosed(fd, start, c.piece, kCap);
  close(fd);
  EXPECT_LT(sent, kCap) << "the server read " << sent << " bytes of one head";
  EXPECT_TRUE(Status().value("version", 0u) > 0) << "the page is answered afterwards";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ServeCutsOffHeadsTest,
    ::testing::Values(
        EndlessHead{"HeaderLinesOfAKilobyte", "GET /api/status HTTP/1.1\r\nHost: HOST\r\n",
                    [] { return "X-Filler: " + Filler(1000) + "\r\n"; }},
        EndlessHead{"ShortHeaderLines", "GET /api/status HTTP/1.1\r\nHost: HOST\r\n",
                    [] {
                      std::string lines;
                      for (int i = 0; i < 100; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
                      return lines;
                    }},
        EndlessHead{"OneHeaderLineThatNeverEnds",
                    "GET / HTTP/1.1\r\nHost: HOST\r\nX-Long: ", [] { return Filler(1000); }},
        EndlessHead{"ARequestLineThatNeverEnds", "GET /", [] { return Filler(1000); }}),
    zirn::test::NameByWhat());

struct EndlessBody {
  const char* what;
  const char* framing;  // the header that says how the body comes
  std::string (*piece)();
};

class ServeBoundsBodiesTest : public ServeHttpTest,
                              public ::testing::WithParamInterface<EndlessBody> {};

// A body past the limit, with the token, the page's origin and CSRF token:
// the server stops reading it near the limit, however it is framed, and
// nothing is imported.
TEST_P(ServeBoundsBodiesTest, StopsReadingNearTheLimit) {
  Start();
  const EndlessBody& c = GetParam();
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /api/import HTTP/1.1\r\nHost: " + host_ +
                           "\r\nCookie: " + cookie_ + "\r\nOrigin: http://" + host_ +
                           "\r\nX-CSRF-Token: " + csrf_ + "\r\nContent-Type: application/json\r\n" +
                           c.framing + "\r\n\r\n";
  const size_t sent = zirn::test::SendUntilClosed(fd, head, c.piece, kCap);
  close(fd);
  EXPECT_LT(sent, kCap) << "the server read " << sent << " bytes of one body";
  const json status = Status();
  EXPECT_FALSE(status.value("busy", true));
  EXPECT_EQ(FilesUnder(out_), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ServeBoundsBodiesTest,
    ::testing::Values(EndlessBody{"Chunked", "Transfer-Encoding: chunked",
                                  [] { return "1000\r\n" + Filler(4096) + "\r\n"; }},
                      EndlessBody{"ChunkedInTinyChunks", "Transfer-Encoding: chunked",
                                  [] {
                                    std::string chunks;
                                    for (int i = 0; i < 400; ++i) chunks += "1\r\na\r\n";
                                    return chunks;
                                  }},
                      EndlessBody{"ContentLengthPastTheLimit", "Content-Length: 30000000",
                                  [] { return Filler(4096); }}),
    zirn::test::NameByWhat());

// Holds connections the way a hostile neighbour does, on a thread of its own:
// `slow` heads that never end, a header line now and then (each one cut off
// by the server is opened again), and `idle` long polls with the cookie that
// ask for news that never comes (each answered one asks again).
class Neighbour {
 public:
  Neighbour(int port, std::string host, std::string cookie, size_t slow, size_t idle)
      : port_(port),
        host_(std::move(host)),
        cookie_(std::move(cookie)),
        slow_(slow, -1),
        idle_(idle, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Neighbour() {
    stop_ = true;
    thread_.join();
    for (int fd : slow_) close(fd);
    for (int fd : idle_) close(fd);
  }
  // Once every connection was opened at least once.
  bool AllOpened() const { return opened_; }
  size_t Reopened() const { return reopened_; }

 private:
  std::string poll() const {
    return "GET /api/status?since=999999999 HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie_ +
           "\r\n\r\n";
  }
  // A connection the server ended (or never took) is opened again.
  bool ended(int fd) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
  }
  void run() {
    const std::string slowHead = "GET /api/status HTTP/1.1\r\nHost: " + host_ + "\r\n";
    while (!stop_) {
      for (int& fd : slow_) {
        if (stop_) return;
        if (fd >= 0 && (ended(fd) || !zirn::test::SendAll(fd, "X-Slow: 1\r\n"))) {
          close(fd);
          fd = -1;
          ++reopened_;
        }
        if (fd < 0 && (fd = zirn::test::ConnectLoopback(port_, std::chrono::seconds(1))) >= 0 &&
            !zirn::test::SendAll(fd, slowHead)) {
          close(fd);
          fd = -1;
        }
      }
      for (int& fd : idle_) {
        if (stop_) return;
        if (fd >= 0 && ended(fd)) {
          close(fd);
          fd = -1;
          ++reopened_;
        }
        if (fd < 0 && (fd = zirn::test::ConnectLoopback(port_, std::chrono::seconds(1))) >= 0 &&
            !zirn::test::SendAll(fd, poll())) {
          close(fd);
          fd = -1;
        }
      }
      opened_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }

  const int port_;
  const std::string host_, cookie_;
  std::vector<int> slow_, idle_;
  std::atomic<bool> stop_{false}, opened_{false};
  std::atomic<size_t> reopened_{0};
  std::thread thread_;
};

// 200 slow heads and 500 idle long polls on 127.0.0.1: the page is still
// answered, and an import it starts finishes. The time each status took is
// printed (the figure to watch is under a second); the test's own bounds are
// generous.
TEST_F(ServeHttpTest, StaysResponsiveBesideSlowAndIdleConnections) {
  // The neighbour's 700 connections, and the server's two descriptors for each.
  if (zirn::test::RaiseFileLimit() < 4096)
    GTEST_SKIP() << "this system allows fewer than 4096 open files";
  Start();
  Neighbour neighbour(port_, host_, cookie_, 200, 500);
  for (int i = 0; i < 600 && !neighbour.AllOpened(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(neighbour.AllOpened());
  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 10; ++i) {
    httplib::Client client = Client();
    const auto asked = std::chrono::steady_clock::now();
    auto res = client.Get("/api/status", Headers());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(res) << "status " << i << " not answered";
    EXPECT_EQ(res->status, 200);
    slowest = std::max(slowest, took);
    std::this_thread::sleep_for(100ms);
  }
  std::printf(
      "[ figure ] slowest of 10 status answers beside 200 slow and 500 idle connections: %lld ms\n",
      static_cast<long long>(slowest.count()));
  httplib::Client client = Client();
  auto imported = client.Post("/api/import", PostHeaders(), Choice({1, 2, 3}), "application/json");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->status, 202) << imported->body;
  for (int i = 0; i < 1500 && (Status().value("busy", true) || FilesUnder(out_) < 3); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(FilesUnder(out_), 3u);
  EXPECT_FALSE(Status().value("busy", true));
}

struct PortHolder {
  const char* what;
  bool zirn;       // another zirn serve, else a plain program's socket
  bool reusePort;  // the other program's socket allows sharing (SO_REUSEPORT)
};

class ServeOwnsItsPortTest : public ServeHttpTest,
                             public ::testing::WithParamInterface<PortHolder> {};

// A second server on a port in use ends at once with 69 and says why; the
// first one keeps its port (every visit reaches it).
TEST_P(ServeOwnsItsPortTest, ASecondServerOnThePortExitsUnavailable) {
  const PortHolder& c = GetParam();
  Start();
  int port = port_;
  int other = -1;
  if (!c.zirn) {
    other = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    const int on = 1;
    if (c.reusePort) setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 4), 0);
    ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&a), &size), 0);
    port = ntohs(a.sin_port);
  }
  zirn::test::ZirnRun run =
      zirn::test::MakeRun({"--simulate=" + card_.string(), "serve", "--no-open", "--port",
                           std::to_string(port), "-o", out_.string()},
                          home_.Env());
  zirn::test::StreamedZirn second(run);
  const int status = second.Wait(60s);
  EXPECT_EQ(status, 69) << second.Err();
  EXPECT_NE(second.Err().find("in use"), std::string::npos) << second.Err();
  if (other >= 0) close(other);
  // The first server answers every visit still.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Status().value("version", 0u) > 0) << "visit " << i;
}

INSTANTIATE_TEST_SUITE_P(Holders, ServeOwnsItsPortTest,
                         ::testing::Values(PortHolder{"AnotherZirnServe", true, false},
                                           PortHolder{"AnotherProgram", false, false},
                                           PortHolder{"AnotherProgramThatSharesPorts", false,
                                                      true}),
                         zirn::test::NameByWhat());

// The browser is opened on a file only the user can read, which sends it on
// to an address with a token: no command line carries a token, the file's
// token opens the page, the printed address is another one that works too,
// and the file goes when the server stops.
TEST_F(ServeHttpTest, TheBrowserIsOpenedOnAPrivateFileNotOnTheToken) {
  const fs::path bin = fs::path(home_.Root()) / "bin";
  const fs::path runtime = fs::path(home_.Root()) / "run";
  const fs::path seen = fs::path(home_.Root()) / "seen";
  fs::create_directories(bin);
  fs::create_directories(runtime);
  fs::create_directories(seen);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // The xdg-open the server starts: it writes down its arguments, the file's
  // mode and what the file says.
  const fs::path opener = bin / "xdg-open";
  std::ofstream(opener)
      << "#!/bin/sh\nd='" << seen.string() << "'\n"
      << "stat -c %a \"$1\" > \"$d/mode.tmp\"\ncp \"$1\" \"$d/page\"\n"
      << "printf '%s\\n' \"$@\" > \"$d/argv.tmp\"\nmv \"$d/mode.tmp\" \"$d/mode\"\n"
      << "mv \"$d/argv.tmp\" \"$d/argv\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  Start({{"PATH", bin.string() + ":" + std::getenv("PATH")}, {"XDG_RUNTIME_DIR", runtime.string()}},
        true, true);
  for (int i = 0; i < 1500 && !fs::exists(seen / "argv"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(seen / "argv")) << zirn_->Err();
  const std::string argv = zirn::test::ReadFile((seen / "argv").string());
  EXPECT_FALSE(std::regex_search(argv, std::regex("[0-9a-f]{64}"))) << argv;
  const fs::path file = argv.substr(0, argv.find('\n'));
  EXPECT_EQ(file.parent_path(), runtime / "zirn") << argv;
  EXPECT_EQ(zirn::test::ReadFile((seen / "mode").string()), "600\n");
  std::smatch m;
  const std::string page = zirn::test::ReadFile((seen / "page").string());
  ASSERT_TRUE(std::regex_search(
      page, m, std::regex("url=http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})")))
      << page;
  EXPECT_EQ(std::stoi(m[1]), port_);
  const std::string fileToken = m[2];
  EXPECT_NE(fileToken, token_) << "the printed address and the browser's have tokens of their own";
  httplib::Client client = Client();
  auto visit = client.Get("/?token=" + fileToken);
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->status, 303);
  EXPECT_EQ(visit->get_header_value("Set-Cookie").rfind(cookie_ + ";", 0), 0u);
  EXPECT_TRUE(fs::exists(file));
  zirn_->Signal(SIGTERM);
  EXPECT_EQ(zirn_->Wait(30s), 0) << zirn_->Err();
  zirn_.reset();
  EXPECT_FALSE(fs::exists(file)) << "the file is removed when the server stops";
}

}  // namespace
