#include "SknObject.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>

#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SkinValueParsers.h"

namespace {

bool SameObjectText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

std::u16string Translate(LPCWSTR text) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->TranslateText(text) : std::u16string(text);
}

// The screen resolution divides font sizes: one that is not positive counts as the
// resolution it is until the main dialog reads it.
int ScreenDpi() {
  ISkinShell* shell = GetSkinShell();
  const int dpi = shell != nullptr ? shell->ScreenDpi() : 96;
  return dpi > 0 ? dpi : 96;
}

double Clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

struct Cursor {
  const WCHAR* name;
  WORD id;
  BOOL system;
};

constexpr Cursor kCursors[] = {
    {u"Arrow", 32512, 1},
    {u"Hand", 32649, 1},
    {u"Ibeam", 32513, 1},
    {u"Cross", 32515, 1},
    {u"No", 32648, 1},
    {u"SizeAll", 32646, 1},
    {u"SizeNESW", 32643, 1},
    {u"SizeNS", 32645, 1},
    {u"SizeNWSE", 32642, 1},
    {u"SizeWE", 32644, 1},
    {u"UpArrow", 32516, 1},
    {u"WaitCursor", 32514, 1},
    // The program's own cursor resources: the colour picker's and an empty one.
    {u"SelectColorCursor", 129, 0},
    {u"None", 301, 0},
};

enum class Common {
  kName,
  kLeft,
  kTop,
  kWidth,
  kHeight,
  kToolTip,
  kTag,
  kText,
  kVisibility,
  kOpacity,
  kTransformOrigin,
  kRotateAngle,
  kScaleX,
  kScaleY,
  kSkewAngleX,
  kSkewAngleY,
  kCursor,
  kBackground,
  kForeground,
  kDisableForeground,
  kFontFamily,
  kFontSize,
  kFontWeight,
  kFontItalic,
  kFontUnderline,
  kHorizontalAlignment,
  kVerticalAlignment,
  kFreeze,
};

struct CommonName {
  std::u16string_view name;
  Common id;
};

constexpr CommonName kCommonNames[] = {
    {u"Name", Common::kName},
    {u"Left", Common::kLeft},
    {u"Top", Common::kTop},
    {u"Width", Common::kWidth},
    {u"Height", Common::kHeight},
    {u"Tooltip", Common::kToolTip},
    {u"ToolTip", Common::kToolTip},
    {u"Tag", Common::kTag},
    {u"Text", Common::kText},
    {u"Visibility", Common::kVisibility},
    {u"Opacity", Common::kOpacity},
    {u"TransformOrigin", Common::kTransformOrigin},
    {u"RotateAngle", Common::kRotateAngle},
    {u"ScaleX", Common::kScaleX},
    {u"ScaleY", Common::kScaleY},
    {u"SkewAngleX", Common::kSkewAngleX},
    {u"SkewAngleY", Common::kSkewAngleY},
    {u"Cursor", Common::kCursor},
    {u"Background", Common::kBackground},
    {u"Foreground", Common::kForeground},
    {u"DisableForeground", Common::kDisableForeground},
    {u"FontFamily", Common::kFontFamily},
    {u"FontSize", Common::kFontSize},
    {u"FontWeight", Common::kFontWeight},
    {u"FontItalic", Common::kFontItalic},
    {u"FontUnderline", Common::kFontUnderline},
    {u"Text.HorizontalAlignment", Common::kHorizontalAlignment},
    {u"Text.VerticalAlignment", Common::kVerticalAlignment},
    {u"Freeze", Common::kFreeze},
};

// Every element offers every attribute here first, and most are not common ones: the
// names are looked up by first letter, then compared up to the first difference (a
// hash of every name offered, or its length first, cost more than the rest of setting
// the attribute). Exact, case-sensitive.
class CommonIndex {
 public:
  CommonIndex() {
    for (std::size_t i = 0; i < std::size(kCommonNames); ++i) {
      const std::size_t letter = static_cast<std::size_t>(kCommonNames[i].name[0] - u'A');
      entries_[letter][counts_[letter]++] = static_cast<unsigned char>(i);
    }
  }
  const CommonName* Find(const char16_t* name) const {
    if (name[0] < u'A' || name[0] > u'Z') return nullptr;
    const std::size_t letter = static_cast<std::size_t>(name[0] - u'A');
    for (int k = 0; k < counts_[letter]; ++k) {
      const CommonName& entry = kCommonNames[entries_[letter][k]];
      std::size_t i = 1;
      while (i < entry.name.size() && name[i] == entry.name[i]) ++i;
      if (i == entry.name.size() && name[i] == 0) return &entry;
    }
    return nullptr;
  }

