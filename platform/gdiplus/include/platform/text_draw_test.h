// Test API of the GDI+ stand-in's text drawing: turn off the glyph runs that lines are
// drawn with where the measured advances place them, so that a test can hold them to
// the pixels of cairo's own text call.
#pragma once

namespace platform::gdiplus::test {

// Whether GdipDrawString lays a line's glyphs itself where it can (the default) or
// always hands the line's text to cairo. Not for use while other threads draw.
void DrawGlyphRuns(bool on);

// How many lines were drawn as glyph runs since the process started.
unsigned long GlyphRunsDrawn();

}  // namespace platform::gdiplus::test
