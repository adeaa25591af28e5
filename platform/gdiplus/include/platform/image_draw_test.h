// Test API of the GDI+ stand-in's image draws: turn off the direct path of unscaled
// draws, so that a test can hold it to the pixels of the general path, and the kept
// bicubic results, so that a test can hold them to a fresh resampling.
#pragma once

namespace platform::gdiplus::test {

// Whether image draws that land source pixels one for one on target pixels are laid
// on the target directly (the default) or go through the general path that every
// other draw takes. Not for use while other threads draw.
void UseDirectImageDraws(bool on);

// How many draws took the direct path since the process started.
unsigned long DirectImageDraws();

// Whether bicubic draws take a result the thread kept from an earlier draw of the same
// source pixels through the same map (the default) or always resample. Not for use
// while other threads draw.
void KeepResamples(bool on);

// How many draws took a kept result since the process started.
unsigned long KeptResamplesTaken();

}  // namespace platform::gdiplus::test
