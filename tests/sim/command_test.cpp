// The four commands as the camera sees them: exact blocks accepted and
// answered, every kind of slip in a block refused and stalled, data handed
// out in whatever pieces the host asks for.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/sim/wire.h"

namespace zirn::sim::test {
namespace {

// Tests drive a simulated camera through a send, a reply read and then data reads, and check both
// the bytes that come back and what the camera noted down about the exchange. The fixture writes
// two host files filled with a computable pattern and hands each test a signed-on camera over that
// folder, so expected data can be rebuilt instead of stored. A second, parameterized suite sends
// blocks that each carry one mistake. Refusals, notes, pending bytes and transfers pile up inside
// the camera, so the order of calls within a test decides what the later checks find.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test runs on a card
    // without a folder.
    ASSERT_FALSE(folder_.path().empty());
    jpeg_ = folder_.Write("DCIM/100CANON/IMG_0001.JPG", Pattern(10000));
    folder_.Write("DCIM/100CANON/MVI_0002.AVI", Pattern(8192));
  }
  // Each call gives a new camera with its own queue and logs, over the same host folder. The
  // sign-on uses EXPECT because ASSERT macros cannot return from a function that gives back a
  // value.
  std::unique_ptr<SimCamera> Camera(bool deleteFiles = false) {
    CameraOptions o;
    o.card = folder_.path();
    o.deleteFiles = deleteFiles;
    auto camera = std::make_unique<SimCamera>(o);
    EXPECT_TRUE(SignOn(*camera));
    return camera;
  }
  static Bytes Pattern(size_t n) {
    Bytes b(n);
    // Multiplying alone would repeat every 256 bytes; adding i / 256 shifts each block by one, so
    // byte 0 is 0 while byte 256 is 1. A piece sent twice or from the wrong 256-byte block
    // therefore shows up in the comparison.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + i / 256);
    return b;
  }
  TempFolder folder_;
  std::string jpeg_;
};

TEST_F(CommandTest, GetDirOfTheDriveIsTheExactTransferTheHostSends) {
  auto camera = Camera();
  // 0x56 bytes: length 0x16 at 0x00 and 0x48, payload 02 'D' ':' 00 00 00.
  Bytes transfer(0x56, 0);
  // The length counts from 0x40 to the end: 16 bytes of command block plus 6 of payload make 0x16,
  // and 0x40 + 0x16 is the transfer's 0x56.
  transfer[0x00] = 0x16;
  transfer[0x04] = 0x02, transfer[0x05] = 0x02;
  transfer[0x40] = 0x02;
  transfer[0x44] = 0x0B;
  transfer[0x47] = 0x11;
  transfer[0x48] = 0x16;
  // Little-endian 0x11336677, the serial getdir carries; the other commands carry 0x12345678.
  transfer[0x4C] = 0x77, transfer[0x4D] = 0x66, transfer[0x4E] = 0x33, transfer[0x4F] = 0x11;
  transfer[0x50] = 0x02, transfer[0x51] = 'D', transfer[0x52] = ':';
  // Ties the GetDir helper to the hand-made bytes, so the tests that build or spoil a block with
  // it start from a layout checked here.
  ASSERT_EQ(transfer, GetDir("D:"));
  Answer a = Exchange(*camera, transfer, 0x40, 0x400);
  ASSERT_EQ(a.sent, 0);
  ASSERT_EQ(a.replyRc, 0);
  ASSERT_TRUE(a.dataOk);
  // The reply gives the data length at byte 6, an unaligned offset, and it has to match what was
  // then read.
  EXPECT_EQ(Get32(a.reply, 6), a.data.size());
  EXPECT_EQ(Get32(a.reply, kReplyStatusOffset), 0u);
  EXPECT_EQ(a.data, camera->Listing());
  EXPECT_EQ(camera->Pending(), 0u);
  EXPECT_TRUE(camera->Refusals().empty());
}

