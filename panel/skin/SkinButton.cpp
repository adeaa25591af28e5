/*
 * Draws a push button from state images, an optional content picture and text, and turns mouse
 * messages into listener reports. The skin setters load bitmaps that the button owns; Create takes
 * a missing size from the normal image and the text, so both must be set before it when the size
 * depends on them. The mouse handlers keep the hover and press flags and ask for a redraw, and
 * Paint chooses the images from the power, enabled and hover state. A listener may delete the
 * button during a report, so a handler that goes on afterwards first checks a weak reference to
 * m_life.
 */
#include "SkinButton.h"

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinStatic.h"
#include "SkinText.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

IMPLEMENT_DYNAMIC(CxSkinButton, CxSkinCtrl)

namespace {

// A Graphics on the paint DC whose flat handle the drawing helpers take.
class ButtonPaintGraphics : public Graphics {
 public:
  explicit ButtonPaintGraphics(HDC dc) : Graphics(dc) {}
  // nativeGraphics is a protected member of Graphics, hence the derived class. The handle still
  // belongs to this object and must not be used after it or deleted separately.
  GpGraphics* Native() const { return nativeGraphics; }
};

// The state images keep this many pixels unstretched at each end in three-part mode.
constexpr int kCapWidth = 15;

// The font of the control's family, size (points) and style; the generic sans-serif
// family stands in when the family or the font cannot be made with it. The caller
// deletes both.
void CreateTextFont(const std::u16string& familyName, float size, int style, GpFontFamily** family, GpFont** font) {
  *family = nullptr;
  *font = nullptr;
  if (GdipCreateFontFamilyFromName(familyName.c_str(), nullptr, family) != Ok) *family = nullptr;
  if (*family == nullptr) GdipGetGenericFontFamilySansSerif(family);
  if (*family != nullptr && GdipCreateFont(*family, size, style, UnitPoint, font) != Ok) *font = nullptr;
  // A family can exist and still lack the wanted style, so a failed font also leads to the generic
  // family. The first family is released before its pointer is overwritten. If this attempt fails
  // too, font stays null and Paint leaves the text out.
  if (*font == nullptr) {
    if (*family != nullptr) GdipDeleteFontFamily(*family);
    *family = nullptr;
    GdipGetGenericFontFamilySansSerif(family);
    if (*family != nullptr && GdipCreateFont(*family, size, style, UnitPoint, font) != Ok) *font = nullptr;
  }
}

}  // namespace

CxSkinButton::CxSkinButton() = default;

CxSkinButton::~CxSkinButton() {
  // This list has to name each bitmap the button owns; an image field added to the class but not
  // here would leak.
  for (SkinBitmap** image :
       {&m_contentImage, &m_contentDownImage, &m_contentOverImage, &m_contentDisabledImage, &m_normalImage,
        &m_downImage, &m_disabledImage, &m_overImage, &m_powerImage, &m_powerDownImage, &m_powerOverImage,
        &m_powerDisabledImage}) {
    delete *image;
    *image = nullptr;
  }
}

// The old image is gone before the new one is loaded, so a failed load leaves the slot null, never
// dangling, and then throws the exception by pointer. The message must hold exactly one %s, which
// takes the path.
void CxSkinButton::LoadImageInto(SkinBitmap*& slot, const std::u16string& path, LPCWSTR message) {
  delete slot;
  slot = LoadBitmapFromFile(path.c_str());
  if (slot == nullptr) throw new CxSkinControlsException(FormatString(message, path.c_str()).c_str());
}

// An empty path keeps the image already in that slot. The slots are loaded in order, so if the
// over image fails, the power and down images are already replaced and the disabled one is
// untouched.
void CxSkinButton::SetPowerSkin(const std::u16string& power, const std::u16string& powerDown,
                                const std::u16string& powerOver, const std::u16string& powerDisabled) {
  if (!power.empty()) LoadImageInto(m_powerImage, power, u"SetPowerSkin: failed to load power skin (%s)!");
  if (!powerDown.empty()) LoadImageInto(m_powerDownImage, powerDown, u"SetPowerSkin: failed to load down image (%s)!");
  if (!powerOver.empty()) LoadImageInto(m_powerOverImage, powerOver, u"SetPowerSkin: failed to load over image (%s)!");
  if (!powerDisabled.empty())
    LoadImageInto(m_powerDisabledImage, powerDisabled, u"SetPowerSkin: failed to load disabled image (%s)!");
}

