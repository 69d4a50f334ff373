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

// Rebuilds the picture table from the listing (length bytes; nothing at or
// past listing + length is read): one record for each ".JPG" and ".AVI" file,
// in listing order; in the every-file scope (ListingScope, picture_table.h)
// one for every file record, its kind from its name's suffix. On success (0) the old records are freed, the summary of
// the table goes to standard error and picture 0 is selected, or nothing when
// there is none. -1, with one line on standard error and the table and the
// selection exactly as they were, when the listing is not whole (no closing
// record, or a last record that runs past the end) or memory ran out.
int CanonParseDir(const uint8_t* listing, uint32_t length);
