// Which pictures a command works on: comma-separated 1-based index ranges
// ("1-5,7", "9-" to the end), names ("IMG_0001.JPG"), or shell patterns
// ("IMG_01*"); names and patterns ignore case. No words select every picture.
#pragma once

#include <string>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host {

// The pictures chosen, in listing order, each once. false with the reason when
// a word is malformed, an index is not on the camera or a name or pattern
// matches no picture.
bool SelectPictures(const std::vector<std::string>& words, const std::vector<PictureInfo>& all,
                    std::vector<PictureInfo>* chosen, std::string* error);

}  // namespace zirn::host
