#include "Controls.h"

#include "LayerWnd.h"
#include "SkinDialog.h"
#include "SkinDropList.h"
#include "SkinMenu.h"
#include "SkinSlider.h"

namespace varen_panel {

namespace display = platform::win32::display;

RECT Offset(RECT r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

namespace {

// Depth-first through the shown elements; a named element that holds no other
// (a control) wins over a container of the same name (a page's root).
void Search(CLayerWnd* parent, const std::u16string& name, CxSkinCtrl** control, CxSkinCtrl** container) {
  for (int i = 0; i < parent->GetChildCount() && *control == nullptr; ++i) {
    CLayerWnd* child = parent->GetChild(i);
    if (child == nullptr || !child->IsVisible()) continue;
    auto* ctrl = dynamic_cast<CxSkinCtrl*>(child);
    if (ctrl != nullptr && ctrl->GetName() == name) {
      if (!ctrl->IsContainer()) {
        *control = ctrl;
        return;
      }
      if (*container == nullptr) *container = ctrl;
    }
    Search(child, name, control, container);
  }
}

}  // namespace

// The top-level windows a person sees, front to back: shown, and not parked off the
// screen (the volume display between its showings).
std::vector<display::WindowInfo> SeenWindows() {
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  std::vector<display::WindowInfo> seen;
  for (const display::WindowInfo& w : display::TopLevelWindows()) {
    RECT part{};
    if (w.visible && ::IntersectRect(&part, &w.rect, &screen)) seen.push_back(w);
  }
  return seen;
}

// On the user-interface thread: the shown skin window whose markup names it `name`.
HWND FindWindowNamed(const std::u16string& name) {
  for (const display::WindowInfo& w : SeenWindows()) {
    auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w.hwnd));
    if (dialog != nullptr && dialog->GetName() == name) return w.hwnd;
  }
  return nullptr;
}

// On the user-interface thread: the item of a shown pop-up menu or a combo box's shown
// drop list (front to back) whose name or text is `item`, as a screen rectangle;
// `anyMenu` tells whether one is shown. A drop list's item scrolled out of its view
// has no size, and is not found.
bool FindMenuItem(const std::u16string& item, RECT* screen, bool* anyMenu) {
  *anyMenu = false;
  for (const display::WindowInfo& w : SeenWindows()) {
    if (auto* list = dynamic_cast<CxSkinDropList*>(CWnd::FromHandlePermanent(w.hwnd))) {
      *anyMenu = true;
      for (int i = 0; i < list->GetCount(); ++i) {
        CxSkinDropListItem* entry = list->GetItem(i);
        if (entry == nullptr || entry->width <= 0 || entry->height <= 0 || (entry->name != item && entry->text != item))
          continue;
        POINT origin{0, 0};
        ::ClientToScreen(w.hwnd, &origin);
        *screen = Offset(entry->GetRect(), origin);
        return true;
      }
      return false;
    }
    auto* menu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(w.hwnd));
    if (menu == nullptr) continue;
    *anyMenu = true;
    for (int i = 0; i < menu->GetItemCount(); ++i) {
      IxSkinMenuItem* entry = menu->GetItem(i);
      if (entry == nullptr || (entry->GetName() != item && entry->GetText() != item)) continue;
      RECT r{};
      entry->GetRect(r);
      *screen = Offset(r, POINT{w.rect.left, w.rect.top});
      return true;
    }
  }
  return false;
}

// On the user-interface thread: the items of the front shown pop-up menu or drop list,
// by name (by text where one has none), a menu's separators left out; `anyMenu` tells
// whether one is shown.
std::vector<std::u16string> ShownMenuItems(bool* anyMenu) {
  std::vector<std::u16string> items;
  *anyMenu = false;
  for (const display::WindowInfo& w : SeenWindows()) {
    if (auto* list = dynamic_cast<CxSkinDropList*>(CWnd::FromHandlePermanent(w.hwnd))) {
      *anyMenu = true;
      for (int i = 0; i < list->GetCount(); ++i) {
        if (CxSkinDropListItem* entry = list->GetItem(i))
          items.push_back(entry->name.empty() ? entry->text : entry->name);
      }
      break;
    }
    auto* menu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(w.hwnd));
    if (menu == nullptr) continue;
    *anyMenu = true;
    for (int i = 0; i < menu->GetItemCount(); ++i) {
      IxSkinMenuItem* entry = menu->GetItem(i);
      if (entry == nullptr || entry->GetId() == 0) continue;
      const std::u16string name = entry->GetName();
      items.push_back(name.empty() ? entry->GetText() : name);
    }
    break;
  }
  return items;
}

// On the user-interface thread: the named control in the shown windows, front to back
// (in `only` alone when it is given).
bool FindControl(const std::u16string& name, Found* out, HWND only) {
  for (const display::WindowInfo& w : SeenWindows()) {
    if (only != nullptr && w.hwnd != only) continue;
    CWnd* window = CWnd::FromHandlePermanent(w.hwnd);
    if (auto* menu = dynamic_cast<CxSkinMenu*>(window)) {
      for (int i = 0; i < menu->GetItemCount(); ++i) {
        IxSkinMenuItem* item = menu->GetItem(i);
        if (item == nullptr || item->GetName() != name) continue;
        RECT r{};
        item->GetRect(r);
        out->screen = Offset(r, POINT{w.rect.left, w.rect.top});
        return true;
      }
    }
    auto* root = dynamic_cast<CLayerWnd*>(window);
    if (root == nullptr) continue;
    CxSkinCtrl* control = nullptr;
    CxSkinCtrl* container = nullptr;
    Search(root, name, &control, &container);
    CxSkinCtrl* found = control != nullptr ? control : container;
    if (found == nullptr) continue;
    RECT r{};
    found->GetRectInRoot(&r);
    POINT origin{0, 0};
    ::ClientToScreen(w.hwnd, &origin);
    out->screen = Offset(r, origin);
    out->disabled = !found->IsEnabled(TRUE);
    out->control = found;
    if (auto* slider = dynamic_cast<CxSkinSlider*>(found)) {
      const POINT at{out->screen.left, out->screen.top};
      const RECT thumb = Offset(slider->GetThumbRect(), at);
      const RECT track = Offset(slider->GetTrackRect(), at);
      out->slider = true;
      out->thumb = Centre(thumb);
      if (slider->GetOrientation() == 1) {
        out->trackLow = POINT{track.left, out->thumb.y};
        out->trackHigh = POINT{track.right, out->thumb.y};
      } else {
        out->trackLow = POINT{out->thumb.x, track.bottom};
        out->trackHigh = POINT{out->thumb.x, track.top};
      }
      const double span = double(slider->GetMaximum()) - slider->GetMinimum();
      out->fraction = span > 0 ? (double(slider->GetPos()) - slider->GetMinimum()) / span : 0;
    }
    return true;
  }
  return false;
}

}  // namespace varen_panel
