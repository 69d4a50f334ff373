// The HTTP of `zirn serve` on the loopback address: it reads requests within
// fixed bounds, asks its HttpHandler (http_exchange.h) about each, and sends
// the answers. Every local process can reach the port, so nothing a client
// sends decides how much is kept or how long anything waits: a request's head
// (request line and headers) is bounded in bytes, in lines and in time, and
// judged before any of its body is read; a body is bounded however it is sent
// (chunked included); each client address holds a bounded number of
// connections, further ones are closed at once; an answer that waits for news
// holds no thread, nor does a body fed as it is made (HttpReply::feed) while
// it waits for its next part, and such a body ends at its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/web/http_exchange.h"

namespace zirn::host::web {

struct TransportLimits {
  size_t headBytes = 16u << 10;  // request line and headers together
  size_t headerLines = 64;
  size_t bodyBytes = 1u << 20;  // the API's bodies are a few bytes
  // From a connection's first byte (or the end of its last answer) to the
  // end of the next request's head.
  std::chrono::milliseconds headDeadline{5000};
  size_t connectionsPerAddress = 1000;  // from one client address, on each listening address
  size_t connections = 1500;            // on each listening address
  size_t workers = 16;                  // threads that run the handler's answers
};

class HttpTransport {
 public:
  HttpTransport(HttpHandler& handler, TransportLimits limits);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Binds 127.0.0.1 on port (0: one the system picks), then ::1 on the same
  // port where the system has IPv6. The port is never shared: in use by
  // anything (another zirn included), it is refused. false with why.
  bool Bind(int port, std::string* why);
  int Port() const;
  // Takes connections from now on (the handler is asked about their heads
  // at once, their answers wait for Start()); libmicrohttpd is loaded here.
  // Connections made between Bind and Open wait in the system's queue.
  // false with why.
  bool Open(std::string* why);
  // Answers requests (those that came since Bind too) until Stop().
  void Start();
  void Stop();
  // News may have come: every waiting answer is asked again.
  void Notify();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zirn::host::web
