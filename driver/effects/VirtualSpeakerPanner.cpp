/*
 * Places each of seven sources between two fixed reference speakers and mixes the sources into one
 * accumulator per reference. SetSpeaker turns a distance and an angle into two target indices and
 * two gains, stores them as pending and raises m_CrossFadePending. Process cuts the stream into
 * chunks, copies them into the speaker buffers in speaker order, lets Mix work there and copies
 * the result back to the stream channels. With a change pending, Mix hands the chunk to
 * MixCrossFade, which ramps from the mapping in force to the pending one and then makes that one
 * current. Until AllocateBuffers has succeeded, Process returns at once.
 */
#include "VirtualSpeakerPanner.h"

#include <cmath>
#include <cstring>

#include "DspKit.h"

namespace {

// The reference speakers' angles, degrees.
constexpr float kReference[CVirtualSpeakerPanner::kPlaced] = {-30.0f, 30.0f, -150.0f, 150.0f, 0.0f, -100.0f, 100.0f};
// Stream channel of each speaker.
constexpr int kChannelOf[CVirtualSpeakerPanner::kSpeakers] = {0, 1, 4, 5, 2, 6, 7, 3};
// Stands in for a gain of exactly zero (-240 dB) and is also the offset Mix adds to the first
// sample of each buffer.
constexpr float kTiny = 1e-12f;
constexpr float kMaxDistanceGain = 2.37f;

// T[k] = sqrt(1 + k / 32), as floats.
constexpr float kSqrtTable[33] = {
    1.0f,        1.01550484f, 1.03077638f, 1.045825f,   1.06066012f, 1.07529068f, 1.08972478f, 1.10397005f, 1.11803401f,
    1.1319232f,  1.14564395f, 1.15920234f, 1.17260396f, 1.18585408f, 1.19895792f, 1.21192002f, 1.22474492f, 1.23743689f,
    1.25f,       1.26243806f, 1.27475488f, 1.28695381f, 1.29903805f, 1.31101108f, 1.32287562f, 1.33463478f, 1.34629118f,
    1.35784757f, 1.36930645f, 1.38067007f, 1.39194107f, 1.40312147f, 1.41421354f};

// The bits are copied with memcpy because reading them through a cast pointer would break the
// aliasing rules.
float FromBits(ULONG bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// a into [-180, 180], as "while a > 180: a -= 360; while a < -180: a += 360" would
// leave it, with one remainder instead of a loop whose length the caller chooses.
float WrapAngle(float a) {
  if (!std::isfinite(a)) return 0.0f;
  double r = std::fmod(static_cast<double>(a), 360.0);  // exact, (-360, 360)
  // The remainder lies within one turn, so one correction is enough: 270 becomes -90, while 540
  // leaves 180 and stays there.
  if (r > 180.0) r -= 360.0;
  if (r < -180.0) r += 360.0;
  return static_cast<float>(r);
}

// Takes the difference of two angles to a distance round the circle in one direction, 0 to 360. A
// wrapped angle and a reference differ by at most 330, so one added turn is enough.
float IntoTurn(float d) { return d < 0.0f ? d + 360.0f : d; }

}  // namespace

// Splits x into 2^E * m with m in [1, 2), reads sqrt(m) from the table and halves the exponent.
// For x = 0.5, E is -1 and m is 1: the table gives 1, the halved exponent -1 gives 0.5, and the
// odd exponent multiplies by sqrt(2), which makes 0.7071.
float DspSqrtApprox(float x) {
  // NaN has to be caught first, since the negated comparison below would turn it into 0.
  if (std::isnan(x)) return x;
  if (!(x > 0.0f)) return 0.0f;
  if (std::isinf(x)) return x;
  ULONG bits;
  std::memcpy(&bits, &x, sizeof bits);
  int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
  if (exponent == -127) {
    // Subnormal: scale by 2^64 into the normal range and the root back by 2^-32.
    return DspSqrtApprox(x * 18446744073709551616.0f) * (1.0f / 4294967296.0f);
  }
  const ULONG fraction = bits & 0x7FFFFF;
  // The top five fraction bits choose the entry, 0 to 31, and the other 18 give the position
  // between it and the next. The 33rd entry is there for k = 31.
  const int k = static_cast<int>(fraction >> 18);
  const float r = static_cast<float>(fraction & 0x3FFFF) * (1.0f / 262144.0f);
  float result = (1.0f - r) * kSqrtTable[k] + r * kSqrtTable[k + 1];
  // Plain division would round a negative exponent towards zero. For E = -3 this gives -2, and the
  // odd-exponent factor below makes up the remaining half.
  const int half = exponent >= 0 ? exponent / 2 : -((1 - exponent) / 2);  // floor(E / 2)
  result *= FromBits(static_cast<ULONG>(half + 127) << 23);
  if ((exponent & 1) != 0) result *= 1.4142135f;
  return result;
}

CVirtualSpeakerPanner::CVirtualSpeakerPanner()
    : m_Distance{},
      m_LowFrequencyGain(1.0f),
      m_PreviousLowFrequencyGain(1.0f),
      m_CrossFadePending(false),
      m_Speaker{},
      m_Accumulator{},
      m_Scratch(nullptr) {
  // Starts with each speaker on its own reference at unit gain. The pending mapping equals the
  // current one, so a fade started by one speaker leaves the others as they are.
  for (int s = 0; s < kPlaced; ++s) {
    m_Angle[s] = kReference[s];
    m_TargetA[s] = m_TargetB[s] = m_PendingA[s] = m_PendingB[s] = s;
    m_GainA[s] = m_PendingGainA[s] = 1.0f;
    m_GainB[s] = m_PendingGainB[s] = kTiny;
  }
}

CVirtualSpeakerPanner::~CVirtualSpeakerPanner() { FreeBuffers(); }

bool CVirtualSpeakerPanner::AllocateBuffers() {
  bool ok = true;
  for (float*& b : m_Speaker) {
    if (b == nullptr) b = DspMallocFloat(kChunk);
    ok = ok && b != nullptr;
  }
  for (float*& b : m_Accumulator) {
    if (b == nullptr) b = DspMallocFloat(kChunk);
    ok = ok && b != nullptr;
  }
  // Allocated last and freed with the rest on failure, so a non-null m_Scratch tells Process that
  // all the buffers exist.
  if (m_Scratch == nullptr) m_Scratch = DspMallocFloat(kChunk);
  ok = ok && m_Scratch != nullptr;
  if (!ok) FreeBuffers();
  return ok;
}

void CVirtualSpeakerPanner::FreeBuffers() {
  for (float*& b : m_Speaker) {
    DspFree(b);
    b = nullptr;
  }
  for (float*& b : m_Accumulator) {
    DspFree(b);
    b = nullptr;
  }
  DspFree(m_Scratch);
  m_Scratch = nullptr;
}

bool CVirtualSpeakerPanner::GetSpeaker(unsigned s, float* distance, float* angle) const {
  if (s < static_cast<unsigned>(kPlaced)) {
    if (distance != nullptr) *distance = m_Distance[s];
    if (angle != nullptr) *angle = m_Angle[s];
  }
  return true;
}

bool CVirtualSpeakerPanner::SetSpeaker(unsigned s, float distance, float angle) {
  if (s > static_cast<unsigned>(kLowFrequency)) return false;
  m_PreviousLowFrequencyGain = m_LowFrequencyGain;
  m_Distance[s] = distance;
  // The gain falls with the square of the distance and is 1 at 30: a distance of 60 gives 0.25 and
  // 20 gives 2.25. From about 19.5 down to 0 the cap holds.
  float g = kMaxDistanceGain;
  if (distance != 0.0f) {
    const float q = 30.0f / distance;
    g = q * q;
    if (!(g <= kMaxDistanceGain)) g = kMaxDistanceGain;  // NaN too
  }
  if (s == static_cast<unsigned>(kLowFrequency)) {
    m_LowFrequencyGain = g;
    m_CrossFadePending = true;
    return true;
  }
  const float a = WrapAngle(angle);
  m_Angle[s] = a;
  int A = 0;
  int B = 0;
  // A becomes the nearest reference at or below the angle and B the nearest at or above it, both
  // measured round the circle. For 15 degrees these are 0 (index 4) and 30 (index 1). For 180 they
  // are 150 and -150, across the rear.
  for (int r = 1; r < kPlaced; ++r) {
    if (IntoTurn(a - kReference[r]) < IntoTurn(a - kReference[A])) A = r;
    if (IntoTurn(kReference[r] - a) < IntoTurn(kReference[B] - a)) B = r;
  }
  const float m = IntoTurn(a - kReference[A]);
  const float span = IntoTurn(m + kReference[B] - a);
  float gainA = 1.0f;
  float gainB = kTiny;
  // An angle exactly on a reference makes A and B the same and the span 0. The division is then
  // skipped and the whole signal goes to A.
  if (span > 1.0f / 8388608.0f) {
    const float x = m / span;
    gainA = DspSqrtApprox(1.0f - x);
    gainB = DspSqrtApprox(x);
  }
  // The squares of the two gains sum to about 1 before this, so the distance gain scales the level
  // alike at any angle between the two speakers.
  gainA *= g;
  gainB *= g;
  if (gainA == 0.0f) gainA = kTiny;
  if (gainB == 0.0f) gainB = kTiny;
  m_PendingA[s] = A;
  m_PendingB[s] = B;
  m_PendingGainA[s] = gainA;
  m_PendingGainB[s] = gainB;
  m_CrossFadePending = true;
  return true;
}

// Reports the mapping in force, so a change from SetSpeaker shows here after the next processed
// chunk. For s above 6 the outputs are left unwritten.
void CVirtualSpeakerPanner::CurrentMapping(unsigned s, int* a, int* b, float* gainA, float* gainB) const {
  if (s >= static_cast<unsigned>(kPlaced)) return;
  *a = m_TargetA[s];
  *b = m_TargetB[s];
  *gainA = m_GainA[s];
  *gainB = m_GainB[s];
}

void CVirtualSpeakerPanner::Process(float* const* in, float* const* out, unsigned frames) {
  if (in == nullptr || out == nullptr || m_Scratch == nullptr) return;
  unsigned done = 0;
  while (done < frames) {
    const unsigned n = frames - done < static_cast<unsigned>(kChunk) ? frames - done : kChunk;
    // All eight channels are copied out before any output is written, which is what allows in and
    // out to be the same buffers.
    for (int s = 0; s < kSpeakers; ++s) DspVectorCopy(in[kChannelOf[s]] + done, m_Speaker[s], static_cast<int>(n));
    Mix(n);
    for (int s = 0; s < kSpeakers; ++s) DspVectorCopy(m_Speaker[s], out[kChannelOf[s]] + done, static_cast<int>(n));
    done += n;
  }
}

void CVirtualSpeakerPanner::Mix(unsigned n) {
  // An empty chunk must not reach MixCrossFade, which divides by n.
  if (n > static_cast<unsigned>(kChunk) || n == 0) return;
  if (m_CrossFadePending) {
    MixCrossFade(n);
    return;
  }
  const int len = static_cast<int>(n);
  for (float* acc : m_Accumulator) DspVectorZero(acc, len);
  for (int s = 0; s < kPlaced; ++s) {
    DspVectorAddProductConstant(m_Speaker[s], m_GainA[s], m_Accumulator[m_TargetA[s]], len);
    DspVectorAddProductConstant(m_Speaker[s], m_GainB[s], m_Accumulator[m_TargetB[s]], len);
  }
  DspVectorMultiplyConstantInPlace(m_LowFrequencyGain, m_Speaker[kLowFrequency], len);
  for (int s = 0; s < kPlaced; ++s) DspVectorCopy(m_Accumulator[s], m_Speaker[s], len);
  // Keeps the buffers off denormal values when the input falls silent.
  for (float* b : m_Speaker) b[0] += kTiny;
}

// Ramps linearly from the old gains to the new over the chunk. At k = 0 the old mapping has full
// weight; at k = 127 of 128 the new one has 0.992, and the next chunk applies it in full.
void CVirtualSpeakerPanner::MixCrossFade(unsigned n) {
  const int len = static_cast<int>(n);
  const float step = 1.0f / static_cast<float>(n);
  for (float* acc : m_Accumulator) DspVectorZero(acc, len);
  for (int s = 0; s < kPlaced; ++s) {
    const float* x = m_Speaker[s];
    float* oldA = m_Accumulator[m_TargetA[s]];
    float* oldB = m_Accumulator[m_TargetB[s]];
    float* newA = m_Accumulator[m_PendingA[s]];
    float* newB = m_Accumulator[m_PendingB[s]];
    for (int k = 0; k < len; ++k) {
      const float up = static_cast<float>(k) * step;
      const float down = 1.0f - up;
      // Old and new targets may be the same accumulator, so the four additions must stay separate
      // updates of memory.
      oldA[k] += m_GainA[s] * down * x[k];
      oldB[k] += m_GainB[s] * down * x[k];
      newA[k] += m_PendingGainA[s] * up * x[k];
      newB[k] += m_PendingGainB[s] * up * x[k];
    }
  }
  float* lfe = m_Speaker[kLowFrequency];
  for (int k = 0; k < len; ++k) {
    const float up = static_cast<float>(k) * step;
    lfe[k] *= m_PreviousLowFrequencyGain * (1.0f - up) + m_LowFrequencyGain * up;
  }
  for (int s = 0; s < kPlaced; ++s) {
    DspVectorCopy(m_Accumulator[s], m_Speaker[s], len);
    m_TargetA[s] = m_PendingA[s];
    m_TargetB[s] = m_PendingB[s];
    m_GainA[s] = m_PendingGainA[s];
    m_GainB[s] = m_PendingGainB[s];
  }
  m_PreviousLowFrequencyGain = m_LowFrequencyGain;
  m_CrossFadePending = false;
}
