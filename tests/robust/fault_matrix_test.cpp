// The fault matrix: every command the plug-in sends (the handshake on each of
// its paths, getdir, ...) and every transfer it makes, each in turn with one
// fault of the simulated camera: the transfer fails, the camera is pulled out
// as it begins, it comes back short, and (for replies that announce a length)
// the length is wrong. Each row states the result, the lines the plug-in
// writes, what must not be written, and the state left behind. Leaks and
// memory faults are the sanitizer builds' to find, as are races between the
// host thread and the roster's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"
#include "plugin/connection.h"
#include "protocol/dir_listing.h"
#include "protocol/dir_parser.h"
#include "sim/card.h"
#include "sim/demo_card.h"
#include "sim/sim_camera.h"
#include "tests/camera/link_snapshot.h"
#include "tests/platform/be/temp_dir.h"
#include "tests/protocol/picture_snapshot.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {
namespace {

enum class Command { kOpen, kGetDir, kGetFile, kGetThumb, kDelete };

// What a download leaves on disk: no file, or a file of this many bytes that
// are the picture's first ones.
constexpr int64_t kNoFile = -1;

// A result that a row accepts either way: the camera is pulled out while the
// plug-in goes on, and whether the host sees it attached depends on when the
// roster's thread handles the removal.
constexpr int kEither = 1;

struct Row {
  std::string name;
  Command command;
  sim::CameraOptions camera;  // kOpen: the faults apply from the first transfer
  sim::Faults faults;         // other commands: set once the connection is open
  int result;
  std::vector<std::string> lines;   // in this order in the log
  std::vector<std::string> absent;  // nowhere in the log
  int64_t onDisk = kNoFile;         // kGetFile: what is left in the folder
  bool gone = false;                // the camera is pulled out before the command
  int64_t unread = -1;              // kGetFile: data left unread on the camera; -1 unchecked
  size_t mostQueued = 0;            // reads the plug-in kept queued at once; 0 unchecked
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const std::string kNoRegister = "zirn_Canon - Camera did not register in time...\n";
const std::string kInitializedLine = "zirn_Canon - USB Roster: Camera initialized";

// The faults of one transfer, by the camera's count of transfers (all kinds)
// and of its own kind.
struct Transfer {
  std::string label;  // "status_read"
  bool control;
  bool in;
  int overall;  // 1 = the command's first transfer
  int ofKind;
};

sim::Faults Fails(const Transfer& t) {
  sim::Faults f;
  (t.control ? f.failControlAt : f.failBulkAt) = t.ofKind;
  return f;
}
sim::Faults PulledBefore(const Transfer& t) {
  sim::Faults f;
  f.unplugAtTransfer = t.overall;
  return f;
}
sim::Faults Short(const Transfer& t) {
  sim::Faults f;
  (t.control ? f.shortControlAt : f.shortBulkAt) = t.ofKind;
  return f;
}

// The three faults of a transfer with one outcome: the row says which lines
// each must give (a pulled camera also fails the transfer it was pulled in).
void AddTransferRows(std::vector<Row>* rows, const std::string& prefix, Command command,
                     const sim::CameraOptions& options, const Transfer& t, int result,
                     std::vector<std::string> lines, std::vector<std::string> absent = {},
                     int64_t onDisk = kNoFile) {
  auto add = [&](const std::string& fault, const sim::Faults& faults) {
    Row row{
        prefix + "_" + t.label + "_" + fault, command, options, {}, result, lines, absent, onDisk};
    (command == Command::kOpen ? row.camera.faults : row.faults) = faults;
    rows->push_back(row);
  };
  add("fails", Fails(t));
  add("pulled_before", PulledBefore(t));
  if (t.in) add("comes_short", Short(t));
}

std::string Step(const char* text) { return std::string("zirn_Canon - CameraInit ") + text; }

void AddHandshakeRows(std::vector<Row>* rows) {
  const std::vector<std::string> notInitialized = {kInitializedLine};
  sim::CameraOptions wake;  // 'C': woken up, signs on, answers with the ready mark
  const std::string step1 = Step("Step1: No response from camera\n");
  const std::string step2 = Step("Step 2 : Initialization failed!\nCamera not operational\n");
  const std::string step3 = Step("Step 3: Initialization failed!\nCamera not responding\n");
  const std::string step4 = Step("Step 4: Initialization failed! Camera not operational\n");
  const Transfer status{"status_read", true, true, 1, 1};
  const Transfer block{"block_read", true, true, 2, 2};
  const Transfer signOn{"sign_on", true, false, 3, 3};
  const Transfer answer{"answer_read", false, true, 4, 1};
  AddTransferRows(rows, "open_woken", Command::kOpen, wake, status, -1, {step1, kNoRegister},
                  notInitialized);
  AddTransferRows(rows, "open_woken", Command::kOpen, wake, block, -1, {step2, kNoRegister},
                  notInitialized);
  AddTransferRows(rows, "open_woken", Command::kOpen, wake, signOn, -1, {step3, kNoRegister},
                  notInitialized);
  AddTransferRows(rows, "open_woken", Command::kOpen, wake, answer, -1, {step4, kNoRegister},
                  notInitialized);
  sim::CameraOptions wrong = wake;  // the answer announces 8 more bytes, without the mark
  wrong.step4 = sim::Step4Answer::kValue;
  wrong.step4Value = 8;
  rows->push_back({"open_woken_answer_announces_8_more_bytes",
                   Command::kOpen,
                   wrong,
                   {},
                   -1,
                   {"zirn_Canon - CamerInit Step4.2: Initialization failed! Camera wants to "
                    "deliver 8 more bytes\n",
                    kNoRegister},
                   notInitialized});

  // The answer announces the 4 bytes that follow; their read is not needed.
  sim::CameraOptions fourMore = wake;
  fourMore.step4 = sim::Step4Answer::kFourMore;
  const Transfer extra{"extra_read", false, true, 5, 2};
  const std::string goOn =
      Step("Step 4.2: Initialization failed! Camera might still work though. Continuing.\n");
  rows->push_back({"open_four_more_extra_read_fails",
                   Command::kOpen,
                   fourMore,
                   {},
                   0,
                   {goOn, Step("Step 4: Completed\n"), kInitializedLine},
                   {}});
  rows->back().camera.faults = Fails(extra);
  rows->push_back({"open_four_more_extra_read_comes_short",
                   Command::kOpen,
                   fourMore,
                   {},
                   0,
                   {goOn, Step("Step 4: Completed\n"), kInitializedLine},
                   {}});
  rows->back().camera.faults = Short(extra);
  rows->push_back({"open_four_more_extra_read_pulled_before",
                   Command::kOpen,
                   fourMore,
                   {},
                   kEither,
                   {goOn, Step("Step 4: Completed\n")},
                   {}});
  rows->back().camera.faults = PulledBefore(extra);

  // 'A': already active; the third read ends the handshake.
  sim::CameraOptions active = wake;
  active.status = 'A';
  const std::string step3Active =
      Step("Step 2:EOS D30 Step #3 of initialization failed! Camera not operational\n");
  AddTransferRows(rows, "open_active", Command::kOpen, active, status, -1, {step1, kNoRegister},
                  notInitialized);
  AddTransferRows(rows, "open_active", Command::kOpen, active, block, -1, {step2, kNoRegister},
                  notInitialized);
  AddTransferRows(rows, "open_active", Command::kOpen, active, {"active_read", true, true, 3, 3},
                  -1, {step3Active, kNoRegister}, notInitialized);
}

std::string ListingFailure(uint32_t offset, uint32_t length) {
  return "zirn2_Canon - getdir: Could not get the directory listing (" + std::to_string(offset) +
         "/" + std::to_string(length) + ").\n";
}

void AddGetDirRows(std::vector<Row>* rows) {
  const sim::CameraOptions demo;
  const auto length = static_cast<uint32_t>(sim::SimCamera(demo).Listing().size());
  const std::string path = "zirn_Canon - getdir path: D:\n";
  const std::string step2 = "zirn_Canon - getdir: Error in step 2\n";
  const std::vector<std::string> noSummary = {"Pictures on Camera"};
  AddTransferRows(rows, "getdir", Command::kGetDir, demo, {"command", true, false, 1, 1}, -1,
                  {path, "Error in getdir 1\n", step2}, noSummary);
  AddTransferRows(rows, "getdir", Command::kGetDir, demo, {"reply", false, true, 2, 1}, -1,
                  {path, step2}, noSummary);
  const int chunks = static_cast<int>((length + 1023) / 1024);
  for (int chunk = 1; chunk <= chunks; ++chunk) {
    AddTransferRows(rows, "getdir", Command::kGetDir, demo,
                    {"chunk_" + std::to_string(chunk), false, true, 2 + chunk, 1 + chunk}, -1,
                    {path, ListingFailure(1024 * (chunk - 1), length)}, noSummary);
  }
  auto announce = [&](const std::string& name, uint32_t announced, std::string line) {
    Row row{
        "getdir_reply_announces_" + name, Command::kGetDir, demo, {}, -1, {path, line}, noSummary};
    row.faults.wrongLengthAt = 1;
    row.faults.wrongLength = announced;
    rows->push_back(row);
  };
  // More than the camera has: the last chunk read comes short.
  announce("1000_bytes_more", length + 1000, ListingFailure((length / 1024) * 1024, length + 1000));
  announce("half_the_listing", length / 2, "; the picture table is kept\n");
  rows->back().unread = length - length / 2;  // nothing is read past the announced length
  announce("4_GiB", 0xFFFFFFFFu,
           "zirn_Canon - getdir: the camera announces a listing of 4294967295 bytes");
  rows->push_back({"getdir_camera_gone", Command::kGetDir, demo, {}, 0, {}, {path}, kNoFile, true});
}

// The picture the download rows fetch: the demo card's smallest, in five
// chunks of 4096, 4096, 4096, 4096 and 311 bytes.
constexpr int32_t kPictureIndex = 8;
const char kPicturePath[] = "D:\\DCIM\\100CANON\\IMG_0009.JPG";
constexpr uint32_t kPictureSize = 16695;

void AddGetFileRows(std::vector<Row>* rows) {
  const sim::CameraOptions demo;
  const std::string sending = "zirn_Canon - downloadPicture: Sending command for download\n";
  const std::string retrieving = "zirn_Canon - downloadPicture: Retrieving bytes to read\n";
  const std::string transferError = "\nError in transfer, please check the camera.\n";
  AddTransferRows(rows, "getfile", Command::kGetFile, demo, {"command", true, false, 1, 1}, -1,
                  {sending, "zirn_Canon - downloadPicture: Error in getfile 1\n"}, {retrieving}, 0);
  AddTransferRows(rows, "getfile", Command::kGetFile, demo, {"reply", false, true, 2, 1}, -1,
                  {sending, retrieving, "zirn_Canon - downloadPicture: Error in getfile 2\n"}, {},
                  0);
  const int chunks = static_cast<int>((kPictureSize + 4095) / 4096);
  for (int chunk = 1; chunk <= chunks; ++chunk) {
    AddTransferRows(rows, "getfile", Command::kGetFile, demo,
                    {"chunk_" + std::to_string(chunk), false, true, 2 + chunk, 1 + chunk}, -1,
                    {sending, retrieving, transferError}, {}, 4096 * (chunk - 1));
    // The read that failed took nothing, and the reads queued behind it were
    // cancelled, not run: the rest of the picture is still on the camera.
    rows->at(rows->size() - 3).unread = kPictureSize - 4096 * (chunk - 1);
  }
  // The camera is pulled out as it ends a chunk, with the next reads queued
  // behind it: the chunk it was pulled in fails (its bytes may be cut short),
  // and the queued reads after it never reach it.
  for (int chunk = 1; chunk <= chunks; ++chunk) {
    Row row{"getfile_pulled_as_chunk_" + std::to_string(chunk) + "_ends",
            Command::kGetFile,
            demo,
            {},
            -1,
            {sending, retrieving, transferError},
            {},
            4096 * (chunk - 1)};
    row.faults.unplugAfterTransfers = 2 + chunk;
    rows->push_back(row);
  }
  // The reply announces the listed size, but the camera has another number of
  // bytes queued: fewer fail the chunk that misses them; more are left unread,
  // for nothing is asked past the announced length.
  {
    Row fewer{"getfile_sends_1000_fewer_than_announced", Command::kGetFile, demo,    {}, -1,
              {sending, retrieving, transferError},      {"refused"},       3 * 4096};
    fewer.faults.fileLength = -1000;
    fewer.faults.wrongLengthAt = 1;
    fewer.faults.wrongLength = kPictureSize;
    rows->push_back(fewer);
    Row more{"getfile_sends_1000_more_than_announced",
             Command::kGetFile,
             demo,
             {},
             0,
             {sending, retrieving},
             {transferError, "refused"},
             kPictureSize};
    more.faults.fileLength = 1000;
    more.faults.wrongLengthAt = 1;
    more.faults.wrongLength = kPictureSize;
    more.unread = 1000;
    rows->push_back(more);
  }
  // A data length other than the listed size is refused before any data is
  // read: the file stays empty, and the data stay on the camera (dropped by its
  // next command). Either the reply's count is wrong (wrong-length: the camera
  // then has the picture's real bytes queued) or the camera sends another
  // number of bytes and says so (file-length).
  auto refused = [&](uint32_t announced) {
    return "zirn_Canon - downloadPicture: the camera announces " + std::to_string(announced) +
           " bytes for a picture listed with " + std::to_string(kPictureSize) + "; refused\n";
  };
  auto announce = [&](const std::string& name, uint32_t announced) {
    Row row{"getfile_reply_announces_" + name,         Command::kGetFile, demo, {}, -1,
            {sending, retrieving, refused(announced)}, {transferError},   0};
    row.faults.wrongLengthAt = 1;
    row.faults.wrongLength = announced;
    row.unread = kPictureSize;
    rows->push_back(row);
  };
  announce("5000_bytes_more", kPictureSize + 5000);
  announce("half_the_picture", kPictureSize / 2);
  announce("nothing", 0);
  announce("4_GiB", 0xFFFFFFFFu);
  auto sends = [&](const std::string& name, int64_t delta) {
    const auto announced = static_cast<uint32_t>(kPictureSize + delta);
    Row row{"getfile_sends_" + name,
            Command::kGetFile,
            demo,
            {},
            -1,
            {sending, retrieving, refused(announced)},
            {transferError},
            0};
    row.faults.fileLength = delta;
    row.unread = announced;
    rows->push_back(row);
  };
  sends("50_MiB_more", 50 << 20);
  sends("one_byte_more", 1);
  sends("one_byte_fewer", -1);
  sends("nothing", -int64_t{kPictureSize});
  rows->push_back({"getfile_camera_gone",
                   Command::kGetFile,
                   demo,
                   {},
                   -1,
                   {"zirn_Canon - downloadPircture: Error in getfile 0\n"},
                   {sending},
                   0,
                   true});
}

// The picture's head: 4194 bytes, read in chunks of 4096 and 98.
void AddGetThumbRows(std::vector<Row>* rows) {
  const sim::CameraOptions demo;
  const std::string opening =
      "zirn_Canon - getThumbNail for picture " + std::to_string(kPictureIndex) + "\n";
  const std::string parseFailed = "exif parse failed";
  AddTransferRows(rows, "getthumb", Command::kGetThumb, demo, {"command", true, false, 1, 1}, -1,
                  {opening, "Error in getthumb 1\n"});
  AddTransferRows(rows, "getthumb", Command::kGetThumb, demo, {"reply", false, true, 2, 1}, -1,
                  {opening, "Error in getthumb 2\n"});
  for (int chunk = 1; chunk <= 2; ++chunk) {
    AddTransferRows(rows, "getthumb", Command::kGetThumb, demo,
                    {"chunk_" + std::to_string(chunk), false, true, 2 + chunk, 1 + chunk}, -1,
                    {opening, "Thumbnail: 4194\n", parseFailed});
  }
  auto announce = [&](const std::string& name, uint32_t announced, int result,
                      std::vector<std::string> lines, std::vector<std::string> absent) {
    Row row{
        "getthumb_reply_announces_" + name, Command::kGetThumb, demo, {}, result, lines, absent};
    row.faults.wrongLengthAt = 1;
    row.faults.wrongLength = announced;
    rows->push_back(row);
  };
  // The scan succeeds on what it was given; the decoder finds no whole image.
  announce("nothing", 0, 0, {opening, "Thumbnail: 0\n"}, {parseFailed});
  announce("100_bytes", 100, 0, {opening, "Thumbnail: 100\n"}, {parseFailed});
  rows->back().unread = 4194 - 100;  // nothing is read past the announced length
  // Past the bound only the first 256 KiB are asked for, and the camera has
  // far fewer: the read comes short.
  announce("4_GiB", 0xFFFFFFFFu, -1,
           {opening, "Thumbnail: 4294967295\n",
            "zirn_Canon - getThumbNail: reading only the first 262144 bytes\n", parseFailed},
           {});
}

void AddDeleteRows(std::vector<Row>* rows) {
  const sim::CameraOptions demo;
  const std::string deleting =
      "zirn_Canon - Delete picture " + std::to_string(kPictureIndex) + "\n";
  AddTransferRows(rows, "delete", Command::kDelete, demo, {"command", true, false, 1, 1}, -1,
                  {deleting, "Error in delete.\n"});
  AddTransferRows(rows, "delete", Command::kDelete, demo, {"reply", false, true, 2, 1}, -1,
                  {deleting, "Error in delete 2."});
  rows->push_back({"delete_camera_gone",
                   Command::kDelete,
                   demo,
                   {},
                   -1,
                   {deleting, "zirn_Canon - Delete picture: no camera attached\n"},
                   {},
                   kNoFile,
                   true});
}

// Each command once without a fault: the rows above fail for their fault,
// not for the set-up.
void AddBaselineRows(std::vector<Row>* rows) {
  const sim::CameraOptions demo;
  rows->push_back({"open_no_fault", Command::kOpen, demo, {}, 0, {kInitializedLine}, {}});
  const size_t listingChunks = (sim::SimCamera(demo).Listing().size() + 1023) / 1024;
  rows->push_back({"getdir_no_fault",
                   Command::kGetDir,
                   demo,
                   {},
                   0,
                   {"13 Pictures on Camera:\n"},
                   {},
                   kNoFile,
                   false,
                   -1,
                   std::min<size_t>(listingChunks, 3)});
  rows->push_back({"getfile_no_fault",
                   Command::kGetFile,
                   demo,
                   {},
                   0,
                   {},
                   {"Error", "refused"},
                   kPictureSize,
                   false,
                   0,
                   3});
  rows->push_back({"getthumb_no_fault",
                   Command::kGetThumb,
                   demo,
                   {},
                   0,
                   {"Thumbnail: 4194\n"},
                   {"exif parse failed"},
                   kNoFile,
                   false,
                   -1,
                   2});
  rows->push_back({"delete_no_fault", Command::kDelete, demo, {}, 0, {}, {"Error"}});
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  AddBaselineRows(&rows);
  AddHandshakeRows(&rows);
  AddGetDirRows(&rows);
  AddGetFileRows(&rows);
  AddGetThumbRows(&rows);
  AddDeleteRows(&rows);
  return rows;
}

void NoSleep(bigtime_t) {}

class FaultMatrix : public SimBusTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    ConnectionSleep = NoSleep;
  }
  void TearDown() override {
    StderrCapture quiet;
    quiet.Start();
    closeCamera();
    quiet.Stop();
    ConnectionSleep = snooze;
    SimBusTest::TearDown();
  }

