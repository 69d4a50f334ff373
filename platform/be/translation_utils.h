// BTranslationUtils: turning an encoded picture held in a stream into a BBitmap.
#pragma once

#include "platform/be/bitmap.h"
#include "platform/be/position_io.h"

class BTranslatorRoster;  // no translators to choose from: JPEG is the one format

class BTranslationUtils {
 public:
  // Limits on what GetBitmap decodes; bigger pictures and streams give null.
  static constexpr int kMaxSide = 16384;
  static constexpr long kMaxPixels = 64L * 1024 * 1024;
  static constexpr long kMaxStreamSize = 64L * 1024 * 1024;

  // Decodes the JPEG picture held in stream, read from its start, into a new
  // B_RGB32 bitmap that the caller owns; the stream's position is left where it was.
  // Null when the data holds no picture (empty, not a JPEG, header cut short, a
  // picture beyond the limits) or memory runs out. A stream cut short inside its
  // image data still gives a picture: the rows that came are decoded, the rest is
  // what the decoder makes of missing data (grey). The roster is not used.
  // The bitmap keeps the stream's bytes as its source (BBitmap::SourceData).
  static BBitmap* GetBitmap(BPositionIO* stream, BTranslatorRoster* roster = nullptr);
};
