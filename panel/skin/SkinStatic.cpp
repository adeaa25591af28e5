/*
 * Draws an image or plain background with border lines and a text, and turns mouse input into a
 * screen colour pick or a click on a neighbouring button. The setters fill the fields from which
 * Create works out a missing width or height; the text size measured there is read again by Paint
 * to decide whether a one-line text has to be cut. A press sets one of two states, picking or
 * caption pressed, which the release and capture-loss handlers end. The caption's button is looked
 * up by name among the parent's children at each use and no pointer to it is kept, so it may
 * disappear between two events.
 */
#include "SkinStatic.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "SkinButton.h"
#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinText.h"
#include "SkinValueParsers.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinStatic, CxSkinCtrl)

namespace {

// The program's colour-pick cursor (the markup's "SelectColorCursor").
constexpr WORD kPickCursor = 129;

// Opens up the protected GDI+ handle, so that the flat Gdip calls in Paint draw through the same
// object, and with the same world transform, as the C++ wrapper.
class StaticGraphics : public Graphics {
 public:
  explicit StaticGraphics(HDC dc) : Graphics(dc) {}
  GpGraphics* Native() const { return nativeGraphics; }
};

GpPath* StaticNativePathOf(GraphicsPath* path) {
  // The member pointer is named through a derived class, which gives access to the protected
  // field, yet its type belongs to GraphicsPath and so it applies to a path that is not an Access.
  struct Access : GraphicsPath {
    static GpPath* Of(GraphicsPath* p) { return p->*(&Access::nativePath); }
  };
  return path != nullptr ? Access::Of(path) : nullptr;
}

// The font of the control's family, or the generic sans-serif one when the family is
// not installed; null when neither can be made. The caller deletes both.
GpFont* MakeFont(const std::u16string& familyName, double size, int style, GpFontFamily** family) {
  GpFont* font = nullptr;
  *family = nullptr;
  if (GdipCreateFontFamilyFromName(familyName.c_str(), nullptr, family) == Ok)
    GdipCreateFont(*family, static_cast<float>(size), style, UnitPoint, &font);
  if (font == nullptr) {
    // The family can exist while the font does not, for instance when it lacks the style; it is
    // released here because the fallback overwrites the pointer.
    if (*family != nullptr) GdipDeleteFontFamily(*family);
    *family = nullptr;
    GdipGetGenericFontFamilySansSerif(family);
    GdipCreateFont(*family, static_cast<float>(size), style, UnitPoint, &font);
  }
  return font;
}

// The colour of the screen pixel at (x, y), read as a 2 x 2 block whose top-left is
// one up and to the left, so that the point itself is the block's (1, 1).
COLORREF ScreenPixel(POINT at) {
  // The screen's DC spans the whole virtual screen, so negative coordinates, on a monitor left of
  // the primary one, work too.
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP block = ::CreateCompatibleBitmap(screen, 2, 2);
  HGDIOBJ previous = ::SelectObject(memory, block);
  ::BitBlt(memory, 0, 0, 2, 2, screen, at.x - 1, at.y - 1, SRCCOPY);
  const COLORREF color = ::GetPixel(memory, 1, 1);
  ::SelectObject(memory, previous);
  ::DeleteObject(block);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return color;
}

}  // namespace

CxSkinStatic::CxSkinStatic() = default;

CxSkinStatic::~CxSkinStatic() {
  delete m_image;
  m_image = nullptr;
}

BOOL CxSkinStatic::SetImage(const std::u16string& path) {
  // The old image goes first and the field takes the load's result even when it is null, so after
  // the exception no pointer to the deleted image remains.
  delete m_image;
  m_image = LoadBitmapFromFile(path.c_str());
  if (m_image == nullptr)
    throw new CxSkinControlsException(
        FormatString(u"SetSkin: failed to load content image (%s)!", path.c_str()).c_str());
  return 1;
}

void CxSkinStatic::SetText(const std::u16string& text) {
  if (text != m_text) m_text = text;
}

// "1,0,0,1" switches on the left and bottom lines. A part that does not start with a number counts
// as 0. The string is kept as given because CopyTo replays it on the copy.
void CxSkinStatic::SetBorderLine(const std::u16string& text) {
  const std::vector<std::u16string> parts = SplitString(text.c_str(), u",");
  if (parts.size() != 4) return;
  m_borderString = text;
  int* switches[] = {&m_borderLeft, &m_borderTop, &m_borderRight, &m_borderBottom};
  for (size_t i = 0; i < 4; ++i) *switches[i] = static_cast<int>(wcstol(parts[i].c_str(), nullptr, 10));
}

BOOL CxSkinStatic::CopyBackgroundCapture(CDC* dc) {
  if (m_captureDC == nullptr || dc == nullptr) return 0;
  RECT client;
  GetClientRect(&client);
  return dc->BitBlt(0, 0, client.right, client.bottom, m_captureDC, 0, 0, SRCCOPY);
}

CxSkinCtrl* CxSkinStatic::Clone() {
  auto* copy = new CxSkinStatic;
  CopyTo(copy);
  return copy;
}

