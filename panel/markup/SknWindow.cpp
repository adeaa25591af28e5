/*
 * Applies markup attributes to a dialog that already exists, instead of making a control. The
 * factory stores the dialog in the element, and SetAttribute casts it back and calls it directly,
 * without asking the base class. Sizes are checked against the screen before they are recorded or
 * passed on. A refused size returns 1, the same answer as an applied one; 0 is left for an unknown
 * name.
 */
#include "SknWindow.h"

#include <algorithm>
#include <new>
#include <string>

#include "SkinDialog.h"
#include "SkinListeners.h"
#include "SkinShell.h"
#include "SknMarkupValues.h"

namespace {

bool SameWindowText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// The digits and a minus sign are plain ASCII, so each char widens to the same UTF-16 character.
std::u16string ReadableInt(int v) {
  const std::string digits = std::to_string(v);
  return std::u16string(digits.begin(), digits.end());
}

// Whether a window side of `value` pixels fits the screen along `metric`: no more
// than the screen, and not negative (a window cannot have a negative side).
bool FitsScreen(int value, int metric, LPCWSTR name) {
  // Both limits are inclusive: 0 and exactly the screen's size pass.
  const int screen = ::GetSystemMetrics(metric);
  if (value >= 0 && value <= screen) return true;
  OutputDebugStringW((u"CSknWindow::SetAttribute: " + std::u16string(name) + u" " + ReadableInt(value) +
                      (value < 0 ? u" is negative" : u" is larger than the screen (" + ReadableInt(screen) + u")") +
                      u"; refused\n").c_str());
  return false;
}

}  // namespace

CSknObject* NewSknWindow(IxSkinObject* dialog) {
  auto* element = new (std::nothrow) CSknWindow;
  if (element != nullptr) element->SetSkinObject(dialog);
  return element;
}

int CSknWindow::SetAttribute(LPCWSTR name, LPCWSTR value) {
  auto* dialog = dynamic_cast<CxSkinDialog*>(skinObject_);
  if (dialog == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 1;
  IxSkinDialog* face = dialog;
  if (SameWindowText(name, u"Name")) {
    ISkinShell* shell = GetSkinShell();
    // With no shell, or no handler for this name, the binding is skipped.
    if (IHandler* handler = shell != nullptr ? shell->CreateHandler(value) : nullptr) {
      dialog->SetHandler(handler);
      handler->SetPanel(static_cast<CLayerDialog*>(dialog));
    }
    face->SetName(value);
  } else if (SameWindowText(name, u"Title")) {
    face->SetTitle(value);
  } else if (SameWindowText(name, u"Background.Image")) {
    face->SetBackgroundImage(ResolveElementPath(value));
  } else if (SameWindowText(name, u"Stretch")) {
    if (const int mode = ReadStretchMode(value); mode != 0) static_cast<CLayerDialog*>(dialog)->SetBackgroundStretch(mode);
  } else if (SameWindowText(name, u"AllowsTransparency")) {
    // Every skin dialog is a layered window already.
  } else if (SameWindowText(name, u"Opacity")) {
    // Clamped first, so the result stays within 0 to 100: "0.25" gives 75, while "1.5" counts as 1
    // and gives 0.
    const double opacity = std::clamp(ReadMarkupDouble(value), 0.0, 1.0);
    face->SetTransparency(static_cast<int>(100.0 - 100.0 * opacity), 0);
  } else if (SameWindowText(name, u"Topmost")) {
    ::SetWindowPos(dialog->GetSafeHwnd(), SameWindowText(value, u"True") ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  } else if (SameWindowText(name, u"AutoHidden")) {
    face->SetAutoHide(SameWindowText(value, u"True") ? 1 : 0);
  } else if (SameWindowText(name, u"Width")) {
    const int width = ReadMarkupInt(value);
    // Returning before the assignment keeps both width_ and the frame unchanged.
    if (!FitsScreen(width, SM_CXVIRTUALSCREEN, name)) return 1;
    width_ = width;
    // The other side is taken from the dialog as it stands, so Width and Height can come in either
    // order.
    dialog->SetFrameSize(width_, dialog->GetFrameHeight());
  } else if (SameWindowText(name, u"Height")) {
    const int height = ReadMarkupInt(value);
    if (!FitsScreen(height, SM_CYVIRTUALSCREEN, name)) return 1;
    height_ = height;
    dialog->SetFrameSize(dialog->GetFrameWidth(), height_);
  } else if (SameWindowText(name, u"CornerRadius")) {
    dialog->SetCorner(ReadMarkupInt(value));
  } else {
    return 0;
  }
  return 1;
}