  // A table that a failing command must leave as it is: two pictures, the
  // second selected.
  void FillTable() {
    const uint8_t listing[] = {
        0x80, 0,   0,   0,   0,   0,   0,   0,   0,   0,   'Z', ':',  0, 0x20, 0, 1, 0, 0, 0, 1, 0,
        0,    0,   'O', 'L', 'D', '1', '.', 'J', 'P', 'G', 0,   0x20, 0, 2,    0, 0, 0, 2, 0, 0, 0,
        'O',  'L', 'D', '2', '.', 'A', 'V', 'I', 0,   0,   0,   0,    0, 0,    0, 0, 0, 0, 0, 0};
    StderrCapture quiet;
    quiet.Start();
    ASSERT_EQ(CanonParseDir(listing, sizeof listing), 0);
    quiet.Stop();
    CurrentPicture = 1;
    before_ = SnapshotPictures();
    ASSERT_EQ(before_.size(), 2u);
  }

  void CheckOpen(const Row& row);
  void CheckGetDir(const Row& row);
  void CheckGetFile(const Row& row);
  void CheckGetThumb(const Row& row);
  void CheckDelete(const Row& row);
  std::shared_ptr<sim::SimCamera> Prepare(const Row& row);

 public:
  static const std::string& Picture();

 protected:
  std::vector<PictureRow> before_;
};

