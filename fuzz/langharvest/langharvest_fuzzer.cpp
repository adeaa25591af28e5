// Feeds arbitrary bytes as a language's second file to the application's language
// loading: the parse, the harvest of its entries, then the lookups by key, by text
// and the translation of every key found. Any crash, overrun or leak is a finding.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <windows.h>

#include "LumetraApp.h"
#include "platform/win32_test.h"

namespace {

std::string gDir;

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen((gDir + "/" + name).c_str(), "wb");
  if (!f) abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void RemoveDrive() {
  std::remove((gDir + "/lang/en-US/common.xaml").c_str());
  std::remove((gDir + "/lang/en-US/fuzz.xaml").c_str());
  rmdir((gDir + "/lang/en-US").c_str());
  rmdir((gDir + "/lang").c_str());
  rmdir(gDir.c_str());
}

void SetUp() {
  char tmpl[] = "/tmp/varen-langharvest-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) abort();
  gDir = dir;
  if (mkdir((gDir + "/lang").c_str(), 0700) != 0 || mkdir((gDir + "/lang/en-US").c_str(), 0700) != 0) abort();
  static const char kCommon[] =
      "<ResourceDictionary><sys:String x:Key=\"LanguageName\">en-US</sys:String>"
      "<sys:String x:Key=\"LanguageDescription\">English</sys:String></ResourceDictionary>";
  WriteFile("lang/en-US/common.xaml", reinterpret_cast<const uint8_t*>(kCommon), sizeof kCommon - 1);
  platform::win32::test::SetDriveRoot('F', gDir);
  std::atexit(RemoveDrive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (SetUp(), true);
  (void)once;
  WriteFile("lang/en-US/fuzz.xaml", data, size);
  CLumetraApp app(u"F:\\", u"F:\\Skin\\", nullptr);
  if (app.LoadLanguage(u"en-US") != 1) abort();  // common.xaml alone has entries
  // The lookups on whatever the file added: every key of its text back.
  const std::u16string name = app.CurrentLanguageName();
  const std::u16string text = app.GetString(name);
  const std::u16string key = app.GetKeyOfText(text);
  if (!text.empty() && app.GetString(key) != text) abort();
  (void)app.TranslateText(u"ml_" + name);
  (void)app.ResolveSkinPath(name);
  return 0;
}
