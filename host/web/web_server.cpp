#include "host/web/web_server.h"

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "host/web/assets.h"
#include "host/web/camera_desk.h"
#include "host/web/first_screen.h"
#include "host/web/request_guard.h"
#include "host/web/serve_model.h"

namespace zirn::host::web {

namespace {

// The page's own style sheet. The page carries it inside (no request stands
// between its first bytes and its first paint); it is served at /app.css too.
const Asset& StyleSheet() {
  static const Asset* css = FindAsset("/app.css");
  return *css;
}

// style-src admits the page's one inline style sheet by its SHA-256 and no
// other inline style.
std::string MakeContentSecurityPolicy() {
  const Asset& css = StyleSheet();
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, css.size, css.data);
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return "default-src 'none'; script-src 'self'; style-src 'self' 'sha256-" +
         Base64(std::string(reinterpret_cast<const char*>(digest), sizeof digest)) +
         "'; img-src 'self' blob: data:; media-src blob:; connect-src 'self'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

// index.html with its style sheet link replaced by the sheet itself.
const std::string& PageHtml() {
  static const std::string page = [] {
    const Asset* html = FindAsset("/index.html");
    std::string text(reinterpret_cast<const char*>(html->data), html->size);
    static const std::string kLink = "<link rel=\"stylesheet\" href=\"/app.css\">";
    if (const size_t at = text.find(kLink); at != std::string::npos) {
      const Asset& css = StyleSheet();
      text.replace(
          at, kLink.size(),
          "<style>" + std::string(reinterpret_cast<const char*>(css.data), css.size) + "</style>");
    }
    return text;
  }();
  return page;
}

// The page's long poll waits this long for news before it answers anyway.
constexpr auto kPollWait = std::chrono::seconds(20);
// How long the page waits for the camera's first listing before it comes without it.
constexpr auto kFirstLook = std::chrono::seconds(5);
// How long the page's first screen waits for its thumbnails: the rest of the
// page (and its script) comes after it.
constexpr auto kFirstScreenWait = std::chrono::seconds(2);
// How often the desk's state is looked at when nothing wakes the watcher.
constexpr auto kWatchStep = std::chrono::milliseconds(500);

HttpReply Send(const Reply& reply) {
  HttpReply r;
  r.status = reply.status;
  r.type = reply.type;
  r.body = reply.body;
  r.headers = reply.headers;
  return r;
}

HttpReply SendAsset(const Asset& asset) {
  HttpReply r;
  r.type = asset.type;
  r.fixed = asset.data;
  r.fixedSize = asset.size;
  return r;
}

// A number from the address: the whole text is digits, within bounds; else -1.
int64_t Number(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::stoll(text);
}

uint64_t VersionOf(const Reply& status) {
  const nlohmann::json state = nlohmann::json::parse(status.body, nullptr, false);
  if (!state.is_object()) return 0;
  return state.value("version", uint64_t{0});
}

}  // namespace

const std::string& ContentSecurityPolicy() {
  static const std::string policy = MakeContentSecurityPolicy();
  return policy;
}

std::string HttpRequest::Param(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

std::string HttpRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply HttpReply::Text(int status, std::string text) {
  HttpReply r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

HttpReply HttpReply::Redirect(std::string location, int status) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

WebServer::WebServer(CameraDesk& desk, TransportLimits limits)
    : desk_(desk),
      token_(RandomToken()),
      csrf_(RandomToken()),
      printedToken_(addresses_.Issue()),
      browserToken_(addresses_.Issue()),
      transport_(std::make_unique<HttpTransport>(*this, limits)) {
  route();
  // A thumbnail off the camera may be what a page's first screen waits for.
  desk_.OnThumbnail([this] { transport_->Notify(); });
}

WebServer::~WebServer() {
  desk_.OnThumbnail({});
  Stop();
}

bool WebServer::Bind(int port, std::string* why) { return Listen(port, why) && Open(why); }

bool WebServer::Listen(int port, std::string* why) {
  if (token_.empty() || csrf_.empty() || printedToken_.empty() || browserToken_.empty()) {
    *why = "the system gave no random numbers for the secret token";
    return false;
  }
  if (!transport_->Bind(port, why)) return false;
  // Known before the first request is judged.
  port_ = transport_->Port();
  return true;
}

bool WebServer::Open(std::string* why) { return transport_->Open(why); }

std::string WebServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + printedToken_;
}

std::string WebServer::BrowserAddress() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + browserToken_;
}

void WebServer::Start() {
  transport_->Start();
  watcher_ = std::thread([this] { watchDesk(); });
}

void WebServer::Stop() {
  stopping_ = true;
  if (watcher_.joinable()) watcher_.join();
  transport_->Stop();
}

void WebServer::watchDesk() {
  uint64_t seen = VersionOf(desk_.Status(0, std::chrono::milliseconds(0)));
  version_ = seen;
  while (!stopping_) {
    const uint64_t now = VersionOf(desk_.Status(seen, kWatchStep));
    if (now != seen || desk_.Stopping()) {
      seen = now;
      version_ = now;
      transport_->Notify();
    }
    // A stopping desk answers at once: the watcher then only looks now and then.
    if (desk_.Stopping()) std::this_thread::sleep_for(kWatchStep);
  }
}

// No Cross-Origin-Opener-Policy: with it the browser gives the page a
// browsing context group of its own, a renderer process started for it at
// each opening, which holds back the first screen by about 20 ms. It would
// only cut the handle between the page and a window that opened it: the page
// opens no window, a page of another site opens it without its cookie
// (SameSite=Strict) and gets the refusal, no frame may hold it, and a handle
// gives no other origin a way into it.
const std::vector<std::pair<std::string, std::string>>& WebServer::CommonHeaders() const {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", ContentSecurityPolicy()},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  return headers;
}

std::optional<HttpReply> WebServer::Admit(const HttpRequest& head) {
  RequestFacts facts;
  facts.method = head.method;
  facts.path = head.path;
  facts.host = head.Header("host");
  facts.cookie = head.Header("cookie");
  facts.queryToken = head.Param("token");
  facts.hasOrigin = head.HasHeader("origin");
  facts.origin = head.Header("origin");
  facts.csrf = head.Header("x-csrf-token");
  std::string why;
  auto address = [this](const std::string& given) {
    return addresses_.Use(given, AddressTokens::Clock::now());
  };
  if (Judge(facts, port_, token_, csrf_, address, &why) == Verdict::kAllowed) return std::nullopt;
  return HttpReply::Text(403, "forbidden: " + why + "\n");
}

HttpAnswer WebServer::Answer(const HttpRequest& request) {
  for (const Entry& entry : routes_) {
    if (entry.method != request.method && !(entry.method == "GET" && request.method == "HEAD"))
      continue;
    std::smatch m;
    if (!std::regex_match(request.path, m, entry.path)) continue;
    HttpRequest matched = request;
    matched.matches.assign(m.begin(), m.end());
    return entry.route(matched);
  }
  return HttpReply::Text(404, "not found\n");
}

void WebServer::add(const char* method, const char* pattern, Route route) {
  routes_.push_back({method, std::regex(pattern), std::move(route)});
}

void WebServer::route() {
  auto page = [this](const HttpRequest& req) -> HttpAnswer {
    // The first visit comes with the token in the address: it becomes the
    // cookie, and the address loses it.
    if (req.HasParam("token")) {
      HttpReply r = HttpReply::Redirect("/");
      r.headers.emplace_back("Set-Cookie", TokenCookie(port_, token_));
      return r;
    }
    // The page carries the first state and listing with it: it needs no
    // round trip before it asks for the first screen's thumbnails. Asked for
    // while the camera is still looked for, it waits for the first listing.
    auto pageNow = [this]() {
      nlohmann::json first = desk_.FirstScreen();
      first["csrf"] = csrf_;
      uint64_t generation = 0;
      std::vector<Tile> tiles = desk_.Tiles(&generation);
      // The data block and the tiles are of one listing: a listing read in
      // between leaves the tiles to the page's script.
      if (first["pictures"].value("generation", uint64_t{0}) != generation) tiles.clear();
      auto made = std::make_shared<FirstScreenPage>(
          PageHtml(), first, std::move(tiles),
          [this, generation](int32_t at) { return desk_.ReadyThumbnail(at, generation); });
      HttpReply r;
      r.type = FindAsset("/index.html")->type;
      r.feed = [made](std::string* out, bool last) { return made->More(out, last); };
      r.feedUpTo = kFirstScreenWait;
      return r;
    };
    if (desk_.FirstLookDone()) return pageNow();
    HttpWait wait;
    wait.upTo = kFirstLook;
    wait.check = [this, pageNow](bool last) -> std::optional<HttpReply> {
      if (!last && !desk_.FirstLookDone() && !desk_.Stopping()) return std::nullopt;
      return pageNow();
    };
    return wait;
  };
  add("GET", "/", page);
  add("GET", "/index.html", page);
  add("GET", R"(/([a-z0-9_-]+\.(css|js|svg|png)))", [](const HttpRequest& req) -> HttpAnswer {
    const Asset* asset = FindAsset(req.path);
    if (asset == nullptr) return HttpReply::Text(404, "not found\n");
    return SendAsset(*asset);
  });

  add("GET", "/api/session", [this](const HttpRequest&) -> HttpAnswer {
    HttpReply r;
    r.type = "application/json; charset=utf-8";
    r.body = "{\"csrf\":\"" + csrf_ + "\"}";
    return r;
  });
  add("GET", "/api/status", [this](const HttpRequest& req) -> HttpAnswer {
    const int64_t asked = req.HasParam("since") ? Number(req.Param("since")) : 0;
    const uint64_t since = asked < 0 ? 0 : static_cast<uint64_t>(asked);
    if (since == 0) return Send(desk_.Status(0, std::chrono::milliseconds(0)));
    // The long poll: answered once the state moved past since, or at the end
    // of the wait; it holds no thread meanwhile.
    HttpWait wait;
    wait.upTo = kPollWait;
    wait.check = [this, since](bool last) -> std::optional<HttpReply> {
      if (!last && version_ <= since && !desk_.Stopping()) return std::nullopt;
      return Send(desk_.Status(since, std::chrono::milliseconds(0)));
    };
    return wait;
  });
  add("GET", "/api/pictures",
      [this](const HttpRequest&) -> HttpAnswer { return Send(desk_.Pictures()); });
  auto picture = [this](bool view) {
    return [this, view](const HttpRequest& req) -> HttpAnswer {
      const int64_t index = Number(req.matches[1]);
      const int64_t generation = Number(req.Param("g"));
      if (index < 1 || generation < 0) return HttpReply::Text(404, "not found\n");
      return Send(view ? desk_.View(index, static_cast<uint64_t>(generation))
                       : desk_.Thumbnail(index, static_cast<uint64_t>(generation)));
    };
  };
  add("GET", R"(/api/thumbnail/(\d+))", picture(false));
  add("GET", R"(/api/view/(\d+))", picture(true));
  add("POST", "/api/names",
      [this](const HttpRequest& req) -> HttpAnswer { return Send(desk_.Names(req.body)); });
  add("POST", "/api/import",
      [this](const HttpRequest& req) -> HttpAnswer { return Send(desk_.StartImport(req.body)); });
  add("POST", "/api/cancel",
      [this](const HttpRequest&) -> HttpAnswer { return Send(desk_.CancelImport()); });
  add("POST", "/api/delete",
      [this](const HttpRequest& req) -> HttpAnswer { return Send(desk_.Delete(req.body)); });
}

}  // namespace zirn::host::web
