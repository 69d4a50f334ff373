// The EXIF stream scanner on hand-made streams, served chunk by chunk through a
// fake bulk endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_parse.h"
#include "platform/be/malloc_io.h"
#include "tests/exif/exif_stream.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/stream_endpoint.h"

namespace zirn::test {
namespace {

struct CaseLabel {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.label;
  }
};

struct Scan {
  int result = -1;
  Bytes out;
  canonPictureDesc record{};
  std::string log;
  std::vector<uint32_t> reads;
  uint64_t served = 0;
};

Scan RunScan(StreamEndpoint& endpoint, uint32_t length, const canonPictureDesc& start = {}) {
  Scan scan;
  scan.record = start;
  BMallocIO out;
  StderrCapture capture;
  capture.Start();
  scan.result = exifparse(endpoint.Endpoint(), &out, length, &scan.record);
  scan.log = capture.Stop();
  const auto* data = static_cast<const uint8_t*>(out.Buffer());
  if (data != nullptr) scan.out.assign(data, data + out.BufferLength());
  scan.reads = endpoint.Reads();
  scan.served = endpoint.Served();
  return scan;
}

Scan RunScan(const Bytes& stream, const canonPictureDesc& start = {}) {
  StreamEndpoint endpoint(stream);
  return RunScan(endpoint, static_cast<uint32_t>(stream.size()), start);
}

Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + from, b.begin() + from + length);
}

constexpr uint32_t kThumbAt = 684;  // TIFF offset of the worked example's thumbnail

TEST(ExifParse, WorkedExample) {
  Bytes thumbnail = Pattern(5000);
  Bytes stream = WorkedExample().At(kThumbAt, thumbnail).Build();
  ASSERT_EQ(stream.size(), 5696u);

  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.log, "SOI\nzirn_Canon - ExifParse: Unknown tag: 8\n");
  EXPECT_EQ(scan.out, thumbnail);
  EXPECT_EQ(scan.reads, (std::vector<uint32_t>{4096, 1600}));
  EXPECT_EQ(scan.record.orientation, 1);
  EXPECT_EQ(scan.record.flash, 1);
  EXPECT_EQ(scan.record.width, 1600u);
  EXPECT_EQ(scan.record.height, 1200u);
}

TEST(ExifParse, LengthZeroReadsNothing) {
  StreamEndpoint endpoint(Bytes{0xFF, 0xD8});
  canonPictureDesc start{};
  start.width = 77;
  Scan scan = RunScan(endpoint, 0, start);
  EXPECT_EQ(scan.result, 1);
  EXPECT_TRUE(scan.reads.empty());
  EXPECT_TRUE(scan.out.empty());
  EXPECT_EQ(scan.log, "");
  EXPECT_EQ(scan.record.width, 77u);
}

TEST(ExifParse, FailedChunkReadFails) {
  Bytes stream = WorkedExample().At(kThumbAt, Pattern(5000)).Build();
  StreamEndpoint endpoint(stream);
  endpoint.FailReadAt(2);
  Scan scan = RunScan(endpoint, static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.out, Slice(Pattern(5000), 0, 3400)) << "the first chunk's part stays";
  EXPECT_EQ(scan.record.width, 1600u);
}

TEST(ExifParse, AnnouncedLengthBeyondWhatIsSentFails) {
  Bytes stream = WorkedExample().At(kThumbAt, Pattern(5000)).Build();
  StreamEndpoint endpoint(stream);
  Scan scan = RunScan(endpoint, static_cast<uint32_t>(stream.size()) + 100);
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.reads, (std::vector<uint32_t>{4096, 1700}));
}

// A stream that ends before the thumbnail is complete ends well in whatever
// state it is: the thumbnail bytes that came are all there is.
struct Cut {
  const char* label;
  size_t length;
};

class StreamCutShort : public ::testing::TestWithParam<Cut> {};

TEST_P(StreamCutShort, SucceedsWithWhatCame) {
  Bytes thumbnail = Pattern(5000);
  Bytes stream = WorkedExample().At(kThumbAt, thumbnail).Build();
  stream.resize(GetParam().length);
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1) << scan.log;
  size_t thumbStart = 12 + kThumbAt;
  size_t got = stream.size() > thumbStart ? stream.size() - thumbStart : 0;
  EXPECT_EQ(scan.out, Slice(thumbnail, 0, got));
}

INSTANTIATE_TEST_SUITE_P(
    States, StreamCutShort,
    ::testing::Values(Cut{"InStartOfImage", 1}, Cut{"InMarker", 3}, Cut{"InApp1Length", 5},
                      Cut{"InIdentifier", 9}, Cut{"InTiffHeader", 15}, Cut{"InIfd0Entry", 12 + 40},
                      Cut{"InNextIfdLink", 12 + 119}, Cut{"InSkipToExifIfd", 12 + 150},
                      Cut{"InMakerNote", 12 + 330}, Cut{"BeforeThumbnail", 12 + 683},
                      Cut{"InFirstChunkOfThumbnail", 3000}, Cut{"InSecondChunkOfThumbnail", 5000}),
    CaseLabel());

