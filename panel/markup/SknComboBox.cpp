/*
 * Drives a combo box and its entries from markup. The combo box's own attributes are looked up in
 * a constant table that pairs a name with a small function, which converts the value and calls the
 * matching setter, so a further attribute needs only a new row. An entry has no control of its
 * own: it keeps its name and text until CreateControl finds the combo box through the parent and
 * adds them. The entry's attributes and parent must therefore be set, and the combo box's control
 * made, before that call.
 */
#include "SknComboBox.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>

#include "SkinComboBox.h"
#include "SkinControlsException.h"
#include "SkinShell.h"
#include "SkinValueParsers.h"
#include "SknButton.h"

namespace {

// Case counts: "False" turns Droplist.DynamicWidth off, while "false" leaves it at 1.
bool SameComboBoxText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// The attribute's value as each kind of setter takes it.
using Apply = void (*)(IxSkinComboBox*, LPCWSTR);

std::u16string Path(LPCWSTR value) { return ResolveMarkupPath(value); }

// Both item states at once.
template <class Set>
void BothStates(Set set) {
  set(0);
  set(1);
}

// Looked up whole and exactly, after the common attributes.
const std::unordered_map<std::u16string_view, Apply> kComboAttributes = {
    {u"Image.Background", [](IxSkinComboBox* c, LPCWSTR v) { c->SetLabelBkImage(Path(v)); }},
    {u"Label.Left", [](IxSkinComboBox* c, LPCWSTR v) { c->SetLabelLeft(ReadMarkupInt(v)); }},
    {u"Label.Top", [](IxSkinComboBox* c, LPCWSTR v) { c->SetLabelTop(ReadMarkupInt(v)); }},
    {u"Label.Width", [](IxSkinComboBox* c, LPCWSTR v) { c->SetLabelWidth(ReadMarkupInt(v)); }},
    {u"Label.Height", [](IxSkinComboBox* c, LPCWSTR v) { c->SetLabelHeight(ReadMarkupInt(v)); }},
    {u"Label.Text.Color", [](IxSkinComboBox* c, LPCWSTR v) { c->SetLabelTextColor(ParseColor(v)); }},
    {u"Dropbutton.Left", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonLeft(ReadMarkupInt(v)); }},
    {u"Dropbutton.Top", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonTop(ReadMarkupInt(v)); }},
    {u"Dropbutton.Width", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonWidth(ReadMarkupInt(v)); }},
    {u"Dropbutton.Height", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonHeight(ReadMarkupInt(v)); }},
    {u"Dropbutton.Image.Normal", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonNormalImage(Path(v)); }},
    {u"Dropbutton.Image.MouseOver", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonOverImage(Path(v)); }},
    {u"Dropbutton.Image.Selected", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonSelectedImage(Path(v)); }},
    {u"Dropbutton.Image.Disable", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropButtonDisableImage(Path(v)); }},
    {u"Droplist.Margin",
     [](IxSkinComboBox* c, LPCWSTR v) {
       // The RECT only carries four numbers: each field is passed on as the margin of its side.
       const RECT m = ParseRect(v);
       c->SetDropListMargin(m.left, m.top, m.right, m.bottom);
     }},
    {u"Droplist.Width", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropListWidth(ReadMarkupInt(v)); }},
    {u"Droplist.DynamicWidth", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropListDynamicWidth(SameComboBoxText(v, u"False") ? 0 : 1); }},
    {u"Droplist.Height", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropListHeight(ReadMarkupInt(v)); }},
    {u"Droplist.Background", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemBackColor(0, ParseColor(v)); }},
    {u"Droplist.Image.Background", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropListBkImage(Path(v)); }},
    {u"Droplist.Image.BottomHeight", [](IxSkinComboBox* c, LPCWSTR v) { c->SetDropListBottomHeight(ReadMarkupInt(v)); }},
    {u"Item.Height", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemHeight(ReadMarkupInt(v)); }},
    {u"Item.Image.Normal", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemImage(0, Path(v)); }},
    {u"Item.Image.Selected", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemImage(1, Path(v)); }},
    {u"Item.Background.Selected", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemBackColor(1, ParseColor(v)); }},
    {u"Item.Text.Color.Normal", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemTextColor(0, ParseColor(v)); }},
    {u"Item.Text.Color.Selected", [](IxSkinComboBox* c, LPCWSTR v) { c->SetItemTextColor(1, ParseColor(v)); }},
    {u"Item.Text.FontName",
     [](IxSkinComboBox* c, LPCWSTR v) { BothStates([&](int state) { c->SetItemFontName(state, v); }); }},
    {u"Item.Text.FontWeight",
     [](IxSkinComboBox* c, LPCWSTR v) {
       // The setter gets a flag, not a weight number: "Bold" gives 1, while "bold" or "700" gives
       // 0.
       const int bold = SameComboBoxText(v, u"Bold") ? 1 : 0;
       // State 0 is the normal item and 1 the selected one, as in the Item.Image rows. The font
       // has no names per state, so both states get the same value.
       BothStates([&](int state) { c->SetItemFontWeight(state, bold); });
     }},
    {u"Item.Text.FontHeight",
     [](IxSkinComboBox* c, LPCWSTR v) {
       const int height = ReadMarkupFontHeight(v);
       BothStates([&](int state) { c->SetItemFontHeight(state, height); });
     }},
    {u"Scroll.Image.Background", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollBkImage(Path(v)); }},
    {u"Scroll.Image.Thumb", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollThumbImage(Path(v)); }},
    {u"ScrollButton.Top.Image.Normal", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 1, 0); }},
    {u"ScrollButton.Top.Image.MouseOver", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 1, 1); }},
    {u"ScrollButton.Top.Image.Selected", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 1, 2); }},
    {u"ScrollButton.Top.Image.Disable", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 1, 3); }},
    {u"ScrollButton.Bottom.Image.Normal", [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 0, 0); }},
    {u"ScrollButton.Bottom.Image.MouseOver",
     [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 0, 1); }},
    {u"ScrollButton.Bottom.Image.Selected",
     [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 0, 2); }},
    {u"ScrollButton.Bottom.Image.Disable",
     [](IxSkinComboBox* c, LPCWSTR v) { c->SetScrollButtonImage(Path(v), 0, 3); }},
};

}  // namespace