// An empty path keeps the current picture here, unlike in SetNormalSkin, where it removes the
// image.
void CxSkinButton::SetContentSkin(const std::u16string& path) {
  if (!path.empty()) LoadImageInto(m_contentImage, path, u"SetContentSkin: failed to load content skin (%s)!");
}

void CxSkinButton::SetContentDownSkin(const std::u16string& path) {
  if (!path.empty())
    LoadImageInto(m_contentDownImage, path, u"SetContentDownSkin: failed to load content down skin (%s)!");
}

void CxSkinButton::SetContentOverSkin(const std::u16string& path) {
  if (!path.empty())
    LoadImageInto(m_contentOverImage, path, u"SetContentOverSkin: failed to load content over skin (%s)!");
}

void CxSkinButton::SetContentDisableSkin(const std::u16string& path) {
  if (!path.empty())
    LoadImageInto(m_contentDisabledImage, path, u"SetContentDisableSkin: failed to load content disable skin (%s)!");
}

void CxSkinButton::SetPowerImage(const std::u16string& path) {
  if (!path.empty()) LoadImageInto(m_powerImage, path, u"SetPowerSkin: failed to load power skin (%s)!");
}

void CxSkinButton::SetPowerOverImage(const std::u16string& path) {
  if (!path.empty()) LoadImageInto(m_powerOverImage, path, u"SetPowerSkin: failed to load over image (%s)!");
}

// These four drop their image first: an empty path removes it.
void CxSkinButton::SetNormalSkin(const std::u16string& path) {
  delete m_normalImage;
  // The null is needed because LoadImageInto deletes whatever the slot holds; the old pointer
  // would otherwise be deleted twice.
  m_normalImage = nullptr;
  if (!path.empty()) LoadImageInto(m_normalImage, path, u"SetNormalSkin: failed to load normal skin (%s)!");
}

void CxSkinButton::SetOverImage(const std::u16string& path) {
  delete m_overImage;
  m_overImage = nullptr;
  if (!path.empty()) LoadImageInto(m_overImage, path, u"SetSkin: failed to load over image (%s)!");
}

void CxSkinButton::SetDisableImage(const std::u16string& path) {
  delete m_disabledImage;
  m_disabledImage = nullptr;
  if (!path.empty()) LoadImageInto(m_disabledImage, path, u"SetSkin: failed to load disabled image (%s)!");
}

void CxSkinButton::SetDownImage(const std::u16string& path) {
  delete m_downImage;
  m_downImage = nullptr;
  if (!path.empty()) LoadImageInto(m_downImage, path, u"SetSkin: failed to load down image (%s)!");
}

// Any change of value counts, so going from 1 to 2 also redraws. The tooltip switches only when
// both texts are set, and any nonzero value selects the checked one. The listener is not told.
void CxSkinButton::SetPowerState(int value, int redraw) {
  if (value == m_powerState) return;
  m_powerState = value;
  if (redraw) Redraw(0);
  if (!m_toolTip.empty() && !m_checkedToolTip.empty()) UpdateToolTipText(value ? m_checkedToolTip : m_toolTip);
}

void CxSkinButton::SetContentImageAlign(int align) {
  // The cast turns negative values into large unsigned ones, so one comparison rejects everything
  // outside 0..2.
  if (static_cast<unsigned>(align) > 2)
    throw new CxSkinControlsException(
        FormatString(u"SetContentImageAlign: nAlign is invalid (nAlign=%d)!", align).c_str());
  m_contentAlign = align;
}

SIZE CxSkinButton::GetNormalImageSize() {
  if (m_normalImage == nullptr) return SIZE{0, 0};
  return SIZE{m_normalImage->Width(), m_normalImage->Height()};
}

