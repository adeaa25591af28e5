/*
 * Turns language keys into texts and hands them, with the panel's host window, to one process-wide
 * hook whose return value is the answer.
 */
#include "EffectMessageBox.h"

#include <windows.h>

#include <utility>

#include "LayerWnd.h"
#include "PanelShell.h"

namespace {

// Created on first use and never deleted, so the hook outlives static objects that might still
// call it during shutdown.
EffectMessageBoxHook& Hook() {
  static EffectMessageBoxHook* hook = new EffectMessageBoxHook;
  return *hook;
}

// Without a shell the text is empty, and the hook is still called.
std::u16string Text(const std::u16string& key) {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->GetString(key) : std::u16string();
}

}  // namespace

void SetEffectMessageBoxHook(EffectMessageBoxHook hook) { Hook() = std::move(hook); }

int ShowEffectMessageBox(CLayerWnd* panel, const std::u16string& textKey, const std::u16string& captionKey, int type) {
  CWnd* parent = panel != nullptr ? panel->GetHostWnd() : nullptr;
  if (!Hook()) return IDCANCEL;
  return Hook()(parent, Text(textKey), Text(captionKey), type);
}

int ShowEffectMessageText(CLayerWnd* panel, const std::u16string& text, const std::u16string& captionKey, int type) {
  CWnd* parent = panel != nullptr ? panel->GetHostWnd() : nullptr;
  if (!Hook()) return IDCANCEL;
  return Hook()(parent, text, Text(captionKey), type);
}
