// Feeds arbitrary bytes to the directory listing parser as a listing of
// exactly that length, in a heap buffer of exactly that size, so that the
// address sanitizer catches any read past its end. The table that comes out
// is checked too: texts terminated within their fields, every picture's path
// ending in its name, the kind matching the suffix, the selection in range;
// and when the parse fails, the table from before is there unchanged. Each
// input is parsed in both listing scopes: the every-file table, cut down to
// its JPEG and AVI records, must be the pictures table exactly.
//
//   build/d2-fuzz/bin/fuzz_dir_parser -max_total_time=60 fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "protocol/dir_parser.h"

namespace {

bool EndsWith(const char* text, size_t length, const char* suffix) {
  size_t n = std::strlen(suffix);
  return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

void CheckPicture(const canonPictureDesc* p, bool everyFile) {
  if (p == nullptr) std::abort();
  size_t name = strnlen(p->name, sizeof p->name);
  size_t path = strnlen(p->path, sizeof p->path);
  if (name >= sizeof p->name || path >= sizeof p->path || path < name + 1) std::abort();
  if (!everyFile && name < 5) std::abort();
  if (p->path[path - name - 1] != '\\' || std::memcmp(p->path + path - name, p->name, name) != 0)
    std::abort();
  const bool suffixed = name >= 5;
  int32_t kind = suffixed && EndsWith(p->name, name, ".JPG")   ? kPictureJpeg
                 : suffixed && EndsWith(p->name, name, ".AVI") ? kPictureMovie
                 : !everyFile                                  ? 0
                 : suffixed && EndsWith(p->name, name, ".CRW") ? kPictureRaw
                 : suffixed && EndsWith(p->name, name, ".THM") ? kPictureSidecar
                 : suffixed && EndsWith(p->name, name, ".WAV") ? kPictureSound
                                                               : kPictureOther;
  if (kind == 0 || p->kind != kind) std::abort();
  if (p->orientation != 0 || p->flash != 0 || p->width != 0 || p->height != 0) std::abort();
}

// The table a failed parse must leave alone: one picture, selected.
void SetUpEarlierTable() {
  auto* kept = static_cast<canonPictureDesc*>(std::calloc(1, sizeof(canonPictureDesc)));
  if (kept == nullptr) std::abort();
  std::strcpy(kept->name, "KEPT.JPG");
  std::strcpy(kept->path, "D:\\KEPT.JPG");
  kept->kind = kPictureJpeg;
  if (!PictureAppend(kept)) std::abort();
  CurrentPicture = 0;
}

bool IsEarlierTable() {
  return PictureCount == 1 && CurrentPicture == 0 &&
         std::strcmp(PictureAt(0)->name, "KEPT.JPG") == 0;
}

// One parse in the scope given; the paths of the JPEG and AVI records it made.
std::vector<std::string> ParseIn(int32_t scope, const uint8_t* listing, uint32_t size) {
  ListingScope = scope;
  SetUpEarlierTable();
  int result = CanonParseDir(listing, size);
  if (result != 0 && (result != -1 || !IsEarlierTable())) std::abort();
  if (PictureCount < 0 || CurrentPicture != (PictureCount > 0 ? 0 : -1)) std::abort();
  std::vector<std::string> pictures;
  for (int32_t i = 0; i < PictureCount; ++i) {
    const canonPictureDesc* p = PictureAt(i);
    CheckPicture(p, scope == kListingEveryFile);
    if (p->kind <= kPictureMovie) pictures.push_back(std::string(p->path) + '|' + p->name);
  }
  if (result != 0) pictures = {"failed"};
  PictureTableClear();
  return pictures;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser writes its summary through stderr; point that stream at
  // /dev/null. libFuzzer keeps the stream it took at start-up for its own
  // output, and the sanitizers write to file descriptor 2, so their reports
  // still show.
  if (FILE* sink = std::fopen("/dev/null", "w")) stderr = sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::unique_ptr<uint8_t[]> listing(new uint8_t[size]);
  if (size > 0) std::memcpy(listing.get(), data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  const std::vector<std::string> pictures = ParseIn(kListingPictures, listing.get(), length);
  // A listing that fails for want of memory in one scope and not the other
  // could differ; with the fuzzer's bounded inputs neither runs out.
  if (ParseIn(kListingEveryFile, listing.get(), length) != pictures) std::abort();
  ListingScope = kListingPictures;
  return 0;
}
