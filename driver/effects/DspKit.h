// The driver's signal-processing kit: every float computation of the packet path and
// the effects engine goes through these operations.
//
// Conventions of every operation
// - Raw pointers and int lengths; 32-bit float unless the name says otherwise.
// - The result is a DspStatus, DSP_STATUS_SUCCESS (0) on success; callers may ignore
//   it. A negative length, a null pointer where data is needed, an unsupported mode or
//   a bad state is reported with a negative status and nothing is written. A length of
//   0 does nothing and succeeds.
// - Source and destination may be the same buffer (same start address) in every
//   operation; the widening conversions walk from the end so that this holds.
// - Only the Create/Init functions and DspMallocFloat allocate. Every processing call
//   runs at IRQL <= DISPATCH_LEVEL and allocates nothing.
//
// Memory comes from the allocation hooks at the end of this header: non-paged,
// no-execute pool with tag "IPP ", not zeroed.
#pragma once

#include <ntddk.h>

#include "platform/dsp.h"

typedef int DspStatus;
#define DSP_STATUS_SUCCESS 0

typedef platform::dsp::FirState DspFirState;
typedef platform::dsp::IirState DspIirState;
typedef platform::dsp::FftSpec DspFftSpec;

// ---- Vector -------------------------------------------------------------------------

DspStatus DspVectorZero(float* dst, int len);
DspStatus DspVectorSet(float value, float* dst, int len);
DspStatus DspVectorCopy(const float* src, float* dst, int len);  // any overlap allowed
DspStatus DspVectorReverse(const float* src, float* dst, int len);
DspStatus DspVectorAdd(const float* a, const float* b, float* dst, int len);  // dst = a + b
DspStatus DspVectorAddInPlace(const float* src, float* srcDst, int len);      // srcDst += src
// Note the order: dst = b - a.
DspStatus DspVectorSubtract(const float* a, const float* b, float* dst, int len);
DspStatus DspVectorMultiplyInPlace(const float* src, float* srcDst, int len);  // srcDst *= src
DspStatus DspVectorMultiplyConstant(const float* src, float value, float* dst, int len);
// The in-place constant operations take the constant first.
DspStatus DspVectorMultiplyConstantInPlace(float value, float* srcDst, int len);
// value 0 leaves the buffer unchanged and returns a negative status.
DspStatus DspVectorDivideConstantInPlace(float value, float* srcDst, int len);
// srcDst += src * value.
DspStatus DspVectorAddProductConstant(const float* src, float value, float* srcDst, int len);
DspStatus DspVectorAbsInPlace(float* srcDst, int len);
// Largest / smallest of len >= 1 elements; NaN elements are skipped.
DspStatus DspVectorMax(const float* src, int len, float* result);
DspStatus DspVectorMin(const float* src, int len, float* result);
// dst[i] = base[i] ^ exponent[i].
DspStatus DspVectorPower(const float* base, const float* exponent, float* dst, int len);

// ---- Conversion -----------------------------------------------------------------------
// scaleFactor s: the result is x * 2^-s (s within -64..64).

// 16-bit to float: with s = 15 the result is x / 32768, exact.
DspStatus DspConvertInt16ToFloatScaled(const SHORT* src, float* dst, int len, int scaleFactor);
// 32-bit to float: x rounded to the nearest float (ties to even), then * 2^-s; with
// s = 31 that is x / 2^31 rounded to nearest.
DspStatus DspConvertInt32ToFloatScaled(const LONG* src, float* dst, int len, int scaleFactor);
DspStatus DspConvertInt32ToFloat(const LONG* src, float* dst, int len);  // unscaled
// Packed 3-byte little-endian samples, sign-extended and not scaled: the caller
// divides by 8388608 for full scale 1.0.
DspStatus DspConvertInt24ToFloat(const UCHAR* src, float* dst, int len);

// Float to integer: x * 2^-s, rounded, saturated. roundMode must be 0 (toward zero).
// The value is clamped before the cast, so full scale 1.0 (with s = -15 / -31) gives
// the largest positive value, +-inf and anything beyond saturate, and NaN gives 0.
DspStatus DspConvertFloatToInt16Scaled(const float* src, SHORT* dst, int len, int roundMode, int scaleFactor);
DspStatus DspConvertFloatToInt32Scaled(const float* src, LONG* dst, int len, int roundMode, int scaleFactor);
// Packed 3-byte little-endian output: rounded half away from zero, saturated to
// -2^23 .. 2^23 - 1, NaN 0.
DspStatus DspConvertFloatToInt24Scaled(const float* src, UCHAR* dst, int len, int scaleFactor);

// Frame-major: dst[frame * channelCount + channel] = channels[channel][frame], and the
// reverse. With more than one channel, the interleaved buffer must not overlap a
// channel buffer (a negative status, nothing written).
DspStatus DspInterleave(const float* const* channels, int channelCount, int frames, float* dst);
DspStatus DspDeinterleave(const float* src, int channelCount, int frames, float* const* channels);

// Conversion and transpose in one pass between interleaved device samples and planar
// floats: the values of the conversion above followed by DspDeinterleave (or
// DspInterleave followed by the conversion), bit for bit, without an interleaved float
// buffer. The samples must not overlap a channel buffer. 24-bit samples take a scale
// factor here as well (23 for full scale 1.0); float to integer truncates.
// widestBits is the widest vector registers the call may use (128: the SSE registers
// only; 256 with the AVX state saved, 512 with the AVX-512 state as well), the same
// bits at every width.
#define DSP_ANY_WIDTH 512
// The widest vector registers, in bits, that the kit's kernels run on this processor
// (128, 256 or 512): what a caller has to save the state of to let them all run.
int DspKernelWidth();
DspStatus DspDeinterleaveInt16ToFloatScaled(const SHORT* src, int channelCount, int frames, float* const* channels,
                                            int scaleFactor, int widestBits = DSP_ANY_WIDTH);
