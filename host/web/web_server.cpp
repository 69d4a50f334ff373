#include "host/web/web_server.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "host/web/assets.h"
#include "host/web/camera_desk.h"
#include "host/web/request_guard.h"
#include "host/web/serve_model.h"

namespace zirn::host::web {

const char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; media-src blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

// The page's long poll waits this long for news before it answers anyway.
constexpr auto kPollWait = std::chrono::seconds(20);
// A request body larger than this is refused (the API's are a few bytes).
constexpr size_t kLargestBody = 1u << 20;
// Threads per address: the page's long poll, its thumbnails and its actions
// each hold one, and a second tab must not starve the first.
constexpr size_t kThreads = 16;

void Send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_content(reply.body, reply.type.c_str());
}

void SendAsset(httplib::Response& res, const Asset& asset) {
  res.status = 200;
  // From a provider of known length, so sent as it is: the library's
  // on-the-fly compression of a body costs more time than the loopback saves.
  const Asset* a = &asset;
  res.set_content_provider(asset.size, asset.type,
                           [a](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(reinterpret_cast<const char*>(a->data) + offset, length);
                             return true;
                           });
}

// A number from the address: the whole text is digits, within bounds; else -1.
int64_t Number(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::stoll(text);
}

// What is set before the socket is made (it takes the socket options).
void Configure(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_payload_max_length(kLargestBody);
  server.set_keep_alive_timeout(2);
  // Headers and body go out as separate writes: without this a small answer
  // on a kept-alive connection waits for the browser's delayed acknowledgement.
  server.set_tcp_nodelay(true);
}

}  // namespace

WebServer::WebServer(CameraDesk& desk)
    : desk_(desk), token_(RandomToken()), csrf_(RandomToken()) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Bind(int port, std::string* why) {
  if (token_.empty() || csrf_.empty()) {
    *why = "the system gave no random numbers for the secret token";
    return false;
  }
  auto v4 = std::make_unique<httplib::Server>();
  Configure(*v4);
  if (port == 0) {
    port_ = v4->bind_to_any_port("127.0.0.1");
  } else {
    port_ = v4->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) {
    *why = "cannot listen on 127.0.0.1" + (port ? " port " + std::to_string(port) : std::string());
    return false;
  }
  route(*v4);
  servers_.push_back(std::move(v4));
  // The same port on ::1, where there is IPv6 on the loopback; a port taken
  // there by something else is left to it (the page works on 127.0.0.1).
  auto v6 = std::make_unique<httplib::Server>();
  Configure(*v6);
  if (v6->bind_to_port("::1", port_)) {
    route(*v6);
    servers_.push_back(std::move(v6));
  }
  return true;
}

std::string WebServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void WebServer::Start() {
  for (auto& server : servers_) {
    httplib::Server* s = server.get();
    threads_.emplace_back([s] { s->listen_after_bind(); });
  }
}

void WebServer::Stop() {
  for (auto& server : servers_) server->stop();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void WebServer::route(httplib::Server& server) {
  server.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  });
  const int port = port_;
  server.set_pre_routing_handler([this, port](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts;
    facts.method = req.method;
    facts.path = req.path;
    facts.host = req.get_header_value("Host");
    facts.cookie = req.get_header_value("Cookie");
    facts.queryToken = req.get_param_value("token");
    facts.hasOrigin = req.has_header("Origin");
    facts.origin = req.get_header_value("Origin");
    facts.csrf = req.get_header_value("X-CSRF-Token");
    std::string why;
    if (Judge(facts, port, token_, csrf_, &why) == Verdict::kAllowed)
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden: " + why + "\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(res.status == 404 ? "not found\n" : "error\n", "text/plain; charset=utf-8");
  });

  auto page = [this, port](const httplib::Request& req, httplib::Response& res) {
    // The first visit comes with the token in the address: it becomes the
    // cookie, and the address loses it.
    if (req.has_param("token")) {
      res.set_header("Set-Cookie", TokenCookie(port, token_));
      res.set_redirect("/", 303);
      return;
    }
    // The page carries the first state and listing with it: it needs no
    // round trip before it asks for the first screen's thumbnails.
    const Asset* html = FindAsset("/index.html");
    nlohmann::json first = desk_.FirstScreen();
    first["csrf"] = csrf_;
    auto body = std::make_shared<const std::string>(
        PageWithData(std::string(reinterpret_cast<const char*>(html->data), html->size), first));
    res.status = 200;
    // Sent as it is, as the assets are: compressing it costs more than the loopback saves.
    res.set_content_provider(body->size(), html->type,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(body->data() + offset, length);
                               return true;
                             });
  };
  server.Get("/", page);
  server.Get("/index.html", page);
  server.Get(R"(/([a-z0-9_-]+\.(css|js|svg|png)))", [](const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = FindAsset(req.path);
    if (asset == nullptr) {
      res.status = 404;
      return;
    }
    SendAsset(res, *asset);
  });

  server.Get("/api/session", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"csrf\":\"" + csrf_ + "\"}", "application/json; charset=utf-8");
  });
  server.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) {
    const int64_t since = req.has_param("since") ? Number(req.get_param_value("since")) : 0;
    Send(res, desk_.Status(since < 0 ? 0 : static_cast<uint64_t>(since),
                           since > 0 ? std::chrono::milliseconds(kPollWait) : std::chrono::milliseconds(0)));
  });
  server.Get("/api/pictures", [this](const httplib::Request&, httplib::Response& res) {
    Send(res, desk_.Pictures());
  });
  auto picture = [this](bool view) {
    return [this, view](const httplib::Request& req, httplib::Response& res) {
      const int64_t index = Number(req.matches[1]);
      const int64_t generation = Number(req.get_param_value("g"));
      if (index < 1 || generation < 0) {
        res.status = 404;
        return;
      }
      Send(res, view ? desk_.View(index, static_cast<uint64_t>(generation))
                     : desk_.Thumbnail(index, static_cast<uint64_t>(generation)));
    };
  };
  server.Get(R"(/api/thumbnail/(\d+))", picture(false));
  server.Get(R"(/api/view/(\d+))", picture(true));
  server.Post("/api/names", [this](const httplib::Request& req, httplib::Response& res) {
    Send(res, desk_.Names(req.body));
  });
  server.Post("/api/import", [this](const httplib::Request& req, httplib::Response& res) {
    Send(res, desk_.StartImport(req.body));
  });
  server.Post("/api/cancel", [this](const httplib::Request&, httplib::Response& res) {
    Send(res, desk_.CancelImport());
  });
  server.Post("/api/delete", [this](const httplib::Request& req, httplib::Response& res) {
    Send(res, desk_.Delete(req.body));
  });
}

}  // namespace zirn::host::web
