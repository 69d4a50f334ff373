// downloadPicture through the simulated camera: the getfile command on the
// wire, the chunks and their progress messages, the file with its type and
// attributes, and every way the download can fail.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "platform/be/node.h"
#include "platform/be/bitmap.h"
#include "tests/exif/exif_stream.h"
#include "tests/plugin/card_fixture.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

using sim::Transfer;

// Runs downloadPicture for one table entry at a time and compares the result, the log, the bulk
// reads and the file left on disk. The path through the plug-in is: check the name, create the
// file, send the command, read a 64-byte reply, then read and write chunks of at most 4096 bytes.
// Each test stops that path at some step and checks what remains. Files must be on the card before
// Attach lists them; faults and edits of the picture table come after it, because the listing
// fills the table.
const std::string kCameraPath = "D:\\DCIM\\100CANON\\IMG_0001.JPG";  // 29 bytes

// Both parts are given as the log shows them, so for a name with escaped bytes the caller passes
// the escaped form in the destination too.
std::string Started(const std::string& name, const std::string& destination) {
  return "zirn_Canon - Download picture " + name + " to " + destination + "\n";
}
const std::string kSending = "zirn_Canon - downloadPicture: Sending command for download\n";
const std::string kRetrieving = "zirn_Canon - downloadPicture: Retrieving bytes to read\n";
const std::string kTransferError = "\nError in transfer, please check the camera.\n";

// Keeps the order of the reads and drops control transfers. The first length is the 64 of the
// reply, the rest are the data chunks.
std::vector<uint32_t> BulkLengths(const std::vector<Transfer>& transfers) {
  std::vector<uint32_t> lengths;
  for (const Transfer& t : transfers)
    if (t.kind == Transfer::kBulk) lengths.push_back(t.length);
  return lengths;
}

// getxattr gives a length and no NUL, so the string is built from n. A missing attribute, a
// missing file or a value over 256 bytes all come back as "(none)".
std::string MimeType(const std::string& path) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), "user.mime_type", value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// The getfile transfer for the 29-byte camera path, written out by hand.
std::vector<uint8_t> GetFileTransfer() {
  // The 118 bytes are 64 before offset 0x40 and 54 from there on, the number at 0x00 and 0x48.
  // Those 54 are 24 bytes up to 0x57, the 29-byte path and its NUL. Unlike the delete transfer,
  // the path stays in one piece with its last backslash.
  std::vector<uint8_t> t(118, 0);
  t[0x00] = 54;
  t[0x04] = 0x02;
  t[0x05] = 0x02;
  t[0x40] = 0x02;
  t[0x44] = 0x01;
  t[0x47] = 0x11;
  t[0x48] = 54;
  t[0x4C] = 0x78;
  t[0x4D] = 0x56;
  t[0x4E] = 0x34;
  t[0x4F] = 0x12;
  t[0x55] = 0x14;
  std::memcpy(t.data() + 0x58, kCameraPath.data(), kCameraPath.size());  // NUL at 0x75
  return t;
}

class DownloadTest : public CardTest {};

TEST_F(DownloadTest, SendsGetfileForTheCameraPath) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  Outcome run = Download(0, out_.path());
  ASSERT_EQ(run.result, 0) << run.log;
  std::vector<Transfer> transfers = camera->Transfers();
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_EQ(transfers[0].kind, Transfer::kControl);
  EXPECT_EQ(transfers[0].setup.requestType, 0x40);
  EXPECT_EQ(transfers[0].setup.request, 0x04);
  EXPECT_EQ(transfers[0].setup.value, 0x10);
  EXPECT_EQ(transfers[0].setup.length, 118);
  EXPECT_EQ(transfers[0].out, GetFileTransfer());
  // A 100-byte picture needs one data read, and that read asks for 100 bytes rather than a full
  // chunk of 4096.
  EXPECT_EQ(BulkLengths(transfers), (std::vector<uint32_t>{64, 100}));
  EXPECT_TRUE(camera->Refusals().empty());
}

struct ChunkCase {
  const char* name;
  size_t size;
  // The data reads expected after the reply, which also are the expected progress values and so
  // must add up to size.
  std::vector<uint32_t> chunks;
};

