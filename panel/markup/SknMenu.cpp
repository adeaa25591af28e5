#include "SknMenu.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "SkinMenu.h"
#include "SkinShell.h"
#include "SkinValueParsers.h"

namespace {

bool Same(LPCWSTR a, const char16_t* b) { return wcscmp(a, b) == 0; }

std::u16string SkinPath(LPCWSTR value) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->ResolveSkinPath(value) : std::u16string(value);
}

std::u16string Translate(LPCWSTR value) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->TranslateText(value) : std::u16string(value);
}

int TrueOrNot(LPCWSTR value) { return Same(value, u"True") ? 1 : 0; }

}  // namespace

// ---- SkinMenu -------------------------------------------------------------------------------

CSknObject* NewSknMenu(IxSkinObject* existing) {
  auto* element = new (std::nothrow) CSknMenu;
  if (element == nullptr) return nullptr;
  if (existing != nullptr) {
    element->SetSkinObject(existing);
    element->menu_ = dynamic_cast<CxSkinMenu*>(existing);
  } else {
    auto* menu = new (std::nothrow) CxSkinMenu;
    if (menu == nullptr) {
      element->Release();
      return nullptr;
    }
    element->SetNewControl(menu);
    element->menu_ = element->made_ = menu;
  }
  return element;
}

CSknObject* NewSknMenu() { return NewSknMenu(nullptr); }

void CSknMenu::Release() {
  // A new menu that the load did not hand over belongs to nobody else.
  CxSkinMenu* orphan = made_ != nullptr && OwnsNewControl() ? made_ : nullptr;
  CSknObject::Release();
  delete orphan;
}

int CSknMenu::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CxSkinMenu* menu = menu_;
  if (menu == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  IxSkinMenu* face = menu;
  if (Same(name, u"Background")) {
    face->SetBackgroundColor(ParseColor(value));
  } else if (Same(name, u"Image.Background")) {
    face->SetBackgroundImage(SkinPath(value));
  } else if (Same(name, u"Margin.Background")) {
    const RECT r = ParseRect(value);
    face->SetBackgroundMargin(r.left, r.top, r.right, r.bottom);
  } else if (Same(name, u"Margin.Item")) {
    const RECT r = ParseRect(value);
    face->SetItemMargin(r.left, r.top, r.right, r.bottom);
  } else if (Same(name, u"MaxWidth")) {
    face->SetMaxWidth(ReadMarkupInt(value));
  } else if (Same(name, u"DynamicWidth")) {
    face->SetDynamicWidth(TrueOrNot(value));
  } else if (Same(name, u"TrackingAlign")) {
    face->SetTrackingAlign(Same(value, u"Top") ? 1 : 0);
  } else if (Same(name, u"TrackingOffset")) {
    const POINT p = ParsePoint(value);
    face->SetTrackingOffset(p.x, p.y);
  } else if (Same(name, u"Opacity")) {
    const double opacity = std::clamp(ReadMarkupDouble(value), 0.0, 1.0);
    menu->CxSkinDialog::SetTransparency(static_cast<int>(100.0 - 100.0 * opacity), 0);
  } else if (Same(name, u"Border")) {
    menu->SetBorderWidth(ReadMarkupInt(value));
  } else if (Same(name, u"Border.Color")) {
    menu->SetBorderColor(ParseColor(value));
  } else {
    return 0;
  }
  return 1;
}

// ---- SkinMenuItem ---------------------------------------------------------------------------

CSknObject* NewSknMenuItem() {
  auto* element = new (std::nothrow) CSknMenuItem;
  if (element == nullptr) return nullptr;
  auto* item = new (std::nothrow) CxSkinMenuItem;
  if (item == nullptr) {
    element->Release();
    return nullptr;
  }
  element->SetNewControl(item);
  element->item_ = item;
  return element;
}

