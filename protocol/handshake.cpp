// The handshake, as the camera sees it:
//
//   step 1    control IN  0xC0 0x0C value 0x55 len 1     status byte 'A', 'C', ...
//   step 2    control IN  0xC0 0x04 value 0x01 len 0x58  the camera's block
//   'A' only  control IN  0xC0 0x04 value 0x04 len 0x50  read, not examined; done
//   step 3    control OUT 0x40 0x04 value 0x11 len 0x50  the block, signed on
//   step 4    bulk IN     0x40 bytes                     'T' 'x' 0 0 at 0x3C: done
//   step 4.2  bulk IN     4 bytes, when u32 at 0 is 4    not examined
#include "protocol/handshake.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "camera/link_state.h"
#include "protocol/command_block.h"
#include "platform/usb/usb_device.h"

namespace {

constexpr uint8_t kVendorRead = 0xC0;
constexpr uint8_t kVendorWrite = 0x40;
constexpr size_t kStatusSize = 0x58;
constexpr size_t kAnswerSize = 0x44;
constexpr uint16_t kSignOnLength = 0x50;

const char kNotRecognized[] = "NOT RECOGNIZED";
const char kRefused[] = "Unknown (some kind of error)";

// The status text for a status byte, or null for a camera that refuses.
const char* statusText(uint8_t status) {
  switch (status) {
    case 'A':
      return "Camera was already active";
    case 'C':
      return "Camera was woken up";
    case 'E':
    case 'I':
      return nullptr;
    default:
      return kNotRecognized;
  }
}

// Endpoint 0 of interface 0 of the active configuration, or null when the
// device lacks any of them.
const USBEndpoint* bulkInputEndpoint() {
  const USBConfiguration* configuration = CameraDevice->ActiveConfiguration();
  if (configuration == nullptr) return nullptr;
  const USBInterface* interface = configuration->InterfaceAt(0);
  if (interface == nullptr) return nullptr;
  return interface->EndpointAt(0);
}

// The last read of a camera that was already active. It also selects the bulk
// input endpoint, as the sign-on path does: without it such a camera could
// never list, fetch or delete anything.
int finishAlreadyActive(uint8_t* status) {
  const USBEndpoint* endpoint = nullptr;
  if (CameraDevice->ControlTransfer(kVendorRead, 0x04, 0x04, 0, 0x50, status) == 0) {
    endpoint = bulkInputEndpoint();
  }
  if (endpoint == nullptr) {
    fprintf(stderr,
            "zirn_Canon - CameraInit Step 2:EOS D30 Step #3 of initialization failed! "
            "Camera not operational\n");
    return -1;
  }
  CameraUSB = endpoint;
  return 0;
}

// Step 3: the camera's block goes back with 0x10 in byte 0 and its bytes
// 0x48..0x57 moved down to 0x40..0x4F; the first 0x50 bytes are sent.
int signOn(uint8_t* status) {
  status[0] = 0x10;
  memmove(status + 0x40, status + 0x48, 16);
  if (CameraDevice->ControlTransfer(kVendorWrite, 0x04, 0x11, 0, kSignOnLength, status) != 0) {
    fprintf(stderr,
            "zirn_Canon - CameraInit Step 3: Initialization failed!\nCamera not responding\n");
    return -1;
  }
  fprintf(stderr,
          "zirn_Canon - PC sign on LCD should be lit now (if your camera has a PC sign) \n");
  return 0;
}

// Step 4: the camera's answer on the bulk input endpoint, selected here.
int readAnswer(uint8_t* answer) {
  CameraUSB = bulkInputEndpoint();
  if (CameraUSB == nullptr || CameraUSB->BulkTransfer(answer, 0x40) != 0) {
    fprintf(stderr,
            "zirn_Canon - CameraInit Step 4: Initialization failed! Camera not operational\n");
    return -1;
  }
  static const uint8_t kReadyMark[4] = {'T', 'x', 0x00, 0x00};
  if (memcmp(answer + 0x3C, kReadyMark, sizeof kReadyMark) == 0) return 0;

  const uint32_t more = GetLittle32(answer);
  if (more != 4) {
    fprintf(stderr,
            "zirn_Canon - CamerInit Step4.2: Initialization failed! Camera wants to deliver "
            "%i more bytes\n",
            static_cast<int>(more));
    return -1;
  }
  if (CameraUSB->BulkTransfer(answer, 4) != 0) {
    fprintf(stderr,
            "zirn_Canon - CameraInit Step 4.2: Initialization failed! Camera might still "
            "work though. Continuing.\n");
  }
  fprintf(stderr, "zirn_Canon - CameraInit Step 4: Completed\n");
  return 0;
}

}  // namespace

int CameraInit() {
  uint8_t status[kStatusSize] = {};
  uint8_t answer[kAnswerSize] = {};
  fprintf(stderr, "zirn_Canon - CameraInit: Start \n");
  if (CameraDevice == nullptr) return -1;

  // Step 1: only -1 counts as no response.
  if (CameraDevice->ControlTransfer(kVendorRead, 0x0C, 0x55, 0, 1, status) == -1) {
    fprintf(stderr, "zirn_Canon - CameraInit Step1: No response from camera\n");
    return -1;
  }
  const uint8_t statusByte = status[0];
  const char* text = statusText(statusByte);
  if (text == nullptr) {
    fprintf(stderr, "zirn_Canon - CameraInit Step 1: Initial camera response unrecognized (%s)\n",
            kRefused);
    return -1;
  }
  fprintf(stderr, "zirn_Canon - CameraInit Step 1: Initial camera response: %s\n", text);

  // Step 2: the camera's block.
  memset(status, 0, sizeof status);
  if (CameraDevice->ControlTransfer(kVendorRead, 0x04, 0x01, 0, kStatusSize, status) != 0) {
    fprintf(stderr,
            "zirn_Canon - CameraInit Step 2 : Initialization failed!\nCamera not operational\n");
    return -1;
  }
  if (statusByte == 'A') return finishAlreadyActive(status);
  if (signOn(status) != 0) return -1;
  return readAnswer(answer);
}