BOOL CxSkinButton::Create() {
  // One missing dimension is enough for both to be worked out again from the image or the text.
  if (m_width == 0 || m_height == 0) {
    if (m_normalImage != nullptr) {
      m_width = m_normalImage->Width();
      m_height = m_normalImage->Height();
    }
    if (!m_text.empty()) {
      SIZE text;
      MeasureText(&text);
      // An image size grows only in the dimension where the text is larger. With a 40x20 image and
      // a 50x16 text the width becomes 56 and the height stays 20.
      if (m_width != 0 && m_height != 0) {
        if (m_width < text.cx) m_width = text.cx + 6;
        if (m_height < text.cy) m_height = text.cy + 4;
      } else {
        m_width = text.cx + 6;
        m_height = text.cy + 4;
        // A size taken from the text follows the text at a change of language.
        SetAutoSize(1);
      }
    }
  }
  const RECT r = GetLayoutBox();
  const BOOL created = CxSkinCtrl::Create(r, m_parent, m_controlId);
  if (!created) return 0;
  // The cast gives null when the parent's listener does not implement the button interface, which
  // is why each report tests m_listener first.
  if (m_parentObject != nullptr)
    m_listener = dynamic_cast<IxSkinButtonListener*>(CxSkinObject::GetListener(m_parentObject));
  UpdateLayout();
  return created;
}

BOOL CxSkinButton::IsInside(POINT point) {
  RECT client;
  GetClientRect(&client);
  // PtInRect leaves out the right and bottom edges: in a client area 40 wide starting at 0, x = 39
  // is inside and x = 40 is not.
  return ::PtInRect(&client, point);
}

void CxSkinButton::FireClick() {
  // The enabled test sits here, so OnLButtonUp can call this without checking the state itself.
  if (CLayerWnd::IsEnabled(1) && m_listener != nullptr) m_listener->OnButtonClick(GetName());
}

void CxSkinButton::SetEnabled(BOOL enabled, BOOL redraw) {
  const BOOL was = CLayerWnd::IsEnabled(0);
  CxSkinCtrl::SetEnabled(enabled, redraw);
  CLayerWnd* parent = GetParent();
  // Captions are redrawn only if the state really changed, judged by comparing it before and after
  // the base call.
  if (!redraw || was == CLayerWnd::IsEnabled(0) || parent == nullptr) return;
  const std::u16string name = GetName();
  // Static controls beside the button can name it as their caption target; they are repainted
  // along with its change of state.
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* caption = dynamic_cast<CxSkinStatic*>(parent->GetChild(i));
    if (caption != nullptr && caption->GetCaptionTarget() == name) caption->Redraw(1);
  }
}

void CxSkinButton::OnLButtonDown(UINT flags, POINT point) {
  CxSkinCtrl::OnLButtonDown(flags, point);
  m_pressed = true;
}

void CxSkinButton::OnMouseMove(UINT flags, POINT point) {
  const BOOL enabled = CLayerWnd::IsEnabled(1);
  if (enabled) ApplyCursor(1);
  if (enabled && IsInside(point)) {
    if (m_listener != nullptr) {
      const std::u16string name = GetName();
      // The remembered name keeps the enter report from repeating on every move. It is separate
      // from m_hovering, which OnLButtonUp clears, so moving on after a click restores the hover
      // look without a second report.
      if (name != m_hoverName) {
        m_hoverName = name;
        // The listener may delete the button from its report.
        const std::weak_ptr<const char> life = m_life;
        m_listener->OnButtonMouseEnter(name);
        // Once the button is deleted, neither its members nor the base handler may be touched.
        if (life.expired()) return;
      }
    }
    if (!m_hovering) {
      m_hovering = true;
      Redraw(0);
    }
  }
  CLayerWnd::OnMouseMove(flags, point);
}

void CxSkinButton::OnLButtonUp(UINT flags, POINT point) {
  // The flags are cleared before the redraw, so the button is painted without its hover look until
  // the next move inside it.
  m_hovering = false;
  m_pressed = false;
  Redraw(0);
  CLayerWnd::OnLButtonUp(flags, point);
  // While m_clickArmed is 0, one release is swallowed and only arms the button; the next release
  // inside it can click.
  if (m_clickArmed == 0) {
    m_clickArmed = 1;
    return;
  }
  // The click report comes last because the listener may delete the button, and nothing here
  // touches a member afterwards.
  if (IsInside(point)) FireClick();
}

void CxSkinButton::OnLButtonDblClk(UINT flags, POINT point) {
  if (IsInside(point) && CLayerWnd::IsEnabled(1) && m_listener != nullptr) {
    const std::weak_ptr<const char> life = m_life;
    m_listener->OnButtonDoubleClick(GetName());
    if (life.expired()) return;
  }
  CLayerWnd::OnLButtonDblClk(flags, point);
}

