// The EXIF stream scanner: one forward pass over the byte stream that the camera
// sends for a getthumb command, read straight from its bulk input endpoint in
// chunks of at most 4096 bytes. It copies the embedded JPEG thumbnail into a
// memory stream and stores the picture's orientation, flash, width and height in
// its record, following the JPEG markers, the EXIF APP1 segment and the TIFF
// directories, each offset turned into a forward skip.
#pragma once

#include <cstdint>

#include "camera/picture_table.h"
#include "platform/be/malloc_io.h"

class USBEndpoint;

// The largest chunk read from the endpoint at once, and the scanner's whole
// buffer.
constexpr uint32_t kExifChunkSize = 4096;

// Reads length bytes (or fewer, when the scan ends early) from endpoint and
// writes the thumbnail bytes to out at its position. 1 when the stream was read
// to its end, or the thumbnail ended on a chunk boundary; 0 when a read failed
// or the stream is not what the scanner follows (its message is written). The
// record's orientation, flash, width and height are the only fields touched;
// what was stored or written before a failure stays. The endpoint must stay
// valid for the whole call (the caller holds the camera lock).
int exifparse(const USBEndpoint* endpoint, BMallocIO* out, uint32_t length,
              canonPictureDesc* picture);
