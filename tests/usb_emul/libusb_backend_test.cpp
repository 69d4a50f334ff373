// The libusb backend against an emulated camera: run only under zirn-usb-emul,
// which puts the camera on an emulated bus and answers libusb's usbfs calls
// through the simulated camera. Everything above libusb is the real code: the
// roster, its devices, the capture, and the backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/usb/bulk_reader.h"
#include "platform/usb/libusb/libusb_backend.h"
#include "platform/usb/usb_roster.h"
#include "tests/support/capture_stderr.h"
#include "tests/usb_emul/emul_control.h"

#ifdef ZIRN_EMUL_HAVE_SIM
#include "sim/sim_camera.h"
#else
#include "tests/usb_emul/mini_camera.h"
#endif

namespace {

using zirn::emul::Command;

// What the harness's camera describes, for comparing what came through libusb.
zirn::usb::DeviceInfo ExpectedInfo() {
#ifdef ZIRN_EMUL_HAVE_SIM
  return zirn::sim::SimCamera(zirn::sim::CameraOptions::FromEnvironment()).Describe();
#else
  return zirn::emul::MiniCamera(0x3055).Describe();
#endif
}

// Records what the roster reports; keeps every device it is given.
class RecordingRoster : public USBRoster {
 public:
  ~RecordingRoster() override { Stop(); }
  status_t DeviceAdded(USBDevice* device) override {
    std::lock_guard<std::mutex> lock(mutex_);
    present_.push_back(device);
    ++added_;
    changed_.notify_all();
    return B_OK;
  }
  void DeviceRemoved(USBDevice* device) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(present_, device);
    ++removed_;
    changed_.notify_all();
  }
  // Waits (bounded, so a missing event fails instead of hanging) until the
  // roster has reported `count` arrivals, and gives the newest present device.
  USBDevice* WaitForAdded(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return added_ >= count; });
    return added_ >= count && !present_.empty() ? present_.back() : nullptr;
  }
  bool WaitForRemoved(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return removed_ >= count; });
  }
  int Added() {
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<USBDevice*> present_;
  int added_ = 0;
  int removed_ = 0;
};

class LibusbBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zirn::emul::UnderHarness()) GTEST_SKIP() << "runs only under zirn-usb-emul";
    // A fresh camera for every test.
    Command("unplug");
    ASSERT_EQ(Command("busy off"), "ok");
    ASSERT_EQ(Command("plug"), "ok");
    zirn::usb::SetBackend(zirn::usb::MakeLibusbBackend());
  }
  void TearDown() override {
    roster_.Stop();
    zirn::usb::SetBackend(nullptr);
  }

  // Starts the roster and gives the camera it reported.
  USBDevice* StartAndConfigure() {
    roster_.Start();
    USBDevice* device = roster_.WaitForAdded(1);
    if (device == nullptr || device->SetConfiguration(device->ConfigurationAt(0)) != 0)
      return nullptr;
    return device;
  }

  RecordingRoster roster_;
};

const USBEndpoint* BulkIn(USBDevice* device) {
  return device->ActiveConfiguration()->InterfaceAt(0)->EndpointAt(0);
}

// The start-up exchange, byte for byte as the plug-in sends it; true when the
// camera answered with its 'T', 'x' mark.
::testing::AssertionResult Handshake(USBDevice* device) {
  uint8_t status[0x58] = {};
  if (device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, status) != 0)
    return ::testing::AssertionFailure() << "status read failed";
  if (status[0] != 'C') return ::testing::AssertionFailure() << "status " << int(status[0]);
  if (device->ControlTransfer(0xC0, 0x04, 0x01, 0, 0x58, status) != 0)
    return ::testing::AssertionFailure() << "0x58 read failed";
  status[0] = 0x10;
  std::memmove(status + 0x40, status + 0x48, 0x10);
  if (device->ControlTransfer(0x40, 0x04, 0x11, 0, 0x50, status) != 0)
    return ::testing::AssertionFailure() << "sign-on write failed";
  uint8_t answer[0x40] = {};
  if (BulkIn(device)->BulkTransfer(answer, 0x40) != 0)
    return ::testing::AssertionFailure() << "step 4 read failed";
  if (std::memcmp(answer + 0x3C, "Tx\0\0", 4) != 0)
    return ::testing::AssertionFailure() << "no Tx mark";
  return ::testing::AssertionSuccess();
}

