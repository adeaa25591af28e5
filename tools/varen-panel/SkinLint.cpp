#include "SkinLint.h"

#include <gdiplus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "LayerWnd.h"
#include "SkinButton.h"
#include "SkinCheckbox.h"
#include "SkinComboBox.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinDrawing.h"
#include "SkinDropList.h"
#include "SkinPanel.h"
#include "SkinRadioButton.h"
#include "SkinShape.h"
#include "SkinStatic.h"
#include "SkinTextBox.h"

namespace varen_panel {

namespace {

using namespace Gdiplus;

// The ends a three-part stretch keeps unscaled (the button's drawing).
constexpr int kThreePartEnd = 15;
// The static's "no wrap" format flag.
constexpr int kNoWrap = 4096;
// The smallest type the skin's texts are set in, in points: the captions' size less
// one; below it a value looks like a footnote beside its caption.
constexpr double kSmallestFontSize = 8;

// Whether the colour is a hue a person names (a colour chip's face), not a grey or a
// dark slate that reads as an empty box.
bool IsVividColour(ARGB c) {
  const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return std::max({r, g, b}) - std::min({r, g, b}) >= 96;
}

// Whether the image is a face without any mark on it: inside a 3-pixel rim every row
// is one colour (a plain or vertically shaded box) and that colour is not vivid. An
// empty box on the screen; a face of one vivid colour is a colour chip, whose colour
// is what it shows.
bool IsPlainFace(SkinBitmap* image) {
  if (image == nullptr || image->handle == nullptr) return false;
  const int w = image->Width(), h = image->Height();
  if (w < 8 || h < 8) return false;
  auto near = [](ARGB a, ARGB b) {
    for (int shift = 0; shift < 32; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8) return false;
    return true;
  };
  ARGB middle = 0;
  DllExports::GdipBitmapGetPixel(image->handle, w / 2, h / 2, &middle);
  if (IsVividColour(middle)) return false;
  for (int y = 3; y < h - 3; ++y) {
    ARGB first = 0;
    DllExports::GdipBitmapGetPixel(image->handle, 3, y, &first);
    for (int x = 4; x < w - 3; ++x) {
      ARGB p = 0;
      DllExports::GdipBitmapGetPixel(image->handle, x, y, &p);
      if (!near(p, first)) return false;
    }
  }
  return true;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The device context texts are measured on: a memory one, made once. (The screen's
// would compose the whole screen each time it is taken.)
HDC MeasuringDc() {
  static HDC dc = ::CreateCompatibleDC(nullptr);
  return dc;
}

// The text's extent in the control's font: on one line (`wrapWidth` 0), or wrapped at
// `wrapWidth` pixels. Rounded up, as a person sees the last pixel of a glyph.
SIZE MeasureText(CxSkinCtrl* c, const std::u16string& text, int wrapWidth) {
  SIZE out{0, 0};
  if (text.empty()) return out;
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  if (DllExports::GdipCreateFontFamilyFromName(c->GetFontFamily().c_str(), nullptr, &family) == Ok)
    DllExports::GdipCreateFont(family, static_cast<float>(c->GetFontSize()), c->GetFontStyle(), UnitPoint, &font);
  if (font == nullptr) {
    if (family != nullptr) DllExports::GdipDeleteFontFamily(family);
    family = nullptr;
    DllExports::GdipGetGenericFontFamilySansSerif(&family);
    DllExports::GdipCreateFont(family, static_cast<float>(c->GetFontSize()), c->GetFontStyle(), UnitPoint, &font);
  }
  GpGraphics* g = nullptr;
  DllExports::GdipCreateFromHDC(MeasuringDc(), &g);
  GpStringFormat* format = nullptr;
  DllExports::GdipCreateStringFormat(wrapWidth > 0 ? 0 : kNoWrap, 0, &format);
  if (g != nullptr && font != nullptr) {
    RectF layout{0, 0, static_cast<REAL>(wrapWidth), 0};
    RectF box{0, 0, 0, 0};
    DllExports::GdipMeasureString(g, text.c_str(), -1, font, &layout, format, &box, nullptr, nullptr);
    out = SIZE{static_cast<LONG>(box.Width + 0.999f), static_cast<LONG>(box.Height + 0.999f)};
  }
  if (format != nullptr) DllExports::GdipDeleteStringFormat(format);
  if (g != nullptr) DllExports::GdipDeleteGraphics(g);
  if (font != nullptr) DllExports::GdipDeleteFont(font);
  if (family != nullptr) DllExports::GdipDeleteFontFamily(family);
  return out;
}

// The widest word of `text` on one line.
int WidestWord(CxSkinCtrl* c, const std::u16string& text) {
  int widest = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(u" \n", at);
    if (end == std::u16string::npos) end = text.size();
    if (end > at) widest = std::max<int>(widest, MeasureText(c, text.substr(at, end - at), 0).cx);
    at = end + 1;
  }
  return widest;
}

struct Item {
  CxSkinCtrl* ctrl;
  RECT rect;  // in the root's coordinates
  std::string file;
  bool background;  // a plain image, colour or panel that may lie behind others
};

class Lint {
 public:
  Lint(const LintScope& scope, std::vector<std::string>* out) : scope_(scope), out_(out) {}

  void Run() {
    auto* rootCtrl = dynamic_cast<CxSkinCtrl*>(scope_.root);
    if (rootCtrl != nullptr) {
      rootCtrl->GetRectInRoot(&box_);
      boxName_ = Narrow(rootCtrl->GetName());
    } else {
      // A skin dialog shows its frame (the composed background's size, which the
      // markup's window sets); another root its own rectangle.
      RECT r{};
      auto* dialog = dynamic_cast<CxSkinDialog*>(scope_.root);
      if (dialog != nullptr && dialog->GetFrameWidth() > 0 && dialog->GetFrameHeight() > 0) {
        r = RECT{0, 0, dialog->GetFrameWidth(), dialog->GetFrameHeight()};
      } else {
        scope_.root->GetRect(&r);
      }
      box_ = RECT{0, 0, r.right - r.left, r.bottom - r.top};
      boxName_ = "the window";
    }
    Walk(scope_.root);
    for (const Item& item : items_) Check(item);
    for (size_t a = 0; a < items_.size(); ++a)
      for (size_t b = a + 1; b < items_.size(); ++b) Overlap(items_[a], items_[b]);
  }

 private:
  void Walk(CLayerWnd* parent) {
    // A scrolling panel shows only what its box holds: children scrolled wholly out
    // of it are not on screen.
    auto* scrolling = dynamic_cast<CxSkinPanel*>(parent);
    if (scrolling != nullptr && scrolling->GetScrollMax(0) == 0 && scrolling->GetScrollMax(1) == 0) scrolling = nullptr;
    RECT view{};
    if (scrolling != nullptr) scrolling->GetRectInRoot(&view);
    for (int i = 0; i < parent->GetChildCount(); ++i) {
      CLayerWnd* child = parent->GetChild(i);
      if (child == nullptr || !child->IsVisible()) continue;
      if (scrolling != nullptr) {
        RECT r{}, seen{};
        child->GetRectInRoot(&r);
        if (!::IntersectRect(&seen, &r, &view)) continue;
      }
      if (std::find(scope_.skip.begin(), scope_.skip.end(), child) != scope_.skip.end()) continue;
      if (auto* ctrl = dynamic_cast<CxSkinCtrl*>(child)) {
        Item item{ctrl, {}, scope_.fileOf ? scope_.fileOf(ctrl) : std::string(), false};
        ctrl->GetRectInRoot(&item.rect);
        if (item.rect.right > item.rect.left && item.rect.bottom > item.rect.top) {
          auto* image = dynamic_cast<CxSkinStatic*>(ctrl);
          item.background = (image != nullptr && ctrl->GetText().empty()) || dynamic_cast<CxSkinPanel*>(ctrl) ||
                            dynamic_cast<CxSkinShape*>(ctrl);
          items_.push_back(item);
        }
      }
      Walk(child);
    }
  }

  void Fail(const Item& item, const std::string& what) {
    out_->push_back(item.file + ": " + Narrow(item.ctrl->GetName()) + ": " + what);
  }

  // The images drawn over the whole box: at their own size, or through the declared
  // three-part stretch. One line for each size that does not fit, naming its states.
  void ImagesOverBox(const Item& item, const std::vector<std::pair<SkinBitmap*, const char*>>& images,
                     bool threePart) {
    const int w = item.rect.right - item.rect.left, h = item.rect.bottom - item.rect.top;
    std::vector<std::pair<std::string, std::string>> bad;  // size, states
    for (const auto& [image, state] : images) {
      if (image == nullptr || image->handle == nullptr) continue;
      const int iw = image->Width(), ih = image->Height();
      if (iw == w && ih == h) continue;
      if (threePart && ih == h && iw > 2 * kThreePartEnd && w >= 2 * kThreePartEnd) continue;
      auto same = std::find_if(bad.begin(), bad.end(), [&](const auto& b) { return b.first == Size(iw, ih); });
      if (same == bad.end()) {
        bad.emplace_back(Size(iw, ih), state);
      } else {
        same->second += std::string(", ") + state;
      }
    }
    for (const auto& [size, states] : bad)
      Fail(item, "the images of " + states + " are " + size + ", stretched to the box's " + Size(w, h) +
                     (threePart ? " (a three-part stretch keeps the height)" : ""));
  }

  void StretchedImage(const Item& item, SkinBitmap* image, int mode, const char* what) {
    if (image == nullptr || image->handle == nullptr) return;
    const int w = item.rect.right - item.rect.left, h = item.rect.bottom - item.rect.top;
    const int iw = image->Width(), ih = image->Height();
    if (mode == 2 || mode == 3) return;  // uniform: the same scale on both axes
    if (mode == 1) {
      if (iw > w || ih > h)
        Fail(item, std::string("the ") + what + " is " + Size(iw, ih) + ", cut to the box's " + Size(w, h));
      return;
    }
    if (iw != w || ih != h)
      Fail(item, std::string("the ") + what + " is " + Size(iw, ih) + ", stretched to the box's " + Size(w, h));
  }

  void TextInBox(const Item& item, const std::u16string& text, int boxWidth, int boxHeight, bool wraps) {
    if (text.empty()) return;
    const std::string quoted = "\"" + Narrow(text) + "\"";
    if (!wraps) {
      const SIZE s = MeasureText(item.ctrl, text, 0);
      if (s.cx > boxWidth || s.cy > boxHeight)
        Fail(item, "the text " + quoted + " measures " + Size(s.cx, s.cy) + ", its box " + Size(boxWidth, boxHeight));
      return;
    }
    const int word = WidestWord(item.ctrl, text);
    if (word > boxWidth) {
      Fail(item, "a word of the text " + quoted + " measures " + std::to_string(word) + " wide, its box " +
                     Size(boxWidth, boxHeight));
      return;
    }
    const SIZE s = MeasureText(item.ctrl, text, std::max(boxWidth, 1));
    if (s.cy > boxHeight)
      Fail(item, "the text " + quoted + " wrapped at " + std::to_string(boxWidth) + " is " + std::to_string(s.cy) +
                     " high, its box " + Size(boxWidth, boxHeight));
  }

  void Check(const Item& item) {
    CxSkinCtrl* c = item.ctrl;
    const int w = item.rect.right - item.rect.left, h = item.rect.bottom - item.rect.top;
    const bool hasText = !c->GetText().empty() || dynamic_cast<CxSkinTextBox*>(c) || dynamic_cast<CxSkinComboBox*>(c);
    if (hasText && c->GetFontSize() < kSmallestFontSize) {
      char size[32];
      std::snprintf(size, sizeof size, "%g", c->GetFontSize());
      Fail(item, std::string("its text is set in ") + size + " pt, below the skin's smallest type of " +
                     std::to_string(static_cast<int>(kSmallestFontSize)) + " pt");
    }
    if (!Inside(item.rect, box_)) {
      Fail(item, "lies at (" + std::to_string(item.rect.left) + "," + std::to_string(item.rect.top) + ")-(" +
                     std::to_string(item.rect.right) + "," + std::to_string(item.rect.bottom) + "), outside " +
                     boxName_ + "'s box (" + std::to_string(box_.left) + "," + std::to_string(box_.top) + ")-(" +
                     std::to_string(box_.right) + "," + std::to_string(box_.bottom) + ")");
    }
    if (auto* button = dynamic_cast<CxSkinButton*>(c)) {
      const bool threePart = button->GetThreePartStretch() != 0;
      const bool checkable = dynamic_cast<CxSkinCheckbox*>(c) != nullptr || dynamic_cast<CxSkinRadioButton*>(c);
      ImagesOverBox(item,
                    {{button->GetNormalImage(), "normal"},
                     {button->GetOverImage(), "hovered"},
                     {button->GetDownImage(), "pressed"},
                     {button->GetDisabledImage(), "disabled"},
                     {button->GetPowerImage(), checkable ? "checked" : "on"},
                     {button->GetPowerOverImage(), checkable ? "checked hovered" : "on hovered"},
                     {button->GetPowerDownImage(), checkable ? "checked pressed" : "on pressed"},
                     {button->GetPowerDisabledImage(), checkable ? "checked disabled" : "on disabled"}},
                    threePart);
      SkinBitmap* content = button->GetContentImage();
      int textLeft = 2;
      if (content != nullptr && content->handle != nullptr) {
        if (content->Width() > w || content->Height() > h)
          Fail(item, "the content image is " + Size(content->Width(), content->Height()) + ", larger than the box " +
                         Size(w, h));
        if (button->GetContentImageAlign() == 1) textLeft = 2 + 5 + content->Width();
      }
      // Something to see in every state: the state images fall back to the normal one.
      const bool text = !c->GetText().empty();
      const bool content0 = content != nullptr && content->handle != nullptr;
      if (!button->GetNormalImage() && !text && !content0) Fail(item, "draws nothing: no image and no text");
      // (An unchecked check box or radio button is a plain box by design.)
      if (!checkable && !text && !content0 && IsPlainFace(button->GetNormalImage()))
        Fail(item, "draws an empty box: its image carries no mark and it has no text");
      if (checkable && button->GetNormalImage() && !button->GetPowerImage())
        Fail(item, "looks the same checked and unchecked: no checked image");
      if (checkable && !button->GetNormalImage() && button->GetPowerImage() && !text)
        Fail(item, "draws nothing while unchecked: only a checked image");
      // The button's string format lets its text wrap within the box.
      TextInBox(item, c->GetText(), w - 2 - textLeft, h, true);
      return;
    }
    if (auto* image = dynamic_cast<CxSkinStatic*>(c)) {
      StretchedImage(item, image->GetImage(), c->GetBackgroundStretch(), "image");
      const RECT borders = image->GetBorders();
      const bool wraps = image->GetTextFormatFlags() != kNoWrap;
      const int bw = w - borders.left - borders.right, bh = h - borders.top - borders.bottom;
      TextInBox(item, c->GetText(), bw, bh, wraps);
      for (const std::u16string& value : ValueTexts(c)) TextInBox(item, value, bw, bh, wraps);
      return;
    }
    if (auto* panel = dynamic_cast<CxSkinPanel*>(c)) {
      StretchedImage(item, panel->GetBackgroundBitmap(), c->GetBackgroundStretch(), "background image");
      return;
    }
    if (auto* box = dynamic_cast<CxSkinTextBox*>(c)) {
      const RECT r = box->GetTextRect();
      // The text it holds, or the hint it shows in its place.
      const std::u16string text = box->GetText();
      TextInBox(item, text, r.right - r.left, r.bottom - r.top, false);
      for (const std::u16string& value : ValueTexts(c)) TextInBox(item, value, r.right - r.left, r.bottom - r.top, false);
      if (!box->IsReadOnly() && text.empty() && box->GetInputHintText().empty() && !box->HasBackgroundImage() &&
          !c->HasBackground())
        Fail(item, "shows nothing while empty: no frame, background or hint where it takes text");
      return;
    }
    if (auto* combo = dynamic_cast<CxSkinComboBox*>(c)) ListLooks(item, combo);
  }

  std::vector<std::u16string> ValueTexts(CxSkinCtrl* c) const {
    return scope_.valueTexts ? scope_.valueTexts(c) : std::vector<std::u16string>();
  }

  // A list: its chosen item and its longest item in the label, its items' type no
  // larger than the box's, and a scroll bar when its drop list shows fewer items than
  // it holds.
  void ListLooks(const Item& item, CxSkinComboBox* combo) {
    const RECT r = combo->GetLabelRect();
    const int count = combo->GetCount();
    if (combo->GetLabelText().empty() && count > 0)
      Fail(item, "shows an empty box: none of its " + std::to_string(count) + " items chosen");
    if (r.right > r.left) {
      TextInBox(item, combo->GetLabelText(), r.right - r.left, r.bottom - r.top, false);
      // The widest item that is not the one shown (that one is measured above).
      std::u16string widest;
      int widestWidth = 0;
      for (int i = 0; i < count; ++i) {
        std::u16string text;
        combo->GetItemText(i, text);
        if (text == combo->GetLabelText()) continue;
        const int width = MeasureText(item.ctrl, text, 0).cx;
        if (width > widestWidth) {
          widest = text;
          widestWidth = width;
        }
      }
      if (!widest.empty()) {
        const SIZE s = MeasureText(item.ctrl, widest, 0);
        if (s.cx > r.right - r.left || s.cy > r.bottom - r.top)
          Fail(item, "its longest item \"" + Narrow(widest) + "\" measures " + Size(s.cx, s.cy) + ", its box " +
                         Size(r.right - r.left, r.bottom - r.top));
      }
    }
    CxSkinDropList* list = combo->GetDropList();
    if (list == nullptr || count == 0) return;
    if (const CxSkinDropListState* state = list->GetState(0); state != nullptr && state->fontHeight > item.ctrl->GetFontSize()) {
      char sizes[64];
      std::snprintf(sizes, sizeof sizes, "%d pt, larger than its box's %g pt", state->fontHeight, item.ctrl->GetFontSize());
      Fail(item, std::string("its drop list sets its items in ") + sizes);
    }
    const RECT margin = list->GetMargin();
    const int itemHeight = list->GetItemHeight();
    const int room = combo->GetDropListHeight() - margin.top - margin.bottom;
    if (itemHeight > 0 && count * itemHeight > room && list->GetScrollBarWidth() == 0)
      Fail(item, "its drop list shows " + std::to_string(std::max(room, 0) / itemHeight) + " of its " +
                     std::to_string(count) + " items and has no scroll bar");
  }

  static bool Ancestor(CLayerWnd* a, CLayerWnd* b) {
    for (CLayerWnd* p = b->GetParent(); p != nullptr; p = p->GetParent())
      if (p == a) return true;
    return false;
  }

  void Overlap(const Item& a, const Item& b) {
    RECT both{};
    if (!::IntersectRect(&both, &a.rect, &b.rect)) return;
    if (Ancestor(a.ctrl, b.ctrl) || Ancestor(b.ctrl, a.ctrl)) return;
    if (a.background && Inside(b.rect, a.rect)) return;
    if (b.background && Inside(a.rect, b.rect)) return;
    auto at = [](const RECT& r) {
      return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
             std::to_string(r.bottom) + ")";
    };
    Fail(a, "overlaps " + Narrow(b.ctrl->GetName()) + (b.file != a.file ? " of " + b.file : std::string()) + " by " +
                Size(both.right - both.left, both.bottom - both.top) + ": " + at(a.rect) + " and " + at(b.rect));
  }

  const LintScope& scope_;
  std::vector<std::string>* out_;
  std::vector<Item> items_;
  RECT box_{};
  std::string boxName_;
};

}  // namespace

void LintTree(const LintScope& scope, std::vector<std::string>* out) {
  if (scope.root == nullptr) return;
  Lint(scope, out).Run();
}

}  // namespace varen_panel
