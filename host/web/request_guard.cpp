/*
 * Decides whether one request may go on, from facts already taken out of its headers and address.
 * Judge runs its checks in a fixed order and stops at the first that fails, leaving the reason in
 * why; the helpers before it settle one question each and keep no state. What lasts between calls
 * is the list in AddressTokens, which its mutex guards.
 */
#include "host/web/request_guard.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace zirn::host::web {

std::string RandomToken() {
  uint8_t bytes[32];
  size_t got = 0;
  // getrandom may give fewer bytes than asked, so the loop goes on from got until all 32 are
  // there. A failure gives "" and not a shorter token.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return "";
    got += static_cast<size_t>(n);
  }
  std::string hex;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Two empty strings do not match, so a token that could not be made ("" from RandomToken) is not
  // met by a request without a cookie.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool HostAllowed(const std::string& host, int port) {
  const std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "[::1]" + p || host == "localhost" + p;
}

bool OriginAllowed(const std::string& origin, const std::string& host, int port) {
  return HostAllowed(host, port) && origin == "http://" + host;
}

std::string CookieName(int port) { return "zirn_" + std::to_string(port); }

std::string CookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    size_t start = header.find_first_not_of(' ', at);
    if (start != std::string::npos && start < end) {
      const std::string pair = header.substr(start, end - start);
      // The '=' must follow the name directly: looking for "zirn_80" does not stop at
      // "zirn_8080=x".
      if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
          pair[name.size()] == '=')
        return pair.substr(name.size() + 1);
    }
    at = end + 1;
  }
  return "";
}

std::string TokenCookie(int port, const std::string& token) {
  return CookieName(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

Verdict Judge(const RequestFacts& r, int port, const std::string& token, const std::string& csrf,
              std::string* why) {
  return Judge(
      r, port, token, csrf, [&token](const std::string& q) { return SameSecret(q, token); }, why);
}

Verdict Judge(const RequestFacts& r, int port, const std::string& token, const std::string& csrf,
              const AddressCheck& addressToken, std::string* why) {
  auto refuse = [why](const char* reason) {
    *why = reason;
    return Verdict::kForbidden;
  };
  if (!HostAllowed(r.host, port)) return refuse("the Host header does not name this server");
  const bool safe = r.method == "GET" || r.method == "HEAD";
  // The cookie is settled first and addressToken asked last because asking can have an effect:
  // AddressTokens::Use starts a token's grace on its first match.
  const bool cookie = SameSecret(CookieValue(r.cookie, CookieName(port)), token);
  // The token in the address counts on a plain GET of the page only (the
  // first visit, which turns it into the cookie).
  const bool address = !cookie && safe && (r.path == "/" || r.path == "/index.html") &&
                       !r.queryToken.empty() && addressToken(r.queryToken);
  if (!cookie && !address) return refuse("no valid token");
  // Only a request with the cookie can get past this line, since address is true for GET and HEAD
  // alone.
  if (safe) return Verdict::kAllowed;
  if (r.method != "POST") return refuse("changes are made with POST only");
  if (!r.hasOrigin || !OriginAllowed(r.origin, r.host, port))
    return refuse("the request does not come from this page");
  if (!SameSecret(r.csrf, csrf)) return refuse("no valid CSRF token");
  return Verdict::kAllowed;
}

std::string AddressTokens::Issue() {
  std::string token = RandomToken();
  if (token.empty()) return token;
  std::lock_guard<std::mutex> hold(mutex_);
  issued_.push_back({token, std::nullopt});
  return token;
}

bool AddressTokens::Use(const std::string& text, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Issued& issued : issued_) {
    if (!SameSecret(text, issued.token)) continue;
    if (!issued.firstUse) issued.firstUse = now;
    // Later uses do not move firstUse: with a grace of 60 seconds, a token first used at second
    // 100 works up to second 160.
    return now - *issued.firstUse <= grace_;
  }
  return false;
}

}  // namespace zirn::host::web
