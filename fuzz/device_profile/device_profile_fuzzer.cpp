// Feeds arbitrary bytes as Profile.xml to the application-side store: the load and
// the applying of whatever tree it gives, a get of every pseudo-property of every
// endpoint type (bounded to the 1024-byte buffer), and a save. The built-in values
// are restored after each input. Any crash, overrun or leak is a finding.
//
// The fuzz run caps its inputs at 64 KiB, far below the reader's 4 MiB limit, so an
// input that begins with "GROW" stands for a file at that limit: the byte after the
// marker chooses the size (even: exactly the limit, odd: one byte more), the rest is
// a head, a unit and a tail separated by NUL bytes, and the file is the head, the
// unit as many times as fits, spaces, and the tail (parts that do not fit are cut).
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
#include "XmlReader.h"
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

// The file an input stands for: the input itself, or a grown one (see above).
std::string FileOf(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 5 || input.compare(0, 4, "GROW") != 0) return input;
  const size_t target = kXmlMaxFileSize + (static_cast<uint8_t>(input[4]) & 1);
  std::string rest = input.substr(5);
  const size_t a = rest.find('\0');
  const size_t b = a == std::string::npos ? std::string::npos : rest.find('\0', a + 1);
  const std::string head = rest.substr(0, a);
  const std::string unit =
      a == std::string::npos ? std::string() : rest.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  const std::string tail = b == std::string::npos ? std::string() : rest.substr(b + 1);
  std::string file = head.substr(0, target);
  if (!unit.empty()) {
    while (file.size() + unit.size() + tail.size() <= target) file += unit;
  }
  if (file.size() + tail.size() < target) file.append(target - file.size() - tail.size(), ' ');
  file += tail;
  file.resize(target, ' ');
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;
  const std::string file = FileOf(data, size);
  if (FILE* f = std::fopen((gDir + "/Profile.xml").c_str(), "wb")) {
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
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
