// Rules of premultiplied 32-bit pixels that more than one drawing path applies.
#pragma once

#include <algorithm>
#include <cstdint>

namespace platform::gdiplus {

// The pixel with every colour byte lowered to its alpha byte, as the bicubic filter
// stores what it resamples (so also a pixel it takes unweighed).
inline uint32_t NoColourAboveAlpha(uint32_t p) {
  const uint32_t a = p >> 24;
  const uint32_t r = std::min((p >> 16) & 0xFF, a), g = std::min((p >> 8) & 0xFF, a), b = std::min(p & 0xFF, a);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace platform::gdiplus
