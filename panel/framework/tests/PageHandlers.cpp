#include "PageFixture.h"

// The player's tests load no page: a shell without handlers.
std::unique_ptr<CPanelShell> MakePageShell(std::u16string programFolder, std::u16string skinFolder,
                                           CSettings* settings) {
  return std::make_unique<CPanelShell>(std::move(programFolder), std::move(skinFolder), settings);
}
