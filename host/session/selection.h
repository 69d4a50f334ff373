// Which pictures a command works on: comma-separated 1-based index ranges
// ("1-5,7", "9-" to the end), names ("IMG_0001.JPG"), or shell patterns
// ("IMG_01*"); names and patterns ignore case. A name or pattern with a '/'
// is matched against the last components of the camera path as far as it
// has components ("100CANON/IMG_0001.JPG", "DCIM/10?CANON/*.CRW"; a '*' does
// not cross a '/'): only pictures whose camera folder the plug-in told are
// matched so. No words at all select every picture; a word that is empty or
// has an empty part between commas ("", ",", "1,,3") is refused, never read
// as "every picture".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host {

// The pictures chosen, in listing order, each once. false with the reason when
// a word is empty or malformed, an index is not on the camera or a name or
// pattern matches no picture.
struct SelectRules {
  // A plain name (no '/', no pattern) that matches pictures in more than one
  // camera folder is refused, with the folders and the indices in the reason:
  // for deleting, where the wrong one cannot be undone.
  bool oneFolderPerName = false;
  // The number each picture goes by, in the order of the pictures ("3",
  // "1-5" and "9-" choose by it); empty: its place in the list, from 1. Not
  // every number need be there (the download history's rows keep theirs).
  std::vector<int64_t> numbers;
};

bool SelectPictures(const std::vector<std::string>& words, const std::vector<PictureInfo>& all,
                    std::vector<PictureInfo>* chosen, std::string* error,
                    const SelectRules& rules = {});

}  // namespace zirn::host
