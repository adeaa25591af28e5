// The coefficient tables of the effects engine and how they are made.
//
// Source data: the MIT KEMAR normal-pinna head-related impulse responses (a SOFA file
// read with libmysofa, resampled by libmysofa to the rate asked for, nearest measured
// direction, no interpolation, no loudness normalisation). The head is taken as
// mirror-symmetric: the right ear's response to a source at azimuth a is the left
// ear's response to a source at -a, so every left/right symmetry the engine relies on
// holds exactly. Azimuths here are degrees to the listener's right unless they are
// called SOFA azimuths (counter-clockwise, to the left).
//
// Binaural renderer (HrtfTables.cpp), one table at 44,100 and one at 48,000 Hz, 8
// rows in equal pairs for sources at 30, 0, 150 and 99 degrees to the right. The
// second filter is the near (right) ear, the first the far (left) ear. Each near-ear
// filter is 25 taps from 3 samples before the response's onset (the first sample of
// at least a tenth of its peak); the far-ear filter is the 25 taps of the far ear's
// response that follow the near window by the row's fixed interaural delay (11, 0, 13
// and 28 samples at 44.1 kHz; 12, 0, 14, 31 at 48 kHz), so filter plus delay keep the
// measured arrival times as closely as a whole-sample delay can. The last 6 taps are
// tapered with a half Hann window. Near ears are scaled so that row 0's largest tap is
// 16,374 (Q15); far ears by a second factor so that row 0's far-ear peak is 4,240,
// which sets the cross-feed of the renderer's headphone image. Both factors are
// negative: the measured responses peak negative at 44,100 Hz, the tables peak
// positive there. The 48,000 Hz table takes the same signs (its resampled near-ear
// response has its largest sample on the positive side), so that both tables have
// the polarity of the low-frequency path, which adds that channel unfiltered. The centre rows use
// the mean of both ears for both filters, near-ear scaling and no delay.
//
// Convolver (ConvolverDirectTables.cpp, ConvolverTailTables.cpp), internal rate
// 44,100 Hz. Set code c = 1, 2, 3 is a small, medium and large room (5.5 x 5.2 x 2.7,
// 7.5 x 6.5 x 3.0, 10.0 x 8.5 x 3.6 m); ids 24/29/34/39 put the speakers at 1.2, 1.6,
// 2.0, 2.4 m with damped walls (reflection factor 0.6), ids 25/30/35/40 the same with
// live walls (0.75) and a 3 dB wetter late field, id 31 is the reference set (1.8 m,
// 0.68). The listener sits at the room's centre, ears 1.2 m high, with speakers at
// the same height at 30 (fronts), 0 (centre) and 110 degrees (surrounds).
//  - Direct table: 10 filters of 1,024 taps: the direct sound and the image sources of
//    the shoebox room up to third order (Allen and Berkley), each one an HRIR of the
//    image's direction (truncated to 256 taps, tapered over the last 32), scaled by
//    reflection factor^order and by 1/path length relative to the direct path, placed
//    at its extra path delay (343 m/s) with a linear fractional delay; plus a diffuse
//    field (below) from sample 256, faded in over 256 samples. The direct sound keeps
//    the same level at every distance (the speakers are calibrated at the listener)
//    and the near-ear peak of the front speaker is 0.5.
//  - Diffuse field: Gaussian-like noise (a sum of four uniform numbers from a 64-bit
//    xorshift generator with a fixed seed per table, ear and input), low-passed by a
//    one-pole filter, under an exponential envelope that falls by 60 dB over the whole
//    response (1,024 direct taps + the tail), at a level that puts the late field's
//    energy 9, 6 or 3 dB (code 1, 2, 3) under the direct sound's.
//  - Tail table: the continuation of that envelope from sample 1,024, one noise per
//    ear, faded out over its last 512 taps; one tail per row of the tail-length table,
//    shared by the sets of that row.
// Room filter (RoomTables.cpp): for room values 5, 10, 15, 20, 30, a direct filter T1
// and a cross filter T2 of 256 taps. T1's main tap is tap 255, so the filter lines up
// with the 255-sample delay of the pass-through and switching the room on or off does
// not jump; a smooth cluster ahead of it, wider and stronger for larger rooms, softens
// the onset. T2 feeds a little of the other ear back in opposite phase around tap 255,
// which widens the image; larger rooms need less. The tap sums are the table's given
// figures.
#pragma once

#include <string>
#include <vector>

struct MYSOFA_EASY;

namespace effecttables {

// One measured set at one sample rate.
class HrirSet {
 public:
  HrirSet() = default;
  ~HrirSet();
  HrirSet(const HrirSet&) = delete;
  HrirSet& operator=(const HrirSet&) = delete;

  bool Open(const std::string& path, int rate, std::string* error);
  int Rate() const { return rate_; }
  int Length() const { return length_; }
  // The left ear's response to a source at SOFA azimuth and elevation (degrees).
  std::vector<double> LeftEar(double sofaAzimuth, double elevation) const;
  // By the mirror-symmetric head: the left ear's response at -sofaAzimuth.
  std::vector<double> RightEar(double sofaAzimuth, double elevation) const;
  // The measured right ear (only the renderer's centre rows use it).
  std::vector<double> MeasuredRightEar(double sofaAzimuth, double elevation) const;

 private:
  void Lookup(double sofaAzimuth, double elevation, std::vector<double>* left, std::vector<double>* right) const;
  MYSOFA_EASY* easy_ = nullptr;
  int rate_ = 0;
  int length_ = 0;
};

std::string WriteHrtfTables(const HrirSet& at44100, const HrirSet& at48000);
std::string WriteConvolverDirectTables(const HrirSet& at44100);
std::string WriteConvolverTailTables(const HrirSet& at44100);
std::string WriteRoomTables();

}  // namespace effecttables
