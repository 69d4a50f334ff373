// The fault matrix: every command the plug-in sends (the handshake on each of
// its paths, getdir, ...) and every transfer it makes, each in turn with one
// fault of the simulated camera: the transfer fails, the camera is pulled out
// as it begins, it comes back short, and (for replies that announce a length)
// the length is wrong. Each row states the result, the lines the plug-in
// writes, what must not be written, and the state left behind. Leaks and
// memory faults are the sanitizer builds' to find, as are races between the
// host thread and the roster's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "plugin/connection.h"
#include "protocol/dir_listing.h"
#include "protocol/dir_parser.h"
#include "sim/sim_camera.h"
#include "tests/camera/link_snapshot.h"
#include "tests/protocol/picture_snapshot.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {
namespace {

enum class Command { kOpen, kGetDir };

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
                     std::vector<std::string> lines, std::vector<std::string> absent = {}) {
  auto add = [&](const std::string& fault, const sim::Faults& faults) {
    Row row{prefix + "_" + t.label + "_" + fault, command, options, {}, result, lines, absent};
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
  rows->push_back({"open_woken_answer_announces_8_more_bytes", Command::kOpen, wrong, {}, -1,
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
  rows->push_back({"open_four_more_extra_read_fails", Command::kOpen, fourMore, {}, 0,
                   {goOn, Step("Step 4: Completed\n"), kInitializedLine}, {}});
  rows->back().camera.faults = Fails(extra);
  rows->push_back({"open_four_more_extra_read_comes_short", Command::kOpen, fourMore, {}, 0,
                   {goOn, Step("Step 4: Completed\n"), kInitializedLine}, {}});
  rows->back().camera.faults = Short(extra);
  rows->push_back({"open_four_more_extra_read_pulled_before", Command::kOpen, fourMore, {},
                   kEither, {goOn, Step("Step 4: Completed\n")}, {}});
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
    Row row{"getdir_reply_announces_" + name, Command::kGetDir, demo, {}, -1, {path, line},
            noSummary};
    row.faults.wrongLengthAt = 1;
    row.faults.wrongLength = announced;
    rows->push_back(row);
  };
  // More than the camera has: the last chunk read comes short.
  announce("1000_bytes_more", length + 1000,
           ListingFailure((length / 1024) * 1024, length + 1000));
  announce("half_the_listing", length / 2, "; the picture table is kept\n");
  announce("4_GiB", 0xFFFFFFFFu,
           "zirn_Canon - getdir: the camera announces a listing of 4294967295 bytes");
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  AddHandshakeRows(&rows);
  AddGetDirRows(&rows);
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
    const uint8_t listing[] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'Z', ':', 0,
                               0x20, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'O', 'L', 'D', '1', '.', 'J', 'P', 'G', 0,
                               0x20, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'O', 'L', 'D', '2', '.', 'A', 'V', 'I', 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    StderrCapture quiet;
    quiet.Start();
    ASSERT_EQ(CanonParseDir(listing, sizeof listing), 0);
    quiet.Stop();
    CurrentPicture = 1;
    before_ = SnapshotPictures();
    ASSERT_EQ(before_.size(), 2u);
  }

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

TEST_P(FaultMatrix, GivesTheStatedResultAndMessage) {
  const Row& row = GetParam();
  StderrCapture log;
  if (row.command == Command::kOpen) {
    PlugCamera(row.camera);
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
    return;
  }

  auto camera = PlugCamera(row.camera);
  log.Start();
  ASSERT_EQ(openCamera(), 0) << log.Stop();
  log.Stop();
  FillTable();
  camera->SetFaults(row.faults);
  log.Start();
  int32_t count = -7;
  int32_t result = getNumberofPics(&count);
  std::string text = log.Stop();
  EXPECT_EQ(result, row.result) << text;
  ExpectLinesInOrder(text, row);
  EXPECT_EQ(count, 0) << "a failed listing gives no count";
  EXPECT_EQ(SnapshotPictures(), before_) << "the table is kept";
  EXPECT_EQ(CurrentPicture, 1) << "the selection is kept";
}

INSTANTIATE_TEST_SUITE_P(EveryTransfer, FaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace zirn::test
