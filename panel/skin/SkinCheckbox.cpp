/*
 * Flips the check state before the base class reports the click.
 */
#include "SkinCheckbox.h"

IMPLEMENT_DYNAMIC(CxSkinCheckbox, CxSkinButton)

void CxSkinCheckbox::OnLButtonUp(UINT flags, POINT point) {
  if (IsInside(point)) SetCheck(GetCheck() ? 0 : 1, 1);
  CxSkinButton::OnLButtonUp(flags, point);
}