class DownloadChunks : public DownloadTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(DownloadChunks, ReadsPostsAndWritesEachChunkInOrder) {
  const ChunkCase& c = GetParam();
  const std::string bytes = PatternBytes(c.size);
  OnCard("IMG_0001.JPG", bytes);
  auto camera = Attach();
  ProgressLooper looper;
  ASSERT_EQ(looper.Run(), B_OK);
  // Setting the target logs a line of its own. It is captured separately here so that run.log
  // holds the download's text alone.
  Logged([&] { return setMessageTarget(&looper); });
  Outcome run = Download(0, out_.path());
  // The looper is stopped before its records are compared, as a message still waiting would
  // otherwise be missing from them.
  looper.Quit();

  const std::string destination = out_.file("IMG_0001.JPG");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.log, Started("IMG_0001.JPG", destination) + kSending + kRetrieving);
  std::vector<uint32_t> reads = {64};
  reads.insert(reads.end(), c.chunks.begin(), c.chunks.end());
  EXPECT_EQ(BulkLengths(camera->Transfers()), reads);
  // Nothing may be left unread in the camera, since the next command would find it there.
  EXPECT_EQ(camera->Pending(), 0u);
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not thousands of
  // binary bytes.
  EXPECT_TRUE(readWhole(destination) == bytes) << "the file differs from the card's";
  EXPECT_EQ(MimeType(destination), "image/jpeg");
  attr_info info{};
  EXPECT_EQ(BNode(destination.c_str()).GetAttrInfo("EXIF:Date", &info), B_OK);
  // Each message carries the size of its own chunk and not a running total: 10000 bytes give 4096,
  // 4096 and 1808.
  std::vector<float> expected(c.chunks.begin(), c.chunks.end());
  EXPECT_EQ(looper.updates(), expected);
  EXPECT_EQ(looper.whats(), std::vector<uint32_t>(c.chunks.size(), 0x01012001u));
}

