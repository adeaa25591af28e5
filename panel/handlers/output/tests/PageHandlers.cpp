#include "OutputPageHandlers.h"
#include "PageFixture.h"

// The volume, format and surround pages' shell makes this layer's handlers.
std::unique_ptr<CPanelShell> MakePageShell(std::u16string programFolder, std::u16string skinFolder,
                                           CSettings* settings) {
  auto shell = std::make_unique<CPanelShell>(std::move(programFolder), std::move(skinFolder), settings);
  shell->SetHandlerMaker(&MakeOutputPageHandler);
  return shell;
}
