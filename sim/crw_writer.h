// The demo card's RAW picture: a Canon CRW file, a CIFF heap of records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirn::sim {

struct CrwFacts {
  std::string make = "Canon";
  std::string model;   // "Canon PowerShot G2"
  uint32_t taken = 0;  // seconds since 1970, the camera's clock
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> raw;  // the sensor data, as the file holds it
};

// Little-endian CIFF: the 26-byte header ("II", its length, "HEAPCCDR",
// version 1.2), then the root heap: each record's value, the record table
// (a u16 count, then u16 type, u32 length, u32 offset from the heap's start
// for each) and, in the last 4 bytes, the table's offset. Records: the make
// and model (0x080A), the time it was taken (0x180E), the picture's size
// (0x1810) and the raw data (0x2005).
std::vector<uint8_t> BuildCrw(const CrwFacts& facts);

}  // namespace zirn::sim
