/*
 * Runs FIR and IIR filters over a stream that arrives in pieces: each state keeps the past samples
 * its next call needs. The FIR copies its input through a work area in chunks of up to 512 floats
 * and leaves the sums to the active kernel set, while the IIR recursion runs here, sample by
 * sample. A FIR state can live in the caller's buffer (FirGetStateSize, then FirInit) or in a
 * block of its own (FirCreate). Processing changes the state, so calls on one state must follow
 * stream order and not run at the same time.
 */
#include <cstring>
#include <new>

#include "check.h"
#include "kernels.h"

namespace platform::dsp {

// ---------------------------------------------------------------------------------
// FIR. The work area holds the history (taps-1 inputs) directly in front of the
// current chunk of input, so the kernel reads one contiguous run per output and the
// caller's source may be its destination: each chunk is copied in before any output
// is written.

struct FirState {
  std::uint32_t magic;
  int taps;
  int history;  // H: floats reserved in front of the chunk, taps-1 rounded up to 8
  // Set by FirCreate alone; FirDestroy leaves a state in a caller's buffer untouched.
  bool owned;
  float* h;
  float* work;  // [H + kChunk]; x[0] of the chunk at work + H
  float* out;   // [kChunk]
};

namespace {

constexpr std::uint32_t kFirMagic = 0x46495253;  // "FIRS"
constexpr std::uint32_t kIirMagic = 0x49495253;  // "IIRS"
constexpr int kChunk = 512;
constexpr int kMaxTaps = 1 << 20;
constexpr std::size_t kHeader = 64;
static_assert(sizeof(FirState) <= kHeader);

int RoundUp8(int n) { return (n + 7) & ~7; }

// Room for the coefficients, the history, one chunk of input and one of output, plus 32 bytes to
// align the start. Ten taps need 16 + 16 + 1024 floats, 4320 bytes in all; kMaxTaps gives about
// 8.4 million, well within the int FirGetStateSize returns.
std::size_t FirBytes(int taps) {
  const std::size_t floats = static_cast<std::size_t>(RoundUp8(taps)) + RoundUp8(taps - 1) + 2 * kChunk;
  return 32 + kHeader + floats * sizeof(float);
}

}  // namespace

Status FirGetStateSize(int tapsLen, int* bytes) {
  if (!bytes) return kNullPointer;
  if (tapsLen < 1 || tapsLen > kMaxTaps) return kBadSize;
  *bytes = static_cast<int>(FirBytes(tapsLen));
  return kOk;
}

Status FirInit(FirState** state, const float* taps, int tapsLen, const float* delayLine,
               std::uint8_t* buffer) {
  if (!state || !taps || !buffer) return kNullPointer;
  if (tapsLen < 1 || tapsLen > kMaxTaps) return kBadSize;
  // The buffer may start at any address: the state moves up to the next 32-byte boundary, at most
  // 31 bytes in. The state holds pointers into this memory, so the buffer must outlive it and
  // cannot be copied elsewhere.
  std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(buffer) + 31) & ~std::uintptr_t{31};
  auto* s = new (reinterpret_cast<void*>(p)) FirState{};
  float* floats = reinterpret_cast<float*>(p + kHeader);
  s->magic = kFirMagic;
  s->taps = tapsLen;
  s->history = RoundUp8(tapsLen - 1);
  s->owned = false;
  s->h = floats;
  s->work = s->h + RoundUp8(tapsLen);
  s->out = s->work + s->history + kChunk;
  std::memcpy(s->h, taps, static_cast<std::size_t>(tapsLen) * sizeof(float));
  std::memset(s->work, 0, static_cast<std::size_t>(s->history + 2 * kChunk) * sizeof(float));
  float* x = s->work + s->history;
  if (delayLine) {
    // The caller's delay line is newest first, while the work area runs oldest to newest:
    // delayLine[0] lands at x[-1], delayLine[1] at x[-2].
    for (int k = 1; k < tapsLen; ++k) x[-k] = delayLine[k - 1];
  }
  *state = s;
  return kOk;
}

Status FirCreate(FirState** state, const float* taps, int tapsLen, const float* delayLine) {
  if (!state || !taps) return kNullPointer;
  if (tapsLen < 1 || tapsLen > kMaxTaps) return kBadSize;
  auto* buffer = static_cast<std::uint8_t*>(MallocAligned(FirBytes(tapsLen)));
  if (!buffer) return kNoMemory;
  Status s = FirInit(state, taps, tapsLen, delayLine, buffer);
  if (s != kOk) {
    Free(buffer);
    return s;
  }
  (*state)->owned = true;
  return kOk;
}

