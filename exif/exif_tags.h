// The EXIF vocabulary: names for the TIFF and EXIF tags, the tags of the
// interoperability directory and of the Canon maker note, the twelve TIFF field
// types, and the size of one value of each field type.
#pragma once

#include <cstdint>

// One row of a name table. A table ends with a row whose name is null (tag 0).
// For exiftypes the tag is the field type number.
struct exiftag {
  uint32_t tag;
  const char* name;
};

extern const exiftag exiftags[];       // 82 rows: IFD0, the EXIF IFD, IFD1
extern const exiftag interoptags[];    // 5 rows: the interoperability IFD
extern const exiftag makernotetags[];  // 4 rows: the Canon maker note
extern const exiftag exiftypes[];      // 12 rows: field type names by number

// Bytes in one value of each field type, indexed by type number 1..12; entry 0
// is 0 (there is no type 0). No terminator.
constexpr int kFieldTypeCount = 12;
extern const uint8_t sizeary[kFieldTypeCount + 1];

// The name of the first row of table whose tag equals tag, or null when none
// before the terminator does. Stops at the first row with a null name without
// comparing its tag.
const char* exiftagname(const exiftag* table, uint32_t tag);
