// Stand-in of the notification-area icon until the tray is built: the operations the
// main dialog calls, each logged in order.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CSystemTray {
 public:
  // The icon's tool tip, callback message, icon and identifier, for `window`.
  int Create(const std::u16string& toolTip, UINT callbackMessage, HICON icon, UINT id, HWND window) {
    calls.push_back("Create " + std::to_string(callbackMessage) + " " + std::to_string(id));
    toolTipText = toolTip;
    (void)icon;
    (void)window;
    return 1;
  }
  void ShowIcon() { calls.push_back("ShowIcon"); }
  void HideIcon() { calls.push_back("HideIcon"); }
  // The tray's pop-up follows the volume.
  void RefreshPopup() { calls.push_back("RefreshPopup"); }
  // Closes the tray's pop-ups.
  void PostTrayMessage() { calls.push_back("PostTrayMessage"); }

  std::vector<std::string> calls;
  std::u16string toolTipText;
};
