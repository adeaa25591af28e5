// Locale answers and CPUID, settable by tests.
#include <map>
#include <mutex>
#include <tuple>

#include <windows.h>

#include "platform/win32_test.h"

// Answers locale and CPUID queries from values that tests can set, guarded by one mutex. The
// locale functions derive from a single LCID, so they agree with one another. CPUID runs the real
// instruction until a test injects an answer, and from then on reads only the injected table until
// it is cleared.
void __cpuid(int cpuInfo[4], int function_id);
void __cpuidex(int cpuInfo[4], int function_id, int subfunction_id);

namespace {
std::mutex gSystemInfoMu;
LCID gLcid = 0x0409;
// Keyed by leaf and subleaf; the values are in the order eax, ebx, ecx, edx.
std::map<std::pair<int, int>, std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> gCpuid;
bool gCpuidInjected = false;
}  // namespace

namespace platform::win32::test {
void SetSystemDefaultLcid(LCID lcid) {
  std::lock_guard lk(gSystemInfoMu);
  gLcid = lcid;
}
void SetCpuid(int leaf, int subleaf, std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx) {
  std::lock_guard lk(gSystemInfoMu);
  gCpuid[{leaf, subleaf}] = {eax, ebx, ecx, edx};
  gCpuidInjected = true;
}
void ClearCpuid() {
  std::lock_guard lk(gSystemInfoMu);
  gCpuid.clear();
  gCpuidInjected = false;
}
}  // namespace platform::win32::test

LCID WINAPI GetSystemDefaultLCID() {
  std::lock_guard lk(gSystemInfoMu);
  return gLcid;
}
// The mutex is not recursive, so this and the functions below leave the locking to
// GetSystemDefaultLCID.
LCID WINAPI GetUserDefaultLCID() { return GetSystemDefaultLCID(); }
LCID WINAPI GetThreadLocale() { return GetSystemDefaultLCID(); }
// A language id is the low 16 bits of the LCID: 0x00010407 gives 0x0407.
LANGID WINAPI GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
LANGID WINAPI GetUserDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
LANGID WINAPI GetUserDefaultUILanguage() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
LANGID WINAPI GetSystemDefaultUILanguage() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }

void __cpuidex(int info[4], int leaf, int subleaf) {
  {
    std::lock_guard lk(gSystemInfoMu);
    if (gCpuidInjected) {
      // Once a test injects answers, leaves it did not set read as zero, so a test
      // describes the whole processor it wants.
      auto it = gCpuid.find({leaf, subleaf});
      // An answer set for subleaf 0 serves subleaves without their own: with only {4, 0} set, a
      // query for {4, 2} gets it.
      if (it == gCpuid.end()) it = gCpuid.find({leaf, 0});
      std::uint32_t r[4] = {0, 0, 0, 0};
      if (it != gCpuid.end()) std::tie(r[0], r[1], r[2], r[3]) = it->second;
      for (int i = 0; i < 4; ++i) info[i] = static_cast<int>(r[i]);
      return;
    }
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  // ECX is loaded as well as EAX because some leaves select their data by subleaf.
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  info[0] = static_cast<int>(a);
  info[1] = static_cast<int>(b);
  info[2] = static_cast<int>(c);
  info[3] = static_cast<int>(d);
}

void __cpuid(int info[4], int leaf) { __cpuidex(info, leaf, 0); }
