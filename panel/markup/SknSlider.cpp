/*
 * Turns markup attributes into calls on a slider control. The factory makes the element and then
 * its control, so attributes can be applied as soon as it returns. An attribute goes to the base
 * class first, and only what that leaves untaken is matched here against the slider's own names.
 * Numbers, lists and paths are parsed from the value text before they reach the control.
 */
#include "SknSlider.h"

#include <new>
#include <string>
#include <vector>

#include "SkinShell.h"
#include "SkinSlider.h"
#include "SkinValueParsers.h"

namespace {

// Without a skin shell the path goes through as written.
std::u16string SliderSkinPath(LPCWSTR value) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->ResolveSkinPath(value) : std::u16string(value);
}

bool SameSliderText(LPCWSTR a, const char16_t* b) { return wcscmp(a, b) == 0; }

}  // namespace

CSknObject* NewSknSlider() {
  auto* element = new (std::nothrow) CSknSlider;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknSlider::NewControl() { SetNewControl(new CxSkinSlider); }

int CSknSlider::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (const int taken = CSknObject::SetAttribute(name, value)) return taken;
  auto* slider = dynamic_cast<CxSkinSlider*>(GetControl());
  // The cast gives null when there is no control or it is of another type. An empty value stops
  // here, so the branches below can count on at least one character.
  if (slider == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  IxSkinSlider* face = slider;

  if (SameSliderText(name, u"Orientation")) {
    face->SetOrientation(SameSliderText(value, u"Horizontal") ? 1 : 0);
  } else if (SameSliderText(name, u"Type")) {
    face->SetType(SameSliderText(value, u"ProgressBar") ? 1 : 0);
  } else if (SameSliderText(name, u"Image.Bar.Normal")) {
    face->SetBarImage(SliderSkinPath(value));
  } else if (SameSliderText(name, u"Image.Bar.Color")) {
    face->SetBarColorImage(SliderSkinPath(value));
  } else if (SameSliderText(name, u"Image.Bar.Disable")) {
    face->SetBarDisableImage(SliderSkinPath(value));
  } else if (SameSliderText(name, u"Image.Thumb.Normal")) {
    face->SetThumbImage(SliderSkinPath(value));
  } else if (SameSliderText(name, u"Minimum")) {
    face->SetMinimum(ReadMarkupInt(value));
  } else if (SameSliderText(name, u"Maximum")) {
    face->SetMaximum(ReadMarkupInt(value));
  } else if (SameSliderText(name, u"SmallChange")) {
    // The decimals after the point give the scale; the digits without the point are
    // the step in internal units ("0.25" is 25 hundredths).
    std::u16string digits(value);
    const auto point = digits.find(u'.');
    // A trailing point, as in "5.", leaves the scale as it was.
    if (point != std::u16string::npos && point + 1 < digits.size()) {
      unsigned scale = 1;
      // Ten per decimal: "0.25" has two, so the scale is 100 and the digits become "025". The
      // bound stops the scale at 1000000000, which still fits a 32-bit unsigned.
      for (size_t n = digits.size() - point - 1; n > 0 && scale <= 100000000u; --n) scale *= 10;
      slider->SetDecimalScale(scale);
      digits.erase(point, 1);
    }
    face->SetSmallChange(ReadMarkupInt(digits.c_str()));
  } else if (SameSliderText(name, u"Pos")) {
    slider->SetPositionField(static_cast<float>(ReadMarkupDouble(value)));
  } else if (SameSliderText(name, u"Tooltip.Show")) {
    face->SetTooltipShow(SameSliderText(value, u"True") ? 1 : 0);
  } else if (SameSliderText(name, u"Ticks")) {
    std::vector<int> ticks;
    for (const std::u16string& piece : SplitString(value, u",")) ticks.push_back(ReadMarkupInt(piece.c_str()));
    face->SetTicks(std::move(ticks));
  } else {
    return 0;
  }
  return 1;
}
