// `zirn get` with the simulated camera pulled out at a random moment of each
// run (after a random number of bytes on its bulk endpoint): no run leaves a
// partial file under a final name or a staging folder, and a later `get`
// without faults completes the card, byte for byte.
//
// The number of cut runs comes from ZIRN_GET_STORM_RUNS (default 12).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "tests/host/cli_fixture.h"

namespace zirn::test {
namespace {

int StormRuns() {
  const char* text = std::getenv("ZIRN_GET_STORM_RUNS");
  int runs = text != nullptr ? std::atoi(text) : 12;
  return runs > 0 ? runs : 12;
}

class GetStorm : public ZirnCli {};

// Every file in out is whole and equal to the card's file of its name.
void ExpectWholeFilesOnly(const std::string& out, const std::vector<sim::CardFile>& files,
                          size_t* placed) {
  *placed = 0;
  std::map<std::string, std::string> card;
  for (const sim::CardFile& f : files) card[ZirnCli::NameOf(f)] = f.hostPath;
  for (const std::string& entry : Tree(out)) {
    if (entry.ends_with("/")) continue;
    std::string name = entry.substr(entry.rfind('/') + 1);
    auto found = card.find(name);
    ASSERT_NE(found, card.end()) << "not a picture of the card: " << entry;
    ASSERT_EQ(ReadFile(out + "/" + entry), ReadFile(found->second)) << "partial: " << entry;
    ++*placed;
  }
}

TEST_F(GetStorm, ACameraPulledAtRandomNeverLeavesPartsAndALaterGetCompletes) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  // What a get still has to fetch: the pictures not yet in out.
  auto remaining = [&] {
    uint64_t bytes = 0;
    for (const sim::CardFile& f : files)
      if (!Exists(out + "/" + NameOf(f))) bytes += f.size;
    return bytes;
  };
  std::mt19937_64 random(20021224);
  const int runs = StormRuns();
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    // Thumbnails and replies count too, so a cut can land anywhere up to the
    // last picture still to come; once the card is whole, anywhere at all.
    uint64_t left = remaining();
    uint64_t cut = 1 + random() % (left > 0 ? left + left / 4 : 100000);
    ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", out},
                        {{"ZIRN_SIM_FAULTS", "unplug-after-bytes=" + std::to_string(cut)}});
    SCOPED_TRACE("run " + std::to_string(run) + ", pulled after " + std::to_string(cut) +
                 " bytes, exit " + std::to_string(r.status));
    ASSERT_LT(r.status, 128) << "zirn died of a signal\n" << r.err;
    if (r.status != 0) ++failed;
    EXPECT_EQ(Staging(out), std::vector<std::string>{}) << "a staging folder was left";
    size_t placed = 0;
    ExpectWholeFilesOnly(out, files, &placed);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(failed, 0) << "no cut ever hit a download";
  ZirnResult last = Zirn({"--simulate=" + card, "get", "-o", out});
  EXPECT_EQ(last.status, 0) << last.err;
  size_t placed = 0;
  ExpectWholeFilesOnly(out, files, &placed);
  EXPECT_EQ(placed, files.size()) << "the later get did not complete the card";
  EXPECT_EQ(Staging(out), std::vector<std::string>{});
  std::printf("get storm: %d runs cut, %d of them failed, then the card completed (%zu files)\n",
              runs, failed, placed);
}

}  // namespace
}  // namespace zirn::test
