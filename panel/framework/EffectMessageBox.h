// The skinned message box as the effect pages open it: the texts of two language
// keys over the window that hosts the page's panel, with a Windows message-box type
// word; the answer is the Windows dialog result (IDOK, IDYES, IDNO ...).
//
// The application's message box is reached through one hook that the application
// (or a test) sets; without a hook nothing is shown and the answer is IDCANCEL, so a
// question counts as declined.
#pragma once

#include <functional>
#include <string>

class CLayerWnd;
class CWnd;

using EffectMessageBoxHook =
    std::function<int(CWnd* parent, const std::u16string& text, const std::u16string& caption, int type)>;

void SetEffectMessageBoxHook(EffectMessageBoxHook hook);

// The language texts of `textKey` and `captionKey` (CPanelShell::GetString), shown
// over the host window of `panel` (none when the panel has none).
int ShowEffectMessageBox(CLayerWnd* panel, const std::u16string& textKey, const std::u16string& captionKey, int type);
// The same with a fixed text (no language key) and the caption's key.
int ShowEffectMessageText(CLayerWnd* panel, const std::u16string& text, const std::u16string& captionKey, int type);
