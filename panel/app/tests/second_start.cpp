// A second start of the control panel, as its own process: the application object
// on a program folder and a data folder of its own, with the command line given.
// argv: host program folder (the skin and language files), host data drive folder,
// command line.
#include <string>

#include "LumetraApp.h"
#include "platform/win32_test.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  namespace t = platform::win32::test;
  t::SetDriveRoot('P', argv[1]);
  t::SetDriveRoot('D', argv[2]);
  t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
  t::SeedRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                        u"Common AppData", u"D:\\ProgramData");
  const std::string line = argv[3];
  std::u16string commandLine(line.begin(), line.end());
  CLumetraApp app;
  app.m_lpCmdLine = commandLine.data();
  app.InitInstance();
  app.ExitInstance();
  return 0;
}