// The lines in order, each after the one before; the first missing one is
// given in the failure.
void ExpectLinesInOrder(const std::string& log, const Row& row) {
  size_t at = 0;
  for (const std::string& line : row.lines) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << line << "\"\n" << log;
    at = found + line.size();
  }
  for (const std::string& line : row.absent)
    EXPECT_EQ(log.find(line), std::string::npos) << "unexpected: \"" << line << "\"\n" << log;
}

void FaultMatrix::CheckOpen(const Row& row) {
  PlugCamera(row.camera);
  StderrCapture log;
  log.Start();
  int32_t opened = openCamera();
  std::string text = log.Stop();
  if (row.result != kEither) {
    EXPECT_EQ(opened, row.result) << text;
  }
  ExpectLinesInOrder(text, row);
  LinkSnapshot link = ReadLink();
  if (row.result == -1) {
    EXPECT_EQ(link.device, nullptr);
    EXPECT_FALSE(link.attached);
    EXPECT_EQ(Roster, nullptr) << "a failed open leaves no roster running";
  } else if (row.result == 0) {
    EXPECT_TRUE(link.attached);
  }
}

// Opens, lists the card and selects the picture the commands work on; then
// the row's faults apply from the command's first transfer, or the camera
// goes before the command.
std::shared_ptr<sim::SimCamera> FaultMatrix::Prepare(const Row& row) {
  auto camera = PlugCamera(row.camera);
  StderrCapture quiet;
  quiet.Start();
  EXPECT_EQ(openCamera(), 0);
  int32_t count = 0;
  EXPECT_EQ(getNumberofPics(&count), 0);
  EXPECT_EQ(setCurrentPicture(kPictureIndex), 0);
  quiet.Stop();
  if (row.command == Command::kGetDir) FillTable();
  camera->SetFaults(row.faults);
  if (row.gone) {
    bus_->Unplug(lastId_);
    for (int i = 0; i < 5000 && ReadLink().device != nullptr; ++i) snooze(1000);
    EXPECT_EQ(ReadLink().device, nullptr) << "the removal never came";
  }
  return camera;
}

