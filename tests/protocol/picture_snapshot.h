// The picture table as plain values, for comparing in tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "camera/picture_table.h"

namespace zirn::test {

// Path and name are copied into owned strings, so a snapshot still compares correctly after the
// table is cleared or parsed again.
struct PictureRow {
  std::string path;
  std::string name;
  uint32_t size = 0;
  int32_t date = 0;
  int32_t kind = 0;
  bool operator==(const PictureRow&) const = default;
};

// GoogleTest prints rows through this when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const PictureRow& row) {
  return out << "{" << row.path << ", " << row.name << ", " << row.size << ", " << row.date
             << ", kind " << row.kind << "}";
}

inline std::vector<PictureRow> SnapshotPictures() {
  std::vector<PictureRow> rows;
  for (int32_t i = 0; i < PictureCount; ++i) {
    const canonPictureDesc* p = PictureAt(i);
    // A null entry ends the copy early, leaving fewer rows than PictureCount.
    if (p == nullptr) break;
    rows.push_back({p->path, p->name, p->size, p->date, p->kind});
  }
  return rows;
}

}  // namespace zirn::test
