/*
 * Turns markup names and values into setter calls on a popup menu and its entries. A creation
 * function pairs an element with its skin object, and SetAttribute then matches the name exactly,
 * converts the text and passes the result on. An entry moves into its parent's menu in
 * CreateControl, so the parent has to be set before that call. Release settles ownership at the
 * end: an object still held by its element is deleted with it, while a joined entry or a
 * handed-over menu is left alone.
 */
#include "SknMenu.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "SkinMenu.h"
#include "SkinShell.h"
#include "SkinValueParsers.h"

namespace {

// Case-sensitive and over the whole string; wcscmp needs both pointers non-null, which
// SetAttribute checks before it compares anything.
bool SameMenuText(LPCWSTR a, const char16_t* b) { return wcscmp(a, b) == 0; }

// Without a shell the path stays as written. The value must not be null, since a string is built
// from it.
std::u16string SkinPath(LPCWSTR value) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->ResolveSkinPath(value) : std::u16string(value);
}

std::u16string TranslateMenuValue(LPCWSTR value) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->TranslateText(value) : std::u16string(value);
}

// Only the exact word counts: "true" and "1" both give 0.
int TrueOrNot(LPCWSTR value) { return SameMenuText(value, u"True") ? 1 : 0; }

}  // namespace

// ---- SkinMenu -------------------------------------------------------------------------------

CSknObject* NewSknMenu(IxSkinObject* existing) {
  // The destructor is protected, so an element is disposed of through Release, also on the failure
  // path below.
  auto* element = new (std::nothrow) CSknMenu;
  if (element == nullptr) return nullptr;
  if (existing != nullptr) {
    element->SetSkinObject(existing);
    // Null when the object is not a CxSkinMenu; SetAttribute then answers 0 to everything.
    element->menu_ = dynamic_cast<CxSkinMenu*>(existing);
  } else {
    auto* menu = new (std::nothrow) CxSkinMenu;
    if (menu == nullptr) {
      element->Release();
      return nullptr;
    }
    // Marks the menu as made here. The mark is cleared by HandOverControl, and Release reads it to
    // decide whether to delete the menu.
    element->SetNewControl(menu);
    // made_ is set for a new menu only, so an existing one can never reach the delete in Release.
    element->menu_ = element->made_ = menu;
  }
  return element;
}

CSknObject* NewSknMenu() { return NewSknMenu(nullptr); }

void CSknMenu::Release() {
  // A new menu that the load did not hand over belongs to nobody else.
  CxSkinMenu* orphan = made_ != nullptr && OwnsNewControl() ? made_ : nullptr;
  // The base releases the child elements and then deletes this element, so no member may be read
  // afterwards; that is why the orphan sits in a local. The base frees only a CxSkinCtrl, so the
  // menu is not deleted twice.
  CSknObject::Release();
  delete orphan;
}

