// Feeds arbitrary bytes as setting.ini to the LED configuration of the driver-access
// object (no libraries are present): the section is read into the LED state, which
// must come out in range whatever the file holds, and written back. Any crash,
// overrun, leak or out-of-range member is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <windows.h>

#include "DriverInstance.h"
#include "platform/win32_test.h"

namespace {

std::string gDir;

class FuzzShell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u"D:\\nothing\\"; }
  std::u16string DataFolder() override { return u"D:\\"; }
  bool IsVistaOrLater() override { return true; }
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string&) override { return u""; }
  void SetSettingString(const std::u16string&, const std::u16string&) override {}
  int GetSettingInt(const std::u16string&) override { return 0; }
};
FuzzShell gShell;

void RemoveDrive() {
  std::remove((gDir + "/setting.ini").c_str());
  std::remove((gDir + "/Profile.xml").c_str());
  rmdir(gDir.c_str());
}

void SetUp() {
  char tmpl[] = "/tmp/varen-led-settings-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) abort();
  gDir = dir;
  platform::win32::test::SetDriveRoot('D', gDir);
  SetDriverShell(&gShell);
  std::atexit(RemoveDrive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;
  if (FILE* f = std::fopen((gDir + "/setting.ini").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CDriverInstance* driver = CreateDriverInstance();
  driver->ApplyLedConfiguration(1);
  const int status = driver->LedStatus(), mode = driver->LedMode();
  const int arraySize = driver->LedArraySize(), period = driver->LedPeriod();
  if ((status != 1 && status != 2) || mode < 0 || mode > 5 || arraySize < 1 || arraySize > 128 || period < 10 ||
      period > 100) {
    abort();
  }
  driver->SaveLedConfiguration();
  driver->Release();
  return 0;
}