// Every read that a command queued was answered or cancelled before it
// returned, so none reaches the camera after the command.
void ExpectNoReadLeftQueued(const sim::SimCamera& camera, const Row& row) {
  EXPECT_EQ(camera.QueuedReads(), 0u) << "reads left queued on the camera";
  if (row.mostQueued != 0) {
    EXPECT_EQ(camera.MostQueuedReads(), row.mostQueued) << "reads kept in flight";
  }
}

void FaultMatrix::CheckGetDir(const Row& row) {
  auto camera = Prepare(row);
  StderrCapture log;
  log.Start();
  int32_t count = -7;
  int32_t result = getNumberofPics(&count);
  std::string text = log.Stop();
  EXPECT_EQ(result, row.result) << text;
  ExpectLinesInOrder(text, row);
  ExpectNoReadLeftQueued(*camera, row);
  if (row.unread >= 0) {
    EXPECT_EQ(static_cast<int64_t>(camera->Pending()), row.unread) << "data left on the camera";
  }
  if (!row.lines.empty() && row.lines[0] == "13 Pictures on Camera:\n") {
    EXPECT_EQ(count, 13);
    EXPECT_EQ(CurrentPicture, 0);
    return;
  }
  EXPECT_EQ(count, 0) << "a failed listing, or none, gives no count";
  EXPECT_EQ(SnapshotPictures(), before_) << "the table is kept";
  EXPECT_EQ(CurrentPicture, 1) << "the selection is kept";
}

