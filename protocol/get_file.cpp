#include "protocol/get_file.h"

#include <cstdio>
#include <cstring>

#include "platform/be/looper.h"
#include "platform/be/message.h"
#include "platform/be/position_io.h"
#include "protocol/command_block.h"
#include "protocol/exchange.h"

namespace {

constexpr uint32_t kBufferSize = 4096;
constexpr uint32_t kSelectorOffset = kCommandBlockSize;   // 0x50
constexpr uint32_t kFixedOffset = kCommandBlockSize + 4;  // 0x54
constexpr uint32_t kPathOffset = kCommandBlockSize + 8;   // 0x58
constexpr uint32_t kFixedValue = 0x00001400;
constexpr size_t kPathLimit = 127;

void PostProgress(BLooper* progress, uint32_t chunk) {
  if (progress == nullptr) return;
  BMessage message(kProgressWhat);
  message.AddFloat("updateby", static_cast<float>(chunk));
  progress->PostMessage(&message);  // the looper queues its own copy
}

}  // namespace

uint32_t CanonBuildFileCommand(uint8_t* transfer, const char* path, uint32_t selector) {
  const size_t n = strnlen(path, kPathLimit + 1);
  if (n > kPathLimit) return 0;
  const uint32_t payload = static_cast<uint32_t>(n) + 9;
  const uint32_t total = kCommandBlockSize + payload;
  std::memset(transfer, 0, total);
  const CanonCommand& command = selector == kGetFileHead ? kGetThumbCommand : kGetFileCommand;
  fillcmdblk(transfer, payload + kCommandLengthBias, command.first, command.second,
             command.requestCode, command.serial);
  PutLittle32(transfer + kSelectorOffset, selector);
  PutLittle32(transfer + kFixedOffset, kFixedValue);
  std::memcpy(transfer + kPathOffset, path, n + 1);
  return total;
}

int32_t CanonGetFile(const char* path, uint32_t listedSize, BPositionIO* file, BLooper* progress) {
  uint8_t transfer[kBufferSize];
  const uint32_t total = CanonBuildFileCommand(transfer, path, kGetFileWhole);
  fprintf(stderr, "zirn_Canon - downloadPicture: Sending command for download\n");
  if (total == 0 || CanonCommandWrite(transfer, total) != 0) {
    fprintf(stderr, "zirn_Canon - downloadPicture: Error in getfile 1\n");
    return -1;
  }
  fprintf(stderr, "zirn_Canon - downloadPicture: Retrieving bytes to read\n");
  if (CanonReadReply(transfer, kGetFileCommand.replyLength) != 0) {
    fprintf(stderr, "zirn_Canon - downloadPicture: Error in getfile 2\n");
    return -1;
  }
  // The listing said how long the picture is; data of another length are not
  // that picture (or not all of it), and a camera that announces more must not
  // fill the disk before anyone compares. Nothing of them is read.
  const uint32_t announced = CanonReplyDataLength(transfer);
  if (announced != listedSize) {
    fprintf(stderr,
            "zirn_Canon - downloadPicture: the camera announces %lu bytes for a picture listed "
            "with %lu; refused\n",
            static_cast<unsigned long>(announced), static_cast<unsigned long>(listedSize));
    return -1;
  }
  CanonDataReader reader(announced, kGetFileCommand.chunkLimit);
  while (!reader.Done()) {
    const uint32_t chunk = reader.NextChunk();
    if (reader.ReadNext(transfer) != 0) {
      fprintf(stderr, "\nError in transfer, please check the camera.\n");
      return -1;
    }
    PostProgress(progress, chunk);
    const ssize_t written = file->Write(transfer, chunk);
    if (written != static_cast<ssize_t>(chunk)) return static_cast<int32_t>(written);
  }
  // A file that holds writes back in a buffer places them now: a disk that
  // fills up then fails the download as the write that met it would have.
  return file->Flush();
}
