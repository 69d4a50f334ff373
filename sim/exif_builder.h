// Writes the EXIF header that these cameras put at the front of every
// picture: an APP1 segment right after SOI holding little-endian TIFF data
// laid out in the order IFD0, EXIF IFD, maker note, interoperability IFD,
// IFD1, thumbnail, each further on than the one before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirn::sim {

struct ExifFacts {
  std::string model;  // "Canon PowerShot G2"
  uint16_t orientation = 1;
  uint16_t flash = 0;  // raw EXIF Flash value
  uint16_t width = 0;  // ExifImageWidth / ExifImageLength
  uint16_t height = 0;
  std::string taken;               // "2002:05:04 09:12:30"
  std::vector<uint8_t> thumbnail;  // a JPEG, SOI .. EOI
};

// The whole APP1 segment: FF E1, its length, "Exif\0\0" and the TIFF data.
// Empty when it would not fit a segment (64 KiB).
std::vector<uint8_t> BuildExifSegment(const ExifFacts& facts);

// The JPEG with its JFIF APP0 segment (if any) dropped and the segment put
// right after SOI. Empty when jpeg does not start with SOI.
std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg,
                                 const std::vector<uint8_t>& segment);

}  // namespace zirn::sim
