// What the camera tells zirn get about a picture, end to end through the built
// zirn on the simulated camera: a camera that sends another number of bytes
// than its listing gives, and SHORT values in the picture's header with
// non-zero padding behind them.
#include <cstring>
#include <string>
#include <vector>

#include "platform/be/node.h"
#include "tests/exif/exif_stream.h"
#include "tests/host/cli_fixture.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

// The bulk data that followed each getfile command in a USB capture (pcap,
// usbmon format): the bytes of every completed read on the camera's bulk
// input endpoint up to the next control transfer.
//   pcap: 24-byte header, then per record 16 bytes (captured length at 8),
//   a 64-byte usbmon header (event at 8, type at 9: 2 control, 3 bulk;
//   endpoint at 10; actual length at 32) and the captured data.
std::vector<uint64_t> BytesAfterEachGetFile(const std::string& capture) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, capture.data() + at, 4);
    return v;
  };
  std::vector<uint64_t> after;
  bool inGetFile = false;
  for (size_t at = 24; at + 16 + 64 <= capture.size();) {
    const uint32_t captured = u32(at + 8);
    const size_t header = at + 16;
    const size_t data = header + 64;
    at = header + captured;
    if (at > capture.size()) break;
    const char event = capture[header + 8];
    const uint8_t type = static_cast<uint8_t>(capture[header + 9]);
    const uint8_t endpoint = static_cast<uint8_t>(capture[header + 10]);
    if (type == 2 && event == 'S') {
      // The getfile command block: bytes 0x01 0x11 at 0x44 and 0x47, selector 0
      // (the whole file; 1 is the thumbnail) at 0x50.
      inGetFile = captured >= 64 + 0x54 && capture[data + 0x44] == 0x01 &&
                  capture[data + 0x47] == 0x11 && u32(data + 0x50) == 0;
      if (inGetFile) after.push_back(0);
    } else if (type == 3 && endpoint == 0x81 && event == 'C' && inGetFile) {
      after.back() += u32(header + 32);
    }
  }
  return after;
}

using CameraValues = ZirnCli;

struct LengthCase {
  const char* what;
  const char* fault;  // ZIRN_SIM_FAULTS
  int64_t delta;
};

class OtherLength : public ZirnCli, public ::testing::WithParamInterface<LengthCase> {};

// Each picture fails on its own line, before its data come: nothing placed,
// no staging left, only the replies read, and the run does not succeed.
TEST_P(OtherLength, FailsEachPictureBeforeItsDataAreRead) {
  const LengthCase& c = GetParam();
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ASSERT_GE(files.size(), 2u);
  const std::string out = Path("out");
  const std::string capture = Path("usb.pcap");
  ZirnResult r = Zirn({"--simulate=" + card, "--capture", capture, "get", "1-2", "-o", out},
                      {{"ZIRN_SIM_FAULTS", c.fault}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Tree(out), std::vector<std::string>{}) << "nothing placed, no staging left";
  const std::string log = ReadFile(home_.LogPath());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(r.err.find("not downloaded: " + ShownOf(files[i])), std::string::npos) << r.err;
    const std::string line = "zirn_Canon - downloadPicture: the camera announces " +
                             std::to_string(files[i].size + c.delta) +
                             " bytes for a picture listed with " + std::to_string(files[i].size) +
                             "; refused\n";
    EXPECT_NE(log.find(line), std::string::npos) << line << "not in the log:\n" << log;
  }
  EXPECT_EQ(BytesAfterEachGetFile(ReadFile(capture)), (std::vector<uint64_t>{64, 64}))
      << "each download read its reply and nothing of the data";
}

INSTANTIATE_TEST_SUITE_P(
    Camera, OtherLength,
    ::testing::Values(LengthCase{"sends 50 MiB more", "file-length=+52428800", 52428800},
                      LengthCase{"sends one byte fewer", "file-length=-1", -1}),
    NameByWhat());

// Once its thumbnail was fetched, the picture's file carries the header's
// width and height, exchanged for orientation 8 (turned left): the SHORTs are
// read from the first two bytes of their value fields.
TEST_F(CameraValues, AttributesTakeShortValuesWithoutTheirPadding) {
  const Bytes header = PaddedShorts(0x40).Build();
  WriteFile(Path("card/DCIM/100CANON/IMG_0001.JPG"), std::string(header.begin(), header.end()));
  const std::string out = Path("out");
  ZirnResult r = Zirn({"--simulate=" + Path("card"), "get", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  BNode node((out + "/IMG_0001.JPG").c_str());
  int32_t width = 0, height = 0;
  EXPECT_EQ(node.ReadAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, sizeof width), 4);
  EXPECT_EQ(node.ReadAttr("GRAFX:Height", B_INT32_TYPE, 0, &height, sizeof height), 4);
  EXPECT_EQ(width, 1296);
  EXPECT_EQ(height, 1728);
}

}  // namespace
}  // namespace zirn::test
