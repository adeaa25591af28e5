// Parsers that turn markup attribute text into colours, points, rectangles, numbers
// and lists. They never fail: malformed text gives the defaults below.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// An ARGB colour (0xAARRGGBB): "#RRGGBB", "#AARRGGBB" or one of the named colours
// (exact, case-sensitive); anything else, and the empty text, is opaque white.
DWORD ParseColor(LPCWSTR text);

// "x,y"; without a comma the whole text is y and x is 0.
POINT ParsePoint(LPCWSTR text);

// Up to four comma-separated integers as (left, top, right, bottom); the last
// number always lands in bottom, so "1,2" gives (1, 0, 0, 2).
RECT ParseRect(LPCWSTR text);

// The leading decimal number of the text, as atof reads it; 0.0 when none.
double ParseDouble(LPCWSTR text);

// The maximal runs of characters outside `separators`, in order. An empty text
// gives one empty token; an empty separator set gives the whole text.
std::vector<std::u16string> SplitString(LPCWSTR text, LPCWSTR separators);

// 1 when |a - b| is below the tolerance.
int IsNearlyEqual(float a, float b, float tolerance);
