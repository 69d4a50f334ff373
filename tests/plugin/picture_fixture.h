// Fills the picture table with records made as the listing parser makes them
// (zeroed heap records that the table then owns).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/picture_table.h"

namespace zirn::test {

inline canonPictureDesc* MakePicture(const char* name, uint32_t size, int32_t date) {
  auto* record = static_cast<canonPictureDesc*>(calloc(1, sizeof(canonPictureDesc)));
  snprintf(record->name, sizeof record->name, "%s", name);
  snprintf(record->path, sizeof record->path, "D:\\DCIM\\100CANON\\%s", name);
  record->size = size;
  record->date = date;
  record->kind = kPictureJpeg;
  return record;
}

// count records named IMG_0001.JPG, ... with sizes 1000, 1001, ... and dates 0, 60, ...
inline void FillTable(int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    ASSERT_TRUE(PictureAppend(MakePicture(name, 1000 + i, 60 * i)));
  }
}

}  // namespace zirn::test
