// A THM sidecar goes with its main file: the CRW or AVI of the same camera
// folder and the same stem (CRW_0014.CRW and CRW_0014.THM). Downloaded
// together, the sidecar is placed beside the main file and named after the
// main file's name on disk, whatever that became (CRW_0014~2.CRW goes with
// CRW_0014~2.THM). Every rule of that pairing is here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host {

class SidecarPairs {
 public:
  // Pairs the sidecars among the pictures with their main files among them.
  explicit SidecarPairs(const std::vector<PictureInfo>& pictures);

  // The order to handle the pictures in (positions in the vector given):
  // listing order, except that a sidecar comes right after its main file.
  const std::vector<size_t>& Order() const { return order_; }
  // The position of the sidecar's main file, or npos when it has none among them.
  size_t MainOf(size_t position) const { return mainOf_[position]; }
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The sidecar's name on disk beside its main file's: the main file's name
  // without its extension, then the sidecar's extension ("CRW_0014~2.CRW",
  // "CRW_0014.THM" -> "CRW_0014~2.THM").
  static std::string FollowingName(const std::string& mainOnDisk, const std::string& sidecarOnDisk);

 private:
  std::vector<size_t> order_;
  std::vector<size_t> mainOf_;
};

}  // namespace zirn::host
