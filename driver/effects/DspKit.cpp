// The kit operations on top of the signal-processing library. The library allocates
// only through the table installed here, so every block it makes for the driver is a
// pool block with the kit's tag.
#include "DspKit.h"

#include <cstddef>
#include <cstdint>

namespace dsp = platform::dsp;

namespace {

// The entries are positional: allocate, allocate array, reallocate, free. The table has static
// storage because the library keeps a pointer to it, not a copy.
const dsp::MemoryFunctions kPoolHooks = {DspPoolAllocate, DspPoolAllocateArray, DspPoolReallocate, DspPoolFree};

// Called by every allocating operation before it allocates. Installing is a single
// pointer store, so this is cheap and needs no start-up order.
void UsePoolHooks() {
  // Compares addresses, so once the table is in place further calls only read. If a different
  // table is found, it is replaced.
  if (dsp::GetMemoryFunctions() != &kPoolHooks) dsp::SetMemoryFunctions(&kPoolHooks);
}

}  // namespace

// ---- Allocation hooks ----------------------------------------------------------------

PVOID DspPoolAllocate(SIZE_T bytes) {
  // An empty request gets null here, since the pool itself would hand out a block for zero bytes.
  if (bytes == 0) return nullptr;
  // Non-paged, so the block can be used at DISPATCH_LEVEL, and not executable. Its content is
  // undefined until the user of the block fills it.
  return ExAllocatePoolWithTag(NonPagedPoolNx, bytes, DSP_POOL_TAG);
}

PVOID DspPoolAllocateArray(SIZE_T count, SIZE_T size) {
  // The zero test must come before the division. The division catches a product that would wrap:
  // with a 32-bit SIZE_T, 0x40000000 items of 8 bytes would come out as 0 bytes, but the count
  // exceeds SIZE_MAX / 8 = 0x1FFFFFFF and null is returned.
  if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
  return ExAllocatePoolWithTag(NonPagedPoolNx, count * size, DSP_POOL_TAG);
}

// Growing a block is refused outright. The old block is neither freed nor changed and still
// belongs to the caller.
PVOID DspPoolReallocate(PVOID block, SIZE_T bytes) {
  UNREFERENCED_PARAMETER(block);
  UNREFERENCED_PARAMETER(bytes);
  return nullptr;
}

// Accepts null. The tag has to be the one used by the two allocation hooks, so a block from
// another allocator must not end up here.
void DspPoolFree(PVOID block) {
  if (block != nullptr) ExFreePoolWithTag(block, DSP_POOL_TAG);
}

// ---- Memory ----------------------------------------------------------------------------

float* DspMallocFloat(int count) {
  // The hooks go in first, so that the block comes from the pool and DspFree can return it there.
  UsePoolHooks();
  return dsp::MallocFloat(count);
}

// Installs nothing: a block obtained from DspMallocFloat means that the hooks were already set.
void DspFree(PVOID block) { dsp::Free(block); }

// ---- Vector ----------------------------------------------------------------------------

DspStatus DspVectorZero(float* dst, int len) { return dsp::Zero(dst, len); }
// The vector operations forward their arguments and return the library's status as it is. They do
// not install the hooks, because they work in the caller's buffers.
DspStatus DspVectorSet(float value, float* dst, int len) { return dsp::Set(value, dst, len); }
DspStatus DspVectorCopy(const float* src, float* dst, int len) { return dsp::Copy(src, dst, len); }
DspStatus DspVectorReverse(const float* src, float* dst, int len) { return dsp::Reverse(src, dst, len); }
DspStatus DspVectorAdd(const float* a, const float* b, float* dst, int len) { return dsp::Add(a, b, dst, len); }
// In the in-place forms srcDst is both an operand and the result, so its old content is lost.
DspStatus DspVectorAddInPlace(const float* src, float* srcDst, int len) { return dsp::AddInPlace(src, srcDst, len); }
// The operand order matters here, unlike for the sum; a and b are handed on in the order given.
DspStatus DspVectorSubtract(const float* a, const float* b, float* dst, int len) {
  return dsp::Subtract(a, b, dst, len);
}
DspStatus DspVectorMultiplyInPlace(const float* src, float* srcDst, int len) {
  return dsp::MultiplyInPlace(src, srcDst, len);
}
DspStatus DspVectorMultiplyConstant(const float* src, float value, float* dst, int len) {
  return dsp::MultiplyConstant(src, value, dst, len);
}
// The constant comes before the buffer here, while the form with a separate destination takes it
// after the source.
DspStatus DspVectorMultiplyConstantInPlace(float value, float* srcDst, int len) {
  return dsp::MultiplyConstantInPlace(value, srcDst, len);
}
// A divisor of 0 is not screened here; what happens then is up to the library and its status.
DspStatus DspVectorDivideConstantInPlace(float value, float* srcDst, int len) {
  return dsp::DivideConstantInPlace(value, srcDst, len);
}
DspStatus DspVectorAddProductConstant(const float* src, float value, float* srcDst, int len) {
  return dsp::AddProductConstant(src, value, srcDst, len);
}
DspStatus DspVectorAbsInPlace(float* srcDst, int len) { return dsp::AbsInPlace(srcDst, len); }
// The value arrives through result and the return value is a status, so check the status before
// using the number.
DspStatus DspVectorMax(const float* src, int len, float* result) { return dsp::Max(src, len, result); }
DspStatus DspVectorMin(const float* src, int len, float* result) { return dsp::Min(src, len, result); }
// The exponent is an array like the base, not a single value for the whole vector.
DspStatus DspVectorPower(const float* base, const float* exponent, float* dst, int len) {
  return dsp::Power(base, exponent, dst, len);
}

