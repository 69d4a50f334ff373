// Fetching the camera's directory listing with the getdir command and handing
// it to the listing parser, which rebuilds the picture table.
#pragma once

#include <cstdint>

// The longest listing taken from a camera: a card of 5,000 pictures lists in
// about 150 KB, so 4 MiB is room for some 130,000. A longer announcement is
// refused before anything is allocated or read.
constexpr uint32_t kListingLimit = 4u << 20;

// Lists the directory tree at path on the camera ("D:" when path is null) and
// rebuilds the picture table from it. 0 when the listing was read whole and
// parsed; -1 otherwise (also for a listing announced longer than
// kListingLimit, or one that is not whole), with the picture table exactly as
// it was. The path holds at most 44 characters (the transfer buffer is 128
// bytes). The caller holds CameraLock() for the whole call.
int CanonGetDir(const char* path);
