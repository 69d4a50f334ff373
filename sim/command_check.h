// Reads a command control write (0x40 / 0x04 / value 0x10) the way a strict
// camera does: the 80-byte block must be exactly right and the payload of the
// shape its command takes, or the command is refused with the reason.
//
// Block: u32 length (payload + 0x10) at 0x00, u32 request code at 0x04, zero
// to 0x3F, 0x02 at 0x40, zero to 0x43, command byte at 0x44, zero at 0x45 and
// 0x46, command byte at 0x47, u32 length again at 0x48, u32 serial at 0x4C.
//
//   command   bytes       code   serial      payload from 0x50
//   getdir    0x0B 0x11   0x202  0x11336677  0x02, path, NUL, NUL, NUL
//   getfile   0x01 0x11   0x202  0x12345678  u32 0, u32 0x1400, path, NUL
//   getthumb  0x01 0x11   0x202  0x12345678  u32 1, u32 0x1400, path, NUL
//   delete    0x0D 0x11   0x201  0x12345678  folder, NUL, name, NUL
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/usb/usb_info.h"

namespace zirn::sim {

enum class CommandKind { kGetDir, kGetFile, kGetThumb, kDelete };

struct Command {
  CommandKind kind = CommandKind::kGetDir;
  std::string path;  // delete: folder, backslash, name
};

const char* CommandName(CommandKind kind);

// data holds setup.length bytes. nullopt, with *why set, for a malformed command.
std::optional<Command> ParseCommand(const usb::ControlSetup& setup, const uint8_t* data,
                                    std::string* why);

}  // namespace zirn::sim
