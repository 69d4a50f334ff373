// What the camera itself knows of a picture file's head: where its EXIF APP1
// segment and the thumbnail embedded in it end (the getthumb answer), and the
// moment the picture was taken (the date the camera lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zirn::sim {

struct JpegHead {
  bool exif = false;             // an APP1 "Exif\0\0" segment was found
  uint64_t app1End = 0;          // file offset just past that segment
  uint64_t thumbnailEnd = 0;     // file offset just past the IFD1 thumbnail; 0: none
  std::optional<int64_t> taken;  // DateTimeOriginal read as if UTC (seconds)
  uint16_t orientation = 0;      // IFD0 Orientation; 0: none
  uint16_t flash = 0;            // the EXIF IFD's raw Flash value
  uint32_t width = 0;            // ExifImageWidth / ExifImageLength (SHORT or LONG)
  uint32_t height = 0;
};

// Reads as much of the head as is in [data, data + size); never reads past it.
// A file that does not start with SOI, or has no EXIF APP1 before the scan
// data, gives exif == false.
JpegHead ReadJpegHead(const uint8_t* data, size_t size);

// How much of a file's start ReadJpegHead looks at, judged from its first
// size bytes: at most size when these bytes settle the head (ReadJpegHead
// then gives the same for them as for any longer start of the file), else the
// least length it must see to get further. A reader takes a head in small
// reads by reading on to this length until it is at most what was read.
size_t JpegHeadExtent(const uint8_t* data, size_t size);

// Bytes that getthumb sends for a file of fileSize bytes with this head: from
// the first byte through the end of the APP1 segment, or through the end of the
// thumbnail where that lies further; 0 for a file without EXIF.
uint64_t ThumbnailHeadLength(const JpegHead& head, uint64_t fileSize);

// "YYYY:MM:DD HH:MM:SS" as if UTC; nullopt when malformed.
std::optional<int64_t> ParseExifDate(const char* text, size_t size);

}  // namespace zirn::sim
