/*
 * Feeds tests a byte stream through a real USBDevice built on a fake backend device. Source
 * answers the bulk reads and holds the position, the read log and the failure point.
 * StreamEndpoint keeps its own pointer to Source to inspect and reset that state.
 */
#include "tests/support/stream_endpoint.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_device.h"

namespace zirn::test {

class StreamEndpoint::Source : public usb::BackendDevice {
 public:
  Source(std::vector<uint8_t> prefix, uint64_t total, uint8_t filler)
      : prefix_(std::move(prefix)), total_(total), filler_(filler) {
    usb::EndpointInfo in;
    in.address = 0x81;
    in.attributes = usb::kTransferBulk;
    usb::InterfaceInfo interface;
    interface.endpoints.push_back(in);
    usb::ConfigurationInfo configuration;
    configuration.interfaces.push_back(interface);
    info_.configurations.push_back(configuration);
  }

  const usb::DeviceInfo& Info() const override { return info_; }
  int InitCheck() override { return 0; }
  int SetConfiguration(uint8_t) override { return 0; }
  int Control(const usb::ControlSetup&, void*) override { return -1; }
  bool Gone() const override { return false; }

  int Bulk(uint8_t, void* data, uint32_t length) override {
    // Logged before the checks, so failed reads count too and the size is this read's number, from
    // 1.
    reads_.push_back(length);
    if (failAt_ != 0 && static_cast<int>(reads_.size()) == failAt_) return -1;
    // served_ never passes total_, so the subtraction cannot wrap. With 2 bytes left, asking for 4
    // fails whole and moves nothing.
    if (length > total_ - served_) return -1;
    auto* out = static_cast<uint8_t*>(data);
    uint64_t at = served_;
    // With a 5-byte prefix and 3 served, a read of 4 copies 2 prefix bytes and fills 2.
    uint32_t fromPrefix = 0;
    if (at < prefix_.size())
      fromPrefix = static_cast<uint32_t>(std::min<uint64_t>(length, prefix_.size() - at));
    if (fromPrefix != 0) std::memcpy(out, prefix_.data() + at, fromPrefix);
    std::memset(out + fromPrefix, filler_, length - fromPrefix);
    served_ += length;
    return 0;
  }

  std::vector<uint8_t> prefix_;
  uint64_t total_;
  uint8_t filler_;
  uint64_t served_ = 0;
  int failAt_ = 0;
  std::vector<uint32_t> reads_;
  usb::DeviceInfo info_;
};

// bytes must be copied, not moved: size() is read in the same argument list, whose evaluation
// order is not fixed.
StreamEndpoint::StreamEndpoint(std::vector<uint8_t> bytes)
    : StreamEndpoint(bytes, bytes.size(), 0) {}

StreamEndpoint::StreamEndpoint(std::vector<uint8_t> prefix, uint64_t total, uint8_t filler)
    : source_(std::make_shared<Source>(std::move(prefix), total, filler)),
      device_(std::make_unique<USBDevice>(source_, nullptr)) {}

// Defined here because unique_ptr needs the complete USBDevice to delete it.
StreamEndpoint::~StreamEndpoint() = default;

const USBEndpoint* StreamEndpoint::Endpoint() const {
  return device_->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0);
}

std::vector<uint32_t> StreamEndpoint::Reads() const { return source_->reads_; }
uint64_t StreamEndpoint::Served() const { return source_->served_; }
void StreamEndpoint::FailReadAt(int n) {
  // After 3 logged reads, n = 2 stores 5, so only the fifth read is made to fail.
  source_->failAt_ = n == 0 ? 0 : static_cast<int>(source_->reads_.size()) + n;
}
void StreamEndpoint::Rewind() {
  source_->served_ = 0;
  source_->reads_.clear();
  source_->failAt_ = 0;
}

}  // namespace zirn::test
