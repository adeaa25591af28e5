// Bicubic results kept per thread. A skin draws the same pieces at the same sizes on
// every repaint, and many of them more than once in one (a row of buttons, the thumbs
// of a page's sliders): each drawing thread keeps its last few resampled cuts with a
// copy of the source pixels they came from, and a draw of the same pixels through the
// same map takes the kept pixels instead of resampling them again. The source is
// compared pixel for pixel, so a bitmap changed by any means (a graphics on it, its
// locked bits, the caller's own memory) is resampled anew.
#pragma once

#include <cstdint>

#include "platform/bicubic.h"

namespace platform::gdiplus {

// ResampleBicubic of the `sourceWidth` x `sourceHeight` source into `width` x `height`
// pixels in rows `width` pixels apart, taken from the thread's kept results when the
// same source pixels went through the same map, edge rule and size before. The pixels
// stay valid until the thread's next call.
const uint32_t* KeptResample(const uint32_t* source, int sourceWidth, int sourceHeight, int sourceStride, Edge edge,
                             const double toSource[6], int width, int height);

}  // namespace platform::gdiplus