void FaultMatrix::CheckGetFile(const Row& row) {
  auto camera = Prepare(row);
  TempDir folder;
  ASSERT_TRUE(folder.ok());
  StderrCapture log;
  log.Start();
  int32_t result = downloadPicture(BPath(folder.path().c_str()));
  std::string text = log.Stop();
  EXPECT_EQ(result, row.result) << text;
  ExpectLinesInOrder(text, row);
  if (row.unread >= 0) {
    EXPECT_EQ(static_cast<int64_t>(camera->Pending()), row.unread) << "data left on the camera";
  }
  ExpectNoReadLeftQueued(*camera, row);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    files.push_back(entry.path().filename().string());
  if (row.onDisk == kNoFile) {
    EXPECT_TRUE(files.empty());
    return;
  }
  ASSERT_EQ(files, std::vector<std::string>{"IMG_0009.JPG"}) << "one file, under its own name";
  std::string bytes = readWhole(folder.file("IMG_0009.JPG"));
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), row.onDisk);
  EXPECT_EQ(bytes, Picture().substr(0, bytes.size())) << "the picture's first bytes";
}

void FaultMatrix::CheckGetThumb(const Row& row) {
  auto camera = Prepare(row);
  StderrCapture log;
  log.Start();
  BBitmap* bitmap = nullptr;
  int32_t result = getThumbnail(&bitmap);
  std::string text = log.Stop();
  EXPECT_EQ(result, row.result) << text;
  ExpectLinesInOrder(text, row);
  ExpectNoReadLeftQueued(*camera, row);
  if (row.unread >= 0) {
    EXPECT_EQ(static_cast<int64_t>(camera->Pending()), row.unread) << "data left on the camera";
  }
  // Only the row without a fault leaves a whole thumbnail: a failure leaves
  // the pointer alone, a scan of a cut head gives no image.
  if (row.faults.wrongLengthAt == 0 && row.result == 0) {
    ASSERT_NE(bitmap, nullptr);
    EXPECT_GT(bitmap->Bounds().Width(), 0);
  } else {
    EXPECT_EQ(bitmap, nullptr);
  }
  delete bitmap;
}

