// One run of the scanner on arbitrary bytes, as the fuzzer and the replay of
// its kept inputs make it: the first four bytes (little-endian) are the length
// the camera announces, the rest is what it sends, served chunk by chunk by a
// fake endpoint; the stream that comes out is decoded as getThumbnail decodes
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/picture_table.h"
#include "exif/exif_parse.h"
#include "exif/thumbnail_stream.h"
#include "platform/be/translation_utils.h"
#include "tests/support/stream_endpoint.h"

namespace zirn::test {

struct ExifRun {
  int result = -1;
  canonPictureDesc record{};
  size_t streamLength = 0;
  uint64_t served = 0;  // bytes the scan read
  uint64_t sent = 0;    // bytes there were to read
  bool decoded = false;
};

inline ExifRun RunExifInput(const uint8_t* data, size_t size) {
  ExifRun run;
  uint32_t length = 0;
  size_t head = size < 4 ? size : 4;
  for (size_t i = 0; i < head; ++i) length |= uint32_t(data[i]) << (8 * i);
  StreamEndpoint endpoint(std::vector<uint8_t>(data + head, data + size));
  ThumbnailStream stream;
  run.result = exifparse(endpoint.Endpoint(), &stream, length, &run.record);
  run.streamLength = stream.BufferLength();
  run.served = endpoint.Served();
  run.sent = size - head;
  std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream, nullptr));
  run.decoded = bitmap != nullptr;
  return run;
}

// What holds after any run: a result of 0 or 1, a flash byte of 0 or 1, no
// read past what was sent or announced, and a stream within its bound.
inline bool SoundRun(const ExifRun& run, uint32_t announced) {
  return (run.result == 0 || run.result == 1) && run.record.flash <= 1 && run.served <= run.sent &&
         run.served <= announced && run.streamLength <= kThumbnailStreamLimit &&
         run.streamLength <= run.served && run.record.date == 0 && run.record.size == 0 &&
         run.record.kind == 0 && run.record.path[0] == 0 && run.record.name[0] == 0;
}

}  // namespace zirn::test