// 10000 is two full chunks and a rest of 1808. 8192 must end after the second chunk without a read
// of length 0, and an empty file has no data read and no message at all, yet still succeeds.
INSTANTIATE_TEST_SUITE_P(Sizes, DownloadChunks,
                         ::testing::Values(ChunkCase{"TenThousandBytes", 10000, {4096, 4096, 1808}},
                                           ChunkCase{"ExactlyTwoChunks", 8192, {4096, 4096}},
                                           ChunkCase{"OneByte", 1, {1}},
                                           ChunkCase{"EmptyFile", 0, {}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The looper keeps running during the download, so its empty list shows that nullptr took the
// target away; the 10000 bytes would have posted three messages.
TEST_F(DownloadTest, WithoutATargetPostsNothing) {
  OnCard("IMG_0001.JPG", PatternBytes(10000));
  Attach();
  ProgressLooper looper;
  ASSERT_EQ(looper.Run(), B_OK);
  Outcome set = Logged([&] { return setMessageTarget(&looper); });
  Outcome unset = Logged([&] { return setMessageTarget(nullptr); });
  EXPECT_EQ(set.result, 0);
  EXPECT_EQ(unset.result, 0);
  EXPECT_EQ(unset.log, "zirn_Canon - Set message target\n");
  EXPECT_EQ(Download(0, out_.path()).result, 0);
  looper.Quit();
  EXPECT_TRUE(looper.updates().empty());
  EXPECT_EQ(readWhole(out_.file("IMG_0001.JPG")).size(), 10000u);
}

struct KindCase {
  const char* name;
  int32_t kind;
  std::string mime;
};

class DownloadKinds : public DownloadTest, public ::testing::WithParamInterface<KindCase> {};

// The kind is written into the table record after the listing while the name stays MVI_0001.AVI.
// The type must therefore follow the record's kind and not the extension: with kPictureJpeg the
// .AVI file becomes image/jpeg.
TEST_P(DownloadKinds, SetsTheTypeOfTheKindAndTheAttributesAlways) {
  const KindCase& c = GetParam();
  OnCard("MVI_0001.AVI", PatternBytes(5000));
  Attach();
  ASSERT_EQ(count_, 1);
  canonPictureDesc* picture = PictureAt(0);
  picture->kind = c.kind;
  picture->width = 640;
  picture->height = 480;
  ASSERT_EQ(Download(0, out_.path()).result, 0);
  const std::string destination = out_.file("MVI_0001.AVI");
  EXPECT_EQ(MimeType(destination), c.mime);
  BNode node(destination.c_str());
  int32_t width = 0;
  // ReadAttr returns the number of bytes read, so 4 means that a whole int32 was stored. This is
  // checked for the kinds without a MIME type too.
  EXPECT_EQ(node.ReadAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, sizeof width), 4);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(readWhole(destination), PatternBytes(5000));
}

// kPictureOther and the undefined kind 7 leave the type attribute unset, while the picture's
// attributes and the data are still written.
INSTANTIATE_TEST_SUITE_P(Kinds, DownloadKinds,
                         ::testing::Values(KindCase{"Jpeg", kPictureJpeg, "image/jpeg"},
                                           KindCase{"Movie", kPictureMovie, "video/x-msvideo"},
                                           KindCase{"Raw", kPictureRaw, "image/x-canon-crw"},
                                           KindCase{"Sidecar", kPictureSidecar, "image/jpeg"},
                                           KindCase{"Sound", kPictureSound, "audio/x-wav"},
                                           KindCase{"Other", kPictureOther, "(none)"},
                                           KindCase{"Unknown", 7, "(none)"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The destination is created before the camera is needed, so a call without a camera fails with -1
// but leaves an empty, typed file behind. A later download to the same place would meet that file.
TEST_F(DownloadTest, WithoutACameraLeavesAnEmptyFileWithTypeAndAttributes) {
  OnCard("IMG_0001.JPG", PatternBytes(3000));
  auto camera = Attach();
  PictureAt(0)->width = 1600;
  Unplug();
  camera->ClearTransfers();
  Outcome run = Download(0, out_.path());
  const std::string destination = out_.file("IMG_0001.JPG");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, Started("IMG_0001.JPG", destination) +
                         "zirn_Canon - downloadPircture: Error in getfile 0\n");
  EXPECT_TRUE(std::filesystem::exists(destination));
  EXPECT_EQ(std::filesystem::file_size(destination), 0u);
  EXPECT_EQ(MimeType(destination), "image/jpeg");
  attr_info info{};
  EXPECT_EQ(BNode(destination.c_str()).GetAttrInfo("EXIF:Date", &info), B_OK);
  EXPECT_TRUE(camera->Transfers().empty());
}

// With index -1 the call returns before its first log line, unlike deletePicture, which logs the
// index -1 before it fails.
TEST_F(DownloadTest, WithNothingSelectedDoesNothing) {
  OnCard("IMG_0001.JPG", PatternBytes(10));
  auto camera = Attach();
  Outcome run = Download(-1, out_.path());
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, "");
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_TRUE(camera->Transfers().empty());
}

struct FailureCase {
  const char* name;
  sim::Faults faults;
  std::string tail;  // the log after the "Download picture" line
  // Counts whole chunks only, since a chunk is written after its read has succeeded.
  size_t written;    // bytes of the file on disk afterwards
};

sim::Faults FailControl(int n) {
  sim::Faults f;
  f.failControlAt = n;
  return f;
}
// Counts bulk transfers from 1: the reply is 1 and the first data chunk is 2.
sim::Faults FailBulk(int n) {
  sim::Faults f;
  f.failBulkAt = n;
  return f;
}
// A reply that is too short must be treated like a failed read, and both end with the same
// "getfile 2" message.
sim::Faults ShortReply() {
  sim::Faults f;
  f.shortReplyAt = 1;
  return f;
}

class DownloadFailures : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// Whatever was written before the failure stays as an exact beginning of the picture, and the file
// gets its type although the call returns -1. The type alone thus does not show that a file is
// whole.
TEST_P(DownloadFailures, EndsOnTheFailingStepKeepingWhatWasWritten) {
  const FailureCase& c = GetParam();
  const std::string bytes = PatternBytes(10000);
  OnCard("IMG_0001.JPG", bytes);
  auto camera = Attach();
  camera->SetFaults(c.faults);
  Outcome run = Download(0, out_.path());
  const std::string destination = out_.file("IMG_0001.JPG");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, Started("IMG_0001.JPG", destination) + c.tail);
  EXPECT_EQ(readWhole(destination), bytes.substr(0, c.written));
  EXPECT_EQ(MimeType(destination), "image/jpeg");
}

// For 10000 bytes the bulk transfers are the reply, 4096, 4096 and 1808. FailBulk(2) fails before
// any data is kept; FailBulk(4) fails in the last chunk and leaves 2 * 4096 = 8192 bytes.
INSTANTIATE_TEST_SUITE_P(
    Steps, DownloadFailures,
    ::testing::Values(
        FailureCase{"ControlWrite", FailControl(1),
                    kSending + "zirn_Canon - downloadPicture: Error in getfile 1\n", 0},
        FailureCase{"ReplyRead", FailBulk(1),
                    kSending + kRetrieving + "zirn_Canon - downloadPicture: Error in getfile 2\n",
                    0},
        FailureCase{"ShortReply", ShortReply(),
                    kSending + kRetrieving + "zirn_Canon - downloadPicture: Error in getfile 2\n",
                    0},
        FailureCase{"FirstChunk", FailBulk(2), kSending + kRetrieving + kTransferError, 0},
        FailureCase{"LastChunk", FailBulk(4), kSending + kRetrieving + kTransferError, 8192}),
    [](const auto& p) { return std::string(p.param.name); });

// The reply announces another length than the listing gave: the download
// ends before reading any data, so a camera that sends far more cannot fill
// the disk, and one that sends less gives no short file that looks whole.
struct LengthCase {
  // Free text with spaces, which GoogleTest does not accept in a test name; NameByWhat makes the
  // name from it.
  const char* what;
  sim::Faults faults;
  uint32_t announced;
};

// The value is a difference from the listed size: -1 on a 10000-byte picture is announced as 9999,
// and -10000 as 0.
sim::Faults SendsOther(int64_t delta) {
  sim::Faults f;
  f.fileLength = delta;
  return f;
}
// Replaces the length in the first reply after the fault is set with a fixed number, independent
// of the file's real size.
sim::Faults Announces(uint32_t length) {
  sim::Faults f;
  f.wrongLengthAt = 1;
  f.wrongLength = length;
  return f;
}

class DownloadOtherLength : public DownloadTest,
                            public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DownloadOtherLength, FailsBeforeAnyDataIsRead) {
  const LengthCase& c = GetParam();
  OnCard("IMG_0001.JPG", PatternBytes(10000));
  auto camera = Attach();
  // The listed size is pinned before the faults are set, because it is the number that the reply
  // is compared with.
  ASSERT_EQ(PictureAt(0)->size, 10000u);
  camera->SetFaults(c.faults);
  ProgressLooper looper;
  ASSERT_EQ(looper.Run(), B_OK);
  Logged([&] { return setMessageTarget(&looper); });
  Outcome run = Download(0, out_.path());
  looper.Quit();
  const std::string destination = out_.file("IMG_0001.JPG");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, Started("IMG_0001.JPG", destination) + kSending + kRetrieving +
                         "zirn_Canon - downloadPicture: the camera announces " +
                         std::to_string(c.announced) +
                         " bytes for a picture listed with 10000; refused\n");
  // One read of 64 shows that the lengths are compared before the first chunk is asked for; the
  // size of 0 below shows the same for the file.
  EXPECT_EQ(BulkLengths(camera->Transfers()), std::vector<uint32_t>{64}) << "only the reply";
  EXPECT_TRUE(looper.updates().empty());
  EXPECT_EQ(std::filesystem::file_size(destination), 0u);
  EXPECT_EQ(MimeType(destination), "image/jpeg");

  // The camera drops what was not read when the next command comes: the
  // picture comes whole once the camera sends what it listed.
  camera->SetFaults({});
  // The refused attempt left its empty file behind, and an existing destination is itself refused
  // with B_FILE_EXISTS, so the second attempt could not succeed without this.
  std::filesystem::remove(destination);
  Outcome again = Download(0, out_.path());
  EXPECT_EQ(again.result, 0) << again.log;
  EXPECT_TRUE(readWhole(destination) == PatternBytes(10000));
}

