// The checks every request to `zirn serve` passes before any handler runs.
// The server listens on the loopback address only, yet any web page the user
// opens can make the browser send it requests: so a request must carry the
// secret token (its cookie), name the server in its Host header (a page on
// another name that resolves here, "DNS rebinding", fails this), and a request
// that changes anything must be a POST from the page's own origin with the
// per-run CSRF token.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zirn::host::web {

// A fresh secret of 32 random bytes as 64 hex digits; empty when the system
// gives no randomness.
std::string RandomToken();

// Compares in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// The Host header names the loopback address (127.0.0.1, [::1] or localhost)
// and exactly this port.
bool HostAllowed(const std::string& host, int port);

// The Origin header of a request that changes something: the page's own
// origin, "http://" and the request's own (allowed) Host.
bool OriginAllowed(const std::string& origin, const std::string& host, int port);

// The cookie that carries the token: its name has the port in it, so two
// servers on one machine keep their own.
std::string CookieName(int port);
// The value of the cookie name in a Cookie header, or "".
std::string CookieValue(const std::string& cookieHeader, const std::string& name);
// The Set-Cookie value for the token: HttpOnly, SameSite=Strict, the whole site.
std::string TokenCookie(int port, const std::string& token);

enum class Verdict { kAllowed, kForbidden };

struct RequestFacts {
  std::string method;      // "GET", "POST", ...
  std::string path;        // "/", "/api/status", ...
  std::string host;        // the Host header
  std::string cookie;      // the Cookie header
  std::string queryToken;  // ?token= in the address, or ""
  std::string origin;      // the Origin header, or ""
  std::string csrf;        // the X-CSRF-Token header, or ""
  bool hasOrigin = false;
};

// Whether a ?token= opens the page; asked only on a GET or HEAD of the page
// itself, with the right Host, that has no valid cookie.
using AddressCheck = std::function<bool(const std::string& queryToken)>;

// The whole rule: Host, then the token (the cookie, or ?token= on a GET of
// the page itself, the first visit, as address says), then for anything but
// GET and HEAD: a POST with the page's Origin and the CSRF token.
Verdict Judge(const RequestFacts& request, int port, const std::string& token,
              const std::string& csrf, const AddressCheck& address, std::string* why);
// The same where the address's token is the cookie's.
Verdict Judge(const RequestFacts& request, int port, const std::string& token,
              const std::string& csrf, std::string* why);

// The tokens that open the page from an address: the one printed for the
// user, the one the browser is sent to. An address is seen (a terminal, a
// browser's history, a file), so each token works only until a grace after
// its first use, which turns it into the cookie; one never used works as
// long as the server runs. Safe from any thread.
class AddressTokens {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AddressTokens(Clock::duration grace = std::chrono::seconds(60)) : grace_(grace) {}
  // A fresh token; "" when the system gives no randomness.
  std::string Issue();
  // Whether text opens the page at now; the first use starts its grace.
  bool Use(const std::string& text, Clock::time_point now);

 private:
  struct Issued {
    std::string token;
    std::optional<Clock::time_point> firstUse;
  };
  const Clock::duration grace_;
  std::mutex mutex_;
  std::vector<Issued> issued_;
};

}  // namespace zirn::host::web
