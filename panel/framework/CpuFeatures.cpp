/*
 * Asks CPUID for its feature words once, while static objects are constructed, so later questions
 * are answered from the stored record.
 */
#include "CpuFeatures.h"

#include <intrin.h>

namespace {

const CpuFeatureInfo gCpuFeatureInfo = [] {
  CpuFeatureInfo info;
  QueryCpuFeatures(info);
  return info;
}();

}  // namespace

void QueryCpuFeatures(CpuFeatureInfo& info) {
  info = CpuFeatureInfo{};
  int regs[4] = {0, 0, 0, 0};
  __cpuidex(regs, 0, 0);
  info.highestBasicLeaf = regs[0];
  // A leaf above the reported maximum can return unrelated data, so it is not queried and its word
  // stays 0, which reads as absent.
  if (info.highestBasicLeaf >= 1) {
    __cpuidex(regs, 1, 0);
    info.leaf1Edx = static_cast<std::uint32_t>(regs[3]);
  }
  if (info.highestBasicLeaf >= 7) {
    __cpuidex(regs, 7, 0);
    info.leaf7Ebx = static_cast<std::uint32_t>(regs[1]);
  }
}

const CpuFeatureInfo& TheCpuFeatureInfo() { return gCpuFeatureInfo; }

int IsCpuFeatureAvailable(const CpuFeatureInfo& info) {
  constexpr std::uint32_t kAvx2 = 1u << 5;
  constexpr std::uint32_t kSse2 = 1u << 26;
  return (info.leaf7Ebx & kAvx2) != 0 || (info.leaf1Edx & kSse2) != 0 ? 1 : 0;
}
