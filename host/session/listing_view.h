// The listing as `list` shows it (and `delete` after deleting): a table on
// standard output, or with --json one JSON document (for `delete`, whose
// output is JSON Lines, one "listing" event on one line).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "host/term/output.h"
#include "host/session/picture_info.h"

namespace zirn::host {

// A camera folder for the terminal: each component made printable, the
// camera's backslashes between them shown as single backslashes.
std::string ShownFolder(const std::string& folder);

// A picture in JSON: index (from 1), name, size, date, kind; with the
// extensions "folder" as selections name it ("100CANON") and "camera_folder",
// the camera's own path ("D:\DCIM\100CANON").
nlohmann::json PictureJson(const PictureInfo& picture);
enum class ListingForm { kDocument, kEvent };
// leftOut: entries of the card the plug-in left out of the listing (JSON:
// "left_out"; the caller says so in words).
void ShowListing(Output& out, const std::vector<PictureInfo>& pictures,
                 ListingForm form = ListingForm::kDocument, int leftOut = 0);

}  // namespace zirn::host
