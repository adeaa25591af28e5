// The skinned radio button: a check box that checks itself and unchecks the other
// radio buttons of its group when it is clicked, then reports the click as a button
// does. Radio buttons whose group names are equal (exactly; the empty name is a
// group too) form a group within a scope: the nearest skin object at or above the
// radio button with a bound handler (a dialog's root, or a panel). The group is
// every radio button of that name anywhere below the scope, also inside nested
// panels, and none outside it.
//
// A checked radio button ignores presses and releases entirely unless its repeat
// click is set; then a release inside reports a click and the state stays.
// Select never notifies; without a scope it changes nothing, not even this button.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "SkinCheckbox.h"

class IxSkinRadioButton {
 public:
  virtual ~IxSkinRadioButton() = default;
  virtual void SetGroupName(const std::u16string& name) = 0;
  virtual std::u16string GetGroupName() = 0;
};

class CxSkinRadioButton : public CxSkinCheckbox, public IxSkinRadioButton {
  DECLARE_DYNAMIC(CxSkinRadioButton)
 public:
  CxSkinRadioButton() = default;

  void SetGroupName(const std::u16string& name) override {
    if (&name != &m_groupName) m_groupName = name;
  }
  std::u16string GetGroupName() override { return m_groupName; }

  void SetRepeatClick(int repeatClick) { m_repeatClick = repeatClick; }
  int GetRepeatClick() const { return m_repeatClick; }
  // 1 (the default): a click checks the button. 0: a click is only reported, and the
  // handler decides whether to check it (through Select).
  void SetCheckOnClick(int checkOnClick) { m_checkOnClick = checkOnClick; }
  int GetCheckOnClick() const { return m_checkOnClick; }

  // Checks this radio button and unchecks the rest of its group (each checked when its
  // control name equals this one's), redrawing those that change when asked.
  void Select(int redraw);
  // The radio buttons of `group` below `scope`, in tree order, panels searched in place.
  static void CollectGroup(CLayerWnd* scope, const std::u16string& group, std::vector<CxSkinRadioButton*>& found);

  void OnLButtonDown(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;

 private:
  std::u16string m_groupName;
  int m_repeatClick = 0;
  int m_checkOnClick = 1;
};
