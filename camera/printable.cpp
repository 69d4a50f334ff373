#include "camera/printable.h"

#include <cstdio>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence that starts at text (1 to 4), or 0
// when the bytes there are not one: a stray continuation byte, a lead byte
// without its continuations, an overlong form, a surrogate or a code point past
// U+10FFFF.
size_t Utf8Length(const unsigned char* text) {
  const unsigned char lead = text[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  return length;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

Printable::Printable(const char* text) {
  size_t out = 0;
  size_t in = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  auto escape = [&](unsigned char byte) {
    std::snprintf(text_ + out, 5, "\\x%02X", byte);
    out += 4;
  };
  while (text != nullptr && bytes[in] != '\0' && in < kPrintableLimit) {
    const unsigned char byte = bytes[in];
    if (byte < 0x80) {
      if (IsControl(byte)) {
        escape(byte);
      } else {
        text_[out++] = static_cast<char>(byte);
      }
      ++in;
      continue;
    }
    // A letter of another script stays as it is; a C1 control (U+0080 to
    // U+009F, which a terminal may take as the start of a sequence) and every
    // byte that is not part of well-formed UTF-8 are escaped. The NUL at the
    // end stops a sequence that is cut short.
    const size_t length = Utf8Length(bytes + in);
    const bool c1Control = length == 2 && byte == 0xC2 && bytes[in + 1] < 0xA0;
    if (length == 0 || c1Control || in + length > kPrintableLimit) {
      for (size_t i = 0; i < (length == 0 ? 1 : length); ++i) escape(bytes[in + i]);
      in += length == 0 ? 1 : length;
      continue;
    }
    std::memcpy(text_ + out, bytes + in, length);
    out += length;
    in += length;
  }
  if (text != nullptr && bytes[in] != '\0') {
    std::memcpy(text_ + out, "...", 3);
    out += 3;
  }
  text_[out] = '\0';
}

PrintableByte::PrintableByte(uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) {
    text_[0] = static_cast<char>(byte);
    text_[1] = '\0';
  } else {
    std::snprintf(text_, sizeof text_, "\\x%02X", byte);
  }
}