TEST(ExifParse, ThumbnailEndingInsideAChunkTakesTheRestOfTheStream) {
  Bytes thumbnail = Pattern(5000);
  Bytes stream = WorkedExample().At(kThumbAt, thumbnail).Build(10000);
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.out, Slice(stream, 12 + kThumbAt, stream.size() - 12 - kThumbAt));
  EXPECT_EQ(scan.served, stream.size());
}

// The thumbnail ends on the last byte of the second chunk: one more chunk is
// read, its first byte ends the scan, and the rest of the stream stays unread.
TEST(ExifParse, ThumbnailEndingOnAChunkBoundaryStopsOneChunkLater) {
  uint32_t length = 8192 - 12 - kThumbAt;
  Bytes thumbnail = Pattern(length);
  Bytes stream = WorkedExample(length).At(kThumbAt, thumbnail).Build(20000);
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.out, thumbnail);
  EXPECT_EQ(scan.reads, (std::vector<uint32_t>{4096, 4096, 4096}));
}

TEST(ExifParse, ThumbnailOffsetWithoutLengthWritesNothing) {
  ExifStream s = WorkedExample();
  s.Ifd(590, {Short(0x0103, 6), Long(0x0201, kThumbAt)}, 0).At(kThumbAt, Pattern(5000));
  Scan scan = RunScan(s.Build());
  EXPECT_EQ(scan.result, 1);
  EXPECT_TRUE(scan.out.empty());
  EXPECT_EQ(scan.reads, (std::vector<uint32_t>{4096}))
      << "the thumbnail's first byte ends the scan";
}

// Nothing is pending at the end of the last directory: the next byte ends the
// scan in failure, unless the stream ends first.
TEST(ExifParse, ThumbnailLengthWithoutOffsetEndsWithoutThumbnail) {
  ExifStream s = WorkedExample();
  s.Ifd(590, {Short(0x0103, 6), Long(0x0202, 5000)}, 0);
  size_t lastByte = s.TiffStart() + 590 + 2 + 24 + 4;  // just past IFD1's next-IFD link

  Scan more = RunScan(s.Build(lastByte + 1));
  EXPECT_EQ(more.result, 0);
  EXPECT_EQ(more.log.substr(more.log.find("Unknown tag: 8\n") + 15),
            "zirn_Canon - ExifParse: no thumbdata\nzirn_Canon - ExifParse: Unknown state\n");
  EXPECT_TRUE(more.out.empty());

  Scan exact = RunScan(s.Build(lastByte));
  EXPECT_EQ(exact.result, 1);
  EXPECT_NE(exact.log.find("no thumbdata"), std::string::npos);
  EXPECT_EQ(exact.log.find("Unknown state"), std::string::npos);
}

// IFD0's own next-IFD link is dropped when it points to no EXIF IFD, so IFD1
// (here holding a complete thumbnail) is never read.
TEST(ExifParse, Ifd0WithoutExifOffsetNeverReachesIfd1) {
  ExifStream s;
  s.Ifd(8, {Short(0x0112, 6)}, 26)
      .Ifd(26, {Long(0x0201, 100), Long(0x0202, 50)}, 0)
      .At(100, Pattern(50));
  Scan scan = RunScan(s.Build(400));
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.log,
            "SOI\nzirn_Canon - ExifParse: no thumbdata\nzirn_Canon - ExifParse: Unknown state\n");
  EXPECT_EQ(scan.record.orientation, 6);
  EXPECT_TRUE(scan.out.empty());
}

// An offset at or before the current position, or a segment length below 2,
// makes the skip wrap around: the rest of the stream is passed over.
struct Wrap {
  const char* label;
  ExifStream stream;
};

class SkipWrapsAround : public ::testing::TestWithParam<Wrap> {};

TEST_P(SkipWrapsAround, PassesTheRestOver) {
  Bytes stream = GetParam().stream.Build(9000);
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1) << scan.log;
  EXPECT_TRUE(scan.out.empty());
  EXPECT_EQ(scan.served, stream.size());
}