 private:
  unsigned char counts_[26] = {};
  unsigned char entries_[26][12] = {};  // at most 8 names share a first letter
};

const CommonIndex kCommonAttributes;

// Too small a scale means none, not the smallest.
double ReadScale(LPCWSTR value) {
  const double scale = ReadMarkupDouble(value);
  if (scale < 0.1) return 1.0;
  return scale > 10.0 ? 10.0 : scale;
}

// Integer degrees as a shear factor.
double ReadShear(LPCWSTR value) { return std::clamp(ReadMarkupInt(value), -45, 45) / 45.0; }

void SetFontStyleBit(CxSkinCtrl* control, int bit, bool on) {
  const int style = control->GetFontStyle();
  control->SetFontStyle(on ? style | bit : style & ~bit);
}

}  // namespace

int ReadMarkupInt(LPCWSTR value) {
  // Nearly every markup integer is a few digits, maybe negative: read here as wcstoll
  // reads them (nine digits never leave an int). Anything else goes to wcstoll.
  const WCHAR* p = value + (value[0] == u'-' ? 1 : 0);
  if (*p >= u'0' && *p <= u'9') {
    int magnitude = 0;
    int count = 0;
    for (; *p >= u'0' && *p <= u'9' && count < 9; ++p, ++count) magnitude = magnitude * 10 + (*p - u'0');
    if (*p < u'0' || *p > u'9') return value[0] == u'-' ? -magnitude : magnitude;
  }
  const long long read = wcstoll(value, nullptr, 10);
  return static_cast<int>(
      std::clamp<long long>(read, std::numeric_limits<INT32>::min(), std::numeric_limits<INT32>::max()));
}

double ReadMarkupDouble(LPCWSTR value) {
  const double read = ParseDouble(value);
  return std::isnan(read) ? 0.0 : read;
}

int ReadMarkupFontHeight(LPCWSTR value) {
  // Clamped before truncating, so that no reading is out of an int's range.
  const int points = static_cast<int>(Clamp(ReadMarkupDouble(value), 1.0, 100.0));
  return points * 96 / ScreenDpi();
}

CSknObject* CSknObject::Wrap(IxSkinObject* existing) {
  auto* element = new (std::nothrow) CSknObject;
  if (element != nullptr) element->SetSkinObject(existing);
  return element;
}

CSknObject::~CSknObject() = default;

void CSknObject::SetNewControl(IxSkinObject* control) {
  SetSkinObject(control);
  madeControl_ = control != nullptr;
}

void CSknObject::HandOverControl() { madeControl_ = false; }

void CSknObject::SetSkinObject(IxSkinObject* existing) {
  skinObject_ = existing;
  control_ = dynamic_cast<CxSkinCtrl*>(existing);
  madeControl_ = false;
}

ISknObject* CSknObject::GetChild(int index) const {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return children_[static_cast<std::size_t>(index)];
}

void CSknObject::LinkTo(CSknObject* parent) {
  parent_ = parent;
  if (parent != nullptr) parent->children_.push_back(this);
}

void CSknObject::SetParent(ISknObject* parent) {
  if (skinObject_ == nullptr) return;
  auto* element = dynamic_cast<CSknObject*>(parent);
  LinkTo(element);
  skinObject_->SetParent(element != nullptr ? element->GetSkinObject() : nullptr);
}

void CSknObject::Release() {
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    auto it = std::find(siblings.begin(), siblings.end(), static_cast<ISknObject*>(this));
    if (it != siblings.end()) siblings.erase(it);
    parent_ = nullptr;
  }
  // The list is taken first: a child takes itself out of this list as it goes, and
  // one that does not (an element without a control of its own) must not be met
  // twice.
  std::vector<ISknObject*> children;
  children.swap(children_);
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->Release();
  // A control made here that never took its place in a tree (its load ended first,
  // or its parent element has no control to hold it) belongs to no one.
  if (madeControl_ && control_ != nullptr && (!control_->IsCreated() || control_->GetParent() == nullptr)) {
    delete control_;
  }
  delete this;
}

int CSknObject::CreateControl() {
  if (skinObject_ != nullptr) skinObject_->Create();
  return 0;
}

void CSknObject::Complete() {
  auto* object = dynamic_cast<CxSkinObject*>(skinObject_);
  IHandler* handler = object != nullptr ? object->GetHandler() : nullptr;
  if (handler == nullptr) return;
  if (GetTypeName() == u"Dialog")
    skinObject_->Create();
  else
    handler->Refresh();
}

std::u16string CSknObject::GetTypeName() {
  return skinObject_ != nullptr ? skinObject_->GetTypeName() : std::u16string();
}

