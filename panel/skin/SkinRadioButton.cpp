/*
 * Makes a click an exclusive choice: OnLButtonUp calls Select, which gathers the group from the
 * scope through CollectGroup and then sets each member's check. Both mouse handlers share one
 * guard that drops input on a checked button.
 */
#include "SkinRadioButton.h"

#include "SkinPanel.h"

IMPLEMENT_DYNAMIC(CxSkinRadioButton, CxSkinCheckbox)

void CxSkinRadioButton::CollectGroup(CLayerWnd* scope, const std::u16string& group,
                                     std::vector<CxSkinRadioButton*>& found) {
  if (scope == nullptr) return;
  for (int i = 0; i < scope->GetChildCount(); ++i) {
    CLayerWnd* child = scope->GetChild(i);
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(child)) {
      if (radio->m_groupName == group) found.push_back(radio);
    } else if (dynamic_cast<CxSkinPanel*>(child) != nullptr) {
      // Only panels are searched deeper; children of other controls are skipped.
      CollectGroup(child, group, found);
    }
  }
}

void CxSkinRadioButton::Select(int redraw) {
  const std::u16string name = GetName();
  const std::u16string group = m_groupName;
  CLayerWnd* scope = CxSkinObject::GetOwnerElement(this);
  if (scope == nullptr) return;
  std::vector<CxSkinRadioButton*> members;
  CollectGroup(scope, group, members);
  // Names decide, not pointers: two members both named "a" would both end up checked.
  for (CxSkinRadioButton* member : members) member->SetCheck(member->GetName() == name ? 1 : 0, redraw);
}

void CxSkinRadioButton::OnLButtonDown(UINT flags, POINT point) {
  if (m_repeatClick == 0 && GetCheck()) return;
  CxSkinCheckbox::OnLButtonDown(flags, point);
}

void CxSkinRadioButton::OnLButtonUp(UINT flags, POINT point) {
  if (m_repeatClick == 0 && GetCheck()) return;
  // Selecting first means the base release already runs with the new check.
  if (m_checkOnClick && IsInside(point) && !GetCheck()) Select(1);
  // The button's release, not the check box's: a radio button never unchecks itself.
  CxSkinButton::OnLButtonUp(flags, point);
}
