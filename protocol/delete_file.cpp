#include "protocol/delete_file.h"

#include <cstdio>
#include <cstring>

#include "protocol/command_block.h"
#include "protocol/exchange.h"

namespace {
constexpr uint32_t kBufferSize = 4096;
constexpr size_t kPathLimit = 127;
}  // namespace

uint32_t CanonBuildDeleteCommand(uint8_t* transfer, const char* path) {
  const size_t n = strnlen(path, kPathLimit + 1);
  const char* cut = static_cast<const char*>(memrchr(path, '\\', n));
  if (n > kPathLimit || cut == nullptr) return 0;
  const uint32_t payload = static_cast<uint32_t>(n) + 1;
  const CanonCommand& command = kDeleteCommand;
  fillcmdblk(transfer, payload + kCommandLengthBias, command.first, command.second,
             command.requestCode, command.serial);
  uint8_t* p = transfer + kCommandBlockSize;
  std::memcpy(p, path, n);
  p[n] = 0;
  p[cut - path] = 0;  // the last backslash parts folder and name
  return kCommandBlockSize + payload;
}

int32_t CanonDeleteFile(const char* path) {
  uint8_t transfer[kBufferSize];
  const uint32_t total = CanonBuildDeleteCommand(transfer, path);
  if (total == 0) {
    // The listing always joins folder and name with a backslash; a path
    // without one names no file the camera could find.
    fprintf(stderr, "zirn_Canon - Delete picture: the camera path has no folder\n");
    return -1;
  }
  if (CanonCommandWrite(transfer, total) != 0) {
    fprintf(stderr, "Error in delete.\n");
    return -1;
  }
  if (CanonReadReply(transfer, kDeleteCommand.replyLength) != 0) {
    fprintf(stderr, "Error in delete 2.");
    return -1;
  }
  return 0;
}
