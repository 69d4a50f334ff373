// The cameras the plug-in serves, and recognising one on the USB bus.
#pragma once

#include <cstdint>

class USBDevice;

struct SupportedModel {
  const char* name;  // display name, shown to users as written; null in the end row
  uint16_t vendor;   // USB vendor identifier (0 for models without a USB identity)
  uint16_t product;  // USB product identifier
};

// The model rows in their fixed order (the order the host receives the names
// in, and the first matching row wins), then the end row.
constexpr int kSupportedModelCount = 22;
extern const SupportedModel SupportedModels[kSupportedModelCount + 1];

// The index of the first row whose vendor and product both equal the device's,
// or -1 when none does. Asks the device only for its identifiers.
int CameraIdentify(const USBDevice* device);
