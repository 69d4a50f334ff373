// The thumbnail command: getthumb for a picture, its answer read by the EXIF
// scanner into a memory stream. getThumbnail wraps it with the selection, the
// camera lock and the decoding.
#pragma once

#include "camera/picture_table.h"
#include "exif/thumbnail_stream.h"

// Sends getthumb for picture's camera path and lets the scanner read the
// answer into stream (which keeps at most its limit), storing orientation,
// flash, width and height in the record. 0 when the scan succeeded; -1 when there is no camera, a transfer
// failed or the scan failed (with its message). At most kThumbnailReadLimit
// bytes of the answer are read. The caller holds CameraLock() for the whole
// call, so the device and endpoint stay valid to its end.
int CanonGetThumbnail(canonPictureDesc* picture, ThumbnailStream* stream);
