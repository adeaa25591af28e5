// Test API of the GDI+ stand-in's image loading: turn off the decodes kept by file
// bytes, so that every load from a file decodes it afresh.
#pragma once

namespace platform::gdiplus::test {

// Whether GdipCreateBitmapFromFile takes the pixels an earlier load of the same bytes
// decoded to (the default) or decodes every file it reads. Nothing is kept while off.
// Not for use while other threads load images.
void KeepDecodedFiles(bool on);

}  // namespace platform::gdiplus::test