// ---- Conversion --------------------------------------------------------------------------

static_assert(sizeof(SHORT) == sizeof(std::int16_t) && sizeof(LONG) == sizeof(std::int32_t));

DspStatus DspConvertInt16ToFloatScaled(const SHORT* src, float* dst, int len, int scaleFactor) {
  return dsp::ConvertInt16ToFloatScaled(reinterpret_cast<const std::int16_t*>(src), dst, len, scaleFactor);
}
// On Windows LONG is a long and std::int32_t an int, two distinct types of equal width, so the
// cast is required. The assertion above stops the build if the widths ever differ.
DspStatus DspConvertInt32ToFloatScaled(const LONG* src, float* dst, int len, int scaleFactor) {
  return dsp::ConvertInt32ToFloatScaled(reinterpret_cast<const std::int32_t*>(src), dst, len, scaleFactor);
}
DspStatus DspConvertInt32ToFloat(const LONG* src, float* dst, int len) {
  return dsp::ConvertInt32ToFloat(reinterpret_cast<const std::int32_t*>(src), dst, len);
}
// There is no 24-bit integer type, so these samples are passed as bytes and need no cast.
DspStatus DspConvertInt24ToFloat(const UCHAR* src, float* dst, int len) {
  return dsp::ConvertInt24ToFloat(src, dst, len);
}
DspStatus DspConvertFloatToInt16Scaled(const float* src, SHORT* dst, int len, int roundMode, int scaleFactor) {
  return dsp::ConvertFloatToInt16Scaled(src, reinterpret_cast<std::int16_t*>(dst), len, roundMode, scaleFactor);
}
DspStatus DspConvertFloatToInt32Scaled(const float* src, LONG* dst, int len, int roundMode, int scaleFactor) {
  return dsp::ConvertFloatToInt32Scaled(src, reinterpret_cast<std::int32_t*>(dst), len, roundMode, scaleFactor);
}
// Takes no rounding mode, unlike the 16-bit and 32-bit versions.
DspStatus DspConvertFloatToInt24Scaled(const float* src, UCHAR* dst, int len, int scaleFactor) {
  return dsp::ConvertFloatToInt24Scaled(src, dst, len, scaleFactor);
}
// Returns a plain number and not a DspStatus, so it must not be tested as one.
int DspKernelWidth() { return dsp::KernelWidth(); }
// Takes one pointer per channel and a single joined output: 2 channels of 480 frames need room for
// 960 floats in dst.
DspStatus DspInterleave(const float* const* channels, int channelCount, int frames, float* dst) {
  return dsp::Interleave(channels, channelCount, frames, dst);
}
// The channel count comes before the frame count. Both are int, so swapping them compiles without
// a warning.
DspStatus DspDeinterleave(const float* src, int channelCount, int frames, float* const* channels) {
  return dsp::Deinterleave(src, channelCount, frames, channels);
}
// The three deinterleaving forms with conversion differ in the sample type alone; scaleFactor and
// widestBits pass through unchanged.
DspStatus DspDeinterleaveInt16ToFloatScaled(const SHORT* src, int channelCount, int frames, float* const* channels,
                                            int scaleFactor, int widestBits) {
  return dsp::DeinterleaveInt16ToFloatScaled(reinterpret_cast<const std::int16_t*>(src), channelCount, frames,
                                             channels, scaleFactor, widestBits);
}
DspStatus DspDeinterleaveInt24ToFloatScaled(const UCHAR* src, int channelCount, int frames, float* const* channels,
                                            int scaleFactor, int widestBits) {
  return dsp::DeinterleaveInt24ToFloatScaled(src, channelCount, frames, channels, scaleFactor, widestBits);
}
DspStatus DspDeinterleaveInt32ToFloatScaled(const LONG* src, int channelCount, int frames, float* const* channels,
                                            int scaleFactor, int widestBits) {
  return dsp::DeinterleaveInt32ToFloatScaled(reinterpret_cast<const std::int32_t*>(src), channelCount, frames,
                                             channels, scaleFactor, widestBits);
}
// The way back, again for three sample types. No rounding mode can be chosen here, unlike in
// DspConvertFloatToInt16Scaled.
DspStatus DspInterleaveFloatToInt16Scaled(const float* const* channels, int channelCount, int frames, SHORT* dst,
                                          int scaleFactor, int widestBits) {
  return dsp::InterleaveFloatToInt16Scaled(channels, channelCount, frames, reinterpret_cast<std::int16_t*>(dst),
                                           scaleFactor, widestBits);
}
DspStatus DspInterleaveFloatToInt24Scaled(const float* const* channels, int channelCount, int frames, UCHAR* dst,
                                          int scaleFactor, int widestBits) {
  return dsp::InterleaveFloatToInt24Scaled(channels, channelCount, frames, dst, scaleFactor, widestBits);
}
DspStatus DspInterleaveFloatToInt32Scaled(const float* const* channels, int channelCount, int frames, LONG* dst,
                                          int scaleFactor, int widestBits) {
  return dsp::InterleaveFloatToInt32Scaled(channels, channelCount, frames, reinterpret_cast<std::int32_t*>(dst),
                                           scaleFactor, widestBits);
}

