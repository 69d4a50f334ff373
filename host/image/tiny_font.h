// A 5 x 7 pixel font for the contact sheet's captions: digits, letters (lower
// case drawn as upper case) and the signs of file names and dates. Any other
// character is drawn as '?'.
#pragma once

#include <cstdint>
#include <string>

namespace zirn::host {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

// The glyph's rows, top first; bit 4 is the leftmost pixel.
const uint8_t* Glyph(char c);

// Draws text into a 32-bit B, G, R, A picture at (x, y), clipped to its bounds.
void DrawText(uint8_t* pixels, int width, int height, int x, int y, const std::string& text,
              uint32_t colour);

}  // namespace zirn::host