// 50 MiB more gives 52428800 + 10000 = 52438800 announced bytes. 0xFFFFFFFF must appear in the log
// as 4294967295, so the length has to stay unsigned all the way. The cases of one byte more and
// one fewer show that the sizes must be equal, not just close.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DownloadOtherLength,
    ::testing::Values(LengthCase{"sends 50 MiB more", SendsOther(50 << 20), 10000 + (50u << 20)},
                      LengthCase{"sends one byte more", SendsOther(1), 10001},
                      LengthCase{"sends one byte fewer", SendsOther(-1), 9999},
                      LengthCase{"sends nothing", SendsOther(-10000), 0},
                      LengthCase{"announces 4 GiB", Announces(0xFFFFFFFFu), 0xFFFFFFFFu},
                      LengthCase{"announces half", Announces(5000), 5000}),
    NameByWhat());

// The attributes carry what the picture's header says once its thumbnail was
// fetched, also where the camera left non-zero padding behind the SHORT
// values: 1728 x 1296 turned left (orientation 8), so shown 1296 wide.
TEST_F(DownloadTest, AttributesTakeShortValuesWithoutTheirPadding) {
  const Bytes header = PaddedShorts(0x40).Build();
  OnCard("IMG_0001.JPG", std::string(header.begin(), header.end()));
  Attach();
  ASSERT_EQ(setCurrentPicture(0), 0);
  BBitmap* bitmap = nullptr;
  Outcome thumbnail = Logged([&] { return getThumbnail(&bitmap); });
  delete bitmap;  // the thumbnail stand-in is no JPEG; the header's values count here
  // Makes sure the header was scanned even though the thumbnail itself may fail; without that the
  // attribute checks below would say nothing about the header's values.
  ASSERT_EQ(PictureAt(0)->orientation, 8) << thumbnail.log;
  Outcome run = Download(0, out_.path());
  ASSERT_EQ(run.result, 0) << run.log;
  BNode node(out_.file("IMG_0001.JPG").c_str());
  int32_t width = 0, height = 0;
  // Starts at 7 because 0 is the expected value, so a read that stored nothing cannot pass for "no
  // flash".
  uint8_t flash = 7;
  EXPECT_EQ(node.ReadAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, sizeof width), 4);
  EXPECT_EQ(node.ReadAttr("GRAFX:Height", B_INT32_TYPE, 0, &height, sizeof height), 4);
  EXPECT_EQ(node.ReadAttr("EXIF:Flash", B_BOOL_TYPE, 0, &flash, sizeof flash), 1);
  EXPECT_EQ(width, 1296);
  EXPECT_EQ(height, 1728);
  EXPECT_EQ(flash, 0);
}

