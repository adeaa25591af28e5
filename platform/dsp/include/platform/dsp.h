// Signal-processing primitives: vector operations, sample conversions, FIR and IIR
// filters, a 1024-point real FFT with packed spectra, zero-insertion up-sampling and
// phase-keeping down-sampling, and aligned allocation through installable allocation
// functions.
//
// Plain C++ with AVX2 and AVX-512 kernels on x86-64 (chosen at run time from what the
// processor has) and a portable fallback that runs anywhere. No operating-system calls: memory comes only through the installed
// allocation functions, so a kernel-mode user can route it to its pool.
//
// Common rules of every operation:
// - Lengths are int. A length of 0 does nothing and succeeds; a negative length is
//   kBadSize. A null pointer where a length > 0 needs one is kNullPointer. On an error
//   nothing is written.
// - Every operation is safe when its source and destination are the same buffer (same
//   start address). Conversions that widen samples (16 or 24 bits to float) walk from
//   the end so in-place use works; narrowing ones walk from the start. Other partial
//   overlaps are not supported except where an operation says so.
// - Processing calls (everything except the Create/Init/Malloc functions) never
//   allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dsp {

using Status = int;
inline constexpr Status kOk = 0;
inline constexpr Status kBadSize = -6;      // negative length, bad order, bad tap count
inline constexpr Status kBadArgument = -7;  // unsupported mode, flag, factor or phase
inline constexpr Status kNullPointer = -8;
inline constexpr Status kNoMemory = -9;     // the allocate function returned null
inline constexpr Status kDivideByZero = -10;
inline constexpr Status kOverlap = -11;     // buffers overlap where they must not
inline constexpr Status kBadState = -12;    // state or spec not made by this library

// ---------------------------------------------------------------------------------
// Memory

// The four allocation functions a user installs, in this order. The library itself
// calls only `allocate` and `free`; the other two are part of the table because
// callers hand over a complete allocator. A block is always released through the
// table that allocated it, so installing another table while blocks are live is safe.
struct MemoryFunctions {
  void* (*allocate)(std::size_t bytes);
  void* (*allocate_array)(std::size_t count, std::size_t size);
  void* (*reallocate)(void* block, std::size_t bytes);
  void (*free)(void* block);
};

// Installs `functions` (which must outlive every block it allocates); null restores
// the default table (the C library's malloc family).
void SetMemoryFunctions(const MemoryFunctions* functions);
const MemoryFunctions* GetMemoryFunctions();

// 64-byte (cache-line) aligned blocks, contents unspecified. Null on failure or size overflow.
void* MallocAligned(std::size_t bytes);
float* MallocFloat(int count);  // count <= 0 gives null
void Free(void* block);         // null is ignored

// ---------------------------------------------------------------------------------
// Vector operations on 32-bit float

Status Zero(float* dst, int len);
Status Set(float value, float* dst, int len);
Status Copy(const float* src, float* dst, int len);     // any overlap is allowed
Status Reverse(const float* src, float* dst, int len);  // dst[i] = src[len-1-i]
Status Add(const float* a, const float* b, float* dst, int len);         // dst = a + b
Status AddInPlace(const float* src, float* srcDst, int len);             // srcDst += src
Status Subtract(const float* a, const float* b, float* dst, int len);    // dst = b - a (!)
Status MultiplyInPlace(const float* src, float* srcDst, int len);        // srcDst *= src
Status MultiplyConstant(const float* src, float value, float* dst, int len);
Status MultiplyConstantInPlace(float value, float* srcDst, int len);     // constant first
// value == 0 is kDivideByZero and leaves the buffer unchanged.
Status DivideConstantInPlace(float value, float* srcDst, int len);       // constant first
Status AddProductConstant(const float* src, float value, float* srcDst, int len);  // srcDst += src*value
Status AbsInPlace(float* srcDst, int len);
// Largest / smallest element; NaN elements are skipped (all NaN gives NaN).
// len must be >= 1 (0 is kBadSize since there is no result).
Status Max(const float* src, int len, float* result);
Status Min(const float* src, int len, float* result);
// dst[i] = base[i] ^ exponent[i] (C library powf semantics).
Status Power(const float* base, const float* exponent, float* dst, int len);

