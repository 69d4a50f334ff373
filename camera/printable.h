// Texts that come from the camera (file and folder names), made safe for a
// diagnostic line: control characters (0x00-0x1F, 0x7F, and the C1 controls
// U+0080-U+009F), which could end the line or start a terminal escape
// sequence, and every byte that is not part of well-formed UTF-8 are written as
// \xNN. Every other byte stays as it is, so ordinary names, camera paths and a
// host folder named in any script read unchanged. Texts longer than
// kPrintableLimit bytes are cut and end in "...".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kPrintableLimit = 1023;

class Printable {
 public:
  explicit Printable(const char* text);
  const char* Text() const { return text_; }

 private:
  char text_[4 * kPrintableLimit + 4];
};

// One byte from the camera in the same form: printable ASCII (0x20-0x7E) as it
// is, any other byte, NUL included, as \xNN.
class PrintableByte {
 public:
  explicit PrintableByte(uint8_t byte);
  const char* Text() const { return text_; }

 private:
  char text_[5];
};
