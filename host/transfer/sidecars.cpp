/*
 * Groups a picture listing into items, where a main file carries its THM sidecar or sound memo,
 * and answers questions on those groups. PictureItems does the matching once, in its constructor,
 * by camera folder and case-folded stem; the results are positions in the list it was given, so
 * they hold only for that list in that order. ExpandToItems, KeepKinds and SidecarPairs each build
 * a PictureItems over their own input and filter or reorder from it. FollowingName works on names
 * alone.
 */
#include "host/transfer/sidecars.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// "CRW_0014.CRW" -> "CRW_0014"; a name without a dot is all stem.
std::string Stem(const std::string& name) {
  // A dot in first place starts no extension: ".THM" is all stem, and Extension gives "" for it,
  // so the two halves joined always give the name back.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

using Key = std::pair<std::string, std::string>;  // camera folder, stem folded for case

// The folder is compared as it stands and only the stem is folded, so equal stems in two camera
// folders stay apart.
Key KeyOf(const PictureInfo& p) { return {p.folder, FoldCase(Stem(p.name))}; }

bool Named(const std::vector<PictureKind>& kinds, PictureKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

bool IsMainKind(PictureKind kind) {
  return kind == PictureKind::kJpeg || kind == PictureKind::kRaw || kind == PictureKind::kMovie;
}

// A follower kind is never accepted as a main, so followers cannot chain; the PictureItems
// constructor relies on this when it looks up a main file's item.
bool CanFollow(PictureKind follower, PictureKind main) {
  if (follower == PictureKind::kSidecar)
    return main == PictureKind::kRaw || main == PictureKind::kMovie;
  if (follower == PictureKind::kSound) return main == PictureKind::kJpeg;
  return false;
}

PictureItems::PictureItems(const std::vector<PictureInfo>& pictures)
    : itemOf_(pictures.size(), npos) {
  // The first main file of each folder and stem, for each kind of follower.
  std::map<Key, size_t> forSidecar, forSound;
  // emplace leaves an existing entry alone, which is what makes the first listed main file win:
  // with X.CRW at 0, X.AVI at 1 and X.THM at 2, the THM goes to 0.
  for (size_t i = 0; i < pictures.size(); ++i) {
    const PictureKind kind = pictures[i].kind;
    if (CanFollow(PictureKind::kSidecar, kind)) forSidecar.emplace(KeyOf(pictures[i]), i);
    if (CanFollow(PictureKind::kSound, kind)) forSound.emplace(KeyOf(pictures[i]), i);
  }
  std::vector<size_t> mainOf(pictures.size(), npos);
  // The maps are complete by now, so a follower finds its main file even when it is listed before
  // it.
  for (size_t i = 0; i < pictures.size(); ++i) {
    const PictureKind kind = pictures[i].kind;
    const std::map<Key, size_t>* mains = kind == PictureKind::kSidecar ? &forSidecar
                                         : kind == PictureKind::kSound ? &forSound
                                                                       : nullptr;
    if (mains == nullptr) continue;
    if (auto found = mains->find(KeyOf(pictures[i])); found != mains->end())
      mainOf[i] = found->second;
  }
  // Main files and files of their own get their items first, because the next loop reads itemOf_
  // of a main file that may stand later in the list.
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (mainOf[i] != npos) continue;
    itemOf_[i] = items_.size();
    items_.push_back({i, {}});
  }
  // With a THM at 0 and its CRW at 1, mainOf is {1, npos}: the loop above made item 0 with main 1,
  // and this one sets itemOf_[0] to 0 and adds position 0 to its followers.
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (mainOf[i] == npos) continue;
    itemOf_[i] = itemOf_[mainOf[i]];
    items_[itemOf_[i]].followers.push_back(i);
  }
}

size_t PictureItems::MainOf(size_t position) const {
  const Item& item = items_[itemOf_[position]];
  return item.main == position ? npos : item.main;
}

std::vector<size_t> PictureItems::Order() const {
  std::vector<size_t> order;
  order.reserve(itemOf_.size());
  for (const Item& item : items_) {
    order.push_back(item.main);
    order.insert(order.end(), item.followers.begin(), item.followers.end());
  }
  return order;
}

// Works on table indexes rather than positions, since the two lists number their files
// differently. The result is copied from `all`, so a chosen picture whose index is not there drops
// out.
std::vector<PictureInfo> ExpandToItems(const std::vector<PictureInfo>& all,
                                       const std::vector<PictureInfo>& chosen) {
  std::set<int32_t> picked;
  for (const PictureInfo& p : chosen) picked.insert(p.index);
  const PictureItems items(all);
  std::set<int32_t> taken = picked;
  for (const Item& item : items.All()) {
    // An unpicked main file is passed over even if its follower was picked; that follower is in
    // `taken` already and does not pull its picture in.
    if (picked.count(all[item.main].index) == 0) continue;
    for (size_t f : item.followers) taken.insert(all[f].index);
  }
  std::vector<PictureInfo> whole;
  for (const PictureInfo& p : all)
    if (taken.count(p.index) != 0) whole.push_back(p);
  return whole;
}

std::vector<PictureInfo> KeepKinds(const std::vector<PictureInfo>& chosen,
                                   const std::vector<PictureKind>& kinds) {
  if (kinds.empty()) return chosen;
  // Items are formed among the chosen files only: a THM whose CRW was not chosen is its own main
  // file here, so `raw` does not keep it.
  const PictureItems items(chosen);
  std::vector<PictureInfo> kept;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const PictureInfo& main = chosen[items.All()[items.ItemOf(i)].main];
    if (Named(kinds, chosen[i].kind) || Named(kinds, main.kind)) kept.push_back(chosen[i]);
  }
  return kept;
}

std::string FollowingName(const std::string& mainOnDisk, const std::string& followerOnDisk) {
  return Stem(mainOnDisk) + Extension(followerOnDisk);
}

SidecarPairs::SidecarPairs(const std::vector<PictureInfo>& pictures)
    : mainOf_(pictures.size(), npos) {
  const PictureItems items(pictures);
  // Sound memos keep npos, so the loop below gives them their own place in the listing although
  // PictureItems counts them as followers.
  for (size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].kind == PictureKind::kSidecar) mainOf_[i] = items.MainOf(i);
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (mainOf_[i] != npos) continue;  // placed right after its main file
    order_.push_back(i);
    const Item& item = items.All()[items.ItemOf(i)];
    // A memo is not the main file of its item; without this test it would place that item's
    // sidecars a second time.
    if (item.main != i) continue;
    for (size_t f : item.followers)
      if (mainOf_[f] != npos) order_.push_back(f);
  }
}

}  // namespace zirn::host