// Answers 1 for a known name and 0 for an unknown one or when there is nothing to set.
int CSknMenu::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CxSkinMenu* menu = menu_;
  if (menu == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  IxSkinMenu* face = menu;
  if (SameMenuText(name, u"Background")) {
    face->SetBackgroundColor(ParseColor(value));
  } else if (SameMenuText(name, u"Image.Background")) {
    face->SetBackgroundImage(SkinPath(value));
  } else if (SameMenuText(name, u"Margin.Background")) {
    const RECT r = ParseRect(value);
    face->SetBackgroundMargin(r.left, r.top, r.right, r.bottom);
  } else if (SameMenuText(name, u"Margin.Item")) {
    const RECT r = ParseRect(value);
    face->SetItemMargin(r.left, r.top, r.right, r.bottom);
  } else if (SameMenuText(name, u"MaxWidth")) {
    // Text without a leading number gives 0, and a negative number is passed on unchanged.
    face->SetMaxWidth(ReadMarkupInt(value));
  } else if (SameMenuText(name, u"DynamicWidth")) {
    face->SetDynamicWidth(TrueOrNot(value));
  } else if (SameMenuText(name, u"TrackingAlign")) {
    face->SetTrackingAlign(SameMenuText(value, u"Top") ? 1 : 0);
  } else if (SameMenuText(name, u"TrackingOffset")) {
    const POINT p = ParsePoint(value);
    face->SetTrackingOffset(p.x, p.y);
  } else if (SameMenuText(name, u"Opacity")) {
    const double opacity = std::clamp(ReadMarkupDouble(value), 0.0, 1.0);
    // Opacity is turned round into a percentage: 0.25 gives 75, and 1.5 is first clamped to 1 and
    // gives 0. The qualified name calls the CxSkinDialog version directly, past any override in
    // the menu class.
    menu->CxSkinDialog::SetTransparency(static_cast<int>(100.0 - 100.0 * opacity), 0);
  } else if (SameMenuText(name, u"Border")) {
    menu->SetBorderWidth(ReadMarkupInt(value));
  } else if (SameMenuText(name, u"Border.Color")) {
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
    // item_ is still null here, so Release has no item to delete.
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

// Replaces the base version, so the item's Create is not called from here. The joined_ test keeps
// a second call from adding the same item twice.
int CSknMenuItem::CreateControl() {
  if (item_ == nullptr || joined_ || parent_ == nullptr) return 1;
  // Only a menu takes items; under any other parent the item joins nothing.
  IxSkinObject* parentObject = parent_->GetSkinObject();
  // A parent without a skin object also ends up here as null, and the item stays with its element.
  auto* menu = dynamic_cast<CxSkinMenu*>(parentObject);
  if (menu == nullptr) return 1;
  item_->SetOwner(parentObject);
  menu->AddItem(item_);
  // From here on Release leaves the item alone; without this the menu would be left with a deleted
  // entry.
  joined_ = true;
  return 1;
}

int CSknMenuItem::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CxSkinMenuItem* item = item_;
  if (item == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  IxSkinMenuItem* face = item;
  // The prefix is cut off and the rest looked up by state: "Normal.Text.Foreground" becomes state
  // 0 and "Text.Foreground". A prefixed name never reaches the plain names below, so "Over.Height"
  // is unknown and answers 0.
  if (wcsncmp(name, u"Normal.", 7) == 0) return SetStateAttribute(0, name + 7, value);
  if (wcsncmp(name, u"Over.", 5) == 0) return SetStateAttribute(1, name + 5, value);

  if (SameMenuText(name, u"Name")) {
    face->SetName(value);
  } else if (SameMenuText(name, u"Flags")) {
    // The words are looked for in this order, wherever they stand in the value; the
    // first one found sets the flags alone.
    const std::u16string flags(value);
    // "Disabled,Checked" therefore sets 8 and not 2 or 10. A value with none of the words still
    // answers 1.
    if (flags.find(u"Separator") != std::u16string::npos)
      face->SetFlags(0x800);
    else if (flags.find(u"Checked") != std::u16string::npos)
      face->SetFlags(8);
    else if (flags.find(u"Disabled") != std::u16string::npos)
      face->SetFlags(2);
  } else if (SameMenuText(name, u"Content")) {
    face->SetContent(TranslateMenuValue(value));
  } else if (SameMenuText(name, u"Height")) {
    face->SetHeight(ReadMarkupInt(value));
  } else if (SameMenuText(name, u"TitleWidth")) {
    face->SetTitleWidth(ReadMarkupInt(value));
  } else if (SameMenuText(name, u"SkipTitleDrawing")) {
    face->SetSkipTitleDrawing(TrueOrNot(value));
  } else if (SameMenuText(name, u"DrawTextContent")) {
    face->SetDrawTextContent(TrueOrNot(value));
  } else if (SameMenuText(name, u"Effect")) {
    face->SetEffect(SameMenuText(value, u"Image") ? 1 : SameMenuText(value, u"ColorMasking") ? 2 : 3);
  } else if (SameMenuText(name, u"Image.Icon")) {
    face->SetIconImage(SkinPath(value));
  } else if (SameMenuText(name, u"Image.Check")) {
    face->SetCheckImage(SkinPath(value));
  } else if (SameMenuText(name, u"Image.SubMenu")) {
    face->SetSubMenuImage(SkinPath(value));
  } else if (SameMenuText(name, u"Image.Separator")) {
    face->SetSeparatorImage(SkinPath(value));
  } else {
    return 0;
  }
  return 1;
}

// Relies on SetAttribute having checked item_ and the value; neither is tested again here.
int CSknMenuItem::SetStateAttribute(int state, LPCWSTR rest, LPCWSTR value) {
  IxSkinMenuItem* face = item_;
  if (SameMenuText(rest, u"Background")) {
    face->SetBackColor(state, ParseColor(value));
  } else if (SameMenuText(rest, u"Image.Background")) {
    face->SetBackgroundImage(state, SkinPath(value));
  } else if (SameMenuText(rest, u"Image.Content")) {
    face->SetItemContentImage(state, SkinPath(value));
  } else if (SameMenuText(rest, u"Text.Foreground")) {
    face->SetTextColor(state, ParseColor(value));
  } else if (SameMenuText(rest, u"Text.FontName")) {
    face->SetFontName(state, value);
  } else if (SameMenuText(rest, u"Text.FontWeight")) {
    face->SetFontWeight(state, SameMenuText(value, u"Bold") ? 1 : 0);
  } else if (SameMenuText(rest, u"Text.FontHeight")) {
    // With "12.7" on a 120 DPI screen, 12 * 96 / 120 gives 9, as both the reading and the division
    // drop the fraction.
    face->SetFontHeight(state, ReadMarkupFontHeight(value));
  } else if (SameMenuText(rest, u"LightColor")) {
    // The state is not passed on, so "Normal.LightColor" and "Over.LightColor" set the same colour
    // and the later one wins.
    face->SetLightColor(ParseColor(value));
  } else {
    return 0;
  }
  return 1;
}