// The base part is copied to whatever target comes in; the format flags, border colour and border
// lines follow only when the target is a static as well. The image, pick mode and caption target
// are not handed over here.
void CxSkinStatic::CopyTo(CxSkinCtrl* target) {
  CxSkinCtrl::CopyTo(target);
  auto* other = dynamic_cast<CxSkinStatic*>(target);
  if (other == nullptr) return;
  other->SetTextFormatFlags(m_formatFlags);
  other->SetBorderColor(m_borderColor);
  other->SetBorderLine(m_borderString);
}

// Width and height are capped separately: a text measuring 900 x 20 is stored as 600 x 20.
void CxSkinStatic::MeasureCapped() {
  SIZE size;
  MeasureText(&size);
  m_measuredText = SIZE{std::min<LONG>(size.cx, kStaticMaxTextWidth), std::min<LONG>(size.cy, kStaticMaxTextHeight)};
}

BOOL CxSkinStatic::Create() {
  RECT r = GetLayoutBox();
  const BOOL created = CxSkinCtrl::Create(r, m_parent, m_controlId);
  if (!created) return 0;
  m_listener = dynamic_cast<IxSkinStaticListener*>(CxSkinObject::GetListener(m_parentObject));
  // A one-line text is measured even when the markup gave both sizes, because Paint compares this
  // measure with the client area.
  if (m_formatFlags == kStaticNoWrap && !m_text.empty()) MeasureCapped();
  // Each missing dimension is filled on its own: a width of 200 with no height and an image of 50
  // x 30 gives 200 x 30. An image takes precedence over the text, and the auto-size mark is set
  // only for a size taken from the text.
  if (m_width == 0 || m_height == 0) {
    if (m_image != nullptr) {
      if (m_width == 0) m_width = m_image->Width();
      if (m_height == 0) m_height = m_image->Height();
    } else if (!m_text.empty()) {
      if (m_measuredText.cx == 0 || m_measuredText.cy == 0) MeasureCapped();
      if (m_width == 0) {
        m_width = m_measuredText.cx;
        SetAutoSize(1);
      }
      if (m_height == 0) {
        m_height = m_measuredText.cy;
        SetAutoSize(1);
      }
    }
    // The box used to create the element was computed before the size was known, so it is computed
    // again and applied.
    SetRect(GetLayoutBox(), 0);
  }
  UpdateLayout();
  return created;
}

BOOL CxSkinStatic::HitTest(POINT point, int flag) {
  // A caption is part of its control: a press on it is a control's press.
  if (flag != 0 && m_captionTarget.empty()) return 0;
  return CxSkinCtrl::HitTest(point, flag);
}

// The first sibling button of that name decides. Visibility plays no part here, unlike in
// CaptionTarget.
bool CxSkinStatic::CaptionOfGreyedControl() {
  if (m_captionTarget.empty() || GetParent() == nullptr) return false;
  CLayerWnd* parent = GetParent();
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* button = dynamic_cast<CxSkinButton*>(parent->GetChild(i));
    if (button != nullptr && button->GetName() == m_captionTarget) return !button->IsEnabled(1);
  }
  return false;
}

CxSkinButton* CxSkinStatic::CaptionTarget() {
  if (m_captionTarget.empty()) return nullptr;
  CLayerWnd* parent = GetParent();
  if (parent == nullptr) return nullptr;
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* button = dynamic_cast<CxSkinButton*>(parent->GetChild(i));
    if (button == nullptr || button->GetName() != m_captionTarget) continue;
    // A hidden or greyed match ends the search; a later sibling of the same name is not tried.
    if (!button->IsVisible() || !button->IsEnabled(1)) return nullptr;
    return button;
  }
  return nullptr;
}

