// zirn thumbs and zirn delete, and how zirn shows progress, end to end.
#include <png.h>

#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "host/image/contact_sheet.h"
#include "tests/host/cli_fixture.h"

namespace zirn::test {
namespace {

using ThumbsAndDelete = ZirnCli;

// Decodes a PNG; false when it is not one.
bool DecodePng(const std::string& path, int* width, int* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return ok;
}

TEST_F(ThumbsAndDelete, ThumbsWritesDecodablePngsAndASheetOfEveryPicture) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("thumbs");
  ZirnResult r = Zirn({"--simulate=" + card, "thumbs", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t pictures = 0;
  for (const auto& f : files) {
    std::string name = NameOf(f);
    // Sidecars, sound and other files have no thumbnail and no tile; the
    // RAW picture's and the movie's come from their sidecars.
    if (KindOf(f) != "jpeg" && KindOf(f) != "movie" && KindOf(f) != "raw") continue;
    ++pictures;
    int w = 0, h = 0;
    EXPECT_TRUE(DecodePng(out + "/" + name.substr(0, name.size() - 4) + ".png", &w, &h)) << name;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
  }
  EXPECT_EQ(Tree(out).size(), pictures + 1);
  int w = 0, h = 0;
  ASSERT_TRUE(DecodePng(out + "/contact-sheet.png", &w, &h));
  // Every picture, the RAW one and the movie included, has its tile.
  int sheetW = 0, sheetH = 0;
  host::SheetSize(pictures, &sheetW, &sheetH);
  EXPECT_EQ(w, sheetW);
  EXPECT_EQ(h, sheetH);
  EXPECT_EQ(sheetW, host::kSheetColumns * host::kTileWidth);
  EXPECT_EQ(sheetH, static_cast<int>((pictures + 5) / 6) * host::kTileHeight);
}

struct DeleteCase {
  const char* label;
  bool terminal;
  bool yes;
  std::string typed;
  bool deletes;
  int status;          // a "no" is an answer (0); no terminal to ask on is a usage error
  bool quiet = false;  // --quiet hides chatter, never the question
};

class Delete : public ZirnCli, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Delete, AsksOnATerminalAndListsAgain) {
  const DeleteCase& c = GetParam();
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  std::vector<std::string> args = {"--simulate=" + card, "delete", "2"};
  if (c.yes) args.push_back("--yes");
  if (c.quiet) args.push_back("--quiet");
  ZirnResult r = Zirn(args, {{"ZIRN_SIM_DELETE", "1"}}, c.terminal, c.typed);
  const auto left = CardFiles(card);
  const std::string shown = r.out + r.err;
  if (c.deletes) {
    EXPECT_EQ(r.status, 0) << shown;
    ASSERT_EQ(left.size(), files.size() - 1);
    EXPECT_EQ(NameOf(left[1]), NameOf(files[2]));
    // The listing shown afterwards is the card as it is now.
    EXPECT_NE(shown.find(std::to_string(files.size() - 1) + " files"), std::string::npos) << shown;
  } else {
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(left.size(), files.size());
    if (c.status == 0) {
      EXPECT_NE(shown.find("nothing deleted"), std::string::npos) << shown;
    }
  }
  if (c.terminal && !c.yes) {
    EXPECT_NE(shown.find("[y/N]"), std::string::npos) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Confirmation, Delete,
    ::testing::Values(DeleteCase{"pipe_without_yes_refuses", false, false, "y\n", false, 64},
                      DeleteCase{"pipe_with_yes", false, true, "", true, 0},
                      DeleteCase{"terminal_answer_yes", true, false, "y\n", true, 0},
                      DeleteCase{"terminal_answer_no", true, false, "n\n", false, 0},
                      DeleteCase{"terminal_answer_empty", true, false, "\n", false, 0},
                      DeleteCase{"terminal_with_yes", true, true, "", true, 0},
                      DeleteCase{"terminal_quiet_answer_yes", true, false, "y\n", true, 0, true}),
    [](const ::testing::TestParamInfo<DeleteCase>& case_info) {
      return std::string(case_info.param.label);
    });

TEST_F(ThumbsAndDelete, DeleteAsJsonLinesEndsWithTheListingOnOneLine) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ZirnResult r =
      Zirn({"--simulate=" + card, "--json", "delete", "2-3", "--yes"}, {{"ZIRN_SIM_DELETE", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> events;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(nlohmann::json::accept(line)) << "not a JSON line: " << line;
    events.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(events.size(), 3u) << r.out;
  EXPECT_EQ(events[0]["event"], "deleted");
  EXPECT_EQ(events[0]["name"], NameOf(files[1]));
  EXPECT_EQ(events[1]["name"], NameOf(files[2]));
  EXPECT_EQ(events[2]["event"], "listing");
  EXPECT_EQ(events[2]["pictures"].size(), files.size() - 2);
  EXPECT_EQ(events[2]["totals"]["count"], files.size() - 2);
}

TEST_F(ThumbsAndDelete, ProgressBarsOnATerminalPlainLinesElsewhere) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ZirnResult tty = Zirn({"--simulate=" + card, "get", "-o", Path("tty")}, {}, true);
  ASSERT_EQ(tty.status, 0) << tty.out;
  EXPECT_NE(tty.out.find("\x1b[K"), std::string::npos);
  EXPECT_NE(tty.out.find("left"), std::string::npos);
  EXPECT_NE(tty.out.find("100%"), std::string::npos);

  ZirnResult noColor =
      Zirn({"--simulate=" + card, "get", "-o", Path("nocolor")}, {{"NO_COLOR", "1"}}, true);
  EXPECT_EQ(noColor.out.find("\xe2\x96\x88"), std::string::npos);  // no block characters
  EXPECT_NE(tty.out.find("\xe2\x96\x88"), std::string::npos);
  // NO_COLOR counts when set and not empty.
  ZirnResult emptyNoColor =
      Zirn({"--simulate=" + card, "get", "-o", Path("emptynocolor")}, {{"NO_COLOR", ""}}, true);
  EXPECT_NE(emptyNoColor.out.find("\xe2\x96\x88"), std::string::npos) << emptyNoColor.out;

  // A terminal that cannot move the cursor gets the plain lines.
  ZirnResult dumb =
      Zirn({"--simulate=" + card, "get", "-o", Path("dumb")}, {{"TERM", "dumb"}}, true);
  ASSERT_EQ(dumb.status, 0) << dumb.out;
  EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
  EXPECT_NE(dumb.out.find(NameOf(files[0]) + "  " + std::to_string(files[0].size) + " bytes -> "),
            std::string::npos)
      << dumb.out;

  ZirnResult pipe = Zirn({"--simulate=" + card, "get", "-o", Path("pipe")});
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.err.find('\x1b'), std::string::npos);
  size_t lines = 0;
  for (const auto& f : files)
    lines += pipe.err.find(NameOf(f) + "  " + std::to_string(f.size) + " bytes -> ") !=
             std::string::npos;
  EXPECT_EQ(lines, files.size()) << pipe.err;
  // The report is data too (`zirn get > import.log` keeps it); the bars are not.
  EXPECT_EQ(pipe.out.find('\x1b'), std::string::npos) << "progress is no data";
  EXPECT_NE(pipe.out.find(NameOf(files[0]) + "  " + std::to_string(files[0].size) + " bytes -> "),
            std::string::npos)
      << pipe.out;
  EXPECT_NE(pipe.out.find(" downloaded ("), std::string::npos) << pipe.out;

  ZirnResult quiet = Zirn({"--simulate=" + card, "--quiet", "get", "-o", Path("quiet")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

// On a narrow terminal every redraw of the bars fits its width: a line that
// reached the last column would wrap, and the next redraw (which goes one line
// up) would leave its tail behind.
TEST_F(ThumbsAndDelete, ProgressBarsFitANarrowTerminal) {
  const std::string card = DemoCardFolder();
  for (unsigned short columns : {50, 24}) {
    ZirnRun run = Invocation(
        {"--simulate=" + card, "get", "-o", Path("narrow" + std::to_string(columns))}, {}, true);
    run.columns = columns;
    ZirnResult r = RunZirn(run);
    ASSERT_EQ(r.status, 0) << r.out;
    // The pieces between carriage returns and line feeds, without the cursor
    // movements; those that start with a bar are the bars.
    std::string text;
    for (size_t i = 0; i < r.out.size(); ++i) {
      if (r.out[i] == '\x1b') {
        while (i < r.out.size() && !std::isalpha(static_cast<unsigned char>(r.out[i]))) ++i;
        continue;
      }
      text += r.out[i];
    }
    size_t bars = 0;
    std::string piece;
    for (char c : text + "\n") {
      if (c != '\r' && c != '\n') {
        piece += c;
        continue;
      }
      if (piece.starts_with("[")) {
        ++bars;
        size_t shown = 0;
        for (unsigned char b : piece) shown += (b & 0xC0) != 0x80;
        EXPECT_LT(shown, columns) << "a bar line of " << shown << " characters: " << piece;
      }
      piece.clear();
    }
    EXPECT_GT(bars, 2u) << r.out;
  }
}

}  // namespace
}  // namespace zirn::test
