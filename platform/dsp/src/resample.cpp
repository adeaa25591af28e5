#include "check.h"

namespace platform::dsp {

Status Upsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
  VAREN_DSP_CHECK(srcLen, src, dst);
  if (!dstLen || !phase) return kNullPointer;
  if (factor < 1 || *phase < 0 || *phase >= factor) return kBadArgument;
  if (srcLen > 0 && factor > 0x7fffffff / srcLen) return kBadSize;
  const int ph = *phase;
  // From the end: dst may be src, and block k of the output lies at or after src[k].
  for (int k = srcLen - 1; k >= 0; --k) {
    const float v = src[k];
    float* out = dst + static_cast<std::size_t>(k) * factor;
    for (int j = factor - 1; j >= 0; --j) out[j] = j == ph ? v : 0.0f;
  }
  *dstLen = srcLen * factor;
  return kOk;
}

Status Downsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
  VAREN_DSP_CHECK(srcLen, src, dst);
  if (!dstLen || !phase) return kNullPointer;
  if (factor < 1 || *phase < 0 || *phase >= factor) return kBadArgument;
  const int ph = *phase;
  int n = 0;
  for (long long i = ph; i < srcLen; i += factor) dst[n++] = src[i];
  *dstLen = n;
  // Offset of the next kept sample from the start of the following block.
  *phase = static_cast<int>(ph + static_cast<long long>(n) * factor - srcLen);
  return kOk;
}

}  // namespace platform::dsp
