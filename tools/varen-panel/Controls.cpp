#include "Controls.h"

#include <algorithm>

#include "Conversions.h"
#include "LayerWnd.h"
#include "SkinButton.h"
#include "SkinCheckbox.h"
#include "SkinComboBox.h"
#include "SkinDialog.h"
#include "SkinDropList.h"
#include "SkinMenu.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinStatic.h"
#include "SkinTextBox.h"

namespace varen_panel {

namespace display = platform::win32::display;

RECT Offset(RECT r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

namespace {

// Depth-first through the shown elements: those that the ref names, the controls (that
// hold no other) apart from the containers (a page's root), each in the order met.
void Collect(CLayerWnd* parent, const ControlRef& ref, std::vector<CxSkinCtrl*>* controls,
             std::vector<CxSkinCtrl*>* containers) {
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    CLayerWnd* child = parent->GetChild(i);
    if (child == nullptr || !child->IsVisible()) continue;
    auto* ctrl = dynamic_cast<CxSkinCtrl*>(child);
    if (ctrl != nullptr && (ref.byText ? ctrl->GetText() == ref.name : ctrl->GetName() == ref.name))
      (ctrl->IsContainer() ? containers : controls)->push_back(ctrl);
    Collect(child, ref, controls, containers);
  }
}

// The lookup's list in one window: its controls of the name, or its containers of the
// name where it has no control of it (a container's name is its page's or panel's).
std::vector<CxSkinCtrl*> Named(CLayerWnd* root, const ControlRef& ref) {
  std::vector<CxSkinCtrl*> controls, containers;
  Collect(root, ref, &controls, &containers);
  return controls.empty() ? containers : controls;
}

void Describe(CxSkinCtrl* found, HWND window, Found* out) {
  RECT r{};
  found->GetRectInRoot(&r);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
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
}

std::string KindOf(CxSkinCtrl* c) {
  if (dynamic_cast<CxSkinSlider*>(c) != nullptr) return "slider";
  if (dynamic_cast<CxSkinRadioButton*>(c) != nullptr) return "radio";
  if (dynamic_cast<CxSkinCheckbox*>(c) != nullptr) return "switch";
  if (dynamic_cast<IxSkinComboBox*>(c) != nullptr) return "list";
  if (dynamic_cast<CxSkinTextBox*>(c) != nullptr) return "textbox";
  if (dynamic_cast<CxSkinButton*>(c) != nullptr) return "button";
  if (dynamic_cast<CxSkinStatic*>(c) != nullptr) return "text";
  if (c->IsContainer()) return "panel";
  return "control";
}

// Every control below `parent`, shown or not, depth first.
void Walk(CLayerWnd* parent, bool shown, std::vector<std::pair<CxSkinCtrl*, bool>>* out) {
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    CLayerWnd* child = parent->GetChild(i);
    if (child == nullptr) continue;
    const bool visible = shown && child->IsVisible();
    if (auto* ctrl = dynamic_cast<CxSkinCtrl*>(child)) out->emplace_back(ctrl, visible);
    Walk(child, visible, out);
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

bool FindControl(const std::u16string& name, Found* out, HWND only) {
  int count = 0;
  return FindControl(ControlRef{name}, out, only, &count);
}

bool FindControl(const ControlRef& ref, Found* out, HWND only, int* count) {
  *count = 0;
  const std::size_t pick = ref.index > 0 ? static_cast<std::size_t>(ref.index - 1) : 0;
  for (const display::WindowInfo& w : SeenWindows()) {
    if (only != nullptr && w.hwnd != only) continue;
    CWnd* window = CWnd::FromHandlePermanent(w.hwnd);
    if (auto* menu = dynamic_cast<CxSkinMenu*>(window)) {
      std::vector<IxSkinMenuItem*> items;
      for (int i = 0; i < menu->GetItemCount(); ++i) {
        IxSkinMenuItem* item = menu->GetItem(i);
        if (item != nullptr && (ref.byText ? item->GetText() : item->GetName()) == ref.name) items.push_back(item);
      }
      if (!items.empty()) {
        *count = static_cast<int>(items.size());
        if (pick >= items.size()) return false;
        RECT r{};
        items[pick]->GetRect(r);
        out->screen = Offset(r, POINT{w.rect.left, w.rect.top});
        return true;
      }
    }
    auto* root = dynamic_cast<CLayerWnd*>(window);
    if (root == nullptr) continue;
    const std::vector<CxSkinCtrl*> named = Named(root, ref);
    if (named.empty()) continue;
    *count = static_cast<int>(named.size());
    if (pick >= named.size()) return false;
    Describe(named[pick], w.hwnd, out);
    return true;
  }
  return false;
}

HWND ShownWindowNamed(const std::string& name, HWND main) {
  if (name == "main") return main != nullptr && ::IsWindowVisible(main) ? main : nullptr;
  if (name == "menu") {
    for (const display::WindowInfo& w : SeenWindows()) {
      CWnd* window = CWnd::FromHandlePermanent(w.hwnd);
      if (dynamic_cast<CxSkinMenu*>(window) != nullptr || dynamic_cast<CxSkinDropList*>(window) != nullptr)
        return w.hwnd;
    }
    return nullptr;
  }
  std::u16string wide(name.begin(), name.end());
  return FindWindowNamed(wide);
}

bool ValueOf(CxSkinCtrl* control, std::string* value) {
  if (auto* slider = dynamic_cast<CxSkinSlider*>(control)) {
    const double span = double(slider->GetMaximum()) - slider->GetMinimum();
    *value = Decimal(span > 0 ? (double(slider->GetPos()) - slider->GetMinimum()) / span : 0);
  } else if (auto* check = dynamic_cast<CxSkinCheckbox*>(control)) {
    *value = check->GetCheck() ? "on" : "off";
  } else if (auto* list = dynamic_cast<IxSkinComboBox*>(control)) {
    const int chosen = list->GetCurSel();
    std::u16string item;
    if (chosen >= 0) {
      item = list->GetItemName(chosen);
      if (item.empty()) list->GetItemText(chosen, item);
    }
    *value = chosen < 0 ? std::string("none") : Utf8Of(item);
  } else {
    return false;
  }
  return true;
}

std::vector<ShownControl> ShownControls(HWND main) {
  std::vector<ShownControl> out;
  for (const display::WindowInfo& w : SeenWindows()) {
    CWnd* window = CWnd::FromHandlePermanent(w.hwnd);
    POINT origin{0, 0};
    ::ClientToScreen(w.hwnd, &origin);
    if (auto* menu = dynamic_cast<CxSkinMenu*>(window)) {
      for (int i = 0; i < menu->GetItemCount(); ++i) {
        IxSkinMenuItem* item = menu->GetItem(i);
        if (item == nullptr || item->GetId() == 0) continue;  // a separator
        ShownControl c;
        c.window = "menu";
        c.name = item->GetName();
        c.kind = "item";
        RECT r{};
        item->GetRect(r);
        c.screen = Offset(r, POINT{w.rect.left, w.rect.top});
        c.state = "-";
        c.text = item->GetText();
        out.push_back(std::move(c));
      }
      continue;
    }
    if (auto* list = dynamic_cast<CxSkinDropList*>(window)) {
      for (int i = 0; i < list->GetCount(); ++i) {
        CxSkinDropListItem* entry = list->GetItem(i);
        if (entry == nullptr) continue;
        ShownControl c;
        c.window = "menu";
        c.name = entry->name;
        c.kind = "item";
        c.screen = Offset(entry->GetRect(), origin);
        c.state = "-";
        c.visible = entry->width > 0 && entry->height > 0;  // scrolled out of its view: no size
        c.text = entry->text;
        out.push_back(std::move(c));
      }
      continue;
    }
    auto* root = dynamic_cast<CLayerWnd*>(window);
    if (root == nullptr) continue;
    std::string windowName = "?";
    if (w.hwnd == main) {
      windowName = "main";
    } else if (auto* dialog = dynamic_cast<CxSkinDialog*>(window)) {
      windowName = Utf8Of(dialog->GetName());
    }
    std::vector<std::pair<CxSkinCtrl*, bool>> all;
    Walk(root, true, &all);
    for (const auto& [ctrl, visible] : all) {
      if (ctrl->GetName().empty() && ctrl->GetText().empty()) continue;
      ShownControl c;
      c.window = windowName;
      c.name = ctrl->GetName();
      // The index a lookup by this name reaches it at, where the name is shared.
      if (visible && !c.name.empty()) {
        const std::vector<CxSkinCtrl*> named = Named(root, ControlRef{c.name});
        const auto at = std::find(named.begin(), named.end(), ctrl);
        if (named.size() > 1 && at != named.end()) c.index = static_cast<int>(at - named.begin()) + 1;
      }
      c.kind = KindOf(ctrl);
      RECT r{};
      ctrl->GetRectInRoot(&r);
      c.screen = Offset(r, origin);
      if (!ValueOf(ctrl, &c.state)) c.state = "-";
      c.enabled = ctrl->IsEnabled(TRUE) != FALSE;
      c.visible = visible;
      // A text box's own text is what it shows (a typed or a set level).
      auto* box = dynamic_cast<CxSkinTextBox*>(ctrl);
      c.text = box != nullptr ? box->GetText() : ctrl->GetText();
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace varen_panel
