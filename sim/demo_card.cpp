/*
 * Builds the contents of a demo memory card in memory and can also write them to a folder.
 * Generate works from fixed tables of shots and models: images are drawn by Render, compressed by
 * Encode and wrapped for their file kind. DemoFiles keeps the finished list for each product
 * behind a mutex, and WriteDemoCard takes its files from there. Dates are the camera's wall clock
 * held as if it were UTC; WriteDemoCard alone turns them into local time.
 */
#include "sim/demo_card.h"

#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>

#include "platform/be/jpeg_encoder.h"
#include "sim/crw_writer.h"
#include "sim/exif_builder.h"
#include "sim/riff_writer.h"
#include "sim/sim_camera.h"

namespace zirn::sim {
namespace {

// Orientation must be 1, 3, 6 or 8, the values Render maps, and both sides must fit 16 bits
// because Picture narrows them for the EXIF data.
struct Shot {
  const char* folder;
  const char* name;
  int width, height;  // as stored, i.e. as the sensor saw it
  uint16_t orientation;
  uint16_t flash;
  // Copied into the EXIF data as it stands and also parsed by Date, so the "YYYY:MM:DD HH:MM:SS"
  // layout matters to both.
  const char* taken;
};

// A shot's position sets its seed and so its colours: one inserted in the middle recolours those
// after it. Number 0010 is left free for the movie.
constexpr Shot kShots[] = {
    {"100CANON", "IMG_0001.JPG", 640, 480, 1, 0x10, "2002:05:04 09:12:30"},
    {"100CANON", "IMG_0002.JPG", 640, 480, 6, 0x00, "2002:05:04 09:14:02"},
    {"100CANON", "IMG_0003.JPG", 1024, 768, 1, 0x01, "2002:05:05 20:41:17"},
    {"100CANON", "IMG_0004.JPG", 640, 480, 8, 0x19, "2002:05:05 20:43:55"},
    {"100CANON", "IMG_0005.JPG", 480, 640, 1, 0x10, "2002:06:15 12:00:00"},
    {"100CANON", "IMG_0006.JPG", 640, 480, 3, 0x00, "2002:06:16 07:30:45"},
    {"100CANON", "IMG_0007.JPG", 800, 600, 1, 0x01, "2002:07:01 18:05:09"},
    {"100CANON", "IMG_0008.JPG", 1024, 768, 6, 0x10, "2002:07:02 10:10:10"},
    {"100CANON", "IMG_0009.JPG", 320, 240, 1, 0x00, "2002:08:20 23:59:59"},
    {"101CANON", "IMG_0011.JPG", 640, 480, 8, 0x01, "2002:12:24 17:45:00"},
    {"101CANON", "IMG_0012.JPG", 1024, 768, 1, 0x10, "2002:12:31 23:58:30"},
    {"101CANON", "IMG_0013.JPG", 600, 800, 1, 0x19, "2003:01:01 00:00:05"},
};
constexpr char kMovieTaken[] = "2002:08:21 14:22:00";
constexpr char kMemoTaken[] = "2002:06:15 12:00:20";
constexpr char kRawTaken[] = "2003:01:02 11:30:00";
constexpr int kRawWidth = 640, kRawHeight = 480;

struct Model {
  uint16_t product;
  const char* name;
};
constexpr Model kModels[] = {
    {0x3041, "Canon PowerShot S10"},    {0x3043, "Canon PowerShot S20"},
    {0x3044, "Canon EOS D30"},          {0x3045, "Canon PowerShot S100"},
    {0x3046, "Canon IXY DIGITAL"},      {0x3047, "Canon Digital IXUS"},
    {0x3048, "Canon PowerShot G1"},     {0x3049, "Canon PowerShot Pro90 IS"},
    {0x304B, "Canon IXY DIGITAL 300"},  {0x304C, "Canon PowerShot S300"},
    {0x304D, "Canon Digital IXUS 300"}, {0x304E, "Canon PowerShot A20"},
    {0x304F, "Canon PowerShot A10"},    {0x3051, "Canon PowerShot S110"},
    {0x3052, "Canon DIGITAL IXUS v"},   {0x3055, "Canon PowerShot G2"},
    {0x3056, "Canon PowerShot S40"},    {0x3057, "Canon PowerShot S30"},
};

// A little landscape (sky, sun, ground), drawn upright and stored the way the
// sensor saw it, so that a viewer that honours the orientation shows it right.
std::vector<uint8_t> Render(int width, int height, uint16_t orientation, int seed, double phase) {
  // Orientations from 5 up swap the sides. A 640x480 shot with orientation 6 is drawn as 480x640,
  // and its stored pixel (0, 0) is upright pixel (479, 0), the top right corner.
  bool turned = orientation >= 5;
  int uprightW = turned ? height : width, uprightH = turned ? width : height;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int u = x, v = y;  // upright coordinates of stored pixel (x, y)
      if (orientation == 3) u = width - 1 - x, v = height - 1 - y;
      if (orientation == 6) u = height - 1 - y, v = x;
      if (orientation == 8) u = y, v = width - 1 - x;
      double fu = double(u) / uprightW, fv = double(v) / uprightH;
      // Phase slides the sun from a quarter of the width (0) to three quarters (1); 0.3 puts it at
      // 0.4. dv is rescaled to units of the width, like du, so the sun stays round in any picture
      // shape.
      double sunU = 0.25 + 0.5 * phase, du = fu - sunU, dv = (fv - 0.25) * uprightH / uprightW;
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      if (du * du + dv * dv < 0.006) {
        p[0] = 255, p[1] = 220, p[2] = 60;
      } else if (fv < 0.6) {
        // The sums must stay below 256 to fit a byte. Red peaks under 60 + 60 + 39 = 159, since fv
        // is below 0.6 here.
        p[0] = uint8_t(60 + 100 * fv + seed * 7 % 40), p[1] = uint8_t(120 + 120 * fv), p[2] = 230;
      } else {
        int stripe = int(fu * 12 + fv * 20) % 2;
        p[0] = uint8_t(40 + seed * 13 % 60), p[1] = uint8_t(110 + 60 * stripe + 40 * (1 - fv)),
        p[2] = uint8_t(30 + 20 * stripe);
      }
    }
  }
  return rgb;
}

