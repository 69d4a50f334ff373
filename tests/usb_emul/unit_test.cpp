// The parts of the emulation and the backend that need no bus: descriptor
// bytes and the vendor filter.
#include <gtest/gtest.h>

#include <string>

#include "platform/usb/libusb/libusb_backend.h"
#include "tests/usb_emul/descriptors.h"

namespace {

using zirn::usb::VendorFilter;

TEST(VendorFilter, ParsesTheEnvironmentsForms) {
  struct Case {
    const char* text;
    bool any;
    std::vector<uint16_t> vendors;
    bool error;
  } cases[] = {
      {nullptr, false, {0x04A9}, false},
      {"", false, {0x04A9}, false},
      {"any", true, {0x04A9}, false},
      {"04a9", false, {0x04A9}, false},
      {"0x1234,04A9", false, {0x1234, 0x04A9}, false},
      {"12345", false, {0x04A9}, true},  // wider than 16 bits
      {"04a9,", false, {0x04A9}, true},  // empty word
      {"canon", false, {0x04A9}, true},
      {"-1", false, {0x04A9}, true},
  };
  for (const Case& c : cases) {
    std::string error;
    VendorFilter filter = VendorFilter::Parse(c.text, &error);
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(filter.any, c.any);
    if (!c.any) {
      EXPECT_EQ(filter.vendors, c.vendors);
    }
    EXPECT_EQ(!error.empty(), c.error) << error;
  }
}

TEST(VendorFilter, AcceptsOnlyListedVendorsUnlessAny) {
  VendorFilter canon = VendorFilter::Parse(nullptr);
  EXPECT_TRUE(canon.Accepts(0x04A9));
  EXPECT_FALSE(canon.Accepts(0x046D));  // a keyboard's vendor stays closed
  EXPECT_TRUE(VendorFilter::Parse("any").Accepts(0x046D));
}

// Two settings of interface 0 and one of interface 1: the configuration counts
// two interfaces, and its total length covers every descriptor.
TEST(Descriptors, ConfigurationCountsInterfacesAndTotalLength) {
  zirn::usb::DeviceInfo info;
  info.vendor = 0x04A9;
  info.product = 0x3055;
  zirn::usb::InterfaceInfo a0, a1, b0;
  a0.endpoints = {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}};
  a1.alternate = 1;
  b0.number = 1;
  b0.endpoints = {{0x83, 3, 8, 10}};
  info.configurations = {{1, {a0, a1, b0}}};
  std::vector<uint8_t> bytes = zirn::emul::DescriptorBytes(info);
  ASSERT_EQ(bytes.size(), 18u + 9 + 3 * 9 + 3 * 7);
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 0x04A9);
  EXPECT_EQ(bytes[10] | bytes[11] << 8, 0x3055);
  EXPECT_EQ(bytes[17], 1);  // configurations
  const uint8_t* config = &bytes[18];
  EXPECT_EQ(config[2] | config[3] << 8, 9 + 3 * 9 + 3 * 7);
  EXPECT_EQ(config[4], 2);
  const uint8_t* lastEndpoint = &bytes[bytes.size() - 7];
  EXPECT_EQ(lastEndpoint[1], 5);
  EXPECT_EQ(lastEndpoint[2], 0x83);
  EXPECT_EQ(lastEndpoint[6], 10);
}

TEST(Descriptors, DeviceTextPlacesTheNodeWhereLibusbLooks) {
  zirn::usb::DeviceInfo info;
  info.vendor = 0x04A9;
  info.product = 0x304B;
  zirn::emul::BusPlace place{1, 7};
  std::string text = zirn::emul::DeviceText(info, place);
  for (const char* line : {"E: DEVNAME=/dev/bus/usb/001/007\n", "A: idProduct=304b\n",
                           "A: devnum=7\n", "A: dev=189:6\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // An "N:" line would make umockdev replace the FIFO the harness made for the
  // node with a plain file of its own.
  EXPECT_EQ(text.find("\nN:"), std::string::npos) << text;
}

}  // namespace