// ---------------------------------------------------------------------------------
// Conversions. `scale` is the power-of-two scale factor s: the result is x * 2^-s.
// Scale factors outside -64..64 are kBadArgument.

// dst = x * 2^-s. With s = 15, -32768 becomes -1.0 exactly.
Status ConvertInt16ToFloatScaled(const std::int16_t* src, float* dst, int len, int scale);
// dst = x * 2^-s, the int32 rounded to the nearest float (ties to even) first.
Status ConvertInt32ToFloatScaled(const std::int32_t* src, float* dst, int len, int scale);
Status ConvertInt32ToFloat(const std::int32_t* src, float* dst, int len);  // nearest
// Packed 3-byte little-endian samples, sign-extended, not scaled: 0x800000 gives
// -8388608.0 (the caller divides by 8388608 for full scale 1.0).
Status ConvertInt24ToFloat(const std::uint8_t* src, float* dst, int len);

// Float to integer: x * 2^-s, then rounded, then saturated to the type's range.
// NaN gives 0; +inf and anything at or above the top give the largest value.
// The only rounding mode is kRoundTowardZero (0); any other is kBadArgument.
inline constexpr int kRoundTowardZero = 0;
Status ConvertFloatToInt16Scaled(const float* src, std::int16_t* dst, int len, int mode, int scale);
Status ConvertFloatToInt32Scaled(const float* src, std::int32_t* dst, int len, int mode, int scale);
// Packed 3-byte little-endian output, rounded half away from zero, saturated to
// -8388608 .. 8388607.
Status ConvertFloatToInt24Scaled(const float* src, std::uint8_t* dst, int len, int scale);

// Frame-major: dst[f*channels + c] = channel[c][f], and the reverse. With several
// channels the interleaved buffer must not overlap any channel buffer (kOverlap);
// with one channel they may be the same buffer.
Status Interleave(const float* const* channel, int channels, int frames, float* dst);
Status Deinterleave(const float* src, int channels, int frames, float* const* channel);

// Conversion and transpose in one pass, between interleaved device samples and planar
// floats: the same values, bit for bit, as the conversion above followed by
// Deinterleave (or Interleave followed by the conversion), without the interleaved
// float buffer between them. The 24-bit forms are packed 3-byte samples with a scale
// like the others (s = 23 gives full scale 1.0). The samples must not overlap any
// channel buffer (kOverlap), nor, with several channels, two channel buffers each
// other (those calls take the two-step order, which defines the result).
// widestBits limits the vector registers the call may use: 128 keeps it to the SSE
// (XMM) registers, 256 allows the YMM ones, 512 the ZMM and mask registers as well;
// every width gives the same bits. A caller that may use the wider registers only
// after saving their state passes what it saved.
inline constexpr int kAnyWidth = 512;
Status DeinterleaveInt16ToFloatScaled(const std::int16_t* src, int channels, int frames, float* const* channel,
                                      int scale, int widestBits = kAnyWidth);
Status DeinterleaveInt24ToFloatScaled(const std::uint8_t* src, int channels, int frames, float* const* channel,
                                      int scale, int widestBits = kAnyWidth);
Status DeinterleaveInt32ToFloatScaled(const std::int32_t* src, int channels, int frames, float* const* channel,
                                      int scale, int widestBits = kAnyWidth);
// Truncating (rounding mode kRoundTowardZero) and saturating, as the conversions above.
Status InterleaveFloatToInt16Scaled(const float* const* channel, int channels, int frames, std::int16_t* dst,
                                    int scale, int widestBits = kAnyWidth);
// Half away from zero, saturated to 3 bytes.
Status InterleaveFloatToInt24Scaled(const float* const* channel, int channels, int frames, std::uint8_t* dst,
                                    int scale, int widestBits = kAnyWidth);
Status InterleaveFloatToInt32Scaled(const float* const* channel, int channels, int frames, std::int32_t* dst,
                                    int scale, int widestBits = kAnyWidth);

