// The listing's JSON document, written a picture at a time: byte for byte the
// document dumped whole, for cards that make the writer's joins show; and the
// table, its fixed columns and its camera texts made printable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/session/listing_view.h"
#include "host/term/safe_text.h"
#include "tests/support/case_name.h"

namespace zirn::host {
namespace {

// What stdout received while out wrote the listing.
std::string Written(const std::vector<PictureInfo>& pictures, int leftOut, bool json = true) {
  char path[] = "/tmp/zirn-listing-view-XXXXXX";
  const int fd = mkstemp(path);
  // Text stdio still holds belongs to the real stdout. Left unflushed, it would come out after the
  // dup2 and land at the head of the listing.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  {
    // The inner scope ends out's life while fd 1 still points at the file, so whatever its
    // destructor might write cannot reach the real stdout.
    Output out(OutputMode{json, false, false}, STDERR_FILENO);
    ShowListing(out, pictures, ListingForm::kDocument, leftOut);
    out.FinishData();
  }
  // Bytes of the listing still in stdio's buffer must go to the file before fd 1 is given back.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  // Opening by path gives a new offset at the start; fd shares its offset with the diverted stdout
  // and stands where the writing ended. The file must be opened before the unlink.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

// The document as one tree, dumped whole.
std::string Whole(const std::vector<PictureInfo>& pictures, int leftOut) {
  nlohmann::json items = nlohmann::json::array();
  // Sizes are 32 bits each, so their sum needs the wider type.
  uint64_t bytes = 0;
  // Indexed by the enum's value, so each kind's value must be below the number of entries in
  // kAllKinds.
  std::vector<int> counts(std::size(kAllKinds), 0);
  for (const PictureInfo& p : pictures) {
    items.push_back(PictureJson(p));
    bytes += p.size;
    ++counts[static_cast<size_t>(p.kind)];
  }
  nlohmann::json totals = {{"count", pictures.size()}, {"bytes", bytes}};
  for (PictureKind kind : kAllKinds) totals[KindName(kind)] = counts[static_cast<size_t>(kind)];
  // nlohmann::json keeps object keys sorted, so the dump has left_out, pictures, totals whatever
  // the order here. A writer that goes a picture at a time has to put out left_out first to match.
  const nlohmann::json doc = {{"pictures", items}, {"totals", totals}, {"left_out", leftOut}};
  // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw, which the
  // names with stray bytes need. Valid characters beyond ASCII stay unescaped in the dump and
  // reach TerminalSafeJson as they are.
  return TerminalSafeJson(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

PictureInfo Picture(int index, std::string name, std::string folder = "",
                    PictureKind kind = PictureKind::kJpeg) {
  PictureInfo p;
  p.index = index;
  p.name = std::move(name);
  // Sizes follow the index, 1000 for index 0 and 1002 for index 2, so pictures swapped or repeated
  // in the output show.
  p.size = 1000u + static_cast<uint32_t>(index);
  p.dateText = "2002-05-04 09:12:30";
  ParseCameraDate(&p);
  p.folder = std::move(folder);
  p.kind = kind;
  return p;
}

struct Card {
  const char* what;
  std::vector<PictureInfo> pictures;
  int leftOut;
};

// More pictures than one block of the writer holds, in folders of 100.
std::vector<PictureInfo> ManyPictures(int n) {
  std::vector<PictureInfo> pictures;
  for (int i = 0; i < n; ++i) {
    char name[16], folder[32];
    // The remainder keeps the number at four digits, so the name is 12 characters and fits the
    // buffer; names repeat from picture 10000 on.
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i % 10000);
    // Pictures 0 to 99 are in 100CANON, and picture 2499 is in 124CANON.
    std::snprintf(folder, sizeof folder, "D:\\DCIM\\%03dCANON", 100 + i / 100);
    pictures.push_back(Picture(i, name, folder));
  }
  return pictures;
}

class ListingDocument : public ::testing::TestWithParam<Card> {};

TEST_P(ListingDocument, IsTheWholeDocumentsBytes) {
  const Card& c = GetParam();
  const std::string written = Written(c.pictures, c.leftOut);
  EXPECT_EQ(written, Whole(c.pictures, c.leftOut));
  // Equality alone would pass a document that both sides get wrong alike; this parses the written
  // bytes on their own.
  EXPECT_TRUE(nlohmann::json::accept(written)) << written;
}

// The length 12 keeps the NUL inside its name, which a plain literal would end there. "C1.JPG" is
// a separate literal because the hex escape before it would take in the C and the 1. Among the bad
// bytes, \xff, the encoded surrogate \xed\xa0\x80 and the overlong \xe0\x80\xaf are invalid UTF-8,
// while \xe2\x80\xae is a valid character that reverses the text's direction.
INSTANTIATE_TEST_SUITE_P(
    Cards, ListingDocument,
    ::testing::Values(Card{"no pictures", {}, 0},
                      Card{"one picture", {Picture(0, "IMG_0001.JPG")}, 0},
                      Card{"pictures with and without folders, one left out",
                           {Picture(0, "IMG_0001.JPG", "D:\\DCIM\\100CANON"),
                            Picture(1, "MVI_0002.AVI", "D:\\DCIM\\100CANON", PictureKind::kMovie),
                            Picture(2, "IMG_0003.JPG")},
                           1},
                      Card{"names a terminal must not take as they are",
                           {Picture(0, std::string("E\x1b[2JVIL.JPG")),
                            Picture(1, "\xe2\x80\xaeGPJ.EXE"),
                            Picture(2, std::string("\x7f\xc2\x9b") + "C1.JPG"),
                            Picture(3, "BAD\xff.JPG"), Picture(4, "QUOTE\"\\.JPG", "D:\\\"\\n")},
                           0},
                      Card{"quotes and backslashes first, last and side by side",
                           {Picture(0, "\"Q.JPG\"", "\\DCIM\\"), Picture(1, "\\\"\"\\", "\""),
                            Picture(2, "A\\\\B.JPG", "D:\\\\\"\"")},
                           0},
                      Card{"controls and bytes beyond ASCII in every text",
                           {Picture(0, std::string("NUL\0TAB\t.JPG", 12), "D:\\\x01\\\x1f"),
                            Picture(1, "\xc3\xa9t\xc3\xa9.JPG", "D:\\DCIM\\\xe2\x81\xa6X"),
                            Picture(2, "\xed\xa0\x80SURR.JPG", "D:\\\xf0\x9f\x93\xb7"),
                            Picture(3, "\xe0\x80\xafOVER.JPG", "D:\\\x7f\xc2\x85")},
                           0},
                      Card{"more pictures than a written block holds", ManyPictures(2500), 0}),
    zirn::test::NameByWhat());

PictureInfo Sized(int index, std::string name, uint32_t size, std::string folder, PictureKind kind) {
  PictureInfo p = Picture(index, std::move(name), std::move(folder), kind);
  // Replaces the size Picture derived from the index.
  p.size = size;
  return p;
}

struct Table {
  const char* what;
  std::vector<PictureInfo> pictures;
  std::vector<std::string> lines;
};

class ListingTable : public ::testing::TestWithParam<Table> {};

TEST_P(ListingTable, ShowsTheColumnsAndThePrintableTexts) {
  const Table& t = GetParam();
  std::string expected;
  // The rows are listed without line ends, and the whole output is compared, so a blank at a row's
  // end fails too.
  for (const std::string& line : t.lines) expected += line + "\n";
  EXPECT_EQ(Written(t.pictures, 0, false), expected);
}

// Index 123455 shows as 123456, as the table counts from one. The largest 32-bit size plus 1000
// gives 4294968295, which a 32-bit total would wrap. The folder column appears only in the card
// with folders and holds the last part of the path: "D:\" leaves nothing, not even padding, and
// "SP  " loses its blanks. The escaped name takes 15 characters and pushes its size one column
// right.
INSTANTIATE_TEST_SUITE_P(
    Cards, ListingTable,
    ::testing::Values(
        Table{"pictures without folders, wide numbers",
              {Sized(0, "IMG_0001.JPG", 1000, "", PictureKind::kJpeg),
               Sized(123455, "MVI_0002.AVI", 4294967295u, "", PictureKind::kMovie)},
              {"index  name                bytes  date (camera clock)  kind",
               "    1  IMG_0001.JPG         1000  2002-05-04 09:12:30  jpeg",
               "123456  MVI_0002.AVI   4294967295  2002-05-04 09:12:30  movie",
               "2 pictures (1 JPEG, 1 movie), 4294968295 bytes"}},
        Table{"every file with folders, hostile names",
              {Sized(0, "IMG_0001.JPG", 1000, "D:\\DCIM\\100CANON", PictureKind::kJpeg),
               Sized(1, "CRW_0002.CRW", 1001, "D:\\", PictureKind::kRaw),
               Sized(2, "E\x1b[2JVIL.JPG", 1002, "D:\\DCIM\\SP  ", PictureKind::kJpeg),
               Sized(3, "A.THM", 1003, "D:\\DCIM\\X\xe2\x80\xaeY", PictureKind::kSidecar)},
              {"index  name                bytes  date (camera clock)  kind     folder",
               "    1  IMG_0001.JPG         1000  2002-05-04 09:12:30  jpeg     100CANON",
               "    2  CRW_0002.CRW         1001  2002-05-04 09:12:30  raw",
               "    3  E\\x1B[2JVIL.JPG       1002  2002-05-04 09:12:30  jpeg     SP",
               "    4  A.THM                1003  2002-05-04 09:12:30  sidecar  X\\u202eY",
               "4 files (2 JPEG, 0 movies, 1 raw, 1 sidecar), 4006 bytes"}}),
    zirn::test::NameByWhat());

// A table larger than one written block: every row once, in order, whole.
TEST(ListingTableRow, ComeInOrderAcrossWrittenBlocks) {
  const std::vector<PictureInfo> pictures = ManyPictures(2500);
  std::istringstream lines(Written(pictures, 0, false));
  std::string line;
  std::getline(lines, line);  // the heading
  for (const PictureInfo& p : pictures) {
    ASSERT_TRUE(std::getline(lines, line));
    char row[96];
    // The fixed gap of nine blanks holds only while names have 12 characters and sizes four
    // digits; here sizes end at 3499.
    std::snprintf(row, sizeof row, "%5d  %s         %4u  2002-05-04 09:12:30  jpeg     %s",
                  p.index + 1, p.name.c_str(), static_cast<unsigned>(p.size),
                  p.FolderName().c_str());
    ASSERT_EQ(line, row);
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("2500 files (2500 JPEG, 0 movies), ", 0), 0u) << line;
  // Nothing may follow the totals line.
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// A folder whose shown form is long (every byte a control, four characters
// shown for each) is shown whole, not cut at some row length.
TEST(ListingTableRow, ShowsALongFolderWhole) {
  // 120 bytes become 480 shown characters.
  const std::string controls(120, '\x1b');
  std::string shown;
  for (size_t i = 0; i < controls.size(); ++i) shown += "\\x1B";
  const std::string written =
      Written({Sized(0, "IMG_0001.JPG", 1000, "D:\\" + controls, PictureKind::kJpeg)}, 0, false);
  const std::string row = "    1  IMG_0001.JPG         1000  2002-05-04 09:12:30  jpeg     " + shown;
  // The line ends on both sides make this match the complete row, not a part of it.
  EXPECT_NE(written.find("\n" + row + "\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace zirn::host
