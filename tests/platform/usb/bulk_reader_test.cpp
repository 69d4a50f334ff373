// Reads kept in flight under a caller's chunk loop, on the simulated bus: what
// the device is asked for and when, where a failure is reported, and that
// nothing stays queued behind the reader.
#include "platform/usb/bulk_reader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_device.h"
#include "tests/platform/usb/fake_device.h"

namespace zirn::usb::test {
namespace {

// A fake device that also notes the reads queued ("q4096"), the reads run
// ("r4096", "r4096!" when the hook fails it) and the cancellations ("x").
class QueueingDevice : public FakeDevice {
 public:
  QueueingDevice() : FakeDevice(0x04A9) {}
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override {
    int64_t result = FakeDevice::Bulk(endpoint, data, length);
    note("r" + std::to_string(length) + (result == int64_t{length} ? "" : "!"));
    return result;
  }
  void BulkQueued(uint8_t endpoint, uint32_t length) override {
    note("q" + std::to_string(length));
  }
  void BulkCancelled(uint8_t endpoint) override { note("x"); }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

// The picture-sized data of the examples: chunks of 4096 x 4 and 311.
constexpr uint32_t kChunk = 4096;
constexpr uint64_t kTotal = 4 * 4096 + 311;
constexpr int kChunks = 5;

class BulkReaderTest : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    fake = std::make_shared<QueueingDevice>();
    id = bus->Plug(fake);
    device = std::make_unique<USBDevice>(bus->Start(nullptr).back(), nullptr);
    endpoint = device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0);
    ASSERT_TRUE(endpoint->IsInput());
  }
  // The chunk length the loop asks for next.
  static uint32_t chunkAt(int index) { return index < kChunks - 1 ? kChunk : 311; }

  std::shared_ptr<QueueingDevice> fake;
  int id = 0;
  std::unique_ptr<USBDevice> device;
  const USBEndpoint* endpoint = nullptr;
  uint8_t buffer[kChunk] = {};
};

TEST_F(BulkReaderTest, KeepsThreeReadsQueuedAndNeverAsksPastTheLength) {
  {
    USBBulkReader reader(endpoint, kTotal, kChunk);
    EXPECT_TRUE(fake->events().empty()) << "nothing is queued before the first read";
    for (int i = 0; i < kChunks; ++i) {
      ASSERT_EQ(reader.NextChunk(), chunkAt(i));
      ASSERT_EQ(reader.Read(buffer, chunkAt(i)), 0) << "chunk " << i + 1;
      // The device's bytes count up from the endpoint number within each read.
      EXPECT_EQ(buffer[0], 1);
      EXPECT_EQ(buffer[chunkAt(i) - 1], static_cast<uint8_t>(1 + chunkAt(i) - 1));
    }
    EXPECT_EQ(reader.NextChunk(), 0u);
    EXPECT_EQ(reader.Read(buffer, 1), -1) << "nothing is left";
  }
  // Three out before the first is reaped, one more after each reap until the
  // last is asked for; the last read asks for exactly the bytes left.
  EXPECT_EQ(fake->events(), (Events{"q4096", "q4096", "q4096", "r4096", "q4096", "r4096", "q311",
                                    "r4096", "r4096", "r311"}));
}

