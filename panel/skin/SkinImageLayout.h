// Where the image-drawing helpers put an image: destination and source areas of
// each draw, the alpha scale of the transparency attributes, and the rectangles of
// a key-colour shape. Kept apart from the drawing calls so that the arithmetic can
// be read and checked on its own.
#pragma once

#include <windows.h>

#include <vector>

// Stretch modes of the markup's "Stretch" values; any other value fills.
constexpr int kStretchNone = 1;
constexpr int kStretchUniform = 2;
constexpr int kStretchUniformToFill = 3;

// One draw: destination and source as x, y, width, height in pixels.
struct ImageDrawArea {
  int x, y, width, height;
  int sourceX, sourceY, sourceWidth, sourceHeight;
};

// The draw of an image of iw x ih into (x, y, w, h) in the given stretch mode.
// False, and nothing to draw, when any of the four sizes is 0 or less: the modes
// divide by them.
bool StretchedImageArea(int x, int y, int w, int h, int iw, int ih, int mode, ImageDrawArea* area);

// The draws of a horizontally stretchable skin: with threePart set and a target
// wider or narrower than the image, a left cap of leftWidth, a stretched middle and
// a right cap of rightWidth; otherwise the whole image stretched into the target.
// Returns the number of draws written to `areas`.
int ThreePartImageAreas(int x, int y, int w, int h, int iw, int ih, bool threePart, int leftWidth, int rightWidth,
                        ImageDrawArea areas[3]);

// The alpha scale of a draw with this transparency (percent) and dim flag; false
// when the draw needs no image attributes at all.
bool ImageAlphaScale(int transparency, bool dim, float* scale);

// The shape of a bitmap without its key colour (its top-left pixel, or opaque black
// for an empty bitmap): the whole bitmap when the key's alpha is 251 or more, else
// one rectangle one pixel high per run of other colours, row by row from the top,
// left to right. `pixels` are ARGB values, `stride` pixels per row.
std::vector<RECT> KeyColorRectangles(const DWORD* pixels, int width, int height, int stride);
