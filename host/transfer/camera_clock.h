// A camera clock that runs wrong (--time-shift), and one that was never set.
// The pipeline files, names and dates each picture by its corrected reading;
// the camera's own reading stays the picture's identity (the download history
// knows a picture by what the camera says).
#pragma once

#include <ctime>
#include <string>

#include "host/session/picture_info.h"

namespace zirn::host {

// "[+|-]H:MM" (hours of any number of digits up to 6, minutes 00-59) as
// seconds to add to the camera's clock. "" when it parses, else why not.
std::string ParseTimeShift(const std::string& text, int* seconds);

// The reading moved by seconds: clock, dateText and localTime (the reading
// taken as local time, summer time decided for the new reading).
void ShiftClock(PictureInfo* picture, int seconds);

// A picture whose camera clock was never set (clockSet false) takes the local
// date and time of now for its folders and names; clockSet stays false (the
// file keeps the time it is written at).
void UseDownloadDate(PictureInfo* picture, time_t now);

}  // namespace zirn::host