TEST_F(CommandTest, GetFileSendsTheWholeFileInAnyPieces) {
  auto camera = Camera();
  // 1 makes 10000 reads, 1000 divides the file evenly, 4096 leaves a last piece of 1808, and 10000
  // takes all in one read. The same camera serves all four, so bytes left over from one round
  // would show as a note at the end.
  for (uint32_t chunk : {1u, 1000u, 4096u, 10000u}) {
    Answer a = Exchange(*camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG"), 0x40, chunk);
    ASSERT_TRUE(a.dataOk) << chunk;
    EXPECT_EQ(Get32(a.reply, 6), 10000u);
    EXPECT_EQ(a.data, Pattern(10000)) << chunk;
  }
  EXPECT_TRUE(camera->Refusals().empty());
  // The streamed front() is evaluated only when the check fails, which is when there is a note to
  // show.
  EXPECT_TRUE(camera->Notes().empty()) << camera->Notes().front();
}

// The file-length fault: a camera whose getfile sends another number of bytes
// than its listing gives, and announces what it sends. Generated cards (whose
// files are held in memory) and folders behave alike; the thumbnail is the
// file's own.
TEST_F(CommandTest, GetFileSendsMoreOrFewerBytesThanListedWhenAsked) {
  struct Case {
    int64_t delta;
    // The length sent is 10000 plus delta, held within 32 bits: -20000 would give -10000 and
    // becomes 0, while 0xFFFFFFFF would overflow and becomes 0xFFFFFFFF.
    uint32_t sent;
  } cases[] = {{5000, 15000}, {-300, 9700}, {-20000, 0}, {0xFFFFFFFFll, 0xFFFFFFFFu}};
  const Bytes file = Pattern(10000);
  for (const Case& c : cases) {
    // A new camera for each case keeps the first note, checked at the end, that of this case's
    // fault.
    auto camera = Camera();
    Faults faults;
    faults.fileLength = c.delta;
    camera->SetFaults(faults);
    const std::string path = "D:\\DCIM\\100CANON\\IMG_0001.JPG";
    if (c.sent > 20000) {
      // Only the head of 4 GiB: the rest is dropped by the next command.
      ASSERT_EQ(Send(*camera, GetFile(path)), 0);
      int rc = -1;
      Bytes reply = Read(*camera, 0x40, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Get32(reply, 6), c.sent);
      // Four bytes more than the file holds, so this one read crosses from real content into the
      // filler.
      Bytes head = Read(*camera, 10004, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Bytes(head.begin(), head.begin() + 10000), file);
      EXPECT_EQ(Bytes(head.begin() + 10000, head.end()), Bytes(4, 0xFF));
      EXPECT_EQ(camera->Pending(), c.sent - 10004u);
    } else {
      Answer a = Exchange(*camera, GetFile(path));
      ASSERT_TRUE(a.dataOk) << c.delta;
      EXPECT_EQ(Get32(a.reply, 6), c.sent) << c.delta;
      // The file's own bytes come first, cut at 9700 or 0 when fewer are sent; the resize then
      // adds 0xFF only where more are sent, 5000 of them for 15000.
      Bytes expected(file.begin(), file.begin() + std::min<uint32_t>(c.sent, 10000));
      expected.resize(c.sent, 0xFF);
      EXPECT_EQ(a.data, expected) << c.delta;
      EXPECT_EQ(camera->Pending(), 0u);
    }
    const auto card = camera->Card();
    ASSERT_FALSE(card.empty());
    EXPECT_EQ(card.front().size, 10000u) << "the listing keeps the file's size";
    // In the 4 GiB case this command also discards the unread rest, which adds a note of its own
    // after the fault's; that is why the check below looks at the first note.
    Answer thumb = Exchange(*camera, GetThumb(path));
    EXPECT_EQ(Get32(thumb.reply, 6), 0u) << "not a JPEG: no head to give, whatever the fault";
    const auto notes = camera->Notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(),
              "fault: getfile sends " + std::to_string(c.sent) + " bytes of a 10000-byte file");
  }
}

