// The card as a tree of folders and files, made once from a listing: what
// `zirn mount` answers every look-up and listing from, without asking the
// camera. Names are as `get` gives them (the camera's name made safe for the
// disk, a second file of the same name in one folder as NAME~2.EXT); each
// file's size is the listed size and its time the camera's clock as `get`
// files it (--time-shift applied, summer time decided for the reading; a
// clock never set gives the time the listing was read); a folder takes the
// newest time of what it holds. Pictures without a camera folder (a plug-in
// without zirn's extensions) sit at the top.
//
// Beside the card, the hidden folder .thumbnails mirrors it with one PNG per
// picture that has a thumbnail: a JPEG's from its header, a RAW file's or a
// movie's from the THM of its item (see sidecars.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host::mount {

inline constexpr char kThumbnailFolder[] = ".thumbnails";

struct Node {
  enum Kind { kFolder, kFile, kThumbnail } kind = kFolder;
  std::string name;
  time_t time = 0;
  uint32_t size = 0;              // files: the listed size
  int32_t picture = -1;           // files and thumbnails: the position in Pictures()
  int32_t source = -1;            // thumbnails: the picture the PNG is made from (a THM's)
  std::vector<int32_t> children;  // folders: node ids, in listing order
};

class CardTree {
 public:
  CardTree() : CardTree({}, 0, 0) {}
  // pictures as Session::ReadListing gives them; timeShift in seconds; now
  // stands for a clock never set.
  CardTree(std::vector<PictureInfo> pictures, int timeShift, time_t now);

  // The node at an absolute path ("/", "/100CANON/IMG_0001.JPG"), or -1.
  int32_t Find(const std::string& path) const;
  const Node& At(int32_t id) const { return nodes_[id]; }
  static constexpr int32_t kRoot = 0;
  // The pictures as listed (their camera reading, uncorrected: the plug-in
  // and the download history know a picture by it).
  const std::vector<PictureInfo>& Pictures() const { return pictures_; }
  // The path of a file node ("/100CANON/IMG_0001.JPG").
  std::string PathOf(int32_t id) const;

 private:
  int32_t folderAt(int32_t parent, const std::string& name);
  int32_t add(int32_t parent, Node node);
  void addThumbnails(const std::vector<int32_t>& files);
  time_t settle(int32_t id);

  std::vector<PictureInfo> pictures_;
  std::vector<Node> nodes_;
  std::vector<int32_t> parent_;
  std::unordered_map<std::string, int32_t> byPath_;
};

// The name a thumbnail of this file has ("IMG_0001.JPG" -> "IMG_0001.png").
std::string ThumbnailName(const std::string& fileName);

}  // namespace zirn::host::mount
