// Feeds arbitrary bytes as setting.ini to the panel's settings (section "Setting"):
// what is read must be in range whatever the file holds (the switches 0 or 1, the
// equaliser indexes not negative, strings of at most 99 characters, the skin a folder
// name), and the numbers written back must read back as they were (the strings need
// not: a read takes one pair of enclosing quotes off, as Windows does). Any crash,
// overrun, leak or out-of-range member is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "Settings.h"
#include "platform/win32_test.h"

namespace {

std::string gDir;

void RemoveDrive() {
  std::remove((gDir + "/setting.ini").c_str());
  rmdir(gDir.c_str());
}

void SetUp() {
  char tmpl[] = "/tmp/varen-app-settings-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::abort();
  gDir = dir;
  platform::win32::test::SetDriveRoot('D', gDir);
  std::atexit(RemoveDrive);
}

bool Switch(int v) { return v == 0 || v == 1; }

bool Plain(const std::u16string& s) { return s.size() <= 99; }

bool SameNumbers(const CSettings& a, const CSettings& b) {
  return a.m_transparency == b.m_transparency &&
         a.m_systemTray == b.m_systemTray && a.m_welcomeMsg == b.m_welcomeMsg && a.m_micInListen == b.m_micInListen &&
         a.m_lineInListen == b.m_lineInListen && a.m_auxInListen == b.m_auxInListen && a.m_eqIndex == b.m_eqIndex &&
         a.m_quarterEqIndex == b.m_quarterEqIndex && a.m_volumeOsd == b.m_volumeOsd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;
  if (FILE* f = std::fopen((gDir + "/setting.ini").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const CSettings read(u"D:\\");
  if (!Switch(read.m_systemTray) || !Switch(read.m_welcomeMsg) || !Switch(read.m_micInListen) ||
      !Switch(read.m_lineInListen) || !Switch(read.m_auxInListen) || !Switch(read.m_volumeOsd) ||
      read.m_eqIndex < 0 || read.m_quarterEqIndex < 0 || read.Transparency() < 0 || read.Transparency() > 100 ||
      !Plain(read.m_audioDevice) || !Plain(read.m_asioDriver) || !Plain(read.m_language) || !Plain(read.m_skin) ||
      !Plain(read.m_lastApoName) || read.m_skin.empty() ||
      read.m_skin.find_first_of(u"\\/:") != std::u16string::npos || read.m_skin == u"." || read.m_skin == u"..")
    std::abort();
  read.Save();
  const CSettings again(u"D:\\");
  if (!SameNumbers(read, again)) std::abort();
  return 0;
}
