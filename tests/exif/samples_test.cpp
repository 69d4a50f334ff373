// The real pictures of the samples folder, served by the simulated camera from
// a card of links to them: what the scanner makes of each head that getthumb
// sends. Skipped when the samples are absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "exif/thumbnail_stream.h"
#include "platform/be/translation_utils.h"
#include "plugin/thumbnail.h"
#include "tests/exif/camera_session.h"
#include "tests/support/samples.h"

namespace zirn::test {
namespace {

struct Sample {
  const char* label;
  const char* file;
  const char* cardName;  // how the card shows it (8.3)
  bool scans;            // the scan succeeds
  int32_t orientation;
  uint8_t flash;  // the "fired" bit of the raw value
  uint32_t width, height;
  uint32_t thumbnailAt;  // TIFF offset; 0: no thumbnail
  uint32_t thumbnailLength;
};

// Values as the samples' README lists them. The big-endian files are read
// little-endian and give nothing; the RAW companion has no IFD1, so the scan
// runs out of directories and fails on the byte after.
const Sample kSamples[] = {
    {"CanonS40", "canon_s40_IMG_0108.jpg", "S40_0108.JPG", true, 1, 0, 2272, 1704, 2036, 3369},
    {"CanonG2", "canon_g2_IMG_0311.jpg", "G2_0311.JPG", true, 1, 1, 2272, 1704, 1524, 3807},
    {"CanonS70", "canon_s70_IMG_4204.jpg", "S70_4204.JPG", true, 8, 0, 2592, 1944, 2548, 3883},
    {"CanonS40RawCompanion", "canon_s40_CRW_0101.thm.jpg", "S40_0101.JPG", false, 1, 0, 160, 120, 0,
     0},
};

const Sample kUnreadable[] = {
    {"PentaxBigEndian", "pentax_istdl_IMGP6666.jpg", "PENTAX.JPG", false, 0, 0, 0, 0, 0, 0},
    {"KodakBigEndian", "kodak_dc280_DCP_4388.jpg", "KODAK.JPG", false, 0, 0, 0, 0, 0, 0},
    {"SonyWithoutExif", "sony_fd7_MVC-002S_noexif.jpg", "SONY.JPG", true, 0, 0, 0, 0, 0, 0},
};

struct CaseLabel {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.label;
  }
};

class SampleCard : public CameraSession, public ::testing::WithParamInterface<Sample> {
 protected:
  void SetUp() override {
    CameraSession::SetUp();
    std::string samples = SamplesDir();
    if (samples.empty()) return;
    char folder[] = "/tmp/zirn-sample-card.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::filesystem::create_directories(folder_ + "/DCIM/100CANON");
    auto link = [&](const Sample& s) {
      std::filesystem::create_symlink(samples + "/" + s.file,
                                      folder_ + "/DCIM/100CANON/" + s.cardName);
    };
    for (const Sample& s : kSamples) link(s);
    for (const Sample& s : kUnreadable) link(s);
    sim::CameraOptions options;
    options.card = folder_;
    Attach(options);
  }
  void TearDown() override {
    CameraSession::TearDown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Selects the card's picture of this name.
  static canonPictureDesc* Select(const char* name) {
    for (int32_t i = 0; i < PictureCount; ++i) {
      if (std::strcmp(PictureAt(i)->name, name) == 0) {
        setCurrentPicture(i);
        return PictureAt(i);
      }
    }
    return nullptr;
  }

  // The thumbnail command alone, keeping the stream the scanner filled.
  static int Fetch(canonPictureDesc* record, ThumbnailStream* stream) {
    StderrCapture quiet;
    quiet.Start();
    std::lock_guard<std::mutex> lock(CameraLock());
    int result = CanonGetThumbnail(record, stream);
    quiet.Stop();
    return result;
  }

  std::string folder_;
};

class CanonSample : public SampleCard {};

TEST_P(CanonSample, GivesTheValuesAndThumbnailItHolds) {
  ZIRN_REQUIRE_SAMPLES();
  const Sample& s = GetParam();
  canonPictureDesc* record = Select(s.cardName);
  ASSERT_NE(record, nullptr);
  ThumbnailStream stream;
  EXPECT_EQ(Fetch(record, &stream), s.scans ? 0 : -1);
  EXPECT_EQ(record->orientation, s.orientation);
  EXPECT_EQ(record->flash, s.flash);
  EXPECT_EQ(record->width, s.width);
  EXPECT_EQ(record->height, s.height);
  if (s.thumbnailAt == 0) return;

  std::vector<unsigned char> file = ReadSample(s.file);
  ASSERT_GE(stream.BufferLength(), s.thumbnailLength);
  const auto* out = static_cast<const unsigned char*>(stream.Buffer());
  EXPECT_EQ(std::memcmp(out, file.data() + 12 + s.thumbnailAt, s.thumbnailLength), 0);
  std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream, nullptr));
  EXPECT_EQ(PixelSize(bitmap.get()), "160x120");

  // The entry point agrees: the same record values and bitmap size.
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(PixelSize(call.bitmap), "160x120");
  EXPECT_EQ(record->width, s.width);
}

INSTANTIATE_TEST_SUITE_P(Samples, CanonSample, ::testing::ValuesIn(kSamples), CaseLabel());

class UnreadableSample : public SampleCard {};

// Nothing is captured and the stream stays bounded; the call ends (no crash,
// no hang) with whatever the decoder makes of it.
TEST_P(UnreadableSample, EndsWithoutCaptureOrUnboundedOutput) {
  ZIRN_REQUIRE_SAMPLES();
  const Sample& s = GetParam();
  canonPictureDesc* record = Select(s.cardName);
  ASSERT_NE(record, nullptr);
  ThumbnailStream stream;
  int result = Fetch(record, &stream);
  if (s.scans) {
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(record->orientation, 0);
  EXPECT_EQ(record->width, 0u);
  EXPECT_EQ(record->height, 0u);
  EXPECT_LE(stream.BufferLength(), ReadSample(s.file).size());
  EXPECT_LE(stream.BufferLength(), kThumbnailStreamLimit);

  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, result);
}

INSTANTIATE_TEST_SUITE_P(Samples, UnreadableSample, ::testing::ValuesIn(kUnreadable), CaseLabel());

}  // namespace
}  // namespace zirn::test