DspStatus DspDeinterleaveInt24ToFloatScaled(const UCHAR* src, int channelCount, int frames, float* const* channels,
                                            int scaleFactor, int widestBits = DSP_ANY_WIDTH);
DspStatus DspDeinterleaveInt32ToFloatScaled(const LONG* src, int channelCount, int frames, float* const* channels,
                                            int scaleFactor, int widestBits = DSP_ANY_WIDTH);
DspStatus DspInterleaveFloatToInt16Scaled(const float* const* channels, int channelCount, int frames, SHORT* dst,
                                          int scaleFactor, int widestBits = DSP_ANY_WIDTH);
DspStatus DspInterleaveFloatToInt24Scaled(const float* const* channels, int channelCount, int frames, UCHAR* dst,
                                          int scaleFactor, int widestBits = DSP_ANY_WIDTH);
DspStatus DspInterleaveFloatToInt32Scaled(const float* const* channels, int channelCount, int frames, LONG* dst,
                                          int scaleFactor, int widestBits = DSP_ANY_WIDTH);

// ---- Filters --------------------------------------------------------------------------

// FIR: y[n] = sum over k = 0..tapsLen-1, in table order, of taps[k] * x[n-k]. The
// delay line (the last tapsLen - 1 inputs) is kept across calls, so a block split
// anywhere gives the same output. A delay line passed in holds tapsLen - 1 past
// inputs, most recent first (delayLine[k-1] = x[-k]); null starts from silence.
DspStatus DspFirGetStateSize(int tapsLen, int* bytes);
// Builds the state in the caller's buffer of DspFirGetStateSize bytes; DspFirDestroy
// of such a state frees nothing.
DspStatus DspFirInit(DspFirState** state, const float* taps, int tapsLen, const float* delayLine, UCHAR* buffer);
DspStatus DspFirCreate(DspFirState** state, const float* taps, int tapsLen, const float* delayLine);
DspStatus DspFirProcess(const float* src, float* dst, int len, DspFirState* state);
DspStatus DspFirDestroy(DspFirState* state);

// IIR of order N (1..32): taps are b0..bN then a0..aN, a0 != 0.
// y[n] = (sum_k b[k] x[n-k] - sum_{k>=1} a[k] y[n-k]) / a0, in double, history kept
// across calls. A delay line passed in holds x[-1]..x[-N] then y[-1]..y[-N].
DspStatus DspIirCreate(DspIirState** state, const float* taps, int order, const float* delayLine);
DspStatus DspIirProcess(const float* src, float* dst, int len, DspIirState* state);
DspStatus DspIirDestroy(DspIirState* state);

// ---- Transforms ------------------------------------------------------------------------

#define DSP_FFT_DIV_INV_BY_N 2

// Real FFT of order 10 (1024 points), flag DSP_FFT_DIV_INV_BY_N: forward unscaled,
// inverse scaled by 1/1024; the hint is ignored. Packed spectrum of 1024 floats:
// [Re X0, Re X1, Im X1, ..., Re X511, Im X511, Re X512]. The spec owns its work
// memory, made here, so the transforms allocate nothing; the work buffer argument of
// the transforms is not used (pass null). One spec serves one caller at a time.
DspStatus DspRealFftCreate(DspFftSpec** spec, int order, int flag, int hint);
DspStatus DspRealFftForwardInPlace(float* data, DspFftSpec* spec, UCHAR* workBuffer);
DspStatus DspRealFftInverseInPlace(float* data, DspFftSpec* spec, UCHAR* workBuffer);
DspStatus DspRealFftDestroy(DspFftSpec* spec);
// Product of two packed spectra of len floats: the first entry (and the last when len
// is even) is real, the pairs between are complex.
DspStatus DspSpectrumMultiply(const float* a, const float* b, float* dst, int len);

// ---- Rate ------------------------------------------------------------------------------

// factor >= 1, 0 <= *phase < factor.
// Up: dst[k * factor + *phase] = src[k], zeros elsewhere; *dstLen = srcLen * factor;
// the phase is unchanged.
DspStatus DspUpsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase);
// Down: dst[i] = src[*phase + i * factor] while below srcLen; *phase becomes the offset
// of the next kept sample in the following block.
DspStatus DspDownsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase);

// ---- Memory ------------------------------------------------------------------------------

// 64-byte (cache-line) aligned, count floats, from the hooks below; null on failure or
// count <= 0.
float* DspMallocFloat(int count);
void DspFree(PVOID block);  // null is ignored

// ---- Allocation hooks -------------------------------------------------------------------
// The kit's allocator, in the order the library takes it. Non-paged no-execute pool,
// tag "IPP ", contents not zeroed. A zero-byte or overflowing request returns null.

#define DSP_POOL_TAG ' PPI'  // "IPP " in memory

PVOID DspPoolAllocate(SIZE_T bytes);
PVOID DspPoolAllocateArray(SIZE_T count, SIZE_T size);
// Reallocation is not offered: always null, the block is left as it was.
PVOID DspPoolReallocate(PVOID block, SIZE_T bytes);
void DspPoolFree(PVOID block);  // null is ignored