ExifStream ExifIfdAt(uint32_t at) {
  ExifStream s;
  s.Ifd(8, {Long(0x8769, at)}, 0).Ifd(40, {Long(0x0201, 80), Long(0x0202, 10)}, 0);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, SkipWrapsAround,
    ::testing::Values(Wrap{"OffsetAtTheLinkItself", ExifIfdAt(25)},
                      Wrap{"OffsetBehindThePosition", ExifIfdAt(8)},
                      Wrap{"SegmentLengthZero", ExifIfdAt(40).Raw({0xFF, 0xE0, 0x00, 0x00})},
                      Wrap{"SegmentLengthOne", ExifIfdAt(40).Raw({0xFF, 0xE0, 0x00, 0x01})}),
    CaseLabel());

// A segment length of 2 (the length alone) passes nothing over.
TEST(ExifParse, SegmentLengthTwoSkipsNothing) {
  ExifStream s = ExifIfdAt(26).Raw({0xFF, 0xE0, 0x00, 0x02});
  s.Ifd(26, {Short(0x9209, 1)}, 0);
  Scan scan = RunScan(s.Build(200));
  EXPECT_EQ(scan.record.flash, 1);
}

// IFD0 ends at TIFF 25; the EXIF IFD right behind it (26) is reached with a
// skip count of 0.
TEST(ExifParse, OffsetRightBehindTheLinkSkipsNothing) {
  ExifStream s;
  s.Ifd(8, {Long(0x8769, 26)}, 0).Ifd(26, {Short(0xA002, 640), Short(0xA003, 480)}, 0);
  Scan scan = RunScan(s.Build(s.TiffStart() + 26 + 2 + 24 + 4));
  EXPECT_EQ(scan.result, 1) << scan.log;
  EXPECT_EQ(scan.record.width, 640u);
  EXPECT_EQ(scan.record.height, 480u);
}

// A stored entry count of 0 falls to 65535 after the first entry: 65536
// entries are read before the next-IFD link.
TEST(ExifParse, EntryCountZeroReads65536Entries) {
  std::vector<IfdEntry> entries(65535, IfdEntry{0x010F, 2, 4, 0});
  entries.push_back(Short(0x0112, 6));
  ExifStream s;
  s.Ifd(8, entries, 0, 0);
  Bytes stream = s.Build(s.TiffStart() + 8 + 2 + 12 * 65536 + 4 + 1);
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.record.orientation, 6);
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.log,
            "SOI\nzirn_Canon - ExifParse: no thumbdata\nzirn_Canon - ExifParse: Unknown state\n");
}

// Directory entries that straddle the boundary between two chunks are read
// as those lying inside one.
TEST(ExifParse, EntriesAcrossAChunkBoundary) {
  for (uint32_t shift = 0; shift < 12; ++shift) {
    uint32_t at = 4096 - 12 - 2 - 12 + shift;  // the first entry ends shift bytes past 4096
    ExifStream s;
    s.Ifd(8, {Long(0x8769, at)}, 0)
        .Ifd(at, {Short(0x0112, 6), Short(0x9209, 1), Short(0xA002, 640), Short(0xA003, 480)}, 0);
    Scan scan = RunScan(s.Build(s.TiffStart() + at + 2 + 48 + 4));
    EXPECT_EQ(scan.result, 1) << "shift " << shift;
    EXPECT_EQ(scan.record.orientation, 6) << "shift " << shift;
    EXPECT_EQ(scan.record.flash, 1) << "shift " << shift;
    EXPECT_EQ(scan.record.width, 640u) << "shift " << shift;
    EXPECT_EQ(scan.record.height, 480u) << "shift " << shift;
    EXPECT_EQ(scan.reads.size(), 2u);
  }
}

// Width, height, flash and orientation are taken only as one SHORT; other
// forms leave the record's values alone.
TEST(ExifParse, OnlySingleShortsAreCaptured) {
  ExifStream s;
  s.Ifd(8, {Long(0x8769, 26)}, 0)
      .Ifd(26,
           {Long(0xA002, 2272),
            {0xA003, kShort, 2, 1704},
            {0x9209, kLong, 1, 1},
            {0x0112, kShort, 0, 3}},
           0);
  canonPictureDesc start{};
  start.width = 11;
  start.height = 12;
  start.orientation = 4;
  Scan scan = RunScan(s.Build(s.TiffStart() + 26 + 2 + 48 + 4), start);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.record.width, 11u);
  EXPECT_EQ(scan.record.height, 12u);
  EXPECT_EQ(scan.record.flash, 0);
  EXPECT_EQ(scan.record.orientation, 4);
}

