#include "camera/printable.h"

#include <cstdio>
#include <cstring>

Printable::Printable(const char* text) {
  size_t out = 0;
  size_t in = 0;
  for (; text != nullptr && text[in] != '\0' && in < kPrintableLimit; ++in) {
    auto byte = static_cast<unsigned char>(text[in]);
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(text_ + out, 5, "\\x%02X", byte);
      out += 4;
    } else {
      text_[out++] = static_cast<char>(byte);
    }
  }
  if (text != nullptr && text[in] != '\0') {
    std::memcpy(text_ + out, "...", 3);
    out += 3;
  }
  text_[out] = '\0';
}