TEST_F(CommandTest, GetFileReadsTheFileAsItIsSentNotBeforehand) {
  auto camera = Camera();
  ASSERT_EQ(Send(*camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG")), 0);
  int rc = -1;
  Bytes reply = Read(*camera, 0x40, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Get32(reply, 6), 10000u);
  EXPECT_EQ(camera->Pending(), 10000u);
  // Done after the reply, when 10000 bytes are already promised and queued, so only the later
  // reads can notice the change.
  std::filesystem::resize_file(jpeg_, 5000);  // the card changes under the transfer
  const Bytes whole = Pattern(10000);
  EXPECT_EQ(Read(*camera, 4096, &rc), Bytes(whole.begin(), whole.begin() + 4096));
  EXPECT_EQ(rc, 0);
  // This read wants bytes 4096 to 8191 but the file now ends at 5000. The read fails as a whole
  // instead of handing over the remaining 904 bytes, and the queue is emptied.
  Read(*camera, 4096, &rc);
  EXPECT_EQ(rc, -1) << "bytes the file no longer holds were sent";
  EXPECT_EQ(camera->Pending(), 0u);
  ASSERT_FALSE(camera->Notes().empty());
  EXPECT_EQ(camera->Notes().front(), "the file being sent could not be read");
}

TEST_F(CommandTest, PathNotOnTheCardIsAnsweredWithStatusAndNoData) {
  auto camera = Camera();
  // In turn: a missing file, a real name in the wrong folder, a folder asked for as a file, and a
  // missing folder. The blocks are well formed, so the camera answers with a status instead of
  // stalling.
  for (const Bytes& transfer :
       {GetFile("D:\\DCIM\\100CANON\\IMG_0009.JPG"), GetThumb("D:\\DCIM\\IMG_0001.JPG"),
        GetFile("D:\\DCIM\\100CANON"), GetDir("D:\\DCIM\\999CANON")}) {
    Answer a = Exchange(*camera, transfer);
    ASSERT_EQ(a.replyRc, 0);
    EXPECT_EQ(Get32(a.reply, 6), 0u);
    EXPECT_EQ(Get32(a.reply, kReplyStatusOffset), kStatusNotFound);
    EXPECT_EQ(camera->Pending(), 0u);
  }
  Answer d = Exchange(*camera, Delete("D:\\DCIM\\100CANON", "NOPE.JPG"), 0x54);
  ASSERT_EQ(d.replyRc, 0);
  EXPECT_EQ(Get32(d.reply, kReplyStatusOffset), kStatusNotFound);
  // Four from the loop and one from the delete: a not-found answer is logged as a refusal even
  // though the transfer itself succeeds.
  ASSERT_EQ(camera->Refusals().size(), 5u);
  EXPECT_EQ(camera->Refusals()[0], "getfile: D:\\DCIM\\100CANON\\IMG_0009.JPG is not on the card");
}

TEST_F(CommandTest, DeleteTakesTheFileOffTheListingButLeavesTheFolder) {
  auto camera = Camera();
  Answer a = Exchange(*camera, Delete("D:\\DCIM\\100CANON", "IMG_0001.JPG"), 0x54);
  ASSERT_EQ(a.replyRc, 0);
  EXPECT_EQ(a.reply.size(), 0x54u);
  EXPECT_EQ(Get32(a.reply, 6), 0u);
  EXPECT_EQ(Get32(a.reply, kReplyStatusOffset), 0u);
  EXPECT_EQ(camera->Pending(), 0u);
  // Without deleteFiles the deletion is only a mark inside the camera, and the host file stays.
  EXPECT_TRUE(std::filesystem::exists(jpeg_));
  Answer listing = Exchange(*camera, GetDir("D:"));
  std::string text(listing.data.begin(), listing.data.end());
  EXPECT_EQ(text.find("IMG_0001.JPG"), std::string::npos);
  EXPECT_NE(text.find("MVI_0002.AVI"), std::string::npos);
  auto card = camera->Card();
  // Card() keeps the deleted entry and flags it, while the listing sent to the host leaves it out.
  ASSERT_EQ(card.size(), 2u);
  EXPECT_TRUE(card[0].deleted);
  EXPECT_FALSE(card[1].deleted);
  // Gone for the camera: fetching or deleting it again names a missing file.
  EXPECT_EQ(Get32(Exchange(*camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG")).reply,
                  kReplyStatusOffset),
            kStatusNotFound);
  // The one refusal is the getfile just above; the delete itself was accepted.
  EXPECT_TRUE(camera->Refusals().size() == 1);
}

TEST_F(CommandTest, DeleteWithDeleteFilesRemovesTheHostFile) {
  auto camera = Camera(true);
  ASSERT_EQ(Exchange(*camera, Delete("D:\\DCIM\\100CANON", "IMG_0001.JPG"), 0x54).replyRc, 0);
  EXPECT_FALSE(std::filesystem::exists(jpeg_));
  EXPECT_TRUE(camera->Refusals().empty());
}

TEST_F(CommandTest, GetThumbOfAFileWithoutExifSendsNothing) {
  auto camera = Camera();
  Answer a = Exchange(*camera, GetThumb("D:\\DCIM\\100CANON\\MVI_0002.AVI"));
  ASSERT_EQ(a.replyRc, 0);
  EXPECT_EQ(Get32(a.reply, 6), 0u);
  // A missing path also gives length 0, so the status is what tells "no head to send" from "no
  // such file".
  EXPECT_EQ(Get32(a.reply, kReplyStatusOffset), 0u) << "the file is there";
  EXPECT_TRUE(camera->Refusals().empty());
}

// One slip in an otherwise right transfer; the camera must refuse it, stall,
// queue nothing and say why.
struct SlipCase {
  const char* name;
  // A plain function pointer, which the captureless lambdas in the table convert to; the block is
  // built when the test runs.
  Bytes (*make)();
  // Matched as a substring of the refusal, so an entry may give only the telling part.
  const char* reason;
  // The control request to send with; entries that leave it out use the normal 0x04.
  uint8_t request = 0x04;
};

// Works on its own copy. The index is not checked, so it must lie inside the block; 0x55 is the
// last byte of GetDir("D:").
Bytes Spoil(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

const SlipCase kSlips[] = {
    {"LengthFieldAt0", [] { return Spoil(GetDir("D:"), 0x00, 0x17); },
     "getdir: length field 0x17 at 0x00, expected 0x16"},
    {"LengthFieldAt48", [] { return Spoil(GetDir("D:"), 0x48, 0x15); },
     "getdir: length field 0x15 at 0x48, expected 0x16"},
    {"Serial", [] { return Spoil(GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG"), 0x4C, 0x77); },
     "getfile: serial 0x12345677 at 0x4C, expected 0x12345678"},
    {"GetDirWithFileSerial",
     [] {
       Bytes b = GetDir("D:");
       // The serial is four bytes wide, so it is replaced whole instead of through Spoil.
       Put32(&b, 0x4C, 0x12345678);
       return b;
     },
     "getdir: serial 0x12345678"},
    {"RequestCode", [] { return Spoil(Delete("D:\\DCIM\\100CANON", "IMG_0001.JPG"), 0x04, 0x02); },
     "delete: request code 0x202 at 0x04, expected 0x201"},
    {"PaddingAt20", [] { return Spoil(GetDir("D:"), 0x20, 0x01); },
     "getdir: byte 0x20 is 0x01, expected 0x00"},
    {"PaddingAt41", [] { return Spoil(GetDir("D:"), 0x41, 0x02); }, "byte 0x41 is 0x02"},
    {"PaddingAt45", [] { return Spoil(GetDir("D:"), 0x45, 0x0B); }, "byte 0x45 is 0x0B"},
    {"PaddingAt3F", [] { return Spoil(GetDir("D:"), 0x3F, 0xFF); }, "byte 0x3F is 0xFF"},
    {"MarkAt40", [] { return Spoil(GetDir("D:"), 0x40, 0x00); },
     "byte 0x40 is 0x00, expected 0x02"},
    {"UnknownCommand", [] { return Spoil(GetDir("D:"), 0x44, 0x0C); },
     "unknown command bytes 0x0C, 0x11"},
    {"SecondCommandByte", [] { return Spoil(GetDir("D:"), 0x47, 0x12); }, "unknown command"},
    // One byte too many behind the path, counted in every length.
    {"ControlLengthLong",
     [] {
       Bytes b = GetDir("D:");
       b.push_back(0);
       // Both length fields are raised along with the size, so they agree with each other and only
       // the length expected for this path is broken.
       Put32(&b, 0, 0x17);
       Put32(&b, 0x48, 0x17);
       return b;
     },
     "getdir: control length 0x57, expected 0x56"},
    // The length fields right for the payload, the transfer a byte short.
    {"ControlLengthShort",
     [] {
       Bytes b = GetDir("D:");
       b.pop_back();
       return b;
     },
     "getdir: control length 0x55, expected 0x56"},
    {"GetFileWithoutPathNul",
     [] {
       Bytes b = GetFile("D:\\X.JPG");
       b.pop_back();
       // The lengths are computed again after the NUL is dropped; otherwise the length check could
       // refuse the block before the path is looked at.
       Put32(&b, 0, uint32_t(b.size() - 0x40));
       Put32(&b, 0x48, uint32_t(b.size() - 0x40));
       return b;
     },
     "getfile: path not terminated"},
    {"GetDirFirstPayloadByte", [] { return Spoil(GetDir("D:"), 0x50, 0x01); },
     "payload byte 0 is 0x01, expected 0x02"},
    {"GetDirPathPaddingNotZero", [] { return Spoil(GetDir("D:"), 0x55, 0x20); },
     "getdir: byte 0x55 is 0x20"},
    {"GetDirOtherDrive", [] { return GetDir("C:"); }, "getdir: drive of 'C:'"},
    {"GetFileSelector", [] { return Spoil(GetFile("D:\\X.JPG"), 0x50, 2); }, "selector 2"},
    {"GetFileFourteenHundred", [] { return Spoil(GetFile("D:\\X.JPG"), 0x55, 0x00); },
     "value 0x0 at 0x54, expected 0x1400"},
    {"GetThumbFourteenHundredShifted", [] { return Spoil(GetThumb("D:\\X.JPG"), 0x54, 0x14); },
     "getthumb: value 0x1414 at 0x54"},
    // The whole path sent, with the backslash left in place.
    {"DeleteNotSplit",
     [] {
       // A delete payload is folder, NUL, name, NUL. Here the first NUL ends the whole path as if
       // it were the folder, and the second ends an empty name.
       Bytes p = Text("D:\\DCIM\\100CANON\\IMG_0001.JPG");
       p.push_back(0);
       p.push_back(0);
       return CommandBlock(0x0D, 0x11, 0x201, 0x12345678, p);
     },
     "delete: empty file name"},
    {"DeleteNameNotTerminated",
     [] {
       Bytes p = Text("D:\\DCIM");
       // The folder is ended properly, so the missing NUL after X.JPG is the only slip.
       p.push_back(0);
       Bytes name = Text("X.JPG");
       p.insert(p.end(), name.begin(), name.end());
       return CommandBlock(0x0D, 0x11, 0x201, 0x12345678, p);
     },
     "delete: file name not terminated"},
    {"PathWithControlByte", [] { return GetFile("D:\\DCIM\\\x01.JPG"); }, "holds byte 0x01"},
    {"BlockOnly",
     [] {
       Bytes b = GetDir("D:");
       // Cuts the transfer just before the command part, so the bytes at 0x44 and 0x47 that name
       // the command are not there to read.
       b.resize(0x40);
       return b;
     },
     "shorter than the 0x50-byte block"},
    {"OneByteRequest", [] { return GetDir("D:"); }, "expected request 0x04", 0x0C},
};

class SlipTest : public ::testing::TestWithParam<SlipCase> {};

TEST_P(SlipTest, IsRefusedAndStalled) {
  const SlipCase& c = GetParam();
  // An empty card will do: a block that passed the checks would be accepted and Send would give 0,
  // even for a path that does not exist.
  TempFolder empty;
  CameraOptions o;
  o.card = empty.path();
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  EXPECT_EQ(Send(camera, c.make(), c.request), -1);
  // Must come before the read below, since a read with nothing queued is itself recorded as a
  // refusal.
  ASSERT_EQ(camera.Refusals().size(), 1u);
  EXPECT_NE(camera.Refusals()[0].find(c.reason), std::string::npos) << camera.Refusals()[0];
  EXPECT_EQ(camera.Pending(), 0u);
  // Starts at 0 so that the -1 checked afterwards can only come from the read.
  int rc = 0;
  Read(camera, 0x40, &rc);
  EXPECT_EQ(rc, -1) << "no reply for a refused command";
  // Refused, not broken: the right command still works.
  EXPECT_EQ(Exchange(camera, GetDir("D:")).replyRc, 0);
}

// The name field becomes part of the test's name, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Blocks, SlipTest, ::testing::ValuesIn(kSlips),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandTest, BulkReadsBeyondTheQueueFailAndAreRecorded) {
  auto camera = Camera();
  int rc = 0;
  Read(*camera, 0x40, &rc);
  EXPECT_EQ(rc, -1) << "nothing queued";
  ASSERT_EQ(Send(*camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG")), 0);
  Read(*camera, 0x40, &rc);
  ASSERT_EQ(rc, 0);
  // One byte more than is queued: the whole read fails instead of returning the 10000 bytes there
  // are.
  Read(*camera, 10001, &rc);
  EXPECT_EQ(rc, -1) << "a short read";
  Read(*camera, 0, &rc);
  EXPECT_EQ(rc, -1) << "a read of nothing";
  Bytes out(8);
  // Bit 0x80 of an endpoint address means towards the host; 0x02 lacks it, unlike the 0x81 used
  // for reads.
  EXPECT_EQ(camera->Bulk(0x02, out.data(), 8), -1) << "the camera takes nothing on bulk OUT";
  auto refusals = camera->Refusals();
  ASSERT_EQ(refusals.size(), 4u);
  EXPECT_EQ(refusals[0], "bulk read of 64 bytes with nothing queued");
  EXPECT_EQ(refusals[1], "short read: 10001 bytes asked, 10000 queued");
  EXPECT_EQ(refusals[2], "bulk read of 0 bytes");
  EXPECT_NE(refusals[3].find("endpoint 0x02"), std::string::npos);
}

TEST_F(CommandTest, NewCommandDiscardsUnreadDataAndSaysSo) {
  auto camera = Camera();
  ASSERT_EQ(Send(*camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG")), 0);
  int rc = -1;
  Read(*camera, 0x40, &rc);
  Read(*camera, 4096, &rc);
  // Leaves 5904 bytes unread, the number the note must give.
  ASSERT_EQ(camera->Pending(), 10000u - 4096u);
  Answer a = Exchange(*camera, GetFile("D:\\DCIM\\100CANON\\MVI_0002.AVI"));
  ASSERT_TRUE(a.dataOk);
  EXPECT_EQ(a.data, Pattern(8192)) << "the new answer starts clean";
  ASSERT_EQ(camera->Notes().size(), 1u);
  EXPECT_EQ(camera->Notes()[0], "5904 unread bytes discarded by a new command");
  EXPECT_TRUE(camera->Refusals().empty());
}

TEST_F(CommandTest, EveryTransferIsRecorded) {
  auto camera = Camera();
  // Drops the transfers of the sign-on, so index 0 is the getdir command.
  camera->ClearTransfers();
  Bytes transfer = GetDir("D:");
  Answer a = Exchange(*camera, transfer, 0x40, 0x400);
  ASSERT_TRUE(a.dataOk);
  Bytes nothing(4);
  // The queue is empty by now, so this read fails; it shows that failed transfers are recorded
  // too.
  camera->Bulk(0x81, nothing.data(), 4);
  auto t = camera->Transfers();
  // Rounds up, since a last partial piece takes a read of its own: 1024 bytes need one, 1025 need
  // two.
  size_t chunks = (a.data.size() + 0x3FF) / 0x400;
  // The command and its reply, then the data reads, then the failed read.
  ASSERT_EQ(t.size(), 2 + chunks + 1);
  EXPECT_EQ(t[0].kind, Transfer::kControl);
  EXPECT_EQ(t[0].setup.requestType, 0x40);
  EXPECT_EQ(t[0].setup.value, 0x10);
  EXPECT_EQ(t[0].out, transfer);
  EXPECT_EQ(t[0].result, 0);
  EXPECT_EQ(t[1].kind, Transfer::kBulk);
  EXPECT_EQ(t[1].endpoint, 0x81);
  EXPECT_EQ(t[1].length, 0x40u);
  EXPECT_EQ(t.back().result, -1);
}

}  // namespace
}  // namespace zirn::sim::test
