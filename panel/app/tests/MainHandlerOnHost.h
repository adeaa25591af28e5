// The main window's handler put in place of a page fixture's stand-in owner on its host
// dialog, as the main dialog installs it: the stand-in is released, the handler keeps
// the host as its panel.
#pragma once

#include "MainHandler.h"
#include "SkinDialog.h"

namespace app_test {

inline CMainHandler* PutMainHandlerOn(CxSkinDialog* host) {
  auto* main = new CMainHandler;
  IHandler* stand = host->GetHandler();
  host->SetHandler(main);
  main->SetPanel(host);
  if (stand != nullptr) stand->Release();
  return main;
}

}  // namespace app_test