void FaultMatrix::CheckDelete(const Row& row) {
  auto camera = Prepare(row);
  StderrCapture log;
  log.Start();
  int32_t result = deletePicture();
  std::string text = log.Stop();
  EXPECT_EQ(result, row.result) << text;
  ExpectLinesInOrder(text, row);
  EXPECT_EQ(PictureCount, 13) << "the table changes only at the next listing";
}

// The picture's bytes, as a download without faults gives them.
const std::string& FaultMatrix::Picture() {
  static const std::string bytes = [] {
    std::string data(kPictureSize, '\0');
    auto stream = sim::Card::FromGenerated(sim::DemoFiles(0x3055)).OpenFile(kPicturePath);
    if (stream == nullptr || stream->Left() != kPictureSize ||
        !stream->Take(reinterpret_cast<uint8_t*>(data.data()), kPictureSize)) {
      data.clear();
    }
    return data;
  }();
  return bytes;
}

TEST_P(FaultMatrix, GivesTheStatedResultAndMessage) {
  const Row& row = GetParam();
  switch (row.command) {
    case Command::kOpen:
      CheckOpen(row);
      break;
    case Command::kGetDir:
      CheckGetDir(row);
      break;
    case Command::kGetFile:
      CheckGetFile(row);
      break;
    case Command::kGetThumb:
      CheckGetThumb(row);
      break;
    case Command::kDelete:
      CheckDelete(row);
      break;
  }
}

// The download rows name the picture they fetch (the file on disk) and its
// size; the listing puts it at kPictureIndex.
TEST(FaultMatrixPicture, IsTheOneTheRowsAssume) {
  EXPECT_EQ(FaultMatrix::Picture().size(), kPictureSize);
  std::vector<uint8_t> listing = sim::SimCamera().Listing();
  StderrCapture quiet;
  quiet.Start();
  ASSERT_EQ(CanonParseDir(listing.data(), static_cast<uint32_t>(listing.size())), 0);
  quiet.Stop();
  ASSERT_NE(PictureAt(kPictureIndex), nullptr);
  EXPECT_STREQ(PictureAt(kPictureIndex)->path, kPicturePath);
  EXPECT_EQ(PictureAt(kPictureIndex)->size, kPictureSize);
  PictureTableClear();
  CurrentPicture = -1;
}

INSTANTIATE_TEST_SUITE_P(EveryTransfer, FaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace zirn::test
