// The hostile camera of the fuzz target: a recorded session of the simulated
// camera, replayed from its script, gives the session the camera gave; short
// scripts of the worst answers break nothing; and every input kept for the
// fuzz target (seeds and found inputs) runs through a whole session again.
//
// With ZIRN_HOSTILE_SEEDS=FOLDER the recorded sessions are also written there
// as fuzz seeds (that is how fuzz/corpus_hostile was made).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/hostile_camera.h"
#include "fuzz/hostile_session.h"
#include "sim/sim_camera.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/kept_inputs.h"

namespace zirn::test {
namespace {

using fuzz::HostileCamera;
using fuzz::RunSession;
using fuzz::ScriptRecorder;
using fuzz::SessionOutcome;

// Runs one and the same host session over two kinds of camera: a simulated one wrapped in a
// recorder, and a HostileCamera that answers from bytes alone. The recorder's script is all that
// passes from the live session to its replay, so the two outcomes can be compared field by field.
// Fixed scripts and kept inputs have no live side and are judged on their own outcome, above all
// on an empty broken string. Each session runs with standard error captured, and the capture stops
// before its outcome is checked.
struct Recorded {
  const char* name;
  sim::CameraOptions options;
};

// GoogleTest prints a failing parameter through this; without it the message would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Recorded& r) { return out << r.name; }

// Starts from the default options and lets edit change what differs, so a table row can be one
// expression. The plain function pointer takes only lambdas without captures.
sim::CameraOptions With(void (*edit)(sim::CameraOptions&)) {
  sim::CameraOptions options;
  edit(options);
  return options;
}

// Each name becomes both a test name and a seed's file name, so it must be unique and keep to
// letters, digits and underscores.
const Recorded kRecorded[] = {
    {"woken_up", {}},
    {"already_active", With([](sim::CameraOptions& o) { o.status = 'A'; })},
    {"four_more_bytes", With([](sim::CameraOptions& o) { o.step4 = sim::Step4Answer::kFourMore; })},
    {"listing_cut", With([](sim::CameraOptions& o) {
       o.faults.wrongLengthAt = 1;
       o.faults.wrongLength = 200;
     })},
    {"pulled_mid_listing", With([](sim::CameraOptions& o) { o.faults.unplugAfterTransfers = 6; })},
};

class HostileReplay : public ::testing::TestWithParam<Recorded> {};

TEST_P(HostileReplay, GivesTheSessionTheCameraGave) {
  StderrCapture quiet;
  quiet.Start();
  auto recorder =
      std::make_shared<ScriptRecorder>(std::make_shared<sim::SimCamera>(GetParam().options));
  SessionOutcome live = RunSession(recorder);
  // Taken only after the session has returned, so that it holds the answers of the whole session.
  std::vector<uint8_t> script = recorder->Script();
  auto replayed = std::make_shared<HostileCamera>(script.data(), script.size());
  SessionOutcome replay = RunSession(replayed);
  quiet.Stop();

  // Checked on both sides first: two sessions broken in the same way would still agree in the
  // fields below.
  EXPECT_EQ(live.broken, "");
  EXPECT_EQ(replay.broken, "");
  // Compared with the live result and not with 0, since a session with a fault may rightly fail.
  EXPECT_EQ(replay.opened, live.opened);
  EXPECT_EQ(replay.listed, live.listed);
  EXPECT_EQ(replay.count, live.count);
  EXPECT_EQ(replay.names, live.names);
  EXPECT_EQ(replay.picked, live.picked);
  EXPECT_EQ(replay.thumbnail, live.thumbnail);
  EXPECT_EQ(replay.downloaded, live.downloaded);
  EXPECT_EQ(replay.file, live.file);
  EXPECT_EQ(replay.deleted, live.deleted);
  // Reached even when a check above failed, as EXPECT does not end the test. The folder must
  // already exist, because ofstream creates the file but no directories; a seed of the same name
  // is overwritten.
  if (const char* folder = std::getenv("ZIRN_HOSTILE_SEEDS")) {
    std::ofstream(std::filesystem::path(folder) / GetParam().name, std::ios::binary)
        .write(reinterpret_cast<const char*>(script.data()),
               static_cast<std::streamsize>(script.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(RecordedSessions, HostileReplay, ::testing::ValuesIn(kRecorded),
                         [](const ::testing::TestParamInfo<Recorded>& r) { return r.param.name; });

// The parameterised tests run as RecordedSessions/HostileReplay, so this plain test of the same
// name does not clash with their fixture.
TEST(HostileReplay, TheDemoCardSessionListsAndNamesItsPictures) {
  StderrCapture quiet;
  quiet.Start();
  auto recorder = std::make_shared<ScriptRecorder>(std::make_shared<sim::SimCamera>());
  SessionOutcome live = RunSession(recorder);
  quiet.Stop();
  EXPECT_EQ(live.opened, 0);
  EXPECT_EQ(live.listed, 0);
  EXPECT_EQ(live.count, 13);
  // ASSERT, because names[0] is read next.
  ASSERT_EQ(live.names.size(), static_cast<size_t>(fuzz::kNamedPictures));
  EXPECT_EQ(live.names[0], "IMG_0001.JPG 33093 2002-05-04 09:12:30");
  // Counted from 0: IMG_0001.JPG is names[0], so index 8 is the ninth picture.
  EXPECT_EQ(live.picked, 8) << "IMG_0009.JPG, the smallest";
  EXPECT_EQ(live.thumbnail, 0);
  EXPECT_EQ(live.downloaded, 0);
  EXPECT_EQ(live.file.size(), 16695u);
  EXPECT_EQ(live.deleted, 0);
}

// Scripts of the worst answers: each ends in a closed connection and a session
// whose checks hold.
struct Script {
  const char* name;
  std::vector<uint8_t> bytes;
  // The result that opening the camera must give; -1 is a failed open.
  int opened;
};

std::ostream& operator<<(std::ostream& out, const Script& s) { return out << s.name; }

class HostileScripts : public ::testing::TestWithParam<Script> {};

TEST_P(HostileScripts, BreakNothing) {
  StderrCapture quiet;
  quiet.Start();
  const Script& s = GetParam();
  SessionOutcome outcome =
      RunSession(std::make_shared<HostileCamera>(s.bytes.data(), s.bytes.size()));
  quiet.Stop();
  EXPECT_EQ(outcome.broken, "");
  EXPECT_EQ(outcome.opened, s.opened);
  // After a failed open the picture count must be 0, not a leftover or a made-up number.
  EXPECT_EQ(outcome.count, 0);
}

// The parentheses matter: Repeat(0xD0, 64) is 64 bytes of 0xD0, while braces would mean a list of
// two elements.
std::vector<uint8_t> Repeat(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }

INSTANTIATE_TEST_SUITE_P(Worst, HostileScripts,
                         ::testing::Values(Script{"silent", {}, -1},
                                           Script{"pulls_itself_out_at_once", {0xE0}, -1},
                                           Script{"stalls_everything", Repeat(0xD0, 64), -1},
                                           Script{"every_read_short", Repeat(0xC0, 300), -1},
                                           Script{"every_read_all_ones", Repeat(0xA0, 600), -1}),
                         [](const ::testing::TestParamInfo<Script>& s) { return s.param.name; });

TEST(HostileKeptInputs, EachRunsAWholeSessionSoundly) {
  // Without this a wrong or empty corpus folder would give the loop nothing to do and the test
  // would pass. Only the seeds are required; the regressions folder may be empty.
  ASSERT_FALSE(ReadKeptInputs({ZIRN_HOSTILE_CORPUS_DIR}).empty())
      << "no seeds in " << ZIRN_HOSTILE_CORPUS_DIR;
  for (const KeptInput& kept :
       ReadKeptInputs({ZIRN_HOSTILE_CORPUS_DIR, ZIRN_HOSTILE_REGRESSIONS_DIR})) {
    const std::filesystem::path& input = kept.path;
    const std::vector<uint8_t>& bytes = kept.bytes;
    // Named on standard output first: a sanitizer report would go to the
    // captured standard error.
    std::printf("session of %s\n", input.c_str());
    // Standard output may be buffered, and a session that aborts the process would take the
    // unflushed name with it.
    std::fflush(stdout);
    StderrCapture quiet;
    quiet.Start();
    SessionOutcome outcome =
        RunSession(std::make_shared<HostileCamera>(bytes.data(), bytes.size()));
    quiet.Stop();
    // EXPECT, so one broken input does not keep the remaining ones from running.
    EXPECT_EQ(outcome.broken, "") << input;
  }
}

}  // namespace
}  // namespace zirn::test
