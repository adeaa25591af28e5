// zita-convolver set up with the driver's own filters, as the references the effect
// benchmarks time their engines against in the same run. Each runs synchronously in
// the calling thread.
//
// ZitaSurroundRig: the headphone-surround engine's filter set (1, 29), one input per
//   source with its two 1,024-tap ear filters and one more input, the sum of the
//   sources, carrying the two tails from tap 1,024 on; 512-frame partitions and
//   quantum. The engine's pre-mix (low-frequency into the fronts, the back pair folded
//   into the surrounds) is done per quantum; there is no rate conversion and no room
//   filter, which the engine does.
// ZitaHrtfRig: the binaural renderer's filters at 48 kHz, each channel but the
//   low-frequency one with its two ear filters (25 taps after the ear's delay),
//   64-frame partitions and quantum, the renderer's output gain applied.
#pragma once

#include <zita-convolver.h>

#include <algorithm>
#include <vector>

#include "EffectTables.h"
#include "HrtfRenderer.h"

namespace bench {

// zita-convolver with the same filters: inputs 0..4 the sources (1,024-tap direct
// filters), input 5 their sum (the tails, from tap 1,024 on).
class ZitaSurroundRig {
 public:
  explicit ZitaSurroundRig(int channels) : channels_(channels) {
    const CONVOLVER_FILTER_SET* set = FindConvolverFilterSet(1, 29);
    const int sources = channels == 2 ? 2 : 5;
    sources_ = sources;
    proc_.configure(sources + 1, 2, 1024 + set->TailLength, 512, 512, 512, 0.0f);
    for (int i = 0; i < sources; ++i) {
      for (int ear = 0; ear < 2; ++ear) {
        proc_.impdata_create(i, ear, 1, const_cast<float*>(set->Direct + (2 * i + ear) * 1024), 0, 1024);
      }
    }
    for (int ear = 0; ear < 2; ++ear) {
      proc_.impdata_create(sources, ear, 1, const_cast<float*>(set->Tail + ear * set->TailLength), 1024,
                           1024 + set->TailLength);
    }
    proc_.start_process(0, 0);
  }
  ~ZitaSurroundRig() {
    proc_.stop_process();
    proc_.cleanup();
  }
  // One 512-frame quantum of the stream's channels.
  void Quantum(float* const* in, float* left, float* right) {
    float* x[6];
    for (int i = 0; i <= sources_; ++i) x[i] = proc_.inpdata(i);
    if (channels_ == 2) {
      std::copy(in[0], in[0] + 512, x[0]);
      std::copy(in[1], in[1] + 512, x[1]);
    } else {
      for (int n = 0; n < 512; ++n) {
        const float lfe = in[3][n];
        float sl = in[4][n], sr = in[5][n];
        if (channels_ == 8) {
          sl = 0.95f * in[4][n] + 0.312f * in[5][n] + in[6][n];
          sr = 0.312f * in[4][n] + 0.95f * in[5][n] + in[7][n];
        }
        x[0][n] = in[0][n] + lfe;
        x[1][n] = in[1][n] + lfe;
        x[2][n] = in[2][n];
        x[3][n] = sl;
        x[4][n] = sr;
      }
    }
    for (int n = 0; n < 512; ++n) {
      float s = 0.0f;
      for (int i = 0; i < sources_; ++i) s += x[i][n];
      x[sources_][n] = s;
    }
    proc_.process(true);
    const float* l = proc_.outdata(0);
    const float* r = proc_.outdata(1);
    for (int n = 0; n < 512; ++n) {
      left[n] = 2.0f * l[n];
      right[n] = 2.0f * r[n];
    }
  }

 private:
  Convproc proc_;
  int channels_;
  int sources_ = 5;
};

// The renderer's seven placed channels through zita-convolver, 64 frames a quantum.
class ZitaHrtfRig {
 public:
  static constexpr int kQuantum = 64;
  static constexpr int kLength = 64;  // the longest delay plus 25 taps fits

  explicit ZitaHrtfRig(int rate) {
    proc_.configure(7, 2, kLength, kQuantum, kQuantum, kQuantum, 0.0f);
    static const float kAzimuths[8] = {-30, 30, 0, 0, -150, 150, -100, 100};
    int input = 0;
    for (int c = 0; c < 8; ++c) {
      if (c == 3) continue;
      HRTF_FILTER a{}, b{};
      LookupHrtfFilters(c, rate, kAzimuths[c], 0.5f, &a, &b);
      for (int ear = 0; ear < 2; ++ear) {
        const HRTF_FILTER& f = ear == 0 ? a : b;
        std::vector<float> taps(kLength, 0.0f);
        for (int t = 0; t < HRTF_TAPS && f.Delay + t < kLength; ++t) taps[f.Delay + t] = f.Taps[t] / 32768.0f;
        proc_.impdata_create(input, ear, 1, taps.data(), 0, kLength);
      }
      channel_[input++] = c;
    }
    proc_.start_process(0, 0);
  }
  ~ZitaHrtfRig() {
    proc_.stop_process();
    proc_.cleanup();
  }
  // One 64-frame quantum of eight planar channels into left and right.
  void Quantum(float* const* in, float* left, float* right) {
    for (int i = 0; i < 7; ++i) std::copy(in[channel_[i]], in[channel_[i]] + kQuantum, proc_.inpdata(i));
    proc_.process(true);
    const float* l = proc_.outdata(0);
    const float* r = proc_.outdata(1);
    for (int n = 0; n < kQuantum; ++n) {
      left[n] = 1.1875f * l[n];
      right[n] = 1.1875f * r[n];
    }
  }

 private:
  Convproc proc_;
  int channel_[7] = {};
};

}  // namespace bench
