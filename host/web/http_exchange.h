// What the page's routes see of an HTTP request and give back, without the
// server library: the transport (http_transport.h) reads a request, the routes
// (web_server.h) answer it. A route may also wait for news without holding a
// thread: it answers with a Wait, and the transport asks it again whenever
// news may have come, and once more when the wait is over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zirn::host::web {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded, without the query: "/api/status"
  // The query's parameters, decoded; a name given twice keeps its first value.
  std::map<std::string, std::string> query;
  // The request's headers by lower-case name; a name given twice keeps its
  // values joined by ", " (as HTTP allows; Cookie's by "; ").
  std::map<std::string, std::string> headers;
  std::string body;  // whole, within the server's limit
  // The parts of the path a route's pattern captured, [1] the first.
  std::vector<std::string> matches;

  bool HasParam(const std::string& name) const { return query.count(name) != 0; }
  std::string Param(const std::string& name) const;
  bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
  std::string Header(const std::string& lowerName) const;
};

struct HttpReply {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  // Headers beside the ones every answer carries (Set-Cookie, Location).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body that lives as long as the server (the page's own assets): sent
  // from where it is, instead of body.
  const uint8_t* fixed = nullptr;
  size_t fixedSize = 0;
  // A body made as it is sent (a large file), instead of body: streamSize
  // bytes, asked of stream piece by piece on the transport's own thread (so
  // it waits for nothing but a disk). stream returns how many bytes it put
  // at buffer (at least 1, at most `most`), or -1 to break the answer off.
  std::function<long(uint64_t offset, char* buffer, size_t most)> stream;
  uint64_t streamSize = 0;
  // A body made as news comes, of a length not known before (sent chunked),
  // instead of body: feed(out, last) appends what is ready to *out and
  // returns whether more is to come. The transport asks it once at the start
  // and again after every Notify() of its server (and at once again after
  // each call that gave something), on a thread of its own
  // (never the event loop's, never a worker's), and once more with last =
  // true when feedUpTo has passed: the body must then end. A client that goes
  // away ends the asking; the connection holds no thread meanwhile.
  std::function<bool(std::string* out, bool last)> feed;
  std::chrono::milliseconds feedUpTo{0};

  static HttpReply Text(int status, std::string text);
  static HttpReply Redirect(std::string location, int status = 303);
};

// A route's answer that is not ready yet. The transport keeps the request
// (no thread waits for it) and calls check(false) after every Notify() of its
// server, and check(true) once `upTo` has passed, which must then answer.
struct HttpWait {
  std::function<std::optional<HttpReply>(bool last)> check;
  std::chrono::milliseconds upTo{0};
};

using HttpAnswer = std::variant<HttpReply, HttpWait>;

// The door the transport asks about each request: first about its head (the
// request line and headers, before any body is read; a reply refuses it),
// then for the whole request's answer.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual std::optional<HttpReply> Admit(const HttpRequest& head) = 0;
  // Runs on one of the transport's workers; may take its time (a thumbnail
  // from the camera), but waits for news with an HttpWait.
  virtual HttpAnswer Answer(const HttpRequest& request) = 0;
  // The headers every answer carries, refusals included.
  virtual const std::vector<std::pair<std::string, std::string>>& CommonHeaders() const = 0;
};

}  // namespace zirn::host::web