// A SHORT stands in the first two bytes of the value field; cameras leave
// non-zero bytes in the two behind it. A LONG is all four bytes, also past
// 65535: the EXIF IFD lies beyond 64 KiB here.
TEST(ExifParse, ShortsTakeTheFirstTwoBytesOfTheValueField) {
  const uint32_t exifAt = 0x10010;
  const ExifStream s = PaddedShorts(exifAt);
  const Bytes stream = s.Build();
  ASSERT_EQ(stream.size(),
            s.TiffStart() + exifAt + kPaddedThumbnailAfterExif + kPaddedThumbnailLength);
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1) << scan.log;
  EXPECT_EQ(scan.record.width, 1728u);
  EXPECT_EQ(scan.record.height, 1296u);
  EXPECT_EQ(scan.record.orientation, 8);
  EXPECT_EQ(scan.record.flash, 0);
  EXPECT_EQ(scan.out, Pattern(kPaddedThumbnailLength, 3));
  EXPECT_EQ(scan.log, "SOI\n");
}

struct FlashCase {
  const char* label;
  uint16_t value;
  uint8_t flash;
};

class FlashValue : public ::testing::TestWithParam<FlashCase> {};

// The flash byte is the "fired" bit of the EXIF Flash value.
TEST_P(FlashValue, IsTheFiredBit) {
  ExifStream s;
  s.Ifd(8, {Long(0x8769, 26)}, 0).Ifd(26, {Short(0x9209, GetParam().value)}, 0);
  canonPictureDesc start{};
  start.flash = GetParam().flash ^ 1;
  Scan scan = RunScan(s.Build(s.TiffStart() + 26 + 18), start);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.record.flash, GetParam().flash);
}

INSTANTIATE_TEST_SUITE_P(Values, FlashValue,
                         ::testing::Values(FlashCase{"NoFlash0", 0, 0}, FlashCase{"Fired1", 1, 1},
                                           FlashCase{"OffDidNotFire16", 16, 0},
                                           FlashCase{"AutoDidNotFire24", 24, 0},
                                           FlashCase{"AutoFired25", 25, 1}),
                         CaseLabel());

TEST(ExifParse, App0BeforeApp1IsPassedOver) {
  Bytes thumbnail = Pattern(5000);
  Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  Bytes stream = WorkedExample().Segment(0xE0, jfif).At(kThumbAt, thumbnail).Build();
  Scan scan = RunScan(stream);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.out, thumbnail);
  EXPECT_EQ(scan.record.width, 1600u);
}

struct Refusal {
  const char* label;
  ExifStream stream;
  std::string log;
};

class StreamRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(StreamRefused, FailsWithItsMessage) {
  StreamEndpoint endpoint(GetParam().stream.Build(6000));
  Scan scan = RunScan(endpoint, 6000);
  EXPECT_EQ(scan.result, 0);
  EXPECT_EQ(scan.log, GetParam().log);
  EXPECT_EQ(scan.reads, (std::vector<uint32_t>{4096})) << "nothing more is read";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, StreamRefused,
    ::testing::Values(
        Refusal{"FirstMarkerNotSoi", ExifStream().Soi(0x89, 0x50),
                "zirn_Canon - ExifParse: Expected marker not found (8950)\n"},
        Refusal{"WrongIdentifierLetter", ExifStream().Identifier({'E', 'x', 'i', 'x', 0, 0}),
                "SOI\nzirn_Canon - ExifParse: exif no match 'x' != 'f' (3)\n"},
        Refusal{"IdentifierWithoutZeros", ExifStream().Identifier({'E', 'x', 'i', 'f', ' ', 0}),
                "SOI\nzirn_Canon - ExifParse: exif no match ' ' != '\\x00' (4)\n"},
        Refusal{"ControlByteShownAsItsValue", ExifStream().Identifier({0x1B, 'x', 'i', 'f', 0, 0}),
                "SOI\nzirn_Canon - ExifParse: exif no match '\\x1B' != 'E' (0)\n"},
        Refusal{"HighByteShownAsItsValue", ExifStream().Identifier({'E', 'x', 0xE9, 'f', 0, 0}),
                "SOI\nzirn_Canon - ExifParse: exif no match '\\xE9' != 'i' (2)\n"},
        Refusal{"NulWhereALetterBelongs", ExifStream().Identifier({'E', 0, 'i', 'f', 0, 0}),
                "SOI\nzirn_Canon - ExifParse: exif no match '\\x00' != 'x' (1)\n"}),
    CaseLabel());

// Big-endian TIFF data is read little-endian all the same: its entry count 1
// reads as 256, its Orientation tag as 0x1201 of type 0x0300, and nothing is
// captured.
TEST(ExifParse, BigEndianDataIsReadLittleEndian) {
  ExifStream s;
  s.BigEndian().At(8, {0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0});
  canonPictureDesc start{};
  start.orientation = 9;
  Scan scan = RunScan(s.Build(200), start);
  EXPECT_EQ(scan.result, 1);
  EXPECT_EQ(scan.record.orientation, 9);
  EXPECT_NE(scan.log.find("Unknown tag: 1201\n"), std::string::npos) << scan.log;
}

}  // namespace
}  // namespace zirn::test
