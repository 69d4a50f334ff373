// What the host makes of camera names (shown, and as file names) and of the
// user's selection words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/transfer/destination.h"
#include "tests/support/case_name.h"
#include "host/term/safe_text.h"
#include "host/session/selection.h"
#include "host/session/udev_rule.h"
#include "host/transfer/sidecars.h"

namespace zirn::host {
namespace {

// One camera name and its two independent results: shown is what Printable returns, file what
// SafeFileName returns. The label becomes part of the test's name.
struct TextCase {
  const char* label;
  std::string camera;
  std::string shown;
  std::string file;
};

class CameraText : public ::testing::TestWithParam<TextCase> {};

// Both functions start from the same raw bytes. Printable keeps what was there visible as an
// escape, while SafeFileName replaces or drops it: a newline between A and B is shown as a
// backslash and n, but saved as "A_B.JPG".
TEST_P(CameraText, IsShownEscapedAndSavedSafely) {
  const TextCase& c = GetParam();
  EXPECT_EQ(Printable(c.camera), c.shown);
  EXPECT_EQ(SafeFileName(c.camera), c.file);
}

// In file names a control character, a slash, a backslash or an undecodable byte becomes "_". The
// count follows characters where the bytes decode: C2 9B is one control character and gives one
// "_", while FF FE are two bad bytes and give two. Direction marks vanish instead, and the check
// for ".." has to see the name without them, or marks around the dots would hide it; that case
// ends as "_..". Some literals are split because a hex escape would otherwise swallow following
// digits such as 31.
INSTANTIATE_TEST_SUITE_P(
    Names, CameraText,
    ::testing::Values(
        TextCase{"plain", "IMG_0001.JPG", "IMG_0001.JPG", "IMG_0001.JPG"},
        TextCase{"escape_sequence", "A\x1b[31mB.JPG", "A\\x1B[31mB.JPG", "A_[31mB.JPG"},
        TextCase{"title_sequence", "\x1b]0;x\x07.JPG", "\\x1B]0;x\\x07.JPG", "_]0;x_.JPG"},
        TextCase{"newline", "A\nB.JPG", "A\\nB.JPG", "A_B.JPG"},
        TextCase{"backslash", "A\\B.JPG", "A\\\\B.JPG", "A_B.JPG"},
        TextCase{"slash", "../../x.JPG", "../../x.JPG", ".._.._x.JPG"},
        TextCase{"dot_dot", "..", "..", "_.."}, TextCase{"empty", "", "", "_"},
        TextCase{"invalid_utf8", "\xff\xfe.JPG", "\\xFF\\xFE.JPG", "__.JPG"},
        TextCase{"overlong_utf8_slash", "\xc0\xaf.JPG", "\\xC0\\xAF.JPG", "__.JPG"},
        TextCase{"c1_control_in_utf8",
                 "A\xc2\x9b"
                 "31m.JPG",
                 "A\\xC2\\x9B31m.JPG", "A_31m.JPG"},
        TextCase{"utf8_letters", "K\xc3\xa4se.JPG", "K\xc3\xa4se.JPG", "K\xc3\xa4se.JPG"},
        // Marks that reorder the text around them: "GPJ.EXE" shown backwards.
        TextCase{"right_to_left_override", "A\xe2\x80\xaeGPJ.EXE", "A\\u202eGPJ.EXE", "AGPJ.EXE"},
        TextCase{"embeddings_and_isolates",
                 "\xe2\x80\xaa"
                 "a\xe2\x80\xab"
                 "b\xe2\x80\xac"
                 "c\xe2\x81\xa6"
                 "d\xe2\x81\xa9.JPG",
                 "\\u202aa\\u202bb\\u202cc\\u2066d\\u2069.JPG", "abcd.JPG"},
        TextCase{"direction_marks",
                 "\xe2\x80\x8e"
                 "x\xe2\x80\x8f"
                 "y\xd8\x9c.JPG",
                 "\\u200ex\\u200fy\\u061c.JPG", "xy.JPG"},
        TextCase{"only_marks", "\xe2\x80\xae", "\\u202e", "_"},
        TextCase{"marks_around_dot_dot", "\xe2\x80\xae..\xe2\x80\xac", "\\u202e..\\u202c", "_.."},
        // U+2067 is an isolate too; U+2070 and U+202F are ordinary characters.
        TextCase{"neighbours_of_the_marks", "\xe2\x81\xb0\xe2\x80\xaf.JPG",
                 "\xe2\x81\xb0\xe2\x80\xaf.JPG", "\xe2\x81\xb0\xe2\x80\xaf.JPG"}),
    [](const ::testing::TestParamInfo<TextCase>& case_info) {
      // GoogleTest accepts only letters, digits and underscores here, and no duplicates, so labels
      // are written with underscores and used unchanged.
      return std::string(case_info.param.label);
    });

// dump() escapes only what JSON requires, which leaves DEL, the C1 controls and direction marks as
// raw bytes that a terminal could act on. The letters entry shows that ordinary text stays raw,
// including U+00A0, the first character after the C1 range.
TEST(TerminalSafeJson, EscapesWhatNlohmannLeavesRaw) {
  const nlohmann::json names = {{"csi",
                                 "A\xc2\x9b"
                                 "31m"},
                                {"del", "B\x7f"},
                                {"override", "C\xe2\x80\xae"},
                                {"letters", "K\xc3\xa4se \xc2\xa0"}};
  const std::string text = TerminalSafeJson(names.dump());
  // The keys come out sorted because nlohmann's default object is an ordered map, so letters
  // precedes override although it was added last.
  EXPECT_EQ(text,
            "{\"csi\":\"A\\u009b31m\",\"del\":\"B\\u007f\",\"letters\":\"K\xc3\xa4se \xc2\xa0\","
            "\"override\":\"C\\u202e\"}");
  // The added escapes are plain JSON escapes, so a parser gets the original strings back and
  // readers of the output need no special decoding.
  EXPECT_EQ(nlohmann::json::parse(text), names);
}

TEST(NumberedName, GoesBeforeTheExtension) {
  // The number goes in front of the last dot, or at the end when there is no extension. A dot that
  // opens the name does not start an extension, so ".hidden" becomes ".hidden~2" and not
  // "~2.hidden".
  EXPECT_EQ(NumberedName("IMG_0001.JPG", 2), "IMG_0001~2.JPG");
  EXPECT_EQ(NumberedName("README", 3), "README~3");
  EXPECT_EQ(NumberedName(".hidden", 2), ".hidden~2");
  EXPECT_EQ(FoldCase("img_0001.Jpg"), "IMG_0001.JPG");
}

// Five pictures whose file numbers differ from their places in the list, so a test can tell a
// choice by index from one by name: the user's 3 is IMG_0013.JPG at index 2.
std::vector<PictureInfo> Card() {
  std::vector<PictureInfo> all;
  for (const char* name :
       {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0013.JPG", "MVI_0004.AVI", "IMG_0105.JPG"}) {
    PictureInfo p;
    // Read before push_back, so the size is the position the picture is about to take: 0 for the
    // first, 4 for the last.
    p.index = static_cast<int32_t>(all.size());
    p.name = name;
    all.push_back(p);
  }
  return all;
}

// With error set, the selection must fail with a message containing that text, and indices is not
// looked at.
struct SelectCase {
  const char* label;
  std::vector<std::string> words;
  std::vector<int> indices;  // 0-based; empty with error set: refused
  const char* error = nullptr;
};

class Selection : public ::testing::TestWithParam<SelectCase> {};

// What words choose out of all: the indices chosen in their order or, where
// refused is given, a refusal that says it.
void ExpectChoice(const std::vector<std::string>& words, const std::vector<PictureInfo>& all,
                  const SelectRules& rules, const std::vector<int>& indices, const char* refused) {
  std::vector<PictureInfo> chosen;
  std::string error;
  const bool ok = SelectPictures(words, all, &chosen, &error, rules);
  // A refusal is judged by the result and a fragment of the message; what is left in chosen is not
  // checked, so these tests promise nothing about it.
  if (refused != nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(refused), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(ok) << error;
  // Pictures are compared by their index field and not by position in all, so a caller has to give
  // each picture a distinct index for the result to mean anything.
  std::vector<int> got;
  for (const PictureInfo& p : chosen) got.push_back(p.index);
  EXPECT_EQ(got, indices);
}

// Runs with default rules, in which oneFolderPerName has not been switched on by the test.
TEST_P(Selection, ChoosesInListingOrderOnce) {
  const SelectCase& c = GetParam();
  ExpectChoice(c.words, Card(), {}, c.indices, c.error);
}

// Users count from 1 and indices from 0: "1-2,4" gives 0, 1, 3, and "4-" runs to the last picture,
// giving 3, 4. The result follows the listing and not the words, so "MVI*,1" gives 0 before 3, and
// "2-3" with "3,2" gives each picture once. One bad part refuses the whole selection, even beside
// a good one, as in "2,". The last case checks that a word quoted in an error is escaped before it
// can reach the terminal.
INSTANTIATE_TEST_SUITE_P(
    Words, Selection,
    ::testing::Values(
        SelectCase{"nothing_is_everything", {}, {0, 1, 2, 3, 4}},
        SelectCase{"ranges_and_single", {"1-2,4"}, {0, 1, 3}},
        SelectCase{"open_range", {"4-"}, {3, 4}},
        SelectCase{"overlap_once", {"2-3", "3,2"}, {1, 2}},
        SelectCase{"name_any_case", {"img_0013.jpg"}, {2}}, SelectCase{"pattern", {"IMG_01*"}, {4}},
        SelectCase{"pattern_and_index", {"MVI*,1"}, {0, 3}},
        SelectCase{"index_past_end", {"6"}, {}, "no picture 6"},
        SelectCase{"index_zero", {"0"}, {}, "numbered from 1"},
        SelectCase{"backwards_range", {"3-1"}, {}, "runs backwards (say 1-3)"},
        SelectCase{"open_range_past_end", {"9-"}, {}, "no picture 9: the camera holds 5"},
        SelectCase{"empty_word", {""}, {}, "empty selection word"},
        SelectCase{"empty_word_beside_another", {"1", ""}, {}, "empty selection word"},
        SelectCase{"only_a_comma", {","}, {}, "',' has an empty part"},
        SelectCase{"empty_part_inside", {"1,,3"}, {}, "'1,,3' has an empty part"},
        SelectCase{"trailing_comma", {"2,"}, {}, "'2,' has an empty part"},
        SelectCase{"name_not_there", {"IMG_9999.JPG"}, {}, "matches"},
        SelectCase{"escaped_in_error", {"\x1b[2J"}, {}, "\\x1B[2J"}),
    [](const ::testing::TestParamInfo<SelectCase>& case_info) {
      return std::string(case_info.param.label);
    });

// Sets no index, which the pairing tests do not need as they work by position; the folder
// selection test numbers its pictures itself.
PictureInfo OnCamera(const std::string& folder, const std::string& name, PictureKind kind) {
  PictureInfo p;
  p.folder = folder;
  p.name = name;
  p.kind = kind;
  return p;
}

// Both result vectors hold positions in pictures. order lists them in the sequence wanted, while
// mains is indexed by the original position, not by the place in order.
struct PairCase {
  const char* what;
  std::vector<PictureInfo> pictures;
  std::vector<size_t> order;
  std::vector<size_t> mains;  // MainOf for each position; npos: none
};

class Sidecars : public ::testing::TestWithParam<PairCase> {};

// The two answers have to agree: wherever MainOf names a main file, Order puts the sidecar
// directly behind it.
TEST_P(Sidecars, ComeRightAfterTheirMainFile) {
  const PairCase& c = GetParam();
  SidecarPairs pairs(c.pictures);
  EXPECT_EQ(pairs.Order(), c.order);
  std::vector<size_t> mains;
  for (size_t i = 0; i < c.pictures.size(); ++i) mains.push_back(pairs.MainOf(i));
  EXPECT_EQ(mains, c.mains);
}

constexpr size_t kNone = SidecarPairs::npos;
const char kA[] = "D:\\DCIM\\100CANON";
const char kB[] = "D:\\DCIM\\101CANON";

// In "listed before", the THM at 0 belongs to the AVI at 2 despite the different case, so the
// order is 1, 2, 0 and MainOf(0) is 2. A pair needs the same folder and stem, and a JPEG does not
// count as a main file, so IMG_0003.THM stays alone. When a CRW and an AVI share a stem, the first
// listed wins: the THM at 0 goes with 1, and 2 has no sidecar.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Sidecars,
    ::testing::Values(PairCase{"listed after",
                               {OnCamera(kA, "CRW_0001.CRW", PictureKind::kRaw),
                                OnCamera(kA, "CRW_0001.THM", PictureKind::kSidecar),
                                OnCamera(kA, "IMG_0002.JPG", PictureKind::kJpeg)},
                               {0, 1, 2},
                               {kNone, 0, kNone}},
                      PairCase{"listed before",
                               {OnCamera(kA, "MVI_0001.THM", PictureKind::kSidecar),
                                OnCamera(kA, "IMG_0002.JPG", PictureKind::kJpeg),
                                OnCamera(kA, "mvi_0001.avi", PictureKind::kMovie)},
                               {1, 2, 0},
                               {2, kNone, kNone}},
                      PairCase{"other folder or no main",
                               {OnCamera(kA, "CRW_0001.CRW", PictureKind::kRaw),
                                OnCamera(kB, "CRW_0001.THM", PictureKind::kSidecar),
                                OnCamera(kA, "IMG_0003.THM", PictureKind::kSidecar),
                                OnCamera(kA, "IMG_0003.JPG", PictureKind::kJpeg)},
                               {0, 1, 2, 3},
                               {kNone, kNone, kNone, kNone}},
                      PairCase{"one main per folder and stem",
                               {OnCamera(kA, "X_0001.THM", PictureKind::kSidecar),
                                OnCamera(kA, "X_0001.CRW", PictureKind::kRaw),
                                OnCamera(kA, "X_0001.AVI", PictureKind::kMovie),
                                OnCamera(kB, "X_0001.THM", PictureKind::kSidecar),
                                OnCamera(kB, "X_0001.CRW", PictureKind::kRaw)},
                               {1, 0, 2, 4, 3},
                               {1, kNone, kNone, 4, kNone}}),
    test::NameByWhat());

// The stem comes from the main file's name on disk and the extension, with its case, from the
// sidecar. A main file saved as "CRW_0014~2.CRW" thus takes its THM along as "CRW_0014~2.THM", and
// the two still match by stem.
TEST(Sidecars, TakeTheMainFilesNameOnDisk) {
  EXPECT_EQ(SidecarPairs::FollowingName("CRW_0014~2.CRW", "CRW_0014.THM"), "CRW_0014~2.THM");
  EXPECT_EQ(SidecarPairs::FollowingName("MVI_0001.AVI", "mvi_0001.thm"), "MVI_0001.thm");
  EXPECT_EQ(SidecarPairs::FollowingName("RAW", "RAW.THM"), "RAW.THM");
}

// Like SelectCase, but with its own rules, since the same bare name is accepted or refused
// depending on them.
struct FolderCase {
  const char* what;
  std::vector<std::string> words;
  std::vector<int> indices;
  SelectRules rules;
  const char* error = nullptr;
};

class FolderSelection : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderSelection, NamesFolderAndName) {
  const FolderCase& c = GetParam();
  // IMG_0001.JPG lies in two folders, which makes the bare name ambiguous, and ROOT.JPG sits
  // directly on the drive, with no folder component after "D:".
  const std::vector<PictureInfo> all = {OnCamera(kA, "IMG_0001.JPG", PictureKind::kJpeg),
                                        OnCamera(kA, "IMG_0002.JPG", PictureKind::kJpeg),
                                        OnCamera(kB, "IMG_0001.JPG", PictureKind::kJpeg),
                                        OnCamera("D:", "ROOT.JPG", PictureKind::kJpeg)};
  std::vector<PictureInfo> indexed = all;
  // ExpectChoice compares the index field, which OnCamera does not set, so it is made equal to the
  // position here.
  for (size_t i = 0; i < indexed.size(); ++i) indexed[i].index = static_cast<int32_t>(i);
  ExpectChoice(c.words, indexed, c.rules, c.indices, c.error);
}

// The stricter rule used for deleting: a bare name found in several folders is refused instead of
// choosing all of them.
SelectRules Deleting() {
  SelectRules rules;
  rules.oneFolderPerName = true;
  return rules;
}

INSTANTIATE_TEST_SUITE_P(
    Words, FolderSelection,
    ::testing::Values(
        FolderCase{"folder and name", {"101CANON/IMG_0001.JPG"}, {2}, {}, nullptr},
        FolderCase{"whole path any case", {"d:/dcim/100canon/img_0001.jpg"}, {0}, {}, nullptr},
        FolderCase{"pattern on the folder", {"10*/IMG_0001.JPG"}, {0, 2}, {}, nullptr},
        FolderCase{"star stays in a component", {"DCIM/*"}, {}, {}, "matches"},
        FolderCase{"deeper than the path", {"X:/D:/DCIM/100CANON/IMG_0001.JPG"}, {}, {}, "matches"},
        FolderCase{"bare name in two folders for get", {"IMG_0001.JPG"}, {0, 2}, {}, nullptr},
        FolderCase{"bare name refused for delete",
                   {"IMG_0001.JPG"},
                   {},
                   Deleting(),
                   "in 2 folders (D:\\DCIM\\100CANON, D:\\DCIM\\101CANON)"},
        FolderCase{"folder says which", {"100CANON/IMG_0001.JPG"}, {0}, Deleting(), nullptr},
        FolderCase{"index says which", {"3"}, {2}, Deleting(), nullptr},
        FolderCase{"name in one folder", {"img_0002.jpg"}, {1}, Deleting(), nullptr},
        FolderCase{"drive root", {"D:/ROOT.JPG"}, {3}, Deleting(), nullptr},
        FolderCase{"pattern over both", {"IMG_000?.JPG"}, {0, 1, 2}, Deleting(), nullptr}),
    test::NameByWhat());

TEST(DateFolder, FormatsTheCameraDateAndStaysInside) {
  PictureInfo p;
  p.dateText = "2001-05-31 12:34:56";
  // Parsing fills in the same PictureInfo that DateFolder reads afterwards, so it has to succeed
  // before a folder can be formatted.
  ASSERT_TRUE(ParseCameraDate(&p));
  EXPECT_TRUE(p.clockSet);
  std::string folder;
  ASSERT_TRUE(DateFolder("%Y/%Y-%m-%d", p, &folder));
  EXPECT_EQ(folder, "2001/2001-05-31");
  // A slash at the end is dropped, while an empty component in the middle, as in "%Y//x", is
  // refused below.
  ASSERT_TRUE(DateFolder("%Y-%m/", p, &folder));
  EXPECT_EQ(folder, "2001-05");
  // The result is meant to lie below the destination, so an absolute pattern, a ".." anywhere or a
  // lone "." is refused. "%Y/../.." shows that a valid first component does not excuse what
  // follows.
  for (const char* escaping : {"/%Y", "../%Y", "%Y/../..", "%Y//x", "."})
    EXPECT_FALSE(DateFolder(escaping, p, &folder)) << escaping;

  PictureInfo unset;
  unset.dateText = "1970-01-01 00:00:00";
  // The parse succeeds although the camera's clock was never set. Success only means that the text
  // is a date, so callers must look at clockSet as well before relying on it.
  ASSERT_TRUE(ParseCameraDate(&unset));
  EXPECT_FALSE(unset.clockSet);
  unset.dateText = "garbage";
  EXPECT_FALSE(ParseCameraDate(&unset));
}

}  // namespace
}  // namespace zirn::host

