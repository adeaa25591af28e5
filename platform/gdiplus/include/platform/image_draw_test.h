// Test API of the GDI+ stand-in's image draws: turn off the direct path of unscaled
// draws, so that a test can hold it to the pixels of the general path.
#pragma once

namespace platform::gdiplus::test {

// Whether image draws that land source pixels one for one on target pixels are laid
// on the target directly (the default) or go through the general path that every
// other draw takes. Not for use while other threads draw.
void UseDirectImageDraws(bool on);

// How many draws took the direct path since the process started.
unsigned long DirectImageDraws();

}  // namespace platform::gdiplus::test