// The getdir command for "D:": an 80-byte block and a 6-byte payload.
std::vector<uint8_t> GetdirCommand() {
  std::vector<uint8_t> block(0x56, 0);
  block[0x00] = block[0x48] = 0x16;
  block[0x04] = 0x02;
  block[0x05] = 0x02;
  block[0x40] = 0x02;
  block[0x44] = 0x0B;
  block[0x47] = 0x11;
  const uint8_t serial[4] = {0x77, 0x66, 0x33, 0x11};
  std::memcpy(&block[0x4C], serial, 4);
  const uint8_t payload[6] = {0x02, 'D', ':', 0, 0, 0};
  std::memcpy(&block[0x50], payload, 6);
  return block;
}

TEST_F(LibusbBackendTest, EnumerationReportsTheOpenedCameraWithItsDescriptors) {
  roster_.Start();
  // A device present at the start is reported before Start returns.
  ASSERT_EQ(roster_.Added(), 1);
  USBDevice* device = roster_.WaitForAdded(1);
  ASSERT_NE(device, nullptr);
  zirn::usb::DeviceInfo expected = ExpectedInfo();
  const zirn::usb::DeviceInfo& got = device->Backend()->Info();
  EXPECT_EQ(device->InitCheck(), B_OK);
  EXPECT_EQ(got.vendor, expected.vendor);
  EXPECT_EQ(got.product, expected.product);
  EXPECT_EQ(got.bcdDevice, expected.bcdDevice);
  EXPECT_EQ(got.bus, 1);
  ASSERT_EQ(got.configurations.size(), expected.configurations.size());
  for (size_t c = 0; c < got.configurations.size(); ++c) {
    const auto& gc = got.configurations[c];
    const auto& ec = expected.configurations[c];
    EXPECT_EQ(gc.value, ec.value);
    ASSERT_EQ(gc.interfaces.size(), ec.interfaces.size());
    for (size_t i = 0; i < gc.interfaces.size(); ++i) {
      EXPECT_EQ(gc.interfaces[i].number, ec.interfaces[i].number);
      EXPECT_EQ(gc.interfaces[i].interfaceClass, ec.interfaces[i].interfaceClass);
      ASSERT_EQ(gc.interfaces[i].endpoints.size(), ec.interfaces[i].endpoints.size());
      for (size_t e = 0; e < gc.interfaces[i].endpoints.size(); ++e) {
        const auto& ge = gc.interfaces[i].endpoints[e];
        const auto& ee = ec.interfaces[i].endpoints[e];
        EXPECT_EQ(ge.address, ee.address) << "endpoint " << e;
        EXPECT_EQ(ge.attributes, ee.attributes) << "endpoint " << e;
        EXPECT_EQ(ge.maxPacketSize, ee.maxPacketSize) << "endpoint " << e;
      }
    }
  }
  // The plug-in takes endpoint 0 of interface 0 as the bulk input endpoint.
  ASSERT_EQ(device->SetConfiguration(device->ConfigurationAt(0)), B_OK);
  EXPECT_TRUE(BulkIn(device)->IsInput());
  EXPECT_TRUE(BulkIn(device)->IsBulk());
}

TEST_F(LibusbBackendTest, VendorFilterKeepsOtherVendorsClosed) {
  setenv("ZIRN_USB_VENDORS", "1234", 1);
  roster_.Start();
  EXPECT_EQ(roster_.Added(), 0);
  roster_.Stop();
  setenv("ZIRN_USB_VENDORS", "any", 1);
  roster_.Start();
  EXPECT_EQ(roster_.Added(), 1);
  unsetenv("ZIRN_USB_VENDORS");
}

TEST_F(LibusbBackendTest, HandshakeAndGetdirMoveTheCamerasBytes) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(Handshake(device));

  std::vector<uint8_t> command = GetdirCommand();
  ASSERT_EQ(device->ControlTransfer(0x40, 0x04, 0x10, 0, static_cast<uint16_t>(command.size()),
                                    command.data()),
            0);
  uint8_t reply[0x40] = {};
  ASSERT_EQ(BulkIn(device)->BulkTransfer(reply, sizeof reply), 0);
  uint32_t length = reply[6] | reply[7] << 8 | reply[8] << 16 | uint32_t(reply[9]) << 24;
  std::vector<unsigned char> expected = zirn::emul::CameraListing();
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(length, expected.size());
  std::vector<unsigned char> listing(length);
  for (uint32_t offset = 0; offset < length;) {
    uint32_t chunk = std::min<uint32_t>(length - offset, 0x400);
    ASSERT_EQ(BulkIn(device)->BulkTransfer(listing.data() + offset, chunk), 0) << offset;
    offset += chunk;
  }
  EXPECT_EQ(listing, expected);
}

