/*
 * Matches a USB device to a camera model by walking a constant table from the top until both
 * identifiers agree or the nameless end row is reached.
 */
#include "camera/supported_models.h"

#include "platform/usb/usb_device.h"

namespace {
constexpr uint16_t kCanon = 0x04A9;
}  // namespace

// A row's position is the number CameraIdentify returns, so inserting a row shifts the index of
// those after it. A new model also needs kSupportedModelCount raised, or the initializers no
// longer fit the array.
const SupportedModel SupportedModels[kSupportedModelCount + 1] = {
    {"DE300 Canon Inc.", 0x0000, 0x0000},
    {"Canon PowerShot A5 Zoom", 0x0000, 0x0000},
    {"Canon PowerShot A50", 0x0000, 0x0000},
    {"Canon PowerShot Pro70", 0x0000, 0x0000},
    {"Canon PowerShot S10", kCanon, 0x3041},
    {"Canon PowerShot S20", kCanon, 0x3043},
    {"Canon EOS D30", kCanon, 0x3044},
    {"Canon PowerShot S100", kCanon, 0x3045},
    {"Canon IXY DIGITAL", kCanon, 0x3046},
    {"Canon Digital IXUS", kCanon, 0x3047},
    {"Canon PowerShot G1", kCanon, 0x3048},
    {"Canon PowerShot Pro90 IS", kCanon, 0x3049},
    {"Canon IXY DIGITAL 300", kCanon, 0x304B},
    {"Canon PowerShot S300", kCanon, 0x304C},
    {"Canon Digital IXUS 300", kCanon, 0x304D},
    {"Canon PowerShot A20", kCanon, 0x304E},
    {"Canon PowerShot A10", kCanon, 0x304F},
    {"Canon PowerShot S110", kCanon, 0x3051},
    {"Canon DIGITAL IXUS v", kCanon, 0x3052},
    {"Canon PowerShot G2", kCanon, 0x3055},
    {"Canon PowerShot S40", kCanon, 0x3056},
    {"Canon PowerShot S30", kCanon, 0x3057},
    {nullptr, 0x0000, 0x0000},
};

int CameraIdentify(const USBDevice* device) {
  // A null device gives the same -1 as an unrecognised one.
  if (device == nullptr) return -1;
  const uint16_t vendor = device->VendorID();
  const uint16_t product = device->ProductID();
  // The null name ends the search, not the count; 04A9:3043 stops at row 5.
  for (int row = 0; SupportedModels[row].name != nullptr; ++row) {
    if (SupportedModels[row].vendor == vendor && SupportedModels[row].product == product) {
      return row;
    }
  }
  return -1;
}
