// Fetching the camera's directory listing with the getdir command and handing
// it to the listing parser, which rebuilds the picture table.
#pragma once

// Lists the directory tree at path on the camera ("D:" when path is null) and
// rebuilds the picture table from it. 0 when the listing was read and parsed;
// -1 otherwise, with the picture table exactly as it was. The path holds at
// most 44 characters (the transfer buffer is 128 bytes). The caller holds
// CameraLock() for the whole call.
int CanonGetDir(const char* path);
