// The GDI+ classes over the flat API: each object owns one native handle, calls the
// Gdip* functions inline and keeps the last failing status of its calls, which
// GetLastStatus() answers and resets to Ok. A constructor whose flat call fails leaves
// a null handle and that status; every later call on it then fails with
// InvalidParameter instead of crashing. Objects cannot be copied; Clone() makes a new
// one the caller deletes.
#pragma once

// The layer's own sources name their records Bitmap, Graphics, ... and see only the
// flat API.
#ifndef GDIPLUS_FLAT_API_ONLY

#include <gdiplus.h>

// Each class family in a header of its own; each includes the ones it builds on.
#include "gdiplusbase.h"
#include "gdipluscolor.h"
#include "gdiplusmatrix.h"
#include "gdiplusimageattributes.h"
#include "gdiplusbitmap.h"
#include "gdiplusbrush.h"
#include "gdipluspen.h"
#include "gdiplusfont.h"
#include "gdipluspath.h"
#include "gdiplusregion.h"
#include "gdiplusgraphics.h"

#endif  // GDIPLUS_FLAT_API_ONLY
