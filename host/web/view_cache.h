// The pictures that the page's larger view fetched from the camera, kept in a
// folder of the state directory so that a second look (and the import that
// follows) does not read them from the camera again. The folder holds whole
// files only (each written under a temporary name, then renamed), named by
// the picture's identity, and is trimmed to a byte budget: the files used
// least recently go first.
#pragma once

#include <cstdint>
#include <string>

#include "host/session/picture_info.h"

namespace zirn::host::web {

class ViewCache {
 public:
  // folder: where the files are kept (made when first needed); budget: the
  // bytes the folder may hold.
  ViewCache(std::string folder, uint64_t budget);

  // $XDG_STATE_HOME/zirn/view-cache (or ~/.local/state/...), or "" without either.
  static std::string DefaultFolder();

  // The file name for a picture of a camera model: the same picture (model,
  // camera folder, name, size, date) always gets the same name, and two
  // pictures that differ in any of those never share one. Safe for the disk
  // whatever the camera's text.
  static std::string KeyOf(const std::string& model, const PictureInfo& picture);

  const std::string& Folder() const { return folder_; }
  bool Usable() const { return !folder_.empty(); }
  // The path of the picture's whole copy (the listed size), or "" when there
  // is none. A hit counts as a use.
  std::string Find(const std::string& model, const PictureInfo& picture) const;
  // Where a copy of the picture goes once whole.
  std::string PathOf(const std::string& model, const PictureInfo& picture) const;
  // Removes the files used least recently until the folder fits the budget;
  // keep is never removed (the file just added).
  void Trim(const std::string& keep) const;

 private:
  std::string folder_;
  uint64_t budget_;
};

}  // namespace zirn::host::web
