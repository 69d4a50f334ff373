// The files a command works on, as whole items (see sidecars.h): the user's
// words chosen from the camera's listing, each main file grown by its THM and
// its sound memo, then --kinds.
#pragma once

#include <string>
#include <vector>

#include "host/session/picture_info.h"
#include "host/session/selection.h"

namespace zirn::host {

class Session;

// Reads the listing, selects by the words (no words: every file), grows the
// choice to whole items and keeps the kinds asked for (none: every kind).
// 0, or the exit status after the error was shown. listing, when given,
// receives the whole listing.
int ChooseItems(Session& session, const std::vector<std::string>& words,
                const std::vector<PictureKind>& kinds, const SelectRules& rules,
                std::vector<PictureInfo>* chosen, std::vector<PictureInfo>* listing = nullptr);

// How a file of the camera is named where two could share a name:
// "100CANON/IMG_0001.JPG" (the camera folder's last component), or the name
// alone when the folder is not known. Made printable.
std::string ShownPath(const PictureInfo& picture);

// "1 file", "3 files"; "picture(s)" when every one of them is a main file
// (sidecars and memos counted make them files).
std::string CountOf(const std::vector<PictureInfo>& pictures);

}  // namespace zirn::host
