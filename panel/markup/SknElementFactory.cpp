/*
 * Resolves markup tags to element creation functions through one table, and picks the element that
 * wraps an existing skin object. Lookups and test overrides share the same search and the same
 * entries, so an override changes what later lookups return until its destructor puts the former
 * function back. The table is writable for that reason alone; other callers get a const entry.
 */
#include "SknElementFactory.h"

#include <windows.h>

#include <cstdlib>

#include "SknElementFactoryTesting.h"
#include "SknButton.h"
#include "SknCanvas.h"
#include "SknCheckBox.h"
#include "SknColorSelect.h"
#include "SknComboBox.h"
#include "SknEmbed.h"
#include "SknMenu.h"
#include "SkinPanel.h"
#include "SknObject.h"
#include "SknPanelVS.h"
#include "SknRadioButton.h"
#include "SknRepeatButton.h"
#include "SknShape.h"
#include "SknSlider.h"
#include "SknStatic.h"
#include "SknTextBox.h"
#include "SknWindow.h"

namespace {

// The element classes of the controls (buttons, containers, sliders, statics,
// shapes, combo boxes, menus, text boxes, colour selects, the speaker panel) are
// entered here as they are built, one tag a line.
// clang-format off
SknElementClass gElementClasses[] = {
    {u"Button", NewSknButton},
    {u"Canvas", NewSknCanvas},
    {u"Panel", NewSknCanvas},
    {u"CheckBox", NewSknCheckbox},
    {u"ComboBox", NewSknComboBox},
    {u"ComboBoxItem", NewSknComboBoxItem},
    {u"Image", NewSknStatic},
    {u"TextBlock", NewSknStatic},
    {u"SkinMenu", NewSknMenu},
    {u"SkinMenuItem", NewSknMenuItem},
    {u"RadioButton", NewSknRadioButton},
    {u"Shape", NewSknShape},
    {u"Slider", NewSknSlider},
    {u"TextBox", NewSknTextbox},
    {u"Embed", NewSknEmbed},
    {u"PanelVS", NewSknPanelVS},
    {u"RepeatButton", NewSknRepeatButton},
    {u"ColorSelect", NewSknColorSelect},
};
// clang-format on

SknElementClass* Find(LPCWSTR tag) {
  if (tag == nullptr) return nullptr;
  for (SknElementClass& entry : gElementClasses) {
    // The first match wins, so a second row with the same tag would never be reached.
    if (wcscmp(entry.tag, tag) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

const SknElementClass* FindSknElementClass(LPCWSTR tag) { return Find(tag); }

CSknObject* NewSknWrapper(IxSkinObject* target) {
  if (target == nullptr) return nullptr;
  // The type names are tested before the panel cast, so a panel that calls itself "Dialog" gets
  // the window element, not the canvas.
  if (target->GetTypeName() == u"Dialog") return NewSknWindow(target);
  if (target->GetTypeName() == u"SkinMenu") return NewSknMenu(target);
  if (dynamic_cast<CxSkinPanel*>(target) != nullptr) return NewSknCanvas(target);
  return CSknObject::Wrap(target);
}

ScopedSknElementClass::ScopedSknElementClass(LPCWSTR tag, SknElementCreate create) : entry_(Find(tag)) {
  if (entry_ == nullptr) std::abort();
  // Saves the current function, which may itself be an override. Nested overrides of one tag must
  // therefore end in reverse order.
  previous_ = entry_->create;
  entry_->create = create;
}

ScopedSknElementClass::~ScopedSknElementClass() { entry_->create = previous_; }
