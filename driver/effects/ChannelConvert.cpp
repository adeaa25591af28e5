/*
 * Checks the whole request before touching a sample, then folds the extra channels of a 4, 6 or 8
 * channel block into the first two buffers frame by frame.
 */
#include "ChannelConvert.h"

namespace {
// Roughly 1/sqrt(2), or -3 dB: the centre goes into both sides at this level.
constexpr float kCentre = 0.707f;
}

void ChannelConvert(float* const* channels, unsigned fromCount, unsigned toCount, unsigned frames, bool plain) {
  if (channels == nullptr || toCount != 2 || !plain || frames == 0) return;
  if (fromCount != 4 && fromCount != 6 && fromCount != 8) return;
  // The buffers are checked before the first write, so a null one leaves the block unchanged
  // instead of half folded.
  for (unsigned ch = 0; ch < fromCount; ++ch) {
    if (channels[ch] == nullptr) return;
  }
  float* l = channels[0];
  float* r = channels[1];
  const float* c2 = channels[2];
  const float* c3 = channels[3];
  if (fromCount == 4) {
    // FL, FR, BL, BR: the back-left is subtracted.
    for (unsigned n = 0; n < frames; ++n) {
      l[n] = l[n] - c2[n];
      r[n] = r[n] + c3[n];
    }
  } else if (fromCount == 6) {
    // FL, FR, FC, LFE, SL, SR.
    const float* sl = channels[4];
    const float* sr = channels[5];
    for (unsigned n = 0; n < frames; ++n) {
      const float c = kCentre * c2[n];
      l[n] = l[n] + c + c3[n] + sl[n];
      r[n] = r[n] + c + c3[n] + sr[n];
    }
  } else {
    // FL, FR, FC, LFE, BL, BR, SL, SR.
    const float* bl = channels[4];
    const float* br = channels[5];
    const float* sl = channels[6];
    const float* sr = channels[7];
    for (unsigned n = 0; n < frames; ++n) {
      const float c = kCentre * c2[n];
      l[n] = l[n] + c + c3[n] + bl[n] + sl[n];
      r[n] = r[n] + c + c3[n] + br[n] + sr[n];
    }
  }
}
