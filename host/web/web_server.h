// The HTTP side of `zirn serve` (cpp-httplib): it listens on 127.0.0.1 and
// ::1 only, judges every request (request_guard.h) before any handler runs,
// serves the page's own assets and the API, and hands every question about
// the camera to the CameraDesk. Every response carries a strict
// Content-Security-Policy, nosniff and no-store.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zirn::host::web {

class CameraDesk;

class WebServer {
 public:
  explicit WebServer(CameraDesk& desk);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 on port (0: one the system picks), then ::1 on the same
  // port where the system has IPv6. false with why.
  bool Bind(int port, std::string* why);
  int Port() const { return port_; }
  // The page's address with the token: what the user opens.
  std::string Address() const;
  // Serves on threads of its own until Stop().
  void Start();
  void Stop();

 private:
  void route(httplib::Server& server);

  CameraDesk& desk_;
  std::string token_;
  std::string csrf_;
  int port_ = 0;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
};

// The headers every response carries.
extern const char kContentSecurityPolicy[];

}  // namespace zirn::host::web