TEST_F(LibusbBackendTest, StallFailsOneTransferAndLeavesTheDeviceUsable) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  uint8_t data[4] = {};
  // A request the camera does not know: it stalls (LIBUSB_ERROR_PIPE).
  EXPECT_EQ(device->ControlTransfer(0xC0, 0x7F, 0x1234, 0, 4, data), -1);
  EXPECT_FALSE(device->Backend()->Gone());
  // Nothing is queued on bulk IN before the handshake: the read stalls too.
  EXPECT_EQ(BulkIn(device)->BulkTransfer(data, 4), -1);
  EXPECT_TRUE(Handshake(device));
}

TEST_F(LibusbBackendTest, ShortBulkReadIsAFailure) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  uint8_t status[0x58] = {};
  ASSERT_EQ(device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, status), 0);
  ASSERT_EQ(device->ControlTransfer(0xC0, 0x04, 0x01, 0, 0x58, status), 0);
  status[0] = 0x10;
  std::memmove(status + 0x40, status + 0x48, 0x10);
  ASSERT_EQ(device->ControlTransfer(0x40, 0x04, 0x11, 0, 0x50, status), 0);
  ASSERT_EQ(Command("short-bulk 20"), "ok");
  uint8_t answer[0x40] = {};
  EXPECT_EQ(BulkIn(device)->BulkTransfer(answer, 0x40), -1);
}

TEST_F(LibusbBackendTest, HotplugOutAndIn) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  std::shared_ptr<zirn::usb::BackendDevice> first = device->Backend();
  ASSERT_EQ(Command("unplug"), "ok");
  ASSERT_TRUE(roster_.WaitForRemoved(1));
  EXPECT_TRUE(first->Gone());
  uint8_t status = 0;
  zirn::usb::ControlSetup read{0xC0, 0x0C, 0x55, 0, 1};
  EXPECT_EQ(first->Control(read, &status), -1);

  ASSERT_EQ(Command("plug"), "ok");
  USBDevice* second = roster_.WaitForAdded(2);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->Backend(), first);
  ASSERT_EQ(second->SetConfiguration(second->ConfigurationAt(0)), B_OK);
  EXPECT_TRUE(Handshake(second));
}

TEST_F(LibusbBackendTest, TransferInFlightFailsWhenTheCameraIsPulled) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  std::shared_ptr<zirn::usb::BackendDevice> held = device->Backend();
  ASSERT_EQ(Command("unplug-in-flight"), "armed");
  uint8_t data[0x40];
  // The camera never answers this read; pulling it out must end it.
  EXPECT_EQ(held->Bulk(0x81, data, sizeof data), -1);
  EXPECT_EQ(zirn::emul::Receive(), "ok");
  EXPECT_TRUE(held->Gone());
  EXPECT_TRUE(roster_.WaitForRemoved(1));
  zirn::usb::ControlSetup read{0xC0, 0x0C, 0x55, 0, 1};
  EXPECT_EQ(held->Control(read, data), -1);
  EXPECT_EQ(held->Bulk(0x81, data, 4), -1);
}

// The getdir command sent and its reply read: the listing's length, or 0.
uint32_t SendGetdir(USBDevice* device) {
  std::vector<uint8_t> command = GetdirCommand();
  if (device->ControlTransfer(0x40, 0x04, 0x10, 0, static_cast<uint16_t>(command.size()),
                              command.data()) != 0)
    return 0;
  uint8_t reply[0x40] = {};
  if (BulkIn(device)->BulkTransfer(reply, sizeof reply) != 0) return 0;
  return reply[6] | reply[7] << 8 | reply[8] << 16 | uint32_t(reply[9]) << 24;
}

// Reads kept in flight go out as libusb transfers submitted together; small
// chunks make the listing many of them.
TEST_F(LibusbBackendTest, ReadsInFlightBringTheDataWholeAndInOrder) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(Handshake(device));
  const uint32_t length = SendGetdir(device);
  std::vector<unsigned char> expected = zirn::emul::CameraListing();
  ASSERT_EQ(length, expected.size());
  constexpr uint32_t kChunk = 64;
  ASSERT_GT(length, 4 * kChunk) << "the listing is too short to keep reads in flight";
  std::vector<unsigned char> listing(length);
  {
    USBBulkReader reader(BulkIn(device), length, kChunk);
    for (uint32_t offset = 0; offset < length;) {
      const uint32_t chunk = reader.NextChunk();
      ASSERT_EQ(reader.Read(listing.data() + offset, chunk), 0) << offset;
      offset += chunk;
    }
  }
  EXPECT_EQ(listing, expected);
  // Nothing was read past the listing: the camera answers the next command.
  EXPECT_EQ(SendGetdir(device), length);
}

