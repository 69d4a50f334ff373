// The routes of `zirn serve`: the page's own assets and the API, each request
// judged first (request_guard.h), and every question about the camera handed
// to the CameraDesk. Every answer carries a strict Content-Security-Policy,
// nosniff and no-store. The HTTP itself is the transport's
// (http_transport.h); a route sees only http_exchange.h.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/web/http_exchange.h"
#include "host/web/http_transport.h"
#include "host/web/request_guard.h"

namespace zirn::host::web {

class CameraDesk;

class WebServer : public HttpHandler {
 public:
  explicit WebServer(CameraDesk& desk, TransportLimits limits = {});
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 on port (0: one the system picks), then ::1 on the same
  // port where the system has IPv6. false with why; a port in use (by
  // anything, another zirn included) is refused, never shared.
  bool Bind(int port, std::string* why);
  // Bind in two steps: the port (Address() works from then on; a browser's
  // connection waits in the system's queue), then the HTTP server on it.
  bool Listen(int port, std::string* why);
  bool Open(std::string* why);
  int Port() const { return port_; }
  // The page's address with a token: what the user opens by hand.
  std::string Address() const;
  // Another such address, for the browser zirn opens; each works until a
  // minute after its first use (AddressTokens).
  std::string BrowserAddress() const;
  // Serves on threads of its own until Stop().
  void Start();
  void Stop();

  // HttpHandler
  std::optional<HttpReply> Admit(const HttpRequest& head) override;
  HttpAnswer Answer(const HttpRequest& request) override;
  const std::vector<std::pair<std::string, std::string>>& CommonHeaders() const override;

 private:
  using Route = std::function<HttpAnswer(const HttpRequest&)>;
  struct Entry {
    std::string method;
    std::regex path;  // the whole path; its groups become the request's matches
    Route route;
  };
  void add(const char* method, const char* pattern, Route route);
  void route();
  void watchDesk();  // tells the transport of every change of the desk's state

  CameraDesk& desk_;
  std::string token_;  // the cookie's
  std::string csrf_;
  AddressTokens addresses_;
  std::string printedToken_, browserToken_;
  int port_ = 0;
  std::vector<Entry> routes_;
  std::unique_ptr<HttpTransport> transport_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> version_{0};  // the desk's state, as the watcher last saw it
  std::thread watcher_;
};

// The Content-Security-Policy every response carries.
const std::string& ContentSecurityPolicy();

}  // namespace zirn::host::web
