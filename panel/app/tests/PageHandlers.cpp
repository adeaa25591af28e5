#include "LumetraApp.h"
#include "PageFixture.h"

// In the program the pages run in its application object, whose factory makes every
// page's handler.
std::unique_ptr<CPanelShell> MakePageShell(std::u16string programFolder, std::u16string skinFolder,
                                           CSettings* settings) {
  return std::make_unique<CLumetraApp>(std::move(programFolder), std::move(skinFolder), settings);
}
