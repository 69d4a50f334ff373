// The listing as `list` shows it (and `delete` after deleting): a table on
// standard output, or one JSON document with --json.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "host/output.h"
#include "host/picture_info.h"

namespace zirn::host {

nlohmann::json PictureJson(const PictureInfo& picture);
void ShowListing(Output& out, const std::vector<PictureInfo>& pictures);

}  // namespace zirn::host
