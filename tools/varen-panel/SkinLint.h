// The skin lint: looks at a laid-out control tree as a person looks at the window,
// from the controls' boxes, texts and images rather than from pixels. Of every shown
// control (visible with all its ancestors) it checks that
//   - its text, measured with its own font, fits the box it is drawn in;
//   - each image it draws over its box has the box's size, or is drawn through the
//     three-part stretch the control declares (the same height, the 15-pixel ends
//     unscaled), never scaled on one axis; a content image fits inside the box;
//   - a button, check box or radio button draws an image or a text in each of its
//     states (normal, hovered, pressed, disabled; checked as well for the check box
//     and the radio button);
//   - it overlaps no other shown control, unless one lies inside the other (the
//     other's child) or one is a plain image or panel wholly behind the other (its
//     background);
//   - it lies inside its page's box;
//   - a value box or label fits the longest text it can show, not only the one it
//     shows now: the ends of its range in its format, as the scope gives them;
//   - a list fits its longest item, sets its items in no larger type than its box,
//     and shows a scroll bar when it holds more items than its drop list shows;
//   - a box that takes text shows where it is while it is empty (a frame, a
//     background or a hint).
// Each failure is one line naming the markup file, the control and the numbers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class CLayerWnd;
class CxSkinCtrl;

namespace varen_panel {

struct LintScope {
  CLayerWnd* root = nullptr;  // the page's root element (or a window's root layer)
  // The subtrees below `root` that are not part of this scope (a window's shown page).
  std::vector<CLayerWnd*> skip;
  // The markup file a control comes from.
  std::function<std::string(CxSkinCtrl*)> fileOf;
  // The other texts a value box or label can show (the ends of its range in its
  // format), measured as its current text is; none when null.
  std::function<std::vector<std::u16string>(CxSkinCtrl*)> valueTexts;
};

// The failures of the shown controls of `scope`, one line each, appended to `out`.
void LintTree(const LintScope& scope, std::vector<std::string>* out);

}  // namespace varen_panel
