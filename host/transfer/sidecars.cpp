#include "host/transfer/sidecars.h"

#include <map>
#include <utility>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// "CRW_0014.CRW" -> "CRW_0014"; a name without a dot is all stem.
std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

bool IsMain(PictureKind kind) { return kind == PictureKind::kRaw || kind == PictureKind::kMovie; }

}  // namespace

SidecarPairs::SidecarPairs(const std::vector<PictureInfo>& pictures)
    : mainOf_(pictures.size(), npos) {
  // Main files by camera folder and stem (camera names compare as 8.3 names
  // do: without case); the first of a folder and stem wins.
  std::map<std::pair<std::string, std::string>, size_t> mains;
  for (size_t i = 0; i < pictures.size(); ++i)
    if (IsMain(pictures[i].kind))
      mains.emplace(std::make_pair(pictures[i].folder, FoldCase(Stem(pictures[i].name))), i);
  std::multimap<size_t, size_t> sidecarsOf;  // main -> its sidecars, in listing order
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].kind != PictureKind::kSidecar) continue;
    auto found = mains.find({pictures[i].folder, FoldCase(Stem(pictures[i].name))});
    if (found == mains.end()) continue;
    mainOf_[i] = found->second;
    sidecarsOf.emplace(found->second, i);
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (mainOf_[i] != npos) continue;  // placed right after its main file
    order_.push_back(i);
    auto [first, last] = sidecarsOf.equal_range(i);
    for (auto it = first; it != last; ++it) order_.push_back(it->second);
  }
}

std::string SidecarPairs::FollowingName(const std::string& mainOnDisk,
                                        const std::string& sidecarOnDisk) {
  return Stem(mainOnDisk) + Extension(sidecarOnDisk);
}

}  // namespace zirn::host
