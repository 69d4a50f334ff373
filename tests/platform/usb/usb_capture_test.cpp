// Captures in the usbmon pcap format, read back byte by byte and with tshark.
#include "platform/usb/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/usb/bulk_reader.h"
#include "platform/usb/usb_device.h"
#include "tests/platform/usb/fake_device.h"

namespace zirn::usb::test {
namespace {

// Runs USB transfers against the fake device with capturing on, then checks the pcap file they
// leave. CaptureTest gives each test its own path and puts it in ZIRN_USB_CAPTURE before any
// roster starts. runSession makes seven transfers and keeps their results, and parse splits the
// file into Records, which the tests compare with what each submit and completion should hold. One
// test has tshark decode the file instead, and the last opens its capture directly and drives a
// USBBulkReader, where submits and completions interleave.
struct Record {
  uint64_t urb;
  char event;
  uint8_t type, endpoint, address;
  uint16_t bus;
  // Zero means the setup or data bytes are present. Otherwise a character stands in: '-' for no
  // setup, '<' or '>' for data that belongs to the other record of the pair.
  uint8_t setupFlag, dataFlag;
  int32_t status;
  // length is what a submit asks for or a completion moved, captured what the record itself holds.
  // The submit of a 64-byte read has length 64 and captured 0.
  uint32_t length, captured;
  uint8_t setup[8];
  std::vector<uint8_t> data;
};

// Copies the bytes because a field in the file may not be aligned for T. There is no bounds check,
// so the caller must know that the whole value lies inside bytes.
template <typename T>
T get(const std::vector<uint8_t>& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Checks the global header and splits the records.
std::vector<Record> parse(const std::vector<uint8_t>& file) {
  std::vector<Record> records;
  EXPECT_GE(file.size(), 24u);
  // EXPECT_GE only records the failure and carries on, so the header reads below need this return.
  if (file.size() < 24) return records;
  EXPECT_EQ(get<uint32_t>(file, 0), 0xa1b2c3d4u);
  EXPECT_EQ(get<uint16_t>(file, 4), 2);
  EXPECT_EQ(get<uint16_t>(file, 6), 4);
  EXPECT_EQ(get<uint32_t>(file, 20), 220u);
  uint32_t snap = get<uint32_t>(file, 16);
  size_t at = 24;
  // Each record is a 16-byte pcap header, a 64-byte usbmon header and the captured data. With 86
  // data bytes, included is 150 and the next record starts 166 bytes further on.
  while (at + 16 <= file.size()) {
    uint32_t included = get<uint32_t>(file, at + 8);
    EXPECT_LE(included, snap);
    EXPECT_GE(included, 64u);
    EXPECT_LE(at + 16 + included, file.size());
    if (included < 64 || at + 16 + included > file.size()) break;
    size_t mon = at + 16;
    Record r{};
    r.urb = get<uint64_t>(file, mon);
    r.event = static_cast<char>(file[mon + 8]);
    r.type = file[mon + 9];
    r.endpoint = file[mon + 10];
    r.address = file[mon + 11];
    r.bus = get<uint16_t>(file, mon + 12);
    r.setupFlag = file[mon + 14];
    r.dataFlag = file[mon + 15];
    r.status = get<int32_t>(file, mon + 28);
    r.length = get<uint32_t>(file, mon + 32);
    r.captured = get<uint32_t>(file, mon + 36);
    std::memcpy(r.setup, file.data() + mon + 40, 8);
    EXPECT_EQ(included, 64 + r.captured);
    r.data.assign(file.begin() + mon + 64, file.begin() + mon + 64 + r.captured);
    records.push_back(r);
    at = mon + included;
  }
  // A cut-off tail or a record that stopped the loop leaves at short of the end.
  EXPECT_EQ(at, file.size());
  return records;
}

std::vector<uint8_t> countingFrom(uint8_t first, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

class CaptureTest : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests that run in parallel off each other's files.
    path = ::testing::TempDir() + "zirn_capture_" + std::to_string(getpid()) + "_" + info->name() +
           ".pcap";
    std::remove(path.c_str());
    setenv("ZIRN_USB_CAPTURE", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZIRN_USB_CAPTURE");
    std::remove(path.c_str());
    SimBusTest::TearDown();
  }

  // The transfers a short session makes: configuration, a command written,
  // a status read, a stalled request, a bulk read and write; then a read on
  // the pulled device.
  void runSession() {
    auto fake = std::make_shared<FakeDevice>(0x04A9);
    // Request 0x77 fails at the device; its completion is expected to carry -32, the stall status.
    fake->onControl = [](const ControlSetup& setup) { return setup.request == 0x77 ? -1 : 0; };
    int id = bus->Plug(fake);
    RecordingRoster roster;
    roster.onAdded = [&](USBDevice* device) {
      std::vector<uint8_t> command = countingFrom(0xA0, 0x56);
      uint8_t status = 0;
      uint8_t reply[0x40];
      uint8_t out[3] = {5, 6, 7};
      const USBInterface* interface = device->ConfigurationAt(0)->InterfaceAt(0);
      results.push_back(device->SetConfiguration(device->ConfigurationAt(0)));
      results.push_back(device->ControlTransfer(0x40, 0x04, 0x10, 0, 0x56, command.data()));
      results.push_back(device->ControlTransfer(0xC0, 0x0C, 0x55, 0, 1, &status));
      results.push_back(device->ControlTransfer(0x40, 0x77, 0x1234, 0x5678, 0, nullptr));
      results.push_back(interface->EndpointAt(0)->BulkTransfer(reply, sizeof reply));
      results.push_back(interface->EndpointAt(1)->BulkTransfer(out, sizeof out));
      return B_OK;
    };
    // The device object is still usable in this callback although the device is gone, so the read
    // is made, fails with -1 and becomes the seventh result.
    roster.onRemoved = [&](USBDevice* device) {
      uint8_t buffer[8];
      results.push_back(
          device->ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0)->BulkTransfer(buffer, 8));
    };
    roster.Start();
    bus->Unplug(id);
    // The roster records a call after its hook has returned, so two recorded calls mean that all
    // seven results are in. The hooks use this function's locals and must be finished before it
    // returns.
    ASSERT_TRUE(roster.waitForCalls(2));
    roster.Stop();
  }

  std::string path;
  std::vector<int> results;
};

TEST_F(CaptureTest, EveryTransferGivesASubmitAndACompletion) {
  runSession();
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, -1, 0, 0, -1}));
  std::vector<Record> records = parse(readFile(path));
  ASSERT_EQ(records.size(), 14u);

  struct Expected {
    uint8_t type, endpoint;
    std::vector<uint8_t> setup;  // empty: no setup on the submit
    uint32_t length;             // asked for
    int32_t status;              // of the completion
    std::vector<uint8_t> outData, inData;
  };
  // Setup words are little-endian, so value 0x1234 and index 0x5678 appear as 34 12 78 56. The
  // first row is the standard request that selects configuration 1, and -19 in the last is the
  // status for a device that is gone.
  const std::vector<Expected> table = {
      {2, 0x00, {0x00, 0x09, 0x01, 0, 0, 0, 0, 0}, 0, 0, {}, {}},
      {2, 0x00, {0x40, 0x04, 0x10, 0, 0, 0, 0x56, 0}, 0x56, 0, countingFrom(0xA0, 0x56), {}},
      {2, 0x80, {0xC0, 0x0C, 0x55, 0, 0, 0, 1, 0}, 1, 0, {}, {0x0C}},
      {2, 0x00, {0x40, 0x77, 0x34, 0x12, 0x78, 0x56, 0, 0}, 0, -32, {}, {}},
      {3, 0x81, {}, 0x40, 0, {}, countingFrom(1, 0x40)},
      {3, 0x02, {}, 3, 0, {5, 6, 7}, {}},
      {3, 0x81, {}, 8, -19, {}, {}},
  };
  std::vector<uint64_t> urbs;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("transfer " + std::to_string(i));
    const Expected& want = table[i];
    // The session's transfers run one after another, so transfer i owns records 2i and 2i + 1.
    const Record& submit = records[2 * i];
    const Record& done = records[2 * i + 1];
    EXPECT_EQ(submit.event, 'S');
    EXPECT_EQ(done.event, 'C');
    EXPECT_EQ(submit.urb, done.urb);
    urbs.push_back(submit.urb);
    for (const Record* r : {&submit, &done}) {
      EXPECT_EQ(r->type, want.type);
      EXPECT_EQ(r->endpoint, want.endpoint);
      EXPECT_EQ(r->bus, 1);
      EXPECT_EQ(r->address, 2);
    }
    EXPECT_EQ(submit.setupFlag, want.setup.empty() ? '-' : 0);
    if (!want.setup.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(submit.setup, submit.setup + 8), want.setup);
    }
    EXPECT_EQ(done.setupFlag, '-');
    EXPECT_EQ(submit.length, want.length);
    EXPECT_EQ(done.status, want.status);
    EXPECT_EQ(done.length, want.status == 0 ? want.length : 0);
    EXPECT_EQ(submit.data, want.outData);
    EXPECT_EQ(done.data, want.inData);
    bool in = (want.endpoint & 0x80) != 0;
    // Bytes travel with the submit for OUT and with the completion for IN. The flags of
    // zero-length transfers are left unchecked.
    if (want.length != 0) {
      EXPECT_EQ(submit.dataFlag, in ? '<' : 0);
      EXPECT_EQ(done.dataFlag, in || want.status != 0 ? 0 : '>');
    }
  }
  std::sort(urbs.begin(), urbs.end());
  EXPECT_EQ(std::unique(urbs.begin(), urbs.end()), urbs.end());
}

