#include "camera/picture_table.h"

#include <cstdlib>

int32_t PictureCount = 0;
int32_t CurrentPicture = -1;
int32_t ListingScope = kListingPictures;

namespace {
// The record pointers, entries 0 .. PictureCount - 1 in listing order. Taken
// with malloc and grown with realloc, so that loading the plug-in runs no code
// and no destructor runs at exit.
canonPictureDesc** PictureList = nullptr;
int32_t pictureCapacity = 0;
uint32_t tableSkipped = 0;  // what the listing that made the table left out

constexpr int32_t kInitialCapacity = 1000;
constexpr int32_t kMaximumCapacity = 1 << 24;

// Makes room for one more pointer in list (count used of capacity).
bool makeRoom(canonPictureDesc**& list, int32_t count, int32_t& capacity) {
  if (count < capacity) return true;
  if (capacity >= kMaximumCapacity) return false;
  const int32_t grown = capacity == 0 ? kInitialCapacity : capacity * 2;
  void* bigger = realloc(list, static_cast<size_t>(grown) * sizeof(canonPictureDesc*));
  if (bigger == nullptr) return false;
  list = static_cast<canonPictureDesc**>(bigger);
  capacity = grown;
  return true;
}

void freeRecords(canonPictureDesc** list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) free(list[i]);
  free(list);
}
}  // namespace

canonPictureDesc* PictureAt(int32_t index) {
  if (index < 0 || index >= PictureCount) return nullptr;
  return PictureList[index];
}

canonPictureDesc* SelectedPicture() { return PictureAt(CurrentPicture); }

bool PictureAppend(canonPictureDesc* record) {
  if (record == nullptr || !makeRoom(PictureList, PictureCount, pictureCapacity)) return false;
  PictureList[PictureCount++] = record;
  return true;
}

// The list goes too: closeCamera clears the table, and a host that unloads
// the plug-in afterwards must not lose the list with the plug-in's globals.
void PictureTableClear() {
  freeRecords(PictureList, PictureCount);
  PictureList = nullptr;
  pictureCapacity = 0;
  PictureCount = 0;
}

PictureDraft::~PictureDraft() { freeRecords(records_, count_); }

bool PictureDraft::Append(canonPictureDesc* record) {
  if (record == nullptr || !makeRoom(records_, count_, capacity_)) return false;
  records_[count_++] = record;
  return true;
}

void PictureTableReplace(PictureDraft& draft) {
  PictureTableClear();
  PictureList = draft.records_;
  PictureCount = draft.count_;
  pictureCapacity = draft.capacity_;
  tableSkipped = draft.skipped_;
  draft.records_ = nullptr;
  draft.count_ = 0;
  draft.capacity_ = 0;
  draft.skipped_ = 0;
}

uint32_t TableSkipped() { return tableSkipped; }
