#include "sim/riff_writer.h"

#include <cstddef>

namespace zirn::sim {
namespace {

class Riff {
 public:
  void Four(const char* code) { bytes_.insert(bytes_.end(), code, code + 4); }
  void U16(uint32_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Bytes(const std::vector<uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
  // Opens a chunk (or a RIFF / LIST with its form type) and gives the place
  // of its size field for Close.
  size_t Open(const char* code, const char* form = nullptr) {
    Four(code);
    size_t at = bytes_.size();
    U32(0);
    if (form) Four(form);
    return at;
  }
  // The size excludes the pad byte that keeps the next chunk on an even offset.
  void Close(size_t at) {
    Fix(at, uint32_t(bytes_.size() - at - 4));
    if (bytes_.size() % 2) bytes_.push_back(0);
  }
  size_t Size() const { return bytes_.size(); }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Fix(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> BuildMjpegAvi(const std::vector<std::vector<uint8_t>>& frames, int width,
                                   int height, int framesPerSecond) {
  if (frames.empty() || width <= 0 || height <= 0 || framesPerSecond <= 0) return {};
  uint32_t largest = 0, total = 0;
  for (const auto& f : frames) {
    largest = f.size() > largest ? uint32_t(f.size()) : largest;
    total += uint32_t(f.size());
  }
  uint32_t count = uint32_t(frames.size());
  Riff riff;
  size_t file = riff.Open("RIFF", "AVI ");
  size_t hdrl = riff.Open("LIST", "hdrl");
  size_t avih = riff.Open("avih");
  riff.U32(1000000 / framesPerSecond);        // microseconds a frame
  riff.U32(total / count * framesPerSecond);  // bytes a second
  riff.U32(0);                                // padding granularity
  riff.U32(0x10);                             // AVIF_HASINDEX
  riff.U32(count);
  riff.U32(0);  // initial frames
  riff.U32(1);  // streams
  riff.U32(largest);
  riff.U32(width);
  riff.U32(height);
  for (int i = 0; i < 4; ++i) riff.U32(0);
  riff.Close(avih);
  size_t strl = riff.Open("LIST", "strl");
  size_t strh = riff.Open("strh");
  riff.Four("vids");
  riff.Four("MJPG");
  riff.U32(0);                // flags
  riff.U16(0);                // priority
  riff.U16(0);                // language
  riff.U32(0);                // initial frames
  riff.U32(1);                // scale
  riff.U32(framesPerSecond);  // rate: frames a second
  riff.U32(0);                // start
  riff.U32(count);            // length in frames
  riff.U32(largest);
  riff.U32(0xFFFFFFFF);  // quality: default
  riff.U32(0);           // sample size: varies
  riff.U16(0);
  riff.U16(0);
  riff.U16(width);
  riff.U16(height);
  riff.Close(strh);
  size_t strf = riff.Open("strf");
  riff.U32(40);  // BITMAPINFOHEADER
  riff.U32(width);
  riff.U32(height);
  riff.U16(1);   // planes
  riff.U16(24);  // bits a pixel
  riff.Four("MJPG");
  riff.U32(uint32_t(width) * uint32_t(height) * 3);
  for (int i = 0; i < 4; ++i) riff.U32(0);
  riff.Close(strf);
  riff.Close(strl);
  riff.Close(hdrl);

  size_t movi = riff.Open("LIST", "movi");
  size_t moviType = movi + 4;  // index offsets count from the "movi" form type
  std::vector<std::pair<uint32_t, uint32_t>> index;
  for (const auto& f : frames) {
    size_t chunk = riff.Open("00dc");
    index.emplace_back(uint32_t(chunk - 4 - moviType), uint32_t(f.size()));
    riff.Bytes(f);
    riff.Close(chunk);
  }
  riff.Close(movi);
  size_t idx1 = riff.Open("idx1");
  for (const auto& [offset, size] : index) {
    riff.Four("00dc");
    riff.U32(0x10);  // AVIIF_KEYFRAME
    riff.U32(offset);
    riff.U32(size);
  }
  riff.Close(idx1);
  riff.Close(file);
  return riff.Take();
}

std::vector<uint8_t> BuildWav(const std::vector<uint8_t>& samples, uint32_t sampleRate) {
  Riff riff;
  size_t file = riff.Open("RIFF", "WAVE");
  size_t fmt = riff.Open("fmt ");
  riff.U16(1);  // PCM
  riff.U16(1);  // mono
  riff.U32(sampleRate);
  riff.U32(sampleRate);  // bytes a second
  riff.U16(1);           // block align
  riff.U16(8);           // bits a sample
  riff.Close(fmt);
  size_t data = riff.Open("data");
  riff.Bytes(samples);
  riff.Close(data);
  riff.Close(file);
  return riff.Take();
}

}  // namespace zirn::sim
