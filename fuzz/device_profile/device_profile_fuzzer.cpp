// Feeds arbitrary bytes as Profile.xml to the application-side store: the load and
// the applying of whatever tree it gives, a get of every pseudo-property of every
// endpoint type (bounded to the 1024-byte buffer), and a save. The built-in values
// are restored after each input. Any crash, overrun or leak is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "DeviceInfoSetting.h"
#include "EndpointControlTable.h"
#include "platform/win32_test.h"

namespace {

std::string gDir;
std::vector<std::u16string> gBuiltIn;

void RemoveDrive() {
  std::remove((gDir + "/Profile.xml").c_str());
  rmdir(gDir.c_str());
}

void SetUp() {
  char tmpl[] = "/tmp/varen-device-profile-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) abort();
  gDir = dir;
  platform::win32::test::SetDriveRoot('D', gDir);
  for (const EndpointControlInfo& row : kEndpointControlTable) {
    for (int i = 0; i < row.count; ++i) gBuiltIn.push_back(row.items[i].Value);
  }
  std::atexit(RemoveDrive);
}

void Restore() {
  std::size_t k = 0;
  for (const EndpointControlInfo& row : kEndpointControlTable) {
    for (int i = 0; i < row.count; ++i) row.items[i].Value = gBuiltIn[k++];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;
  if (FILE* f = std::fopen((gDir + "/Profile.xml").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  {
    CDeviceInfoSetting store(u"D:\\");
    store.LoadProfile();
    for (const EndpointControlInfo& row : kEndpointControlTable) {
      for (int i = 0; i < row.count; ++i) {
        char16_t buf[512];
        std::memset(buf, 0, sizeof buf);
        if (store.ValueControl(row.endpointType, row.items[i].UIName.c_str(), buf, 3, 1024, 0) == 0 &&
            wcsnlen(buf, 512) > static_cast<std::size_t>(CDeviceInfoSetting::kMaxValueChars)) {
          abort();
        }
      }
    }
    store.SaveProfile();
  }
  Restore();
  return 0;
}
