// Kernels written once over an 8-float vector backend `O` and built per instruction
// set: the 1024-point real FFT and the FIR block. `O` provides
//   V; load, store (unaligned); set1; add, sub, mul; fmadd(a,b,c) = a*b+c,
//   fmsub(a,b,c) = a*b-c; reverse (lane order 7..0); transpose8(V[8]);
//   deinterleave(const float*, V& even, V& odd); interleave(float*, V even, V odd).
// Everything here has internal linkage (see scalar.h for why).
#pragma once

#include "kernels.h"

namespace platform::dsp::detail {
namespace {

template <class O>
struct Simd {
  using V = typename O::V;
  struct C {
    V re, im;
  };

  static inline C Add(C a, C b) { return {O::add(a.re, b.re), O::add(a.im, b.im)}; }
  static inline C Sub(C a, C b) { return {O::sub(a.re, b.re), O::sub(a.im, b.im)}; }
  static inline C Mul(C a, V wr, V wi) {
    return {O::fmsub(a.re, wr, O::mul(a.im, wi)), O::fmadd(a.re, wi, O::mul(a.im, wr))};
  }
  // -i * a
  static inline C MulNegI(C a) { return {a.im, O::sub(O::set1(0.0f), a.re)}; }

  // Forward 8-point DFT across eight complex vectors, natural order in and out.
  static inline void Dft8(C* x) {
    const V r2 = O::set1(0.70710678118654752f);
    C a0 = Add(x[0], x[4]), a1 = Add(x[1], x[5]), a2 = Add(x[2], x[6]), a3 = Add(x[3], x[7]);
    C d0 = Sub(x[0], x[4]), d1 = Sub(x[1], x[5]), d2 = Sub(x[2], x[6]), d3 = Sub(x[3], x[7]);
    // d1 * w8, d2 * w8^2 = -i, d3 * w8^3
    C b1 = {O::mul(O::add(d1.re, d1.im), r2), O::mul(O::sub(d1.im, d1.re), r2)};
    C b2 = MulNegI(d2);
    C b3 = {O::mul(O::sub(d3.im, d3.re), r2), O::mul(O::sub(O::set1(0.0f), O::add(d3.re, d3.im)), r2)};
    C s0 = Add(a0, a2), s1 = Sub(a0, a2), t0 = Add(a1, a3), t1 = MulNegI(Sub(a1, a3));
    x[0] = Add(s0, t0);
    x[4] = Sub(s0, t0);
    x[2] = Add(s1, t1);
    x[6] = Sub(s1, t1);
    C u0 = Add(d0, b2), u1 = Sub(d0, b2), v0 = Add(b1, b3), v1 = MulNegI(Sub(b1, b3));
    x[1] = Add(u0, v0);
    x[5] = Sub(u0, v0);
    x[3] = Add(u1, v1);
    x[7] = Sub(u1, v1);
  }

  // 512-point complex forward FFT, split re/im, natural order, as 8 x 64: an 8-point
  // pass down the columns (n = n1 + 64*n2), twiddles, a transpose, then the 64-point
  // rows done vertically as 8 x 8 with every lane an independent transform.
  template <bool kInterleavedIn>
  static void Fft512(const float* in_re, const float* in_im, const FftWork& w, float* out_re,
                     float* out_im) {
    C v[8];
    for (int c = 0; c < 8; ++c) {
      for (int n2 = 0; n2 < 8; ++n2) {
        int n = 8 * c + 64 * n2;
        if constexpr (kInterleavedIn) {
          O::deinterleave(in_re + 2 * n, v[n2].re, v[n2].im);
        } else {
          v[n2].re = O::load(in_re + n);
          v[n2].im = O::load(in_im + n);
        }
      }
      Dft8(v);
      for (int k1 = 1; k1 < 8; ++k1) {
        v[k1] = Mul(v[k1], O::load(w.tw1_re + 64 * k1 + 8 * c), O::load(w.tw1_im + 64 * k1 + 8 * c));
      }
      V re[8], im[8];
      for (int i = 0; i < 8; ++i) {
        re[i] = v[i].re;
        im[i] = v[i].im;
      }
      O::transpose8(re);
      O::transpose8(im);
      for (int l = 0; l < 8; ++l) {
        O::store(w.b_re + 8 * (8 * c + l), re[l]);
        O::store(w.b_im + 8 * (8 * c + l), im[l]);
      }
    }
    // Rows: n1 = a + 8b, k2 = c + 8d.
    for (int a = 0; a < 8; ++a) {
      for (int b = 0; b < 8; ++b) {
        v[b].re = O::load(w.b_re + 8 * (a + 8 * b));
        v[b].im = O::load(w.b_im + 8 * (a + 8 * b));
      }
      Dft8(v);
      if (a != 0) {
        for (int c = 1; c < 8; ++c) v[c] = Mul(v[c], O::set1(w.tw2_re[a * 8 + c]), O::set1(w.tw2_im[a * 8 + c]));
      }
      for (int c = 0; c < 8; ++c) {
        O::store(w.b_re + 8 * (a + 8 * c), v[c].re);
        O::store(w.b_im + 8 * (a + 8 * c), v[c].im);
      }
    }
    for (int c = 0; c < 8; ++c) {
      for (int a = 0; a < 8; ++a) {
        v[a].re = O::load(w.b_re + 8 * (a + 8 * c));
        v[a].im = O::load(w.b_im + 8 * (a + 8 * c));
      }
      Dft8(v);
      for (int d = 0; d < 8; ++d) {
        O::store(out_re + 8 * (c + 8 * d), v[d].re);
        O::store(out_im + 8 * (c + 8 * d), v[d].im);
      }
    }
  }

