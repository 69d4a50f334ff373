/*
 * Turns the bytes of a control write into a Command, or stops at the first departure from the
 * expected layout and describes it in *why. ParseCommand drives the work: two command bytes select
 * a Shape, the block is checked against that shape's constants, and the payload is read according
 * to its kind. The payload reader returns the length its contents call for, which is then held
 * against the control length and both length fields of the block. Nothing is kept between calls.
 */
#include "sim/command_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zirn::sim {
namespace {

constexpr uint32_t kBlock = 0x50;
constexpr size_t kMaxPath = 127;

// What a kind of command must carry in its block besides the command bytes: code at 0x04 and
// serial at 0x4C.
struct Shape {
  CommandKind kind;
  uint32_t code;
  uint32_t serial;
};

// Little-endian: 78 56 34 12 gives 0x12345678. The top byte is cast before its shift because as an
// int it could run into the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts a longer message to 255 characters and still terminates it.
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The command bytes name the command; getfile and getthumb differ in the selector.
std::optional<Shape> Identify(const uint8_t* data, uint32_t length, std::string* why) {
  // These reads rely on ParseCommand having refused writes shorter than the block.
  uint8_t a = data[0x44], b = data[0x47];
  if (a == 0x0B && b == 0x11) return Shape{CommandKind::kGetDir, 0x202, 0x11336677};
  if (a == 0x0D && b == 0x11) return Shape{CommandKind::kDelete, 0x201, 0x12345678};
  if (a == 0x01 && b == 0x11) {
    // The length test keeps the selector read inside the data. A payload too short for a selector,
    // or a selector other than 1, counts as getfile here, and ReadPayload then refuses it unless
    // the selector is 0.
    bool thumb = length >= kBlock + 4 && U32(data + kBlock) == 1;
    return Shape{thumb ? CommandKind::kGetThumb : CommandKind::kGetFile, 0x202, 0x12345678};
  }
  *why = Format("command: unknown command bytes 0x%02X, 0x%02X at 0x44, 0x47", a, b);
  return std::nullopt;
}

bool CheckBlock(const Shape& shape, const uint8_t* data, std::string* why) {
  const char* name = CommandName(shape.kind);
  if (U32(data + 4) != shape.code) {
    *why = Format("%s: request code 0x%X at 0x04, expected 0x%X", name, U32(data + 4), shape.code);
    return false;
  }
  // The length fields at 0x00 and 0x48 lie outside this range; ParseCommand checks them once the
  // payload length is known. Bytes 0x44 and 0x47 are compared with themselves, since Identify has
  // already matched them.
  for (uint32_t i = 0x08; i < 0x48; ++i) {
    uint8_t expected = i == 0x40 ? 0x02 : i == 0x44 || i == 0x47 ? data[i] : 0x00;
    if (data[i] != expected) {
      *why = Format("%s: byte 0x%02X is 0x%02X, expected 0x%02X", name, i, data[i], expected);
      return false;
    }
  }
  if (U32(data + 0x4C) != shape.serial) {
    *why =
        Format("%s: serial 0x%08X at 0x4C, expected 0x%08X", name, U32(data + 0x4C), shape.serial);
    return false;
  }
  return true;
}

// Length of the text at [p, end) up to its NUL, or -1 when there is none.
long TextLength(const uint8_t* p, const uint8_t* end) {
  // The search stops at end, so text that runs out of the payload gives -1. With p equal to end it
  // looks at no bytes and gives -1 too.
  const void* nul = std::memchr(p, 0, size_t(end - p));
  return nul ? long(static_cast<const uint8_t*>(nul) - p) : -1;
}

bool CheckText(const char* name, const char* what, const uint8_t* p, long n, std::string* why) {
  // This test must come first: cast to size_t below, -1 would be a huge length and be reported as
  // one. Empty text passes here.
  if (n < 0) {
    *why = Format("%s: %s not terminated within the payload", name, what);
    return false;
  }
  if (size_t(n) > kMaxPath) {
    *why = Format("%s: %s of %ld characters, at most %zu", name, what, n, kMaxPath);
    return false;
  }
  for (long i = 0; i < n; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) {
      *why = Format("%s: %s holds byte 0x%02X", name, what, p[i]);
      return false;
    }
  }
  return true;
}

