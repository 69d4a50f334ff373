#include "host/term/safe_text.h"

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace zirn::host {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(std::string_view text, size_t i, uint32_t* code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  size_t n;
  uint32_t c;
  if (b < 0x80) {
    *code = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  *code = c;
  return n;
}

bool IsControl(uint32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
}

// Marks that change the order in which a terminal shows the text around them:
// U+061C, U+200E/F, U+202A-202E, U+2066-2069.
bool IsBidiMark(uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void AppendCodeEscape(uint32_t code, std::string* out) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(code));
  *out += hex;
}

void AppendHex(unsigned char b, std::string* out) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", b);
  *out += hex;
}

// True for a byte that every text function here passes as it is: printable
// ASCII other than the backslash.
bool PlainByte(char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendPrintable(text, &out);
  return out;
}

void AppendPrintable(std::string_view text, std::string* out) {
  size_t plain = 0;
  while (plain < text.size() && PlainByte(text[plain])) ++plain;
  out->append(text.data(), plain);
  for (size_t i = plain; i < text.size();) {
    uint32_t code = 0;
    size_t n = Utf8Length(text, i, &code);
    if (n == 0) {
      AppendHex(static_cast<unsigned char>(text[i]), out);
      i += 1;
      continue;
    }
    if (code == '\\') {
      *out += "\\\\";
    } else if (code == '\n') {
      *out += "\\n";
    } else if (code == '\t') {
      *out += "\\t";
    } else if (code == '\r') {
      *out += "\\r";
    } else if (IsControl(code)) {
      for (size_t k = 0; k < n; ++k) AppendHex(static_cast<unsigned char>(text[i + k]), out);
    } else if (IsBidiMark(code)) {
      AppendCodeEscape(code, out);
    } else {
      out->append(text.data() + i, n);
    }
    i += n;
  }
}

std::string SafeFileName(const std::string& cameraName) {
  std::string out;
  for (size_t i = 0; i < cameraName.size();) {
    uint32_t code = 0;
    size_t n = Utf8Length(cameraName, i, &code);
    if (n == 0 || IsControl(code) || code == '/' || code == '\\') {
      out += '_';
    } else if (!IsBidiMark(code)) {
      out.append(cameraName, i, n);
    }
    i += n == 0 ? 1 : n;
  }
  if (out.empty()) return "_";
  if (out == "." || out == "..") return "_" + out;
  return out;
}

std::string TerminalSafeJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    uint32_t code = 0;
    size_t n = Utf8Length(json, i, &code);
    if (n == 0) n = 1, code = 0;  // not written by the library (it replaces such bytes)
    // Only inside strings: JSON's own syntax is plain ASCII.
    if (code == 0x7F || (code >= 0x80 && code < 0xA0) || IsBidiMark(code))
      AppendCodeEscape(code, &out);
    else
      out.append(json, i, n);
    i += n;
  }
  return out;
}

void AppendTerminalSafeJsonString(std::string_view text, std::string* out) {
  bool plain = true;   // printable ASCII only
  size_t escaped = 0;  // quotes and backslashes
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    plain &= static_cast<unsigned char>(b - 0x20) < 0x7F - 0x20;
    escaped += static_cast<size_t>(b == '"') + static_cast<size_t>(b == '\\');
  }
  if (!plain) {
    // Controls, DEL and everything beyond ASCII: as the library writes them.
    *out += TerminalSafeJson(nlohmann::json(std::string(text))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  *out += '"';
  if (escaped == 0) {
    out->append(text);
  } else {
    // The runs between the marks whole (a camera folder has a backslash or
    // two among a dozen plain characters), each mark after a backslash.
    size_t from = 0;
    for (size_t at; (at = text.find_first_of("\"\\", from)) != std::string_view::npos;
         from = at + 1) {
      out->append(text.substr(from, at - from));
      *out += '\\';
      *out += text[at];
    }
    out->append(text.substr(from));
  }
  *out += '"';
}

std::string FoldCase(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string NumberedName(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + "~" + std::to_string(n) + name.substr(dot);
}

}  // namespace zirn::host
