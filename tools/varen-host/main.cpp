// varen-host: the main job of the driver side. For now it boots the kernel stand-in
// with the verifier on, reports what the kernel holds, and shuts it down with an
// empty pool ledger; a broken rule on the way is a verifier stop (exit non-zero).
#include <cstdio>

#include "km/testapi.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  km::test::Boot(km::test::BootOptions{.verifier = true});
  std::printf("varen-host: kernel stand-in booted, verifier on\n");
  if (argc > 1) {
    std::printf("varen-host: no driver is loaded yet; ignoring");
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
  }

  std::printf("\nwhat the kernel holds:\n%s", km::test::Describe(km::test::Hold()).c_str());

  km::test::Shutdown();
  std::printf("\nvaren-host: kernel shut down, pool ledger empty\n");
  return 0;
}