std::vector<uint8_t> Encode(int width, int height, uint16_t orientation, int seed, double phase,
                            int quality) {
  std::vector<uint8_t> jpeg;
  EncodeJpeg(Render(width, height, orientation, seed, phase).data(), width, height, quality, &jpeg);
  return jpeg;
}

uint32_t Date(const char* taken) {
  std::tm tm{};
  sscanf(taken, "%d:%d:%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
         &tm.tm_sec);
  // tm counts years from 1900 and months from 0, so "2002:05:04" becomes 102 and 4. timegm then
  // reads the fields as UTC, which keeps the result independent of the host's time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return uint32_t(timegm(&tm));
}

std::shared_ptr<const std::vector<uint8_t>> Picture(const Shot& shot, int seed,
                                                    const std::string& model) {
  // The thumbnail is stored like the picture: 160x120 for a landscape sensor.
  bool portrait = shot.height > shot.width;
  ExifFacts facts;
  facts.model = model;
  facts.orientation = shot.orientation;
  facts.flash = shot.flash;
  facts.width = uint16_t(shot.width);
  facts.height = uint16_t(shot.height);
  facts.taken = shot.taken;
  // With an empty segment WithSegment only strips the JFIF header. Orientation, seed and phase
  // match the full picture's, so the thumbnail shows the same scene.
  facts.thumbnail = WithSegment(
      Encode(portrait ? 120 : 160, portrait ? 160 : 120, shot.orientation, seed, 0.3, 75), {});
  auto jpeg = Encode(shot.width, shot.height, shot.orientation, seed, 0.3, 85);
  return std::make_shared<const std::vector<uint8_t>>(WithSegment(jpeg, BuildExifSegment(facts)));
}

// The sensor's reading of the landscape: 10 bits a pixel, packed four pixels
// to five bytes, in the CIFF file the RAW shooters write.
std::shared_ptr<const std::vector<uint8_t>> Raw(const std::string& model, int seed) {
  std::vector<uint8_t> rgb = Render(kRawWidth, kRawHeight, 1, seed, 0.7);
  CrwFacts facts;
  facts.model = model;
  facts.taken = Date(kRawTaken);
  facts.width = kRawWidth;
  facts.height = kRawHeight;
  for (size_t i = 0; i + 4 <= rgb.size() / 3; i += 4) {
    uint64_t packed = 0;
    // Takes the green byte, scaled from 8 to 10 bits (255 becomes 1020). The first pixel ends up
    // in the top bits of the 40, and the bytes go out highest first.
    for (size_t k = 0; k < 4; ++k) packed = packed << 10 | uint64_t(rgb[(i + k) * 3 + 1]) << 2;
    for (int b = 4; b >= 0; --b) facts.raw.push_back(uint8_t(packed >> (8 * b)));
  }
  return std::make_shared<const std::vector<uint8_t>>(BuildCrw(facts));
}