// Reads the payload by the command's shape; gives the length that shape
// takes, or -1 with *why set.
long ReadPayload(const Shape& shape, const uint8_t* p, const uint8_t* end, Command* command,
                 std::string* why) {
  const char* name = CommandName(shape.kind);
  size_t size = size_t(end - p);
  switch (shape.kind) {
    case CommandKind::kGetDir: {
      if (size < 1 || p[0] != 0x02) {
        *why = size < 1 ? Format("getdir: no payload")
                        : Format("getdir: payload byte 0 is 0x%02X, expected 0x02", p[0]);
        return -1;
      }
      long n = TextLength(p + 1, end);
      if (!CheckText(name, "path", p + 1, n, why)) return -1;
      command->path.assign(reinterpret_cast<const char*>(p + 1), size_t(n));
      // The payload is 0x02, the path, its NUL and two zero bytes, so n + 4 in all; "D:" takes 6.
      // If the zero bytes are missing the loop just ends, and the length comparison in
      // ParseCommand refuses the command.
      for (long i = n + 2; i < n + 4 && size_t(i) < size; ++i) {
        if (p[i] != 0) {
          *why =
              Format("getdir: byte 0x%02lX is 0x%02X, expected 0 after the path", kBlock + i, p[i]);
          return -1;
        }
      }
      return n + 4;
    }
    case CommandKind::kGetFile:
    case CommandKind::kGetThumb: {
      if (size < 8) {
        *why = Format("%s: payload of %zu bytes, expected 8 + path", name, size);
        return -1;
      }
      if (U32(p) > 1) {
        *why = Format("getfile: selector %u at 0x50, expected 0 or 1", U32(p));
        return -1;
      }
      if (U32(p + 4) != 0x1400) {
        *why = Format("%s: value 0x%X at 0x54, expected 0x1400", name, U32(p + 4));
        return -1;
      }
      long n = TextLength(p + 8, end);
      if (!CheckText(name, "path", p + 8, n, why)) return -1;
      command->path.assign(reinterpret_cast<const char*>(p + 8), size_t(n));
      return n + 9;
    }
    case CommandKind::kDelete: {
      // Two texts follow each other, each with its own NUL. "D:\DCIM\100CANON" (16) and
      // "IMG_0001.JPG" (12) take 30 bytes and are joined with a backslash into one path, the form
      // the other picture commands send whole.
      long d = TextLength(p, end);
      if (!CheckText(name, "folder", p, d, why)) return -1;
      long f = TextLength(p + d + 1, end);
      if (!CheckText(name, "file name", p + d + 1, f, why)) return -1;
      if (d == 0 || f == 0) {
        *why = Format("delete: empty %s", d == 0 ? "folder" : "file name");
        return -1;
      }
      command->path.assign(reinterpret_cast<const char*>(p), size_t(d));
      command->path += '\\';
      command->path.append(reinterpret_cast<const char*>(p + d + 1), size_t(f));
      return d + f + 2;
    }
  }
  return -1;
}

}  // namespace

const char* CommandName(CommandKind kind) {
  switch (kind) {
    case CommandKind::kGetDir:
      return "getdir";
    case CommandKind::kGetFile:
      return "getfile";
    case CommandKind::kGetThumb:
      return "getthumb";
    case CommandKind::kDelete:
      return "delete";
  }
  return "command";
}

std::optional<Command> ParseCommand(const usb::ControlSetup& setup, const uint8_t* data,
                                    std::string* why) {
  uint32_t length = setup.length;
  if (length < kBlock) {
    *why = Format("command: control write of 0x%X bytes, shorter than the 0x50-byte block", length);
    return std::nullopt;
  }
  auto shape = Identify(data, length, why);
  if (!shape) return std::nullopt;
  const char* name = CommandName(shape->kind);
  // Checked after Identify so that the message can name the command.
  if (setup.request != 0x04 || setup.index != 0) {
    *why = Format("%s: request 0x%02X index %u, expected request 0x04 index 0", name, setup.request,
                  setup.index);
    return std::nullopt;
  }
  if (!CheckBlock(*shape, data, why)) return std::nullopt;
  Command command;
  command.kind = shape->kind;
  long payload = ReadPayload(*shape, data + kBlock, data + length, &command, why);
  if (payload < 0) return std::nullopt;
  // An exact match, so bytes after the shape's end are refused as well as missing ones.
  if (length != kBlock + payload) {
    *why = Format("%s: control length 0x%X, expected 0x%lX", name, length, kBlock + payload);
    return std::nullopt;
  }
  // Both fields hold the payload length plus 0x10: 0x16 for a getdir of "D:", whose control length
  // is 0x56.
  for (uint32_t at : {0x00u, 0x48u}) {
    if (U32(data + at) != uint32_t(payload) + 0x10) {
      *why = Format("%s: length field 0x%X at 0x%02X, expected 0x%lX", name, U32(data + at), at,
                    payload + 0x10);
      return std::nullopt;
    }
  }
  // rfind from position 0 tests the prefix alone, so an empty path is refused here too.
  if (command.kind == CommandKind::kGetDir && command.path.rfind("D:", 0) != 0) {
    *why = "getdir: drive of '" + command.path + "' is not on this camera";
    return std::nullopt;
  }
  return command;
}

}  // namespace zirn::sim
