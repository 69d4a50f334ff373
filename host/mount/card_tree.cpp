/*
 * Builds a folder tree of a card's pictures, with a parallel tree of PNG thumbnails under one top
 * folder. A node's id is its index in nodes_ and in parent_, and byPath_ maps full paths to ids,
 * so add extends all three together. The constructor places the files first, then the thumbnails,
 * which copy names and times from the file nodes, and settles folder times last, when every child
 * is known.
 */
#include "host/mount/card_tree.h"

#include <algorithm>

#include "host/term/safe_text.h"
#include "host/transfer/camera_clock.h"
#include "host/transfer/sidecars.h"

namespace zirn::host::mount {

// Swaps the extension: "IMG_0001.JPG" gives "IMG_0001.png". A dot in first place starts no
// extension, so ".abc" gives ".abc.png".
std::string ThumbnailName(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  return (dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot)) + ".png";
}

CardTree::CardTree(std::vector<PictureInfo> pictures, int timeShift, time_t now)
    : pictures_(std::move(pictures)) {
  nodes_.push_back(Node{});
  parent_.push_back(-1);
  byPath_["/"] = kRoot;
  std::vector<int32_t> files(pictures_.size(), -1);
  for (size_t i = 0; i < pictures_.size(); ++i) {
    // The time as get files it: the reading corrected, or now for a clock never set.
    PictureInfo filed = pictures_[i];
    // Shifts a copy; pictures_ keeps the camera's own reading.
    if (filed.clockSet) ShiftClock(&filed, timeShift);
    Node file;
    file.kind = Node::kFile;
    file.name = SafeFileName(filed.name);
    file.size = filed.size;
    file.time = filed.clockSet ? filed.localTime : now;
    file.picture = static_cast<int32_t>(i);
    const std::string folder = filed.FolderName();
    const int32_t parent = folder.empty() ? kRoot : folderAt(kRoot, SafeFileName(folder));
    files[i] = add(parent, std::move(file));
  }
  addThumbnails(files);
  settle(kRoot);
}

int32_t CardTree::Find(const std::string& path) const {
  const auto found = byPath_.find(path);
  return found == byPath_.end() ? -1 : found->second;
}

std::string CardTree::PathOf(int32_t id) const {
  if (id == kRoot) return "/";
  std::string path;
  // Climbs to the root, putting names in front: "/A.JPG" first, then "/100/A.JPG".
  for (int32_t at = id; at != kRoot; at = parent_[at]) path = "/" + nodes_[at].name + path;
  return path;
}

int32_t CardTree::folderAt(int32_t parent, const std::string& name) {
  // Empty for the root, whose path "/" would otherwise give "//name", a key that byPath_ does not
  // hold.
  const std::string base = parent == kRoot ? "" : PathOf(parent);
  if (const int32_t there = Find(base + "/" + name);
      there >= 0 && nodes_[there].kind == Node::kFolder)
    return there;
  Node folder;
  // Copied before add grows nodes_, because name may refer to a string inside that vector.
  folder.name = name;
  return add(parent, std::move(folder));
}

// Adds the node under parent, its name made unique in the folder (a second
// IMG_0001.JPG becomes IMG_0001~2.JPG).
int32_t CardTree::add(int32_t parent, Node node) {
  const std::string base = parent == kRoot ? "" : PathOf(parent);
  const std::string wanted = node.name;
  for (int n = 2; byPath_.count(base + "/" + node.name) != 0; ++n)
    node.name = NumberedName(wanted, n);
  const int32_t id = static_cast<int32_t>(nodes_.size());
  // Comes before the move below, which empties node.name.
  byPath_[base + "/" + node.name] = id;
  nodes_.push_back(std::move(node));
  parent_.push_back(parent);
  nodes_[parent].children.push_back(id);
  return id;
}

// source[i] is the index of the picture that supplies the thumbnail of picture i, or -1 for none.
void CardTree::addThumbnails(const std::vector<int32_t>& files) {
  // A RAW file or a movie shows the THM beside it; a JPEG its own header's.
  std::vector<int32_t> source(pictures_.size(), -1);
  for (size_t i = 0; i < pictures_.size(); ++i)
    if (pictures_[i].kind == PictureKind::kJpeg) source[i] = static_cast<int32_t>(i);
  const PictureItems items(pictures_);
  for (const Item& item : items.All()) {
    if (pictures_[item.main].kind == PictureKind::kJpeg) continue;
    // With several sidecars the last one is used.
    for (size_t follower : item.followers)
      if (pictures_[follower].kind == PictureKind::kSidecar)
        source[item.main] = static_cast<int32_t>(follower);
  }
  int32_t top = -1;
  for (size_t i = 0; i < pictures_.size(); ++i) {
    if (source[i] < 0) continue;
    // Created at the first thumbnail, so a card without any gets no such folder.
    if (top < 0) top = folderAt(kRoot, kThumbnailFolder);
    const std::string fileName = nodes_[files[i]].name;
    const time_t fileTime = nodes_[files[i]].time;
    const int32_t folder = parent_[files[i]];
    const int32_t parent = folder == kRoot ? top : folderAt(top, nodes_[folder].name);
    Node thumbnail;
    thumbnail.kind = Node::kThumbnail;
    thumbnail.name = ThumbnailName(fileName);
    thumbnail.time = fileTime;
    thumbnail.picture = static_cast<int32_t>(i);
    thumbnail.source = source[i];
    // IMG_0001.JPG and a movie of the same stem both ask for IMG_0001.png; add numbers the second.
    add(parent, std::move(thumbnail));
  }
}

// A folder's time: the newest of what it holds (the epoch for an empty card).
time_t CardTree::settle(int32_t id) {
  Node& node = nodes_[id];
  if (node.kind != Node::kFolder) return node.time;
  time_t newest = 0;
  for (int32_t child : std::vector<int32_t>(node.children))
    newest = std::max(newest, settle(child));
  nodes_[id].time = newest;
  return newest;
}

}  // namespace zirn::host::mount