// "no camera found": the rule is named as installed when udev has it, else
// the way to install it.
namespace zirn::host {
namespace {

TEST(UdevRuleTest, FoundInTheFirstFolderThatHoldsIt) {
  char pattern[] = "/tmp/zirn-udev-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // The order of this list is the order of precedence, as the steps below show.
  const std::vector<std::string> folders = {root + "/etc", root + "/usr/lib"};
  std::filesystem::create_directories(folders[0]);
  std::filesystem::create_directories(folders[1]);
  // Both folders exist but hold no rule file yet, so the hint has to point to the copy in
  // packaging.
  EXPECT_EQ(InstalledUdevRule(folders), "");
  EXPECT_NE(CameraAccessHint("").find("packaging/70-zirn.rules"), std::string::npos);

  // The later folder gets its file first. The rule is then found there, and adding one to the
  // earlier folder must change the answer; the opposite order could not show which folder wins.
  std::ofstream(folders[1] + "/70-zirn.rules") << "# rule\n";
  EXPECT_EQ(InstalledUdevRule(folders), folders[1] + "/70-zirn.rules");
  std::ofstream(folders[0] + "/70-zirn.rules") << "# rule\n";
  const std::string installed = InstalledUdevRule(folders);
  EXPECT_EQ(installed, folders[0] + "/70-zirn.rules");
  const std::string hint = CameraAccessHint(installed);
  // Once a rule is installed, telling the user to install it would mislead, so the hint names the
  // file in place and turns to the plugdev group instead.
  EXPECT_EQ(hint.find("packaging/"), std::string::npos) << hint;
  EXPECT_NE(hint.find(installed + " is installed"), std::string::npos) << hint;
  EXPECT_NE(hint.find("plugdev"), std::string::npos) << hint;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zirn::host