// A read that fails at any place in the queue is reported by its own chunk;
// the reads queued behind it are cancelled without reaching the device, and
// every later read fails without a word to it.
class BulkReaderFailure : public BulkReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(BulkReaderFailure, IsReportedAtItsChunkAndCancelsTheReadsBehind) {
  const int failing = GetParam();
  int bulks = 0;
  fake->onBulk = [&](uint8_t, uint32_t) -> int64_t { return ++bulks == failing ? -1 : 0; };
  USBBulkReader reader(endpoint, kTotal, kChunk);
  for (int i = 1; i < failing; ++i) ASSERT_EQ(reader.Read(buffer, chunkAt(i - 1)), 0) << i;
  fake->clear();
  EXPECT_EQ(reader.Read(buffer, chunkAt(failing - 1)), -1);
  const int behind = std::min(kChunks, failing + 2) - failing;
  Events expected{"r" + std::to_string(chunkAt(failing - 1)) + "!"};
  if (behind > 0) expected.push_back("x");
  Events ranOrCancelled;  // the first chunk's read queues the first reads too
  for (const std::string& event : fake->events()) {
    if (event[0] != 'q') ranOrCancelled.push_back(event);
  }
  EXPECT_EQ(ranOrCancelled, expected);
  fake->clear();
  if (failing < kChunks) {
    EXPECT_EQ(reader.Read(buffer, chunkAt(failing)), -1) << "a read after the failure";
  }
  EXPECT_TRUE(fake->events().empty()) << "nothing more reached the device";
  EXPECT_EQ(bulks, failing);
}

INSTANTIATE_TEST_SUITE_P(Chunks, BulkReaderFailure, ::testing::Range(1, kChunks + 1),
                         [](const auto& p) { return "Chunk" + std::to_string(p.param); });

TEST_F(BulkReaderTest, AReaderLetGoEarlyCancelsWhatIsQueued) {
  {
    USBBulkReader reader(endpoint, kTotal, kChunk);
    ASSERT_EQ(reader.Read(buffer, kChunk), 0);
    ASSERT_EQ(reader.Read(buffer, kChunk), 0);
    fake->clear();
  }
  EXPECT_EQ(fake->events(), Events{"x"}) << "the caller stopped: the queued reads never ran";
}

TEST_F(BulkReaderTest, ADevicePulledBetweenQueuedReadsFailsTheNextChunk) {
  USBBulkReader reader(endpoint, kTotal, kChunk);
  ASSERT_EQ(reader.Read(buffer, kChunk), 0);
  bus->Unplug(id);
  fake->clear();
  EXPECT_EQ(reader.Read(buffer, kChunk), -1);
  for (const std::string& event : fake->events()) {
    EXPECT_EQ(event[0], 'x') << "no read ran on the pulled device: " << event;
  }
  EXPECT_EQ(reader.Read(buffer, kChunk), -1);
}

TEST_F(BulkReaderTest, AWrongChunkLengthAsksTheDeviceNothing) {
  USBBulkReader reader(endpoint, kTotal, kChunk);
  EXPECT_EQ(reader.Read(buffer, 1000), -1);
  EXPECT_EQ(reader.Read(buffer, 0), -1);
  EXPECT_EQ(reader.Read(nullptr, kChunk), -1);
  EXPECT_TRUE(fake->events().empty());
}

TEST_F(BulkReaderTest, NoDataNoEndpointOrAnOutEndpointReadNothing) {
  USBBulkReader empty(endpoint, 0, kChunk);
  EXPECT_EQ(empty.NextChunk(), 0u);
  EXPECT_EQ(empty.Read(buffer, 0), -1);
  USBBulkReader none(nullptr, kTotal, kChunk);
  EXPECT_EQ(none.Read(buffer, kChunk), -1);
  const USBEndpoint* out = device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(1);
  USBBulkReader writing(out, kTotal, kChunk);
  EXPECT_EQ(writing.Read(buffer, kChunk), -1);
  USBBulkReader noChunks(endpoint, kTotal, 0);
  EXPECT_EQ(noChunks.Read(buffer, 0), -1);
  EXPECT_TRUE(fake->events().empty());
}

TEST_F(BulkReaderTest, ShortDataOfOneChunkIsOneRead) {
  {
    USBBulkReader reader(endpoint, 1, kChunk);
    ASSERT_EQ(reader.Read(buffer, 1), 0);
  }
  EXPECT_EQ(fake->events(), (Events{"q1", "r1"}));
}

}  // namespace
}  // namespace zirn::usb::test
