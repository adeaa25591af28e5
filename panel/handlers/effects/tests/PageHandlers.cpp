#include "EffectPageHandlers.h"
#include "PageFixture.h"

// The effect pages' shell makes this layer's handlers.
std::unique_ptr<CPanelShell> MakePageShell(std::u16string programFolder, std::u16string skinFolder,
                                           CSettings* settings) {
  auto shell = std::make_unique<CPanelShell>(std::move(programFolder), std::move(skinFolder), settings);
  shell->SetHandlerMaker(&MakeEffectPageHandler);
  return shell;
}