// ---- Filters -------------------------------------------------------------------------------

DspStatus DspFirGetStateSize(int tapsLen, int* bytes) { return dsp::FirGetStateSize(tapsLen, bytes); }
// Builds the filter in the caller's buffer, which is why no hooks are installed. Get the size from
// DspFirGetStateSize for the same tapsLen first, and keep the buffer for as long as the state is
// used.
DspStatus DspFirInit(DspFirState** state, const float* taps, int tapsLen, const float* delayLine, UCHAR* buffer) {
  return dsp::FirInit(state, taps, tapsLen, delayLine, buffer);
}
// Allocates the state itself, so the hooks go in first; release it with DspFirDestroy.
DspStatus DspFirCreate(DspFirState** state, const float* taps, int tapsLen, const float* delayLine) {
  UsePoolHooks();
  return dsp::FirCreate(state, taps, tapsLen, delayLine);
}
// The state carries the filter's history from one block to the next, so blocks must come in order
// and separate signals need separate states.
DspStatus DspFirProcess(const float* src, float* dst, int len, DspFirState* state) {
  return dsp::FirProcess(src, dst, len, state);
}
DspStatus DspFirDestroy(DspFirState* state) { return dsp::FirDestroy(state); }

// Takes the filter order where the FIR version takes the number of taps.
DspStatus DspIirCreate(DspIirState** state, const float* taps, int order, const float* delayLine) {
  UsePoolHooks();
  return dsp::IirCreate(state, taps, order, delayLine);
}
DspStatus DspIirProcess(const float* src, float* dst, int len, DspIirState* state) {
  return dsp::IirProcess(src, dst, len, state);
}
DspStatus DspIirDestroy(DspIirState* state) { return dsp::IirDestroy(state); }

// ---- Transforms ----------------------------------------------------------------------------

DspStatus DspRealFftCreate(DspFftSpec** spec, int order, int flag, int hint) {
  // Creating the spec is the step that allocates; the transforms below reuse it and leave the
  // hooks alone.
  UsePoolHooks();
  return dsp::RealFftCreate(spec, order, flag, hint);
}
// The work buffer is ignored, so null is as good as a real one. The spectrum overwrites the input
// samples.
DspStatus DspRealFftForwardInPlace(float* data, DspFftSpec* spec, UCHAR* workBuffer) {
  UNREFERENCED_PARAMETER(workBuffer);
  return dsp::RealFftForwardInPlace(data, spec);
}
// Use the spec of the forward transform, so that length and scaling match. The work buffer is
// ignored here too.
DspStatus DspRealFftInverseInPlace(float* data, DspFftSpec* spec, UCHAR* workBuffer) {
  UNREFERENCED_PARAMETER(workBuffer);
  return dsp::RealFftInverseInPlace(data, spec);
}
DspStatus DspRealFftDestroy(DspFftSpec* spec) { return dsp::RealFftDestroy(spec); }
DspStatus DspSpectrumMultiply(const float* a, const float* b, float* dst, int len) {
  return dsp::SpectrumMultiply(a, b, dst, len);
}

// ---- Rate -------------------------------------------------------------------------------------

DspStatus DspUpsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
  // dstLen and phase are passed by address so that the library can update them; the caller keeps
  // phase between blocks of one stream.
  return dsp::Upsample(src, srcLen, dst, dstLen, factor, phase);
}
// The phase matters when the block length is not a multiple of the factor. With factor 3 and
// blocks of 10, starting at 0 keeps samples 0, 3, 6 and 9; the next one is sample 12, which is
// index 2 of the following block.
DspStatus DspDownsample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
  return dsp::Downsample(src, srcLen, dst, dstLen, factor, phase);
}
