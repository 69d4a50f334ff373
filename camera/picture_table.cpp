#include "camera/picture_table.h"

#include <cstdlib>

int32_t PictureCount = 0;
int32_t CurrentPicture = -1;

namespace {
// The record pointers, entries 0 .. PictureCount - 1 in listing order. Taken
// with malloc and grown with realloc, so that loading the plug-in runs no code
// and no destructor runs at exit.
canonPictureDesc** PictureList = nullptr;
int32_t pictureCapacity = 0;

constexpr int32_t kInitialCapacity = 1000;
constexpr int32_t kMaximumCapacity = 1 << 24;

bool grow() {
  if (pictureCapacity >= kMaximumCapacity) return false;
  const int32_t capacity = pictureCapacity == 0 ? kInitialCapacity : pictureCapacity * 2;
  void* list = realloc(PictureList, static_cast<size_t>(capacity) * sizeof(canonPictureDesc*));
  if (list == nullptr) return false;
  PictureList = static_cast<canonPictureDesc**>(list);
  pictureCapacity = capacity;
  return true;
}
}  // namespace

canonPictureDesc* PictureAt(int32_t index) {
  if (index < 0 || index >= PictureCount) return nullptr;
  return PictureList[index];
}

canonPictureDesc* SelectedPicture() { return PictureAt(CurrentPicture); }

bool PictureAppend(canonPictureDesc* record) {
  if (record == nullptr) return false;
  if (PictureCount == pictureCapacity && !grow()) return false;
  PictureList[PictureCount++] = record;
  return true;
}

// The list goes too: closeCamera clears the table, and a host that unloads
// the plug-in afterwards must not lose the list with the plug-in's globals.
void PictureTableClear() {
  for (int32_t i = 0; i < PictureCount; ++i) free(PictureList[i]);
  free(PictureList);
  PictureList = nullptr;
  pictureCapacity = 0;
  PictureCount = 0;
}