TEST_F(DownloadTest, CameraPulledMidDownloadEndsOnTheTransferFailure) {
  const std::string bytes = PatternBytes(20000);
  OnCard("IMG_0001.JPG", bytes);
  auto camera = Attach();
  sim::Faults faults;
  // 64 + 4096 + 100 = 4260 bytes: the reply, the whole first chunk and 100 bytes of the second.
  // Those 100 are not written, so the file ends at 4096.
  faults.unplugAfterBytes = 64 + 4096 + 100;  // inside the second chunk
  camera->SetFaults(faults);
  Outcome run = Download(0, out_.path());
  EXPECT_EQ(run.result, -1);
  // Searched for rather than compared whole, because the camera's removal may add its own text to
  // the captured log.
  EXPECT_NE(run.log.find(kSending + kRetrieving + kTransferError), std::string::npos) << run.log;
  EXPECT_EQ(readWhole(out_.file("IMG_0001.JPG")), bytes.substr(0, 4096));
  // The roster forgets the camera once the download let go of the lock.
  for (int i = 0; i < 2000 && ReadLink().device != nullptr; ++i) snooze(1000);
  EXPECT_EQ(ReadLink().device, nullptr);
}

TEST_F(DownloadTest, AnExistingFileStaysByteForByte) {
  OnCard("IMG_0001.JPG", PatternBytes(10000));
  auto camera = Attach();
  const std::string destination = out_.file("IMG_0001.JPG");
  // The earlier file is longer than the picture and has another pattern, so cutting it short and
  // writing over its start would both show.
  const std::string earlier = PatternBytes(20000, 7);
  writeWhole(destination, earlier);
  Outcome run = Download(0, out_.path());
  // The code for an existing file is returned as it is and not turned into -1, so a caller can
  // tell this case from other failures. It also comes before the command, as no transfer is
  // recorded.
  EXPECT_EQ(run.result, B_FILE_EXISTS);
  EXPECT_EQ(run.log, Started("IMG_0001.JPG", destination) +
                         "zirn_Canon - downloadPicture: Error in getfile 0\n");
  EXPECT_TRUE(readWhole(destination) == earlier) << "the earlier copy was changed";
  EXPECT_EQ(MimeType(destination), "(none)");
  EXPECT_TRUE(camera->Transfers().empty());
}

struct HostileCase {
  const char* name;
  const char* pictureName;
  std::string log;
};

class DownloadHostileNames : public DownloadTest,
                             public ::testing::WithParamInterface<HostileCase> {};

