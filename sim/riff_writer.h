// The two RIFF files of the demo card: a Motion-JPEG AVI movie and a WAV
// sound memo.
#pragma once

#include <cstdint>
#include <vector>

namespace zirn::sim {

// RIFF AVI: hdrl (avih, strl with strh and strf), movi with one 00dc chunk a
// frame, idx1 with a key-frame entry a frame. Empty without frames.
std::vector<uint8_t> BuildMjpegAvi(const std::vector<std::vector<uint8_t>>& frames, int width,
                                   int height, int framesPerSecond);

// RIFF WAVE, 8-bit mono PCM.
std::vector<uint8_t> BuildWav(const std::vector<uint8_t>& samples, uint32_t sampleRate);

}  // namespace zirn::sim