std::string runCommand(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

TEST_F(CaptureTest, TsharkReadsTheCapture) {
  std::string tshark = ZIRN_TSHARK;
  // An empty value or one with NOTFOUND in it means the build found no tshark.
  if (tshark.empty() || tshark.find("NOTFOUND") != std::string::npos ||
      access(tshark.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "tshark is not installed";
  }
  runSession();
  std::string output = runCommand(
      tshark + " -r " + path +
      " -T fields -E separator=, -e usb.urb_type -e usb.transfer_type -e usb.endpoint_address"
      " -e usb.setup.bRequest -e usb.setup.wLength -e usb.data_len -e usb.urb_status"
      " 2>/dev/null");
  std::vector<std::string> rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Submit and completion of each transfer: type/endpoint/bRequest/wLength/
  // captured length/status.
  const std::vector<std::string> expected = {
      "'S',0x02,0x00,9,0,0,-115",   "'C',0x02,0x00,,,0,0",       "'S',0x02,0x00,4,86,86,-115",
      "'C',0x02,0x00,,,0,0",        "'S',0x02,0x80,12,1,0,-115", "'C',0x02,0x80,,,1,0",
      "'S',0x02,0x00,119,0,0,-115", "'C',0x02,0x00,,,0,-32",     "'S',0x03,0x81,,,0,-115",
      "'C',0x03,0x81,,,64,0",       "'S',0x03,0x02,,,3,-115",    "'C',0x03,0x02,,,0,0",
      "'S',0x03,0x81,,,0,-115",     "'C',0x03,0x81,,,0,-19",
  };
  // The second submit reads as request 4, wLength 86 and 86 bytes captured, as 0x56 is 86. Submits
  // carry -115, the "in progress" status, since their outcome isn't known yet.
  EXPECT_EQ(rows, expected) << output;
}

TEST_F(CaptureTest, RestartingAppendsToTheSameCapture) {
  {
    std::ofstream junk(path);
    junk << "left over from an earlier run";
  }
  runSession();
  size_t once = parse(readFile(path)).size();
  EXPECT_EQ(once, 14u);  // the leftover bytes were replaced
  // The second session must add records without another global header, which parse would take for
  // a record and reject.
  runSession();
  EXPECT_EQ(parse(readFile(path)).size(), 2 * once);
}

TEST_F(CaptureTest, AFileThatCannotBeOpenedLeavesOneLineAndNoCapture) {
  std::string bad = ::testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/x.pcap";
  setenv("ZIRN_USB_CAPTURE", bad.c_str(), 1);
  ::testing::internal::CaptureStderr();
  runSession();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, -1, 0, 0, -1}));
  // Seven transfers ran, so the failure to open is reported once and not for each transfer.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(bad), std::string::npos) << err;
  EXPECT_NE(access(bad.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zirn::usb::test

namespace zirn::usb::test {
namespace {

// Reads kept in flight are URBs of their own: each submitted when queued,
// completed when reaped, and those still queued when the reader goes are
// completed as cancelled (-ENOENT), without data.
TEST_F(CaptureTest, QueuedReadsAreSubmittedAheadAndCancelledOnesSaySo) {
  auto fake = std::make_shared<FakeDevice>(0x04A9);
  bus->Plug(fake);
  {
    USBDevice device(bus->Start(nullptr).back(), Capture::Open(path));
    const USBEndpoint* in = device.ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0);
    // Declared after device, so it is destroyed first and its queued reads are cancelled while the
    // device and its capture still exist.
    USBBulkReader reader(in, 5 * 64, 64);
    uint8_t chunk[64];
    ASSERT_EQ(reader.Read(chunk, 64), 0);
    ASSERT_EQ(reader.Read(chunk, 64), 0);
  }
  std::vector<Record> records = parse(readFile(path));
  std::string events;
  std::vector<int32_t> statuses;
  for (const Record& r : records) {
    events += r.event + std::to_string(r.urb - records[0].urb + 1) + " ";
    EXPECT_EQ(r.type, kCaptureBulk);
    EXPECT_EQ(r.endpoint, 0x81);
    if (r.event == 'C') {
      statuses.push_back(r.status);
      EXPECT_EQ(r.data.size(), r.status == 0 ? 64u : 0u);
    } else {
      EXPECT_EQ(r.length, 64u);
    }
  }
  // The first Read submits three and reaps one, and each reap lets one more go out. Two Reads
  // therefore submit all five, and the reader's end completes 3, 4 and 5 as cancelled. URBs are
  // numbered from the first record's id.
  EXPECT_EQ(events, "S1 S2 S3 C1 S4 C2 S5 C3 C4 C5 ");
  EXPECT_EQ(statuses,
            (std::vector<int32_t>{0, 0, kCaptureCancelled, kCaptureCancelled, kCaptureCancelled}));
  // Record 3 is C1, the first completion, and must exist before it is indexed.
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[3].data, countingFrom(1, 64)) << "the first read's bytes";
}

}  // namespace
}  // namespace zirn::usb::test
