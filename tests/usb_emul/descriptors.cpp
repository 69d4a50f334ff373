/*
 * Builds a device's descriptor bytes from its DeviceInfo and wraps them as hex in the text
 * umockdev reads. DescriptorBytes writes the device part and lets PutConfiguration append each
 * configuration to the same buffer. DeviceText adds the ids and the paths that BusPlace derives
 * from bus and address.
 */
#include "tests/usb_emul/descriptors.h"

#include <cstdio>
#include <set>

namespace zirn::emul {
namespace {

// USB sends 16-bit fields low byte first: 0x0110 becomes 10 01.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(value & 0xFF);
  out.push_back(value >> 8);
}

// | 0 bLength 9 | 1 type 2 | 2 wTotalLength | 4 bNumInterfaces | 5 value |
// | 6 iConfiguration | 7 bmAttributes | 8 bMaxPower (2 mA units) |
void PutConfiguration(std::vector<uint8_t>& out, const usb::ConfigurationInfo& config) {
  size_t start = out.size();
  // Alternate settings repeat their interface's number, so the set counts interface 0 with
  // alternates 0 and 1 once.
  std::set<uint8_t> numbers;
  for (const auto& interface : config.interfaces) numbers.insert(interface.number);
  // The two zeros after the type hold wTotalLength's place until the end; 50 stands for 100 mA.
  out.insert(out.end(),
             {9, 2, 0, 0, static_cast<uint8_t>(numbers.size()), config.value, 0, 0x80, 50});
  for (const auto& interface : config.interfaces) {
    out.insert(out.end(),
               {9, 4, interface.number, interface.alternate,
                static_cast<uint8_t>(interface.endpoints.size()), interface.interfaceClass,
                interface.interfaceSubClass, interface.interfaceProtocol, 0});
    for (const auto& endpoint : interface.endpoints) {
      out.insert(out.end(), {7, 5, endpoint.address, endpoint.attributes});
      Put16(out, endpoint.maxPacketSize);
      out.push_back(endpoint.interval);
    }
  }
  // Counted from start, as out already holds earlier descriptors. One interface with three
  // endpoints gives 9 + 9 + 3 * 7 = 39, stored as 27 00 hex.
  uint16_t total = static_cast<uint16_t>(out.size() - start);
  out[start + 2] = total & 0xFF;
  out[start + 3] = total >> 8;
}

}  // namespace

// | 0 bLength 18 | 1 type 1 | 2 bcdUSB | 4 class | 5 subclass | 6 protocol |
// | 7 bMaxPacketSize0 | 8 idVendor | 10 idProduct | 12 bcdDevice |
// | 14..16 string indexes | 17 bNumConfigurations |
std::vector<uint8_t> DescriptorBytes(const usb::DeviceInfo& info) {
  // The braces list two bytes; parentheses would make 18 copies of 1.
  std::vector<uint8_t> out{18, 1};
  Put16(out, 0x0110);
  out.insert(out.end(), {0, 0, 0, 64});
  Put16(out, info.vendor);
  Put16(out, info.product);
  Put16(out, info.bcdDevice);
  out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(info.configurations.size())});
  for (const auto& config : info.configurations) PutConfiguration(out, config);
  return out;
}

std::string BusPlace::sysfsPath() const {
  char text[64];
  // The port is fixed at 1, so addresses 2 and 3 on bus 1 share one path.
  std::snprintf(text, sizeof text, "/devices/pci0000:00/0000:00:1d.0/usb%u/%u-1", bus, bus);
  return text;
}

std::string BusPlace::devNode() const {
  char text[32];
  std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", bus, address);
  return text;
}

std::string DeviceText(const usb::DeviceInfo& info, const BusPlace& place) {
  char ids[256];
  // PRODUCT drops leading zeros while idVendor keeps four digits: 0x04A9 gives 4a9 and 04a9. The
  // minor in dev counts 128 addresses per bus from zero, so bus 2, address 3 gives 130.
  std::snprintf(ids, sizeof ids,
                "E: PRODUCT=%x/%x/%x\nE: BUSNUM=%03u\nE: DEVNUM=%03u\n"
                "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n"
                "A: busnum=%u\nA: devnum=%u\nA: dev=189:%u\nA: bNumConfigurations=%zu\n",
                info.vendor, info.product, info.bcdDevice, place.bus, place.address, info.vendor,
                info.product, info.bcdDevice, place.bus, place.address,
                (place.bus - 1) * 128 + place.address - 1, info.configurations.size());
  // No "N:" line: umockdev would put a file of its own in place of the node
  // that UsbfsDevice made before the device went on the bus. DEVNAME alone
  // tells libusb where the node is.
  std::string text = "P: " + place.sysfsPath() + "\nE: DEVNAME=" + place.devNode() +
                     "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n" + ids +
                     "A: speed=12\nA: bConfigurationValue=\nA: devpath=1\nH: descriptors=";
  for (uint8_t byte : DescriptorBytes(info)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  return text + "\n";
}

}  // namespace zirn::emul