TEST_P(DownloadHostileNames, AreRefusedBeforeAnythingIsMade) {
  const HostileCase& c = GetParam();
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  // The download goes to a folder inside out_, so a name such as "../IMG_0001.JPG" that got
  // through would put its file in out_, where OutFiles would list it beside "inner".
  std::filesystem::create_directories(out_.file("inner"));
  // The name is replaced in the table after the listing, which puts the name straight before
  // downloadPicture's own check. The "Download picture" line is missing from the expected logs
  // because the refusal comes first.
  std::snprintf(PictureAt(0)->name, sizeof PictureAt(0)->name, "%s", c.pictureName);
  Outcome run = Download(0, out_.file("inner"));
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, c.log);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"inner"});
  EXPECT_TRUE(std::filesystem::is_empty(out_.file("inner")));
  EXPECT_TRUE(camera->Transfers().empty());
}

// The literal with \x9b is split in two because a hex escape takes every hex digit that follows,
// and the "2" of "2J" would become part of it. "\x1b[" needs no split, as "[" is no hex digit. The
// refusal message must escape such bytes as well.
INSTANTIATE_TEST_SUITE_P(
    Names, DownloadHostileNames,
    ::testing::Values(
        HostileCase{"ParentFolder", "..",
                    "zirn_Canon - downloadPicture: refusing the picture name \"..\"\n"},
        HostileCase{"ThisFolder", ".",
                    "zirn_Canon - downloadPicture: refusing the picture name \".\"\n"},
        HostileCase{
            "Slash", "../IMG_0001.JPG",
            "zirn_Canon - downloadPicture: refusing the picture name \"../IMG_0001.JPG\"\n"},
        HostileCase{"Empty", "", "zirn_Canon - downloadPicture: refusing the picture name \"\"\n"},
        HostileCase{"SlashAndEscape", "a/\x1b[2J",
                    "zirn_Canon - downloadPicture: refusing the picture name \"a/\\x1B[2J\"\n"},
        HostileCase{"SlashAndEightBitEscape",
                    "a/\x9b"
                    "2J",
                    "zirn_Canon - downloadPicture: refusing the picture name \"a/\\x9B2J\"\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Control bytes alone do not make a name refused. The download succeeds and the file on disk keeps
// the raw bytes; just the log text is escaped, as \x1B and \x07.
TEST_F(DownloadTest, ControlBytesOfANameNeverReachTheLogRaw) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  Attach();
  std::snprintf(PictureAt(0)->name, sizeof PictureAt(0)->name, "%s", "A\x1b]0;X\x07.JPG");
  Outcome run = Download(0, out_.path());
  EXPECT_EQ(run.result, 0) << run.log;
  EXPECT_EQ(run.log.find('\x1b'), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Download picture A\\x1B]0;X\\x07.JPG to "), std::string::npos) << run.log;
  EXPECT_TRUE(std::filesystem::exists(out_.file("A\x1b]0;X\x07.JPG")));
}

// A terminal may take a byte above 0x7F for the start of a control sequence:
// 0x9B is CSI in eight-bit terminals, and C2 9B is the same in UTF-8. Camera
// names are 8.3 names: such bytes, and any that are not well-formed UTF-8, show
// as \xNN.
struct ShownNameCase {
  const char* what;
  const char* cameraName;
  const char* shown;
};

class DownloadShownNames : public DownloadTest,
                           public ::testing::WithParamInterface<ShownNameCase> {};

TEST_P(DownloadShownNames, ShowControlsAndStrayBytesEscaped) {
  const ShownNameCase& c = GetParam();
  OnCard("IMG_0001.JPG", PatternBytes(100));
  Attach();
  std::snprintf(PictureAt(0)->name, sizeof PictureAt(0)->name, "%s", c.cameraName);
  Outcome run = Download(0, out_.path());
  EXPECT_EQ(run.result, 0) << run.log;
  // The shown form is expected twice in the line, as the picture's name and at the end of the
  // destination path, so both must go through the escaping.
  EXPECT_EQ(run.log, Started(c.shown, out_.file(c.shown)) + kSending + kRetrieving);
  EXPECT_TRUE(std::filesystem::exists(out_.file(c.cameraName))) << "the file keeps the name";
}

// In the UTF-8 CSI case both bytes are escaped, C2 and 9B, although they are well-formed UTF-8,
// because they encode a control character. The letter C3 89 is printed as it is, while the same
// letter as the single byte C9 is not valid UTF-8 and is escaped.
INSTANTIATE_TEST_SUITE_P(
    Names, DownloadShownNames,
    ::testing::Values(ShownNameCase{"eight-bit CSI",
                                    "A\x9b"
                                    "2J.JPG",
                                    "A\\x9B2J.JPG"},
                      ShownNameCase{"UTF-8 CSI",
                                    "A\xc2\x9b"
                                    "2J.JPG",
                                    "A\\xC2\\x9B2J.JPG"},
                      ShownNameCase{"Latin-1 letter", "\xc9T\xc9.JPG", "\\xC9T\\xC9.JPG"},
                      ShownNameCase{"UTF-8 letter", "\xc3\x89T.JPG", "\xc3\x89T.JPG"}),
    NameByWhat());

// A BPath made without arguments holds no path. The call must stop before it builds a destination
// or logs the "Download picture" line.
TEST_F(DownloadTest, APathWithNoTextIsRefusedWithNothingMade) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  Outcome run = Logged([] { return downloadPicture(BPath()); });
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, "zirn_Canon - downloadPicture: no destination folder\n");
  EXPECT_TRUE(camera->Transfers().empty());
}

