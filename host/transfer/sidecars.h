// What a picture is: one item, its main file and the files that follow it.
//
//   - A THM sidecar follows the CRW or AVI of the same camera folder and the
//     same stem (CRW_0014.CRW and CRW_0014.THM, MVI_0010.AVI and MVI_0010.THM).
//   - A sound memo follows the JPEG of the same camera folder and the same
//     stem (IMG_0005.WAV beside IMG_0005.JPG).
//
// Names compare as 8.3 names do (without case); where two main files share a
// folder and a stem (X.CRW and X.AVI) the first listed has the followers.
// Every other file is an item of its own without followers: a JPEG, a THM or
// WAV whose picture is not on the card, an unknown file.
//
// The item rule for users:
//   - Picking a main file (by index, name, pattern, on the page) takes its
//     followers with it; a THM or WAV picked alone stays itself.
//   - --kinds names the main kind: `--kinds raw` takes each CRW with its THM,
//     `--kinds jpeg` each JPEG with its memo; a follower's own kind
//     (`--kinds sidecar`, `--kinds sound`) takes those files alone.
//   - Deleting a picture deletes its followers; "move to computer" moves them.
//   - A follower is named after its picture's final name on disk, whatever
//     made it (the camera's name, a template, `{seq}`, a `~N` variant): its
//     stem, then the follower's own extension (trip-003.JPG, trip-003.WAV).
//     It takes no {seq} number of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host {

// Whether a file of kind `follower` can follow a main file of kind `main`
// (THM after CRW or AVI, WAV after JPEG).
bool CanFollow(PictureKind follower, PictureKind main);

// Whether a file of this kind is ever a main file (JPEG, CRW, AVI).
bool IsMainKind(PictureKind kind);

struct Item {
  size_t main = 0;                // its main file (or its only file): a position in the list
  std::vector<size_t> followers;  // the THM and WAV that follow it, in listing order
};

// A list of pictures (a listing, or a part of one) grouped into items. Every
// position is in exactly one item.
class PictureItems {
 public:
  explicit PictureItems(const std::vector<PictureInfo>& pictures);

  // The items, in the listing order of their main files.
  const std::vector<Item>& All() const { return items_; }
  // The item a position belongs to (an index into All()).
  size_t ItemOf(size_t position) const { return itemOf_[position]; }
  // The position of the file's main file, or npos for a main file or a file
  // of its own.
  size_t MainOf(size_t position) const;
  // Every position, in listing order, except that followers come right
  // after their main file (the order to download them in).
  std::vector<size_t> Order() const;
  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  std::vector<Item> items_;
  std::vector<size_t> itemOf_;
};

// The chosen files grown to whole items: each main file chosen brings its
// followers from `all` (the listing the choice was made from); a follower
// chosen alone stays itself. Pictures are known by their table index; the
// result is in listing order, each once.
std::vector<PictureInfo> ExpandToItems(const std::vector<PictureInfo>& all,
                                       const std::vector<PictureInfo>& chosen);

// --kinds on chosen files: an item whose main file's kind is named is kept
// whole; of the others, only the files whose own kind is named are kept. No
// kinds keeps everything. Order is kept.
std::vector<PictureInfo> KeepKinds(const std::vector<PictureInfo>& chosen,
                                   const std::vector<PictureKind>& kinds);

// A follower's name on disk beside its main file's: the main file's name
// without its extension, then the follower's extension ("CRW_0014~2.CRW",
// "CRW_0014.THM" -> "CRW_0014~2.THM"; "trip-003.JPG", "IMG_0005.WAV" ->
// "trip-003.WAV").
std::string FollowingName(const std::string& mainOnDisk, const std::string& followerOnDisk);

// THM sidecars only, for what wants a RAW file's or a movie's preview: the
// item rule above restricted to sidecars (a memo has no main file here).
class SidecarPairs {
 public:
  explicit SidecarPairs(const std::vector<PictureInfo>& pictures);

  // Listing order, except that a sidecar comes right after its main file.
  const std::vector<size_t>& Order() const { return order_; }
  // The position of the sidecar's main file, or npos when it has none among them.
  size_t MainOf(size_t position) const { return mainOf_[position]; }
  static constexpr size_t npos = PictureItems::npos;

  static std::string FollowingName(const std::string& mainOnDisk,
                                   const std::string& sidecarOnDisk) {
    return host::FollowingName(mainOnDisk, sidecarOnDisk);
  }

 private:
  std::vector<size_t> order_;
  std::vector<size_t> mainOf_;
};

}  // namespace zirn::host
