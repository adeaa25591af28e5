// What the processor reports of its SIMD extensions, read once at program start for
// the AI noise-reduction pages, which need AVX2 or SSE2.
#pragma once

#include <cstdint>

struct CpuFeatureInfo {
  std::int32_t highestBasicLeaf = 0;
  std::uint32_t leaf1Edx = 0;  // 0 when leaf 1 is not reported
  std::uint32_t leaf7Ebx = 0;  // subleaf 0; 0 when leaf 7 is not reported
};

// Fills `info` from CPUID leaves 0, 1 and 7 (only those the processor reports).
void QueryCpuFeatures(CpuFeatureInfo& info);

// The one record, filled by a static initialiser before the application starts and
// only read afterwards.
const CpuFeatureInfo& TheCpuFeatureInfo();

// 1 when AVX2 (leaf 7 EBX bit 5) or SSE2 (leaf 1 EDX bit 26) is reported, else 0:
// the answer the main-window handler gives from the static record.
int IsCpuFeatureAvailable(const CpuFeatureInfo& info);
