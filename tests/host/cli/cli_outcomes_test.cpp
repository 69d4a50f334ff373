// What a run says and leaves when it ends short of its work or has none: a
// destination that is a file, a run with nothing new, a picture of another
// camera without a thumbnail, the pictures a stop left untried.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/host/cli_fixture.h"
#include "tests/support/samples.h"

namespace zirn::test {
namespace {

namespace fs = std::filesystem;
using Outcomes = ZirnCli;

// -o naming a file (or a path through one) says so in words, before the camera.
TEST_F(Outcomes, ADestinationThatIsAFileIsSaidToBeOne) {
  const std::string card = DemoCardFolder();
  WriteFile(Path("afile"), "x");
  for (const std::string& command : {std::string("get"), std::string("watch")}) {
    SCOPED_TRACE(command);
    ZirnResult r = Zirn({"--simulate=" + card, command, "-o", Path("afile")});
    EXPECT_EQ(r.status, 73) << r.err;
    EXPECT_NE(r.err.find(Path("afile") + " is a file, not a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Not a directory"), std::string::npos) << r.err;
  }
  ZirnResult below = Zirn({"--simulate=" + card, "get", "-o", Path("afile/out")});
  EXPECT_EQ(below.status, 73) << below.err;
  EXPECT_NE(below.err.find("cannot make the folder " + Path("afile/out") + ": " + Path("afile") +
                           " is a file, not a folder"),
            std::string::npos)
      << below.err;
  ZirnResult backup =
      Zirn({"--simulate=" + card, "get", "-o", Path("out"), "--backup", Path("afile")});
  EXPECT_EQ(backup.status, 73) << backup.err;
  EXPECT_NE(backup.err.find("is a file, not a folder"), std::string::npos) << backup.err;
  EXPECT_FALSE(Exists(Path("out")));
}

// A run that places nothing makes no folder: nothing new, nothing chosen of
// that kind, a dry run.
TEST_F(Outcomes, ARunThatPlacesNothingLeavesNoEmptyFolder) {
  const std::string card = DemoCardFolder();
  ASSERT_EQ(Zirn({"--simulate=" + card, "--quiet", "get", "-o", Path("first")}).status, 0);
  for (const std::vector<std::string>& words : {std::vector<std::string>{"get", "--new"},
                                                {"get", "--kinds", "other"},
                                                {"get", "-n"},
                                                {"get", "--new", "--backup", "@backup"}}) {
    SCOPED_TRACE(words[1]);
    std::vector<std::string> args = {"--simulate=" + card};
    for (const std::string& w : words) args.push_back(w[0] == '@' ? Path(w.substr(1)) : w);
    args.push_back("-o");
    args.push_back(Path("second/pictures"));
    ZirnResult r = Zirn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(Path("second"))) << r.err;
    EXPECT_FALSE(Exists(Path("backup"))) << r.err;
  }
}

// serve makes its destination with the first import that places something,
// not when it starts.
TEST_F(Outcomes, ServeMakesNoDestinationUntilAnImport) {
  const std::string card = DemoCardFolder();
  ZirnRun run =
      Invocation({"--simulate=" + card, "serve", "-o", Path("served"), "--no-open", "--port", "0"});
  run.stdoutFile = Path("serve.out");
  ZirnProcess serve(run);
  bool listening = false;
  for (int i = 0; i < 3000 && !listening; ++i) {
    listening = ReadFile(Path("serve.out")).find("zirn serve: http://") != std::string::npos;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(listening) << ReadFile(Path("serve.out"));
  EXPECT_FALSE(Exists(Path("served")));
  serve.Signal(SIGINT);
  ZirnResult r = serve.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(Path("served")));
}

// A JPEG of another camera that carries no thumbnail is a blank tile, said
// once, not a failed run: the other pictures' thumbnails and the sheet are made.
TEST_F(Outcomes, APictureWithoutAThumbnailIsABlankTileNotAFailure) {
  ZIRN_REQUIRE_SAMPLES();
  const std::string card = Path("card");
  fs::create_directories(card + "/DCIM/100CANON");
  fs::copy_file(SamplesDir() + "/canon_s40_IMG_0108.jpg", card + "/DCIM/100CANON/IMG_0001.JPG");
  fs::copy_file(SamplesDir() + "/sony_fd7_MVC-002S_noexif.jpg",
                card + "/DCIM/100CANON/IMG_0002.JPG");
  ZirnResult r = Zirn({"--simulate=" + card, "thumbs", "-o", Path("thumbs")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no thumbnail in IMG_0002.JPG: its tile is left blank"), std::string::npos)
      << r.err;
  EXPECT_TRUE(Exists(Path("thumbs/IMG_0001.png")));
  EXPECT_FALSE(Exists(Path("thumbs/IMG_0002.png")));
  EXPECT_TRUE(Exists(Path("thumbs/contact-sheet.png")));
}

}  // namespace
}  // namespace zirn::test
