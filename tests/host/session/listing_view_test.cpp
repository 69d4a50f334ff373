// The listing's JSON document, written a picture at a time: byte for byte the
// document dumped whole, for cards that make the writer's joins show.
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
std::string Written(const std::vector<PictureInfo>& pictures, int leftOut) {
  char path[] = "/tmp/zirn-listing-view-XXXXXX";
  const int fd = mkstemp(path);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  {
    Output out(OutputMode{true, false, false}, STDERR_FILENO);
    ShowListing(out, pictures, ListingForm::kDocument, leftOut);
    out.FinishData();
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

// The document as one tree, dumped whole.
std::string Whole(const std::vector<PictureInfo>& pictures, int leftOut) {
  nlohmann::json items = nlohmann::json::array();
  uint64_t bytes = 0;
  std::vector<int> counts(std::size(kAllKinds), 0);
  for (const PictureInfo& p : pictures) {
    items.push_back(PictureJson(p));
    bytes += p.size;
    ++counts[static_cast<size_t>(p.kind)];
  }
  nlohmann::json totals = {{"count", pictures.size()}, {"bytes", bytes}};
  for (PictureKind kind : kAllKinds) totals[KindName(kind)] = counts[static_cast<size_t>(kind)];
  const nlohmann::json doc = {{"pictures", items}, {"totals", totals}, {"left_out", leftOut}};
  return TerminalSafeJson(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

PictureInfo Picture(int index, std::string name, std::string folder = "",
                    PictureKind kind = PictureKind::kJpeg) {
  PictureInfo p;
  p.index = index;
  p.name = std::move(name);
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

class ListingDocument : public ::testing::TestWithParam<Card> {};

TEST_P(ListingDocument, IsTheWholeDocumentsBytes) {
  const Card& c = GetParam();
  const std::string written = Written(c.pictures, c.leftOut);
  EXPECT_EQ(written, Whole(c.pictures, c.leftOut));
  EXPECT_TRUE(nlohmann::json::accept(written)) << written;
}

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
                           0}),
    zirn::test::NameByWhat());

}  // namespace
}  // namespace zirn::host