// ---- ComboBox -----------------------------------------------------------------------------

CSknObject* NewSknComboBox() {
  auto* element = new (std::nothrow) CSknComboBox;
  // The control has to be there before the attributes: without one, SetAttribute answers 0 for
  // every name in the table.
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknComboBox::NewControl() { SetNewControl(new (std::nothrow) CxSkinComboBox); }

int CSknComboBox::SetAttribute(LPCWSTR name, LPCWSTR value) {
  // A name that CSknObject answers with anything but 0 never reaches the table.
  if (const int taken = CSknObject::SetAttribute(name, value)) return taken;
  auto* combo = dynamic_cast<IxSkinComboBox*>(GetControl());
  // These checks must come before the lookup, because a string_view cannot be built from a null
  // name. They also keep empty values away from the setters.
  if (combo == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  // The key is a view of the caller's text, so the lookup copies nothing. The table's keys view
  // string literals, which last as long as the program.
  const auto found = kComboAttributes.find(std::u16string_view(name));
  if (found == kComboAttributes.end()) return 0;
  try {
    // For example, "ScrollButton.Top.Image.Selected" ends in SetScrollButtonImage(path, 1, 2): 1
    // for the top button, 2 for the selected state. The bottom button's disabled image gives 0 and
    // 3.
    found->second(combo, value);
  } catch (CxSkinControlsException* exception) {
    // The image stays as it was (or empty); the rest of the file still loads.
    exception->Delete();
  }
  // Also reached after a dropped exception, so a name found in the table counts as taken whether
  // or not its image could be loaded.
  return 1;
}

// ---- ComboBoxItem -------------------------------------------------------------------------

CSknObject* NewSknComboBoxItem() { return new (std::nothrow) CSknComboBoxItem; }

// CSknObject is not asked, so names other than these two answer 0. The values are only stored
// here, and a repeated attribute replaces the earlier one.
int CSknComboBoxItem::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr || value[0] == 0) return 0;
  if (SameComboBoxText(name, u"Name")) {
    itemName_ = value;
  } else if (SameComboBoxText(name, u"Content")) {
    // Translated while the markup is read, so the entry keeps the language that was current then.
    itemText_ = TranslateMarkupText(value);
  } else {
    return 0;
  }
  return 1;
}

// CreateControl looks for the combo box through the parent, so the parent has to be set before it
// runs.
void CSknComboBoxItem::SetParent(ISknObject* parent) { LinkTo(dynamic_cast<CSknObject*>(parent)); }

// Adds an entry to the parent's combo box instead of making a control. The answer is 1 on every
// path, even when nothing was added.
int CSknComboBoxItem::CreateControl() {
  // Only a combo box takes entries: an item placed under any other element is
  // skipped rather than used as one.
  IxSkinObject* owner = parent_ != nullptr ? parent_->GetSkinObject() : nullptr;
  // A null owner stays null through the cast, so a missing parent and a parent of another kind
  // both end at the next check.
  auto* combo = dynamic_cast<IxSkinComboBox*>(owner);
  if (combo == nullptr) return 1;
  // The text and name are handed over here and not again, so a later SetAttribute would change
  // only this element's own strings.
  const int index = combo->AddString(itemText_);
  // At -1 there is no entry to carry the name.
  if (index != -1) combo->SetItemName(index, itemName_);
  return 1;
}