Status FirProcess(const float* src, float* dst, int len, FirState* state) {
  VAREN_DSP_CHECK(len, src, dst);
  if (!state) return kNullPointer;
  if (state->magic != kFirMagic) return kBadState;
  const detail::Kernels& k = detail::ActiveKernels();
  float* x = state->work + state->history;
  const int keep = state->taps - 1;
  for (int done = 0; done < len;) {
    const int n = len - done < kChunk ? len - done : kChunk;
    std::memcpy(x, src + done, static_cast<std::size_t>(n) * sizeof(float));
    // The count is rounded up to whole groups of 8, which still fits since kChunk is a multiple of
    // 8. For n = 5 the kernel makes 8 outputs, the last three from leftover input, and only 5 are
    // copied out.
    k.fir_block(state->h, state->taps, x, state->out, RoundUp8(n));
    std::memcpy(dst + done, state->out, static_cast<std::size_t>(n) * sizeof(float));
    // Moves the newest taps-1 inputs in front of the next chunk. With 4 taps and n = 2, x[-1..1]
    // goes to x[-3..-1]: a short chunk keeps part of the old history and the ranges overlap, hence
    // memmove.
    if (keep > 0) std::memmove(x - keep, x + n - keep, static_cast<std::size_t>(keep) * sizeof(float));
    done += n;
  }
  return kOk;
}

Status FirDestroy(FirState* state) {
  if (!state) return kOk;
  if (state->magic != kFirMagic) return kBadState;
  if (state->owned) {
    state->magic = 0;
    // Frees through the state pointer, so it must equal the one MallocAligned gave: FirInit's
    // rounding must not have moved it.
    Free(state);
  }
  return kOk;
}

// ---------------------------------------------------------------------------------
// IIR, direct form I in double.

struct IirState {
  std::uint32_t magic;
  int order;
  double b[kIirMaxOrder + 1];
  double a[kIirMaxOrder + 1];  // a[0] unused (normalised to 1)
  double x[kIirMaxOrder];      // x[k] = x[n-1-k]
  double y[kIirMaxOrder];      // y[k] = y[n-1-k]
};

Status IirCreate(IirState** state, const float* taps, int order, const float* delayLine) {
  if (!state || !taps) return kNullPointer;
  if (order < 1 || order > kIirMaxOrder) return kBadSize;
  // The coefficients are b[0..order] followed by a[0..order], so order 2 has a0 at taps[3]. All
  // are divided by a0; zero or NaN (the self-comparison) is refused.
  const float a0 = taps[order + 1];
  if (a0 == 0.0f || a0 != a0) return kDivideByZero;
  void* block = MallocAligned(sizeof(IirState));
  if (!block) return kNoMemory;
  auto* s = new (block) IirState{};
  s->magic = kIirMagic;
  s->order = order;
  for (int k = 0; k <= order; ++k) {
    s->b[k] = static_cast<double>(taps[k]) / a0;
    s->a[k] = static_cast<double>(taps[order + 1 + k]) / a0;
  }
  if (delayLine) {
    // Past inputs come first, then past outputs, both newest first: for order 2, x[n-1], x[n-2],
    // y[n-1], y[n-2].
    for (int k = 0; k < order; ++k) {
      s->x[k] = delayLine[k];
      s->y[k] = delayLine[order + k];
    }
  }
  *state = s;
  return kOk;
}

namespace {

// A positive N fixes the loop counts at compile time; 0 reads the order from the state. With b =
// {1, 0} and a1 = -0.5, the input 1, 0, 0 gives 1, 0.5, 0.25.
template <int N>
void IirRun(IirState* s, const float* src, float* dst, int len) {
  const int n = N > 0 ? N : s->order;
  for (int i = 0; i < len; ++i) {
    const double in = src[i];
    // The newest output enters last, so the recursion waits on one multiply and one
    // subtraction per sample instead of the whole sum.
    double acc = s->b[0] * in;
    for (int k = 1; k <= n; ++k) acc += s->b[k] * s->x[k - 1];
    for (int k = n; k >= 2; --k) acc -= s->a[k] * s->y[k - 1];
    const double out = acc - s->a[1] * s->y[0];
    // Shifts from the oldest end down, so each value is moved before its slot is overwritten.
    for (int k = n - 1; k > 0; --k) {
      s->x[k] = s->x[k - 1];
      s->y[k] = s->y[k - 1];
    }
    s->x[0] = in;
    // The feedback keeps the double; rounding to float touches only what the caller receives.
    s->y[0] = out;
    dst[i] = static_cast<float>(out);
  }
}

}  // namespace

Status IirProcess(const float* src, float* dst, int len, IirState* state) {
  VAREN_DSP_CHECK(len, src, dst);
  if (!state) return kNullPointer;
  if (state->magic != kIirMagic) return kBadState;
  switch (state->order) {
    case 1: IirRun<1>(state, src, dst, len); break;
    case 2: IirRun<2>(state, src, dst, len); break;
    case 3: IirRun<3>(state, src, dst, len); break;
    case 4: IirRun<4>(state, src, dst, len); break;
    default: IirRun<0>(state, src, dst, len); break;
  }
  return kOk;
}

Status IirDestroy(IirState* state) {
  if (!state) return kOk;
  if (state->magic != kIirMagic) return kBadState;
  state->magic = 0;
  Free(state);
  return kOk;
}

}  // namespace platform::dsp