void CxSkinStatic::Paint(CDC* dc, const RECT* clip) {
  (void)clip;
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(&client);
  const int w = client.right, h = client.bottom;
  StaticGraphics graphics(dc->GetSafeHdc());
  ApplyWorldTransform(&graphics);
  SkinGraphics target{graphics.Native()};
  // A caption looks greyed with its greyed control, as a check box's own text does.
  const bool disabled = !IsEnabled(1) || CaptionOfGreyedControl();

  if (m_image != nullptr) {
    if (m_clipPath != nullptr)
      DrawImageSupersampled(&target, m_image, client, GetBackgroundStretch(), m_transparency, disabled,
                            StaticNativePathOf(m_clipPath));
    else
      DrawImageStretched(&target, m_image, client, GetBackgroundStretch(), m_transparency, disabled);
  } else if (m_hasBackground) {
    GpSolidFill* fill = nullptr;
    if (GdipCreateSolidFill(m_backgroundColor, &fill) == Ok) {
      GdipFillRectangleI(target.handle, fill, 0, 0, w, h);
      GdipDeleteBrush(fill);
    }
  }

  if (m_borderLeft || m_borderTop || m_borderRight || m_borderBottom) {
    GpPen* pen = nullptr;
    if (GdipCreatePen1(m_borderColor, 1.0f, UnitPixel, &pen) == Ok) {
      const float fw = static_cast<float>(w), fh = static_cast<float>(h);
      if (m_borderLeft) GdipDrawLine(target.handle, pen, 0, fh, 0, -1);
      if (m_borderTop) GdipDrawLine(target.handle, pen, 0, -1, fw, -1);
      if (m_borderRight) GdipDrawLine(target.handle, pen, fw, -1, fw, fh);
      if (m_borderBottom) GdipDrawLine(target.handle, pen, fw, fh, 0, fh);
      GdipDeletePen(pen);
    }
  }

  // Everything below serves the text alone, so an empty one creates no GDI+ objects.
  if (m_text.empty()) return;
  GpFontFamily* family = nullptr;
  GpFont* font = MakeFont(m_fontFamily, m_fontSize, m_fontStyle, &family);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(disabled ? m_disabledForegroundColor : m_foregroundColor, &brush);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(m_formatFlags, LANG_NEUTRAL, &format);
  if (format != nullptr) {
    GdipSetStringFormatAlign(format, static_cast<StringAlignment>(m_textHAlign));
    GdipSetStringFormatLineAlign(format, static_cast<StringAlignment>(m_textVAlign));
  }
  if (font != nullptr && brush != nullptr) {
    // A one-line text larger than the control is laid out at its own size and cut
    // to the control, rather than squeezed into it.
    SIZE layout{std::max<LONG>(m_measuredText.cx, w), std::max<LONG>(m_measuredText.cy, h)};
    // A text of 300 x 20 in a control of 200 x 30 is larger in width, so it is laid out in 300 x
    // 30 and cut at 200. A wrapping text always gets the client area.
    const bool larger = m_measuredText.cx > w || m_measuredText.cy > h;
    const bool useLayout = m_formatFlags == kStaticNoWrap && larger && layout.cx >= 1 && layout.cy >= 1;
    DrawTextBlock(&target, m_text.c_str(), client, font, brush, format, useLayout ? &layout : nullptr);
  }
  // Each object may have failed to be created independently of the others, hence the separate
  // checks.
  if (format != nullptr) GdipDeleteStringFormat(format);
  if (brush != nullptr) GdipDeleteBrush(brush);
  if (font != nullptr) GdipDeleteFont(font);
  if (family != nullptr) GdipDeleteFontFamily(family);
}

void CxSkinStatic::OnLButtonDown(UINT flags, POINT point) {
  RECT client;
  GetClientRect(&client);
  if (m_pickMode && ::PtInRect(&client, point)) {
    // With the capture held, moves outside the control, over other windows too, still arrive here.
    SetCapture();
    ::SetCursor(LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCEW(kPickCursor)));
    m_picking = 1;
  }
  // Pick mode excludes a caption click, and a press while the button is hidden or greyed does not
  // start one, even if the button is enabled before the release.
  m_captionPressed = !m_pickMode && ::PtInRect(&client, point) && CaptionTarget() != nullptr;
  CxSkinCtrl::OnLButtonDown(flags, point);
}

void CxSkinStatic::OnMouseMove(UINT flags, POINT point) {
  if (m_picking) {
    // The cursor is read in screen coordinates, which ScreenPixel needs; `point` is relative to
    // the control.
    POINT cursor{0, 0};
    ::GetCursorPos(&cursor);
    const COLORREF color = ScreenPixel(cursor);
    if (m_listener != nullptr) m_listener->OnPickColor(m_name, color);
  }
  CxSkinCtrl::OnMouseMove(flags, point);
}

void CxSkinStatic::OnLButtonUp(UINT flags, POINT point) {
  if (m_picking) {
    ReleaseCapture();
    m_picking = 0;
    if (m_listener != nullptr) m_listener->OnPickColorEnd(m_name, 0);
  }
  // The state is taken into a local and cleared before the base call, so the click survives a
  // capture loss during that call, which would clear the field.
  const bool captionClick = m_captionPressed;
  m_captionPressed = false;
  CxSkinCtrl::OnLButtonUp(flags, point);
  RECT client;
  GetClientRect(&client);
  if (!captionClick || !::PtInRect(&client, point)) return;
  // The click goes to the control as a press and a release at its centre, so that
  // it follows the control's own rules (a chosen radio button ignores it). The
  // control's listener may delete this static: nothing of it is used afterwards.
  if (CxSkinButton* target = CaptionTarget()) {
    RECT box;
    target->GetClientRect(&box);
    // In the button's own coordinates: a box of 100 x 20 gives (50, 10).
    const POINT centre{box.right / 2, box.bottom / 2};
    target->OnLButtonDown(flags, centre);
    target->OnLButtonUp(flags, centre);
  }
}

// A pending caption press is dropped without a click. The picking state is cleared before the
// listener is called, so a nested call from there does not report the end again.
void CxSkinStatic::OnCaptureLost() {
  m_captionPressed = false;
  if (!m_picking) return;
  m_picking = 0;
  if (m_listener != nullptr) m_listener->OnPickColorEnd(m_name, 0);
}