  // Real forward: the even and odd samples as one 512-point complex signal, then the
  // split into the 1024-point spectrum.
  static void RealForward(float* data, const FftWork& w) {
    Fft512<true>(data, nullptr, w, w.z_re, w.z_im);
    w.z_re[512] = w.z_re[0];
    w.z_im[512] = w.z_im[0];
    const float dc = w.z_re[0] + w.z_im[0];
    const float nyquist = w.z_re[0] - w.z_im[0];
    const V half = O::set1(0.5f);
    for (int k0 = 0; k0 < 512; k0 += 8) {
      V ar = O::load(w.z_re + k0), ai = O::load(w.z_im + k0);
      V br = O::reverse(O::load(w.z_re + 505 - k0)), bi = O::reverse(O::load(w.z_im + 505 - k0));
      V er = O::mul(O::add(ar, br), half), ei = O::mul(O::sub(ai, bi), half);
      V orr = O::mul(O::add(ai, bi), half), oi = O::mul(O::sub(br, ar), half);
      V wr = O::load(w.post_re + k0), wi = O::load(w.post_im + k0);
      V xr = O::add(er, O::fmsub(wr, orr, O::mul(wi, oi)));
      V xi = O::add(ei, O::fmadd(wr, oi, O::mul(wi, orr)));
      if (k0 == 0) {
        float tmp[16];
        O::interleave(tmp, xr, xi);
        for (int i = 2; i < 16; ++i) data[i - 1] = tmp[i];
      } else {
        O::interleave(data + 2 * k0 - 1, xr, xi);
      }
    }
    data[0] = dc;
    data[1023] = nyquist;
  }

  static void RealInverse(float* data, const FftWork& w) {
    w.x_re[0] = data[0];
    w.x_im[0] = 0.0f;
    w.x_re[512] = data[1023];
    w.x_im[512] = 0.0f;
    for (int k = 1; k < 8; ++k) {
      w.x_re[k] = data[2 * k - 1];
      w.x_im[k] = data[2 * k];
    }
    for (int k0 = 8; k0 < 512; k0 += 8) {
      V re, im;
      O::deinterleave(data + 2 * k0 - 1, re, im);
      O::store(w.x_re + k0, re);
      O::store(w.x_im + k0, im);
    }
    const V q = O::set1(1.0f / 1024.0f);
    for (int k0 = 0; k0 < 512; k0 += 8) {
      V ar = O::load(w.x_re + k0), ai = O::load(w.x_im + k0);
      V br = O::reverse(O::load(w.x_re + 505 - k0)), bi = O::reverse(O::load(w.x_im + 505 - k0));
      V er = O::mul(O::add(ar, br), q), ei = O::mul(O::sub(ai, bi), q);
      V dr = O::mul(O::sub(ar, br), q), di = O::mul(O::add(ai, bi), q);
      V wr = O::load(w.post_re + k0), wi = O::load(w.post_im + k0);
      V orr = O::fmadd(dr, wr, O::mul(di, wi));
      V oi = O::fmsub(di, wr, O::mul(dr, wi));
      O::store(w.z_re + k0, O::sub(er, oi));
      O::store(w.z_im + k0, O::add(ei, orr));
    }
    // The inverse transform is the forward one with re and im swapped on both sides.
    Fft512<false>(w.z_im, w.z_re, w, w.x_im, w.x_re);
    for (int n0 = 0; n0 < 512; n0 += 8) {
      O::interleave(data + 2 * n0, O::load(w.x_re + n0), O::load(w.x_im + n0));
    }
  }

  static void FirBlock(const float* h, int taps, const float* x, float* out, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
      V acc[8];
      for (int j = 0; j < 8; ++j) acc[j] = O::set1(0.0f);
      for (int k = 0; k < taps; ++k) {
        const V hk = O::set1(h[k]);
        const float* p = x + i - k;
        for (int j = 0; j < 8; ++j) acc[j] = O::fmadd(hk, O::load(p + 8 * j), acc[j]);
      }
      for (int j = 0; j < 8; ++j) O::store(out + i + 8 * j, acc[j]);
    }
    for (; i < n; i += 8) {
      V acc = O::set1(0.0f);
      for (int k = 0; k < taps; ++k) acc = O::fmadd(O::set1(h[k]), O::load(x + i - k), acc);
      O::store(out + i, acc);
    }
  }
};

}  // namespace
}  // namespace platform::dsp::detail
