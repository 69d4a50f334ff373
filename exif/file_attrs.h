// The typed attributes that a downloaded picture's file carries, from its record.
//
//   order  name            type                 size  value
//   1      "GRAFX:Width"   B_INT32_TYPE 'LONG'  4     width  (height when the picture turns by 90 degrees)
//   2      "GRAFX:Height"  B_INT32_TYPE 'LONG'  4     height (width when it turns)
//   3      "EXIF:Flash"    B_BOOL_TYPE  'BOOL'  1     the record's flash byte, 0 or 1
//   4      "EXIF:Date"     B_TIME_TYPE  'TIME'  8     the camera's clock reading as local time, int64
//
// Values are written whole at offset 0 in the machine's byte order. Width and
// height are written for a JPEG always (0 x 0 before its thumbnail was
// scanned) and for every other kind only when both are known (not 0).
#pragma once

#include <cstdint>

class BNode;
struct canonPictureDesc;

// True for the EXIF orientations 5 to 8, whose pictures are stored turned by
// 90 degrees: their shown width is the stored height.
bool OrientationTurns(int32_t orientation);

// The record's date (the camera's clock reading, counted as if UTC) read as a
// local time: broken down as UTC, then put together again as local time, with
// summer time where the zone has it on that day. In Central Europe this is 3600
// less than the date in winter and 7200 less in summer; -1 when the local time
// cannot be formed.
int64_t PictureLocalDate(int32_t date);

// Writes the attributes in the order above. A write that fails (a file
// system without attributes) stops neither the others nor the caller, and
// nothing is logged.
void SetJPEGFileAttrs(BNode* file, const canonPictureDesc* picture);