std::vector<GeneratedFile> Generate(uint16_t product) {
  std::string model = ModelName(product);
  std::vector<GeneratedFile> files;
  int seed = 0;
  for (const Shot& shot : kShots) {
    // Seeds run from 1 to 12 here; the RAW picture below takes 13.
    files.push_back({shot.folder, shot.name, Picture(shot, ++seed, model), Date(shot.taken)});
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(Encode(320, 240, 1, 20, i / 10.0, 70));
  auto movie = std::make_shared<const std::vector<uint8_t>>(BuildMjpegAvi(frames, 320, 240, 10));
  // Seed 20 and phase 0.0 are those of the movie's first frame, so the THM shows how the movie
  // opens.
  auto thm = std::make_shared<const std::vector<uint8_t>>(
      WithSegment(Encode(160, 120, 1, 20, 0.0, 75), {}));
  std::vector<uint8_t> samples(4000);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Unsigned 8-bit sound rests at 128, so this 440 Hz tone swings between 68 and 188. At 8000
    // samples a second, 4000 of them last half a second.
    samples[i] = uint8_t(128 + 60 * std::sin(double(i) * 2 * std::numbers::pi * 440 / 8000));
  }
  auto memo = std::make_shared<const std::vector<uint8_t>>(BuildWav(samples, 8000));
  files.push_back({"100CANON", "IMG_0005.WAV", memo, Date(kMemoTaken)});
  files.push_back({"100CANON", "MVI_0010.AVI", movie, Date(kMovieTaken)});
  files.push_back({"100CANON", "MVI_0010.THM", thm, Date(kMovieTaken)});
  // A RAW picture and its THM, as the RAW shooters write them.
  files.push_back({"101CANON", "CRW_0014.CRW", Raw(model, seed + 1), Date(kRawTaken)});
  // Shares seed, phase and date with the CRW, so both show the same scene.
  files.push_back({"101CANON", "CRW_0014.THM",
                   std::make_shared<const std::vector<uint8_t>>(
                       WithSegment(Encode(160, 120, 1, seed + 1, 0.7, 75), {})),
                   Date(kRawTaken)});
  return files;
}

}  // namespace

std::string ModelName(uint16_t product) {
  for (const Model& m : kModels) {
    if (m.product == product) return m.name;
  }
  return "Canon PowerShot";
}

std::vector<GeneratedFile> DemoFiles(uint16_t product) {
  static std::mutex mutex;
  static std::map<uint16_t, std::vector<GeneratedFile>> made;
  // Held while Generate runs, so a second caller for the same product waits for the list instead
  // of building it again. The returned copy is also made under the lock.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find(product);
  if (it == made.end()) it = made.emplace(product, Generate(product)).first;
  return it->second;
}

bool WriteDemoCard(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const GeneratedFile& file : DemoFiles(0x3055)) {
    fs::path dir = fs::path(folder) / "DCIM" / file.folder;
    fs::create_directories(dir, ec);
    // The first failure ends the run, and files already written stay in the folder.
    if (ec) return false;
    fs::path path = dir / file.name;
    {
      // The inner block closes the stream before utime runs. A later close could flush data and
      // move the modification time to now.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes->data()),
                static_cast<std::streamsize>(file.bytes->size()));
      if (!out) return false;
    }
    // The file time is the camera's wall-clock reading, in local time, so that
    // the card served from this folder lists the same dates.
    time_t date = file.date;
    std::tm wall{};
    gmtime_r(&date, &wall);
    // gmtime_r gives back the fields Date parsed, and mktime reads them in the local zone:
    // 09:12:30 stays 09:12:30 on the local clock. -1 lets mktime work out whether summer time
    // applies on that date.
    wall.tm_isdst = -1;
    struct utimbuf times {};
    times.actime = times.modtime = mktime(&wall);
    if (utime(path.c_str(), &times) != 0) return false;
  }
  return true;
}

}  // namespace zirn::sim
