// The generated demo card: a dozen JPEG pictures with the EXIF header these
// cameras write (varied orientation, flash, size and date), a short MJPEG
// movie with its .THM companion, a .WAV sound memo, and a RAW picture (.CRW)
// with its .THM, in D:\DCIM\100CANON and D:\DCIM\101CANON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/card.h"

namespace zirn::sim {

// The files for a camera whose Model tag names this product. Made once per
// product and shared afterwards.
std::vector<GeneratedFile> DemoFiles(uint16_t product);

// "Canon PowerShot G2" for 0x3055; "Canon PowerShot" for a product no camera has.
std::string ModelName(uint16_t product);

}  // namespace zirn::sim