TEST_F(DownloadTest, ALongDestinationIsComposedWhole) {
  OnCard("IMG_0001.JPG", PatternBytes(5000));
  Attach();
  // Each round adds 26 characters, so the folder ends between 300 and 325 long while every added
  // part stays far below the 255-byte limit for one file name. A destination cut to a fixed
  // 256-byte buffer would fail here, in the file or in the log.
  std::string folder = out_.path();
  while (folder.size() < 300) folder += "/a_folder_with_a_long_name";
  std::filesystem::create_directories(folder);
  Outcome run = Download(0, folder);
  EXPECT_EQ(run.result, 0) << run.log;
  EXPECT_EQ(readWhole(folder + "/IMG_0001.JPG"), PatternBytes(5000));
  EXPECT_EQ(run.log, Started("IMG_0001.JPG", folder + "/IMG_0001.JPG") + kSending + kRetrieving);
}

// A tmpfs of 16 KiB mounted for the test: the download fills it.
class DownloadFullDisk : public DownloadTest {
 protected:
  void SetUp() override {
    // The base class comes first because out_ is used right after it.
    DownloadTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk_ = out_.file("disk");
    std::filesystem::create_directories(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=16k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Set only once the mount has succeeded. TearDown also runs after a skip in SetUp, and must
    // not unmount what was never mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // Unmounted before the base class cleans up, since a folder cannot be removed while a file
    // system is mounted on it.
    if (mounted_) umount(disk_.c_str());
    DownloadTest::TearDown();
  }
  std::string disk_;
  bool mounted_ = false;
};

// 64 KiB into a 16 KiB file system has to fail part way, but how much fits is not fixed. The test
// therefore accepts any kept length below the full size, as long as it is an exact beginning of
// the picture.
TEST_F(DownloadFullDisk, ReturnsWhatTheWriteReturnedAndKeepsTheChunksBefore) {
  const std::string bytes = PatternBytes(64 * 1024);
  OnCard("IMG_0001.JPG", bytes);
  Attach();
  Outcome run = Download(0, disk_);
  const std::string destination = disk_ + "/IMG_0001.JPG";
  const std::string kept = readWhole(destination);
  ASSERT_NE(run.result, 0) << run.log;
  ASSERT_LT(kept.size(), bytes.size());
  EXPECT_TRUE(kept == bytes.substr(0, kept.size())) << "the kept part differs from the card's";
  // Two endings are possible. A write that fails outright gives -ENOSPC, and the file holds whole
  // chunks, such as 12288 bytes. A write that stores a part returns that part as a positive
  // number: 1000 after three chunks leaves 13288 bytes, and 13288 % 4096 is 1000. Callers must
  // thus take every non-zero result as a failure, not just negative ones.
  if (run.result < 0) {
    EXPECT_EQ(run.result, -ENOSPC);
    EXPECT_EQ(kept.size() % 4096, 0u);
  } else {
    EXPECT_LT(run.result, 4096);
    EXPECT_EQ(kept.size() % 4096, static_cast<size_t>(run.result));
  }
}

}  // namespace
}  // namespace zirn::test
