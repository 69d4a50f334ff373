// The parser of the camera's directory listing: turns the listing that the
// getdir command returns into the picture table, in one pass over the bytes
// as they lie in memory.
//
// Listing record (little-endian, packed, no alignment):
//   0   u8   attribute: 0x80 set = tree record (drive or directory move)
//   1   u8   not examined
//   2   u32  file size in bytes
//   6   u32  file date, seconds since 1970
//   10  text name and its NUL; the next record follows the NUL
// The listing ends with a record of size 0, date 0 and an empty name.
#pragma once

#include <cstdint>

// Frees the old picture table and rebuilds it from the listing (length bytes;
// nothing at or past listing + length is read): one record for each ".JPG" and
// ".AVI" file, in listing order. Writes the summary of the table to standard
// error and selects picture 0, or nothing when there is none. Always 0.
int CanonParseDir(const uint8_t* listing, uint32_t length);