void CxSkinButton::OnRButtonUp(UINT flags, POINT point) {
  if (IsInside(point) && CLayerWnd::IsEnabled(1) && m_listener != nullptr) {
    const std::weak_ptr<const char> life = m_life;
    m_listener->OnButtonRightClick(GetName());
    if (life.expired()) return;
  }
  m_pressed = false;
  CLayerWnd::OnRButtonUp(flags, point);
}

LRESULT CxSkinButton::OnMouseLeave(WPARAM wParam, LPARAM lParam) {
  // A set press flag alone is enough to reset and repaint. The cursor and the base handler are
  // dealt with in either case.
  if (m_hovering || m_pressed) {
    m_hovering = false;
    m_pressed = false;
    m_hoverName.clear();
    Redraw(0);
  }
  ApplyCursor(0);
  return CLayerWnd::OnMouseLeave(wParam, lParam);
}

void CxSkinButton::Paint(CDC* dc, const RECT*) {
  if (dc == nullptr) return;
  ButtonPaintGraphics graphics(dc->GetSafeHdc());
  SkinGraphics g;
  g.handle = graphics.Native();
  if (g.handle == nullptr) return;
  ApplyWorldTransform(&graphics);

  // With the power on but no power image, the normal image is kept as the starting choice.
  SkinBitmap* image = m_powerState && m_powerImage ? m_powerImage : m_normalImage;
  SkinBitmap* content = m_contentImage;
  ARGB textColor = m_foregroundColor;
  bool dim = false;
  if (CLayerWnd::IsEnabled(1)) {
    if (m_hovering) {
      if (m_powerState)
        image = m_powerOverImage ? m_powerOverImage : m_overImage ? m_overImage : image;
      else
        image = m_overImage ? m_overImage : image;
      if (m_contentOverImage) content = m_contentOverImage;
    }
  } else {
    // The plain disabled image is not used while the power is on. Without a matching disabled
    // image, the one already chosen is drawn dimmed.
    SkinBitmap* disabled = m_powerState ? m_powerDisabledImage : m_disabledImage;
    if (disabled)
      image = disabled;
    else
      dim = true;
    if (m_contentDisabledImage) content = m_contentDisabledImage;
    textColor = m_disabledForegroundColor;
  }
  // The down image stands in for the normal image wherever the normal image is chosen.
  if (image == m_normalImage && m_downImage) image = m_downImage;
  if (image)
    DrawImageThreePart(&g, image, RECT{0, 0, m_width, m_height}, m_transparency, dim, m_threePartStretch != 0,
                       kCapWidth, kCapWidth);

  if (content && content->handle) {
    const int cw = content->Width(), ch = content->Height();
    // Alignment 1 puts the picture 3 pixels from the left edge; 0 and 2 both centre it.
    const int x = m_contentAlign == 1 ? 3 : (m_width - cw) / 2;
    // The added 1 rounds an odd remainder down the button: height 25 with a picture of 16 gives y
    // = 5, not 4.
    const int y = (m_height - ch + 1) / 2;
    GdipDrawImageRectI(g.handle, content->handle, x, y, cw, ch);
  }

  if (!m_text.empty()) {
    RECT textRect{2, 0, m_width - 2, m_height};
    // The text starts clear of a left-aligned picture: a 16 pixel one covers 3 to 19 and the text
    // begins at 23. The width comes from m_contentImage even when the over or disabled picture is
    // drawn.
    if (m_contentImage && m_contentAlign == 1) textRect.left = 2 + 5 + m_contentImage->Width();
    GpFontFamily* family = nullptr;
    GpFont* font = nullptr;
    CreateTextFont(m_fontFamily, static_cast<float>(m_fontSize), m_fontStyle, &family, &font);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(textColor, &brush);
    GpStringFormat* format = nullptr;
    GdipCreateStringFormat(0, 0, &format);
    if (format) {
      GdipSetStringFormatAlign(format, static_cast<StringAlignment>(m_textHAlign));
      GdipSetStringFormatLineAlign(format, static_cast<StringAlignment>(m_textVAlign));
    }
    if (font && brush) DrawTextBlock(&g, m_text.c_str(), textRect, font, brush, format);
    // Flat GDI+ objects have no destructors, so each one that was made is released here, whether
    // or not the text was drawn.
    if (format) GdipDeleteStringFormat(format);
    if (brush) GdipDeleteBrush(brush);
    if (font) GdipDeleteFont(font);
    if (family) GdipDeleteFontFamily(family);
  }
  ResetWorldTransform(&graphics);
}