void CSknMenuItem::Release() {
  // An item that joined a menu is the menu's; one that did not belongs to nobody.
  CxSkinMenuItem* orphan = joined_ ? nullptr : item_;
  item_ = nullptr;
  CSknObject::Release();
  delete orphan;
}

int CSknMenuItem::CreateControl() {
  if (item_ == nullptr || joined_ || parent_ == nullptr) return 1;
  // Only a menu takes items; under any other parent the item joins nothing.
  IxSkinObject* parentObject = parent_->GetSkinObject();
  auto* menu = dynamic_cast<CxSkinMenu*>(parentObject);
  if (menu == nullptr) return 1;
  item_->SetOwner(parentObject);
  menu->AddItem(item_);
  joined_ = true;
  return 1;
}

int CSknMenuItem::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CxSkinMenuItem* item = item_;
  if (item == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  IxSkinMenuItem* face = item;
  if (wcsncmp(name, u"Normal.", 7) == 0) return SetStateAttribute(0, name + 7, value);
  if (wcsncmp(name, u"Over.", 5) == 0) return SetStateAttribute(1, name + 5, value);

  if (Same(name, u"Name")) {
    face->SetName(value);
  } else if (Same(name, u"Flags")) {
    // The words are looked for in this order, wherever they stand in the value; the
    // first one found sets the flags alone.
    const std::u16string flags(value);
    if (flags.find(u"Separator") != std::u16string::npos)
      face->SetFlags(0x800);
    else if (flags.find(u"Checked") != std::u16string::npos)
      face->SetFlags(8);
    else if (flags.find(u"Disabled") != std::u16string::npos)
      face->SetFlags(2);
  } else if (Same(name, u"Content")) {
    face->SetContent(Translate(value));
  } else if (Same(name, u"Height")) {
    face->SetHeight(ReadMarkupInt(value));
  } else if (Same(name, u"TitleWidth")) {
    face->SetTitleWidth(ReadMarkupInt(value));
  } else if (Same(name, u"SkipTitleDrawing")) {
    face->SetSkipTitleDrawing(TrueOrNot(value));
  } else if (Same(name, u"DrawTextContent")) {
    face->SetDrawTextContent(TrueOrNot(value));
  } else if (Same(name, u"Effect")) {
    face->SetEffect(Same(value, u"Image") ? 1 : Same(value, u"ColorMasking") ? 2 : 3);
  } else if (Same(name, u"Image.Icon")) {
    face->SetIconImage(SkinPath(value));
  } else if (Same(name, u"Image.Check")) {
    face->SetCheckImage(SkinPath(value));
  } else if (Same(name, u"Image.SubMenu")) {
    face->SetSubMenuImage(SkinPath(value));
  } else if (Same(name, u"Image.Separator")) {
    face->SetSeparatorImage(SkinPath(value));
  } else {
    return 0;
  }
  return 1;
}

int CSknMenuItem::SetStateAttribute(int state, LPCWSTR rest, LPCWSTR value) {
  IxSkinMenuItem* face = item_;
  if (Same(rest, u"Background")) {
    face->SetBackColor(state, ParseColor(value));
  } else if (Same(rest, u"Image.Background")) {
    face->SetBackgroundImage(state, SkinPath(value));
  } else if (Same(rest, u"Image.Content")) {
    face->SetItemContentImage(state, SkinPath(value));
  } else if (Same(rest, u"Text.Foreground")) {
    face->SetTextColor(state, ParseColor(value));
  } else if (Same(rest, u"Text.FontName")) {
    face->SetFontName(state, value);
  } else if (Same(rest, u"Text.FontWeight")) {
    face->SetFontWeight(state, Same(value, u"Bold") ? 1 : 0);
  } else if (Same(rest, u"Text.FontHeight")) {
    face->SetFontHeight(state, ReadMarkupFontHeight(value));
  } else if (Same(rest, u"LightColor")) {
    face->SetLightColor(ParseColor(value));
  } else {
    return 0;
  }
  return 1;
}