TEST_F(LibusbBackendTest, ReadsInFlightFailFromThePulledOneOn) {
  USBDevice* device = StartAndConfigure();
  ASSERT_NE(device, nullptr);
  std::shared_ptr<zirn::usb::BackendDevice> held = device->Backend();
  ASSERT_TRUE(Handshake(device));
  const uint32_t length = SendGetdir(device);
  ASSERT_GT(length, 4 * 64u);
  // The first queued read goes through, the second is held in flight (the
  // third waits behind it) until the camera is pulled.
  ASSERT_EQ(Command("unplug-in-flight 1"), "armed");
  uint8_t chunk[64];
  USBBulkReader reader(BulkIn(device), length, sizeof chunk);
  EXPECT_EQ(reader.Read(chunk, sizeof chunk), 0);
  EXPECT_EQ(reader.Read(chunk, sizeof chunk), -1);
  EXPECT_EQ(zirn::emul::Receive(), "ok");
  EXPECT_TRUE(held->Gone());
  EXPECT_EQ(reader.Read(chunk, sizeof chunk), -1) << "every read after the failure fails";
  EXPECT_TRUE(roster_.WaitForRemoved(1));
}

TEST_F(LibusbBackendTest, InterfaceHeldElsewhereFailsSetConfigurationWithOneLine) {
  ASSERT_EQ(Command("busy on"), "ok");
  roster_.Start();
  USBDevice* device = roster_.WaitForAdded(1);
  ASSERT_NE(device, nullptr);
  zirn::test::StderrCapture capture;
  capture.Start();
  EXPECT_EQ(device->SetConfiguration(device->ConfigurationAt(0)), -1);
  std::string text = capture.Stop();
  EXPECT_NE(text.find("in use by another program"), std::string::npos) << text;
  EXPECT_NE(text.find("the desktop's camera service"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  ASSERT_EQ(Command("busy off"), "ok");
  EXPECT_EQ(device->SetConfiguration(device->ConfigurationAt(0)), B_OK);
}

TEST_F(LibusbBackendTest, PermissionDeniedNamesTheFixAndReportsNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any device node: permission cannot be denied";
  ASSERT_EQ(Command("unplug"), "ok");
  ASSERT_EQ(Command("plug denied"), "ok");
  zirn::test::StderrCapture capture;
  capture.Start();
  roster_.Start();
  std::string text = capture.Stop();
  EXPECT_EQ(roster_.Added(), 0);
  EXPECT_NE(text.find("packaging/70-zirn.rules"), std::string::npos) << text;
  EXPECT_NE(text.find("plugdev"), std::string::npos) << text;
}

// Captures are written above the backend; they must come out the same on libusb.
TEST_F(LibusbBackendTest, CaptureRecordsTheTransfers) {
  std::string path = "/tmp/zirn-emul-capture-" + std::to_string(getpid()) + ".pcap";
  setenv("ZIRN_USB_CAPTURE", path.c_str(), 1);
  USBDevice* device = StartAndConfigure();
  unsetenv("ZIRN_USB_CAPTURE");
  ASSERT_NE(device, nullptr);
  uint8_t status = 0;
  ASSERT_EQ(device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, &status), 0);
  roster_.Stop();
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  // Records: 16-byte record header, 64-byte usbmon header, data. Look for the
  // completion of the status read: 'C', control, IN endpoint 0, data 'C'.
  bool found = false;
  for (size_t at = 24; at + 16 + 64 <= file.size();) {
    uint32_t captured =
        file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | uint32_t(file[at + 11]) << 24;
    const unsigned char* usbmon = &file[at + 16];
    if (usbmon[8] == 'C' && usbmon[9] == 2 && usbmon[10] == 0x80 && captured == 65 &&
        usbmon[64] == status)
      found = true;
    at += 16 + captured;
  }
  EXPECT_TRUE(found) << "no completion of the status read among " << file.size() << " bytes";
}

}  // namespace
