// Feeds arbitrary bytes as an INI file to GetPrivateProfile*: the section list, each
// section's keys, values as strings and numbers, and whole sections, into buffers of
// several sizes (truncation included). Any crash, overrun or leak is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/win32_test.h"

namespace {

const char16_t kFile[] = u"C:\\fuzz.ini";
std::string gDir, gHost;

void RemoveDrive() {
  std::remove(gHost.c_str());
  rmdir(gDir.c_str());
}

void SetUpDrive() {
  char tmpl[] = "/tmp/varen-profile-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) abort();
  gDir = dir;
  platform::win32::test::SetDriveRoot('C', gDir);
  gHost = gDir + "/fuzz.ini";
  std::atexit(RemoveDrive);
}

// The names of a double-NUL-terminated list.
std::vector<std::u16string> Names(const std::vector<char16_t>& buf, DWORD n) {
  std::vector<std::u16string> out;
  std::u16string cur;
  for (DWORD i = 0; i < n && i < buf.size(); ++i) {
    if (buf[i]) {
      cur.push_back(buf[i]);
    } else {
      if (cur.empty()) break;
      out.push_back(cur);
      cur.clear();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUpDrive(), true);
  (void)ready;
  if (FILE* f = std::fopen(gHost.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::vector<char16_t> buf(4096);
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, u"", buf.data(), static_cast<DWORD>(buf.size()), kFile);
  std::vector<std::u16string> sections = Names(buf, n);
  if (sections.size() > 16) sections.resize(16);
  for (const auto& section : sections) {
    n = GetPrivateProfileStringW(section.c_str(), nullptr, u"", buf.data(), static_cast<DWORD>(buf.size()), kFile);
    std::vector<std::u16string> keys = Names(buf, n);
    if (keys.size() > 16) keys.resize(16);
    for (const auto& key : keys) {
      for (DWORD small : {1u, 2u, 5u, 4096u})
        GetPrivateProfileStringW(section.c_str(), key.c_str(), u"default", buf.data(), small, kFile);
      GetPrivateProfileIntW(section.c_str(), key.c_str(), -1, kFile);
    }
    for (DWORD small : {2u, 7u, 4096u}) GetPrivateProfileSectionW(section.c_str(), buf.data(), small, kFile);
  }
  GetPrivateProfileStringW(u"Missing", u"Key", u"d", buf.data(), 3, kFile);
  return 0;
}
