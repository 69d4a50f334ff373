// The checks every request to `zirn serve` passes before any handler runs.
// The server listens on the loopback address only, yet any web page the user
// opens can make the browser send it requests: so a request must carry the
// secret token (its cookie), name the server in its Host header (a page on
// another name that resolves here, "DNS rebinding", fails this), and a request
// that changes anything must be a POST from the page's own origin with the
// per-run CSRF token.
#pragma once

#include <string>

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
  std::string method;       // "GET", "POST", ...
  std::string path;         // "/", "/api/status", ...
  std::string host;         // the Host header
  std::string cookie;       // the Cookie header
  std::string queryToken;   // ?token= in the address, or ""
  std::string origin;       // the Origin header, or ""
  std::string csrf;         // the X-CSRF-Token header, or ""
  bool hasOrigin = false;
};

// The whole rule: Host, then the token (the cookie, or ?token= on a GET of
// the page itself, the first visit), then for anything but GET and HEAD: a POST with the page's
// Origin and the CSRF token.
Verdict Judge(const RequestFacts& request, int port, const std::string& token,
              const std::string& csrf, std::string* why);

}  // namespace zirn::host::web
