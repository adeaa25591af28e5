/*
 * Makes a panel element, around a given panel or a new one, and applies markup to that panel. Each
 * attribute goes to CSknObject first and then, whatever the answer, to the panel's own names.
 */
#include "SknCanvas.h"

#include <new>

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinPanel.h"
#include "SkinShell.h"
#include "SknMarkupValues.h"

namespace {

bool SameCanvasText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// 1 when the name is one of the panel's own (0 for a background that cannot load),
// else 0.
int ApplyPanelAttribute(CxSkinPanel* panel, LPCWSTR name, LPCWSTR value) {
  if (SameCanvasText(name, u"Name")) {
    ISkinShell* shell = GetSkinShell();
    // Without a shell, or when no handler comes back, the panel is left as it is and the name
    // still counts as taken.
    if (IHandler* handler = shell != nullptr ? shell->CreateHandler(value) : nullptr) {
      panel->SetHandler(handler);
      handler->SetPanel(panel);
    }
  } else if (SameCanvasText(name, u"Background.Image")) {
    SkinBitmap* bitmap = LoadBitmapFromFile(ResolveElementPath(value).c_str());
    if (bitmap == nullptr) return 0;
    panel->SetBackgroundBitmap(bitmap);
  } else if (SameCanvasText(name, u"Stretch")) {
    const int mode = ReadStretchMode(value);
    // Mode 0 leaves the stretch unchanged, yet the attribute answers 1.
    if (mode != 0) panel->SetBackgroundStretch(mode);
  } else if (SameCanvasText(name, u"Scroll.cx")) {
    // The second argument picks the axis: 0 for the cx names, 1 for the cy names.
    panel->SetScrollMax(ReadMarkupInt(value), 0);
  } else if (SameCanvasText(name, u"Scroll.cy")) {
    panel->SetScrollMax(ReadMarkupInt(value), 1);
  } else if (SameCanvasText(name, u"Page.cx")) {
    panel->SetPageSize(ReadMarkupInt(value), 0);
  } else if (SameCanvasText(name, u"Page.cy")) {
    panel->SetPageSize(ReadMarkupInt(value), 1);
  } else if (SameCanvasText(name, u"Animate.Style")) {
    // The comparison is exact, so "d3d" gives 0, not 2.
    panel->SetAnimateStyle(SameCanvasText(value, u"D3D") ? 2 : SameCanvasText(value, u"2D") ? 1 : 0);
  } else if (SameCanvasText(name, u"Visibility")) {
    panel->SetVisible(!SameCanvasText(value, u"Hidden"), 1);
  } else {
    return 0;
  }
  return 1;
}

}  // namespace

CSknObject* NewSknCanvas(IxSkinObject* existing) {
  auto* element = new (std::nothrow) CSknCanvas;
  if (element == nullptr) return nullptr;
  if (existing != nullptr) {
    element->SetSkinObject(existing);
  } else {
    auto* panel = new (std::nothrow) CxSkinPanel;
    if (panel == nullptr) {
      // The element already exists at this point and would leak if null were returned without
      // releasing it.
      element->Release();
      return nullptr;
    }
    element->SetNewControl(panel);
  }
  return element;
}

CSknObject* NewSknCanvas() { return NewSknCanvas(nullptr); }

CxSkinPanel* CSknCanvas::GetPanel() const { return dynamic_cast<CxSkinPanel*>(GetControl()); }

int CSknCanvas::SetAttribute(LPCWSTR name, LPCWSTR value) {
  // There is no early return as in CSknButton: a name that CSknObject takes still reaches the
  // panel, so one attribute can act on both.
  CSknObject::SetAttribute(name, value);
  CxSkinPanel* panel = GetPanel();
  if (panel == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  try {
    return ApplyPanelAttribute(panel, name, value);
  } catch (CxSkinControlsException* exception) {
    exception->Delete();
    // A thrown skin exception counts as taken, unlike a background bitmap that comes back null,
    // which answers 0.
    return 1;
  }
}