void CSknObject::SetId(int id) {
  if (skinObject_ != nullptr) skinObject_->SetId(id);
}

int CSknObject::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CxSkinCtrl* control = control_;
  if (control == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  const CommonName* found = kCommonAttributes.Find(name);
  if (found == nullptr) return 0;
  IxSkinCtrl* face = control;

  switch (found->id) {
    case Common::kName:
      face->SetName(value);
      break;
    case Common::kLeft:
      face->SetLeft(ReadMarkupInt(value));
      break;
    case Common::kTop:
      face->SetTop(ReadMarkupInt(value));
      break;
    case Common::kWidth:
      if (const int width = ReadMarkupInt(value); width >= 0) {
        face->SetWidth(width);
        width_ = width;
      }
      break;
    case Common::kHeight:
      if (const int height = ReadMarkupInt(value); height >= 0) {
        face->SetHeight(height);
        height_ = height;
      }
      break;
    case Common::kToolTip: {
      std::u16string text = Translate(value);
      // A language key is kept so that the tip follows the next language switch.
      if (text != value) control->SetToolTipKey(value);
      face->SetToolTip(std::move(text));
      break;
    }
    case Common::kTag:
      face->SetTag(Translate(value));
      break;
    case Common::kText: {
      const std::u16string text = Translate(value);
      face->SetText(text);
      // Also a key the language has no text for: its text is the key itself.
      if (text == value) control->SetRetranslate(0);
      break;
    }
    case Common::kVisibility:
      control->SetVisible(!SameObjectText(value, u"Hidden"), 1);
      break;
    case Common::kOpacity: {
      const double opacity = Clamp(ReadMarkupDouble(value), 0.0, 1.0);
      face->SetTransparency(static_cast<int>(100.0 - 100.0 * opacity));
      break;
    }
    case Common::kTransformOrigin: {
      const std::vector<std::u16string> parts = SplitString(value, u",");
      if (parts.size() == 2) {
        control->SetTransformOrigin(Clamp(ReadMarkupDouble(parts[0].c_str()), 0.0, 1.0),
                                    Clamp(ReadMarkupDouble(parts[1].c_str()), 0.0, 1.0));
      }
      break;
    }
    case Common::kRotateAngle:
      face->SetRotateAngle(Clamp(ReadMarkupDouble(value), 0.0, 360.0), 0);
      break;
    case Common::kScaleX:
      face->SetScaleX(ReadScale(value));
      break;
    case Common::kScaleY:
      face->SetScaleY(ReadScale(value));
      break;
    case Common::kSkewAngleX:
      control->SetSkew(ReadShear(value), control->GetSkewY());
      break;
    case Common::kSkewAngleY:
      control->SetSkew(control->GetSkewX(), ReadShear(value));
      break;
    case Common::kCursor: {
      const Cursor* cursor = &kCursors[0];
      for (const Cursor& entry : kCursors) {
        if (SameObjectText(value, entry.name)) {
          cursor = &entry;
          break;
        }
      }
      face->SetCursor(MAKEINTRESOURCEW(cursor->id), cursor->system);
      break;
    }
    case Common::kBackground:
      if (SameObjectText(value, u"Transparent"))
        control->ClearBackground();
      else
        face->SetBackgroundColor(ParseColor(value));
      break;
    case Common::kForeground:
      face->SetForegroundColor(ParseColor(value));
      break;
    case Common::kDisableForeground:
      face->SetDisableForegroundColor(ParseColor(value));
      break;
    case Common::kFontFamily:
      face->SetFontFamily(value);
      break;
    case Common::kFontSize:
      face->SetFontSize(ReadMarkupFontHeight(value));
      break;
    case Common::kFontWeight:
      SetFontStyleBit(control, 1, SameObjectText(value, u"Bold"));
      break;
    case Common::kFontItalic:
      SetFontStyleBit(control, 2, SameObjectText(value, u"True"));
      break;
    case Common::kFontUnderline:
      SetFontStyleBit(control, 4, SameObjectText(value, u"True"));
      break;
    case Common::kHorizontalAlignment:
      if (SameObjectText(value, u"Left")) face->SetTextHorizontalAlignment(0);
      if (SameObjectText(value, u"Right")) face->SetTextHorizontalAlignment(2);
      break;
    case Common::kVerticalAlignment:
      if (SameObjectText(value, u"Top")) face->SetTextVerticalAlignment(0);
      if (SameObjectText(value, u"Bottom")) face->SetTextVerticalAlignment(2);
      break;
    case Common::kFreeze:
      if (SameObjectText(value, u"True")) face->SetFreeze(1);
      break;
  }
  return 1;
}
