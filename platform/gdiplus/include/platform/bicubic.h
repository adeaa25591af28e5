// The image filter of GDI+'s bicubic interpolation modes, on premultiplied 32-bit
// pixels: the Catmull-Rom cubic (4 taps) in each direction, stretched to cover the
// reduction where an image shrinks so that it does not alias. Axis-aligned draws run
// it as two separable passes; rotated and sheared ones take 4 x 4 taps per pixel.
//
// The GDI+ stand-in draws with it; it is public so that a program can draw the same
// pixels without GDI+ (the repaint benchmark's reference scene).
#pragma once

#include <cstdint>

namespace platform::gdiplus {

// What the filter sees past the source's edges: transparent pixels (edges fade over
// half a pixel), the image mirrored, repeated, or its edge pixels repeated.
enum class Edge { Transparent, Mirror, Repeat, Clamp };

// Target pixels (x, y) of a w x h target take the source around the point
// toSource(x + 0.5, y + 0.5), where toSource = {xx, yx, xy, yy, x0, y0} maps target
// coordinates to source coordinates as cairo's matrices do (u = xx*x + xy*y + x0,
// v = yx*x + yy*y + y0). Rows are `stride` bytes apart in both images. Every pixel of
// the target is written; colours never exceed their alpha.
void ResampleBicubic(const uint32_t* source, int sourceWidth, int sourceHeight, int sourceStride, Edge edge,
                     const double toSource[6], uint32_t* target, int width, int height, int targetStride);

}  // namespace platform::gdiplus