// ---------------------------------------------------------------------------------
// FIR filter: y[n] = sum over k = 0..taps-1, in table order, of h[k] * x[n-k].
// The state keeps the last taps-1 inputs, so a block split anywhere gives the same
// output. Its delay line, when given, holds the taps-1 inputs before the first block,
// most recent first: delay[0] = x[-1], delay[k-1] = x[-k]. Null means silence.
struct FirState;

Status FirGetStateSize(int tapsLen, int* bytes);
// Builds the state inside `buffer` (at least FirGetStateSize bytes, any alignment).
// FirDestroy on such a state does nothing; the caller owns the buffer.
Status FirInit(FirState** state, const float* taps, int tapsLen, const float* delayLine,
               std::uint8_t* buffer);
// Allocates the state through the installed allocation functions.
Status FirCreate(FirState** state, const float* taps, int tapsLen, const float* delayLine);
Status FirProcess(const float* src, float* dst, int len, FirState* state);
Status FirDestroy(FirState* state);  // null is ignored

// ---------------------------------------------------------------------------------
// IIR filter of order N >= 1: taps are b0..bN then a0..aN (2N+2 floats), a0 != 0.
// y[n] = (sum_k b[k]*x[n-k] - sum_{k>=1} a[k]*y[n-k]) / a0, computed in double with
// the coefficients divided by a0 once at creation; history kept across calls.
// The delay line, when given, holds 2N floats: x[-1]..x[-N] then y[-1]..y[-N].
struct IirState;

inline constexpr int kIirMaxOrder = 32;
Status IirCreate(IirState** state, const float* taps, int order, const float* delayLine);
Status IirProcess(const float* src, float* dst, int len, IirState* state);
Status IirDestroy(IirState* state);  // null is ignored

// ---------------------------------------------------------------------------------
// Real FFT of order 10 (N = 1024). Spectra use the packed layout of N floats:
// [Re X0, Re X1, Im X1, ..., Re X511, Im X511, Re X512].
// Flag kFftDivInverseByN (2): forward unscaled, inverse scaled by 1/N; no other flag
// or order is supported (kBadArgument / kBadSize). The spec owns its scratch, made at
// creation, so the transforms allocate nothing; one spec serves one caller at a time.
struct FftSpec;

inline constexpr int kFftDivInverseByN = 2;
Status RealFftCreate(FftSpec** spec, int order, int flag, int hint);
Status RealFftForwardInPlace(float* data, FftSpec* spec);
Status RealFftInverseInPlace(float* data, FftSpec* spec);
Status RealFftDestroy(FftSpec* spec);  // null is ignored

// Products of two packed spectra of len floats: entry 0 is real, and so is the last
// entry when len is even; the entries between are (re, im) pairs multiplied as
// complex numbers. dst may be a or b.
Status SpectrumMultiply(const float* a, const float* b, float* dst, int len);

// ---------------------------------------------------------------------------------
// Rate change by an integer factor >= 1, phase 0 <= phase < factor.
// Upsample: dst[k*factor + phase] = src[k], every other sample 0; *dstLen =
// srcLen*factor; the phase is unchanged.
// Downsample: dst[i] = src[phase + i*factor] for every such index below srcLen;
// *dstLen is their count and *phase becomes the offset of the next kept sample in the
// following block, so consecutive blocks keep every factor-th sample of the stream.
Status Upsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase);
Status Downsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase);

// The kernel set in use ("avx512", "avx2" or "portable"); for reports. At start-up it
// is the fastest this processor runs, unless the environment variable VAREN_KERNELS
// names another set the processor runs (read once, at the first operation or query):
// so one processor measures each narrower set as a processor without the wider
// instructions runs it. Other code with kernels of its own (the binaural renderer, the
// GDI+ blends and resampler) keeps to the width of this set.
const char* KernelName();
// The widest vector registers, in bits, that the set in use runs (128, 256 or 512):
// what a caller of the wide kernels has to save the state of.
int KernelWidth();
// The value of VAREN_KERNELS when it was refused (no set of that name, or one this
// processor cannot run; the fastest set runs instead), else null.
const char* RefusedKernelOverride();

}  // namespace platform::dsp
