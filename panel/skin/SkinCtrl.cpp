/*
 * Turns the settings of a skin element (text, font, layout box, cursor, rotation, scale, skew)
 * into a place on its parent and a state for painting. The width and height are the untransformed
 * size; UpdateTransform derives the pivot, the matrix and the bounding box from them, and
 * ApplyWorldTransform uses that matrix again when the element is drawn. SetParent has to come
 * before the Create without arguments, which uses the parent stored there. The arrow cursor and
 * the default font face are shared by the elements, while other cursors, the clip path, the matrix
 * and the captured background belong to one element and go with it.
 */
#include "SkinCtrl.h"

#include <algorithm>
#include <cmath>

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinText.h"
#include "SkinToolTip.h"

IMPLEMENT_DYNAMIC(CxSkinCtrl, CLayerWnd)

namespace {

// Also the mark of a cursor that must not be destroyed: each DestroyCursor here is guarded by a
// comparison with it.
HCURSOR gSharedArrow = nullptr;
// Made on first use and kept until the process ends, so references to it stay valid.
std::u16string* gDefaultFace = nullptr;

constexpr double kPi = 3.14159;  // the wedge's angles use this value, not a finer pi

}  // namespace

std::u16string ReadDefaultFontFace() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return u"Tahoma";
  // The value is read into 100 bytes; a value that fills them has no terminator, so
  // one more character is kept for it.
  WCHAR face[51] = {};
  DWORD type = 0;
  // In bytes, so 50 characters. A longer value makes the query fail, and the answer is then
  // Tahoma.
  DWORD size = 100;
  const LSTATUS status = RegQueryValueExW(key, u"MS Shell Dlg 2", nullptr, &type, reinterpret_cast<BYTE*>(face), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return u"Tahoma";
  // The registry may hold a string without its terminator. Twelve bytes give index 6, just after
  // the sixth character; a full 100 bytes give index 50, the spare last element.
  face[std::min<DWORD>(size / sizeof(WCHAR), 50)] = 0;
  return std::u16string(face);
}

// Null until the first element has been constructed.
HCURSOR CxSkinCtrl::SharedArrow() { return gSharedArrow; }

const std::u16string& CxSkinCtrl::DefaultFontFace() {
  if (!gDefaultFace) gDefaultFace = new std::u16string(ReadDefaultFontFace());
  return *gDefaultFace;
}

CxSkinCtrl::CxSkinCtrl() {
  m_fontFamily = DefaultFontFace();
  gSharedArrow = LoadCursorW(nullptr, IDC_ARROW);
  m_cursor = gSharedArrow;
  SetElement(this);
}

CxSkinCtrl::~CxSkinCtrl() {
  delete m_clipPath;
  m_clipPath = nullptr;
  // Every tool of this element goes, so that the tooltip never reads a dead element.
  if (CxSkinToolTip* tip = ToolTipOf(this)) tip->DelTools(this);
  ReleaseBackgroundCapture();
  if (m_cursor && m_cursor != gSharedArrow) DestroyCursor(m_cursor);
  delete m_transform;
  m_transform = nullptr;
  if (GetRootLayer()) {
    KillFocus();
    ReleaseCapture();
  }
}

BOOL CxSkinCtrl::Create(const RECT& rect, CLayerWnd* parent, int id) { return CLayerWnd::Create(rect, parent, id); }

// The layout is updated after creation so that a rotation, scale or tooltip text set earlier takes
// effect on the new element.
BOOL CxSkinCtrl::Create() {
  const RECT r = GetLayoutBox();
  const BOOL created = Create(r, m_parent, m_controlId);
  if (created) UpdateLayout();
  return created;
}

void CxSkinCtrl::SetParent(IxSkinObject* parent) {
  m_parentObject = parent;
  // A null parent, or one that is not a CxSkinObject, leaves the element without a parent layer.
  auto* object = dynamic_cast<CxSkinObject*>(parent);
  // A dialog's element is its root; any other skin object's element is the control.
  m_parent = object ? object->GetElement() : nullptr;
}

void CxSkinCtrl::Paint(CDC*, const RECT*) {}

// Once transformed, the element's rectangle is the bounding box of the turned shape, so the layout
// box is answered instead.
void CxSkinCtrl::GetLayoutRect(LPRECT rect) {
  if (IsTransformed())
    *rect = GetLayoutBox();
  else
    GetRect(rect);
}

void CxSkinCtrl::OnLButtonDown(UINT flags, POINT point) {
  SetFocus();
  SetCapture();
  CLayerWnd::OnLButtonDown(flags, point);
}

void CxSkinCtrl::OnRButtonDown(UINT flags, POINT point) {
  SetFocus();
  CLayerWnd::OnRButtonDown(flags, point);
}

BOOL CxSkinCtrl::HitTest(POINT point, int flag) {
  // A frozen element is never hit, whatever the point.
  if (m_freeze) return 0;
  return CLayerWnd::HitTest(point, flag);
}

BOOL CxSkinCtrl::IsContainer() { return 0; }

void CxSkinCtrl::Redraw(BOOL full) { Invalidate(full); }

CxSkinCtrl* CxSkinCtrl::Clone() { return nullptr; }

// Copies text, font, alignment and size only; cursor, tooltip, clip angle and transform stay the
// target's own. The target is created first, under this element's parent.
void CxSkinCtrl::CopyTo(CxSkinCtrl* target) {
  if (!target) return;
  RECT r;
  GetRect(&r);
  target->Create(r, m_parent, 1);
  IxSkinCtrl* face = target;
  face->SetText(m_text);
  face->SetForegroundColor(m_foregroundColor);
  face->SetFontSize(static_cast<int>(m_fontSize));
  face->SetFontFamily(m_fontFamily);
  face->SetFontStyle(m_fontStyle);
  face->SetTextHorizontalAlignment(m_textHAlign);
  face->SetTextVerticalAlignment(m_textVAlign);
  face->SetWidth(m_width);
  face->SetHeight(m_height);
}

void CxSkinCtrl::OnPrePaint(CDC*, const RECT*) {}

// An element with the shared arrow leaves the current cursor alone, and its shown flag is not
// touched either.
void CxSkinCtrl::ApplyCursor(BOOL on) {
  if (m_cursor == gSharedArrow) return;
  ::SetCursor(on ? m_cursor : gSharedArrow);
  m_cursorShown = on;
}

// Copies what the DC now shows under the element's rectangle into a memory bitmap. A null DC just
// drops the earlier capture; the answer is 1 either way.
BOOL CxSkinCtrl::CaptureBackground(CDC* dc) {
  RECT r;
  GetRect(&r);
  ReleaseBackgroundCapture();
  if (!dc) return 1;
  m_captureDC = new CDC;
  m_captureDC->CreateCompatibleDC(dc);
  m_captureBitmap = new CBitmap;
  m_captureBitmap->CreateCompatibleBitmap(dc, r.right - r.left, r.bottom - r.top);
  m_capturePrevious = ::SelectObject(m_captureDC->GetSafeHdc(), m_captureBitmap->GetSafeHandle());
  m_captureDC->BitBlt(0, 0, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, SRCCOPY);
  return 1;
}

void CxSkinCtrl::ReleaseBackgroundCapture() {
  // GDI does not delete a bitmap that is still selected into a DC, so the previous one goes back
  // in before either object is deleted.
  if (m_captureDC && m_capturePrevious) ::SelectObject(m_captureDC->GetSafeHdc(), m_capturePrevious);
  m_capturePrevious = nullptr;
  delete m_captureBitmap;
  m_captureBitmap = nullptr;
  delete m_captureDC;
  m_captureDC = nullptr;
}

void CxSkinCtrl::UpdateLayout() {
  if (IsTransformed()) UpdateTransform(0);
  if (m_toolTip.empty()) return;
  if (CxSkinToolTip* tip = ToolTipOf(this)) tip->AddTool(this, m_toolTip.c_str(), nullptr, 0);
}

void CxSkinCtrl::SetRotateAngle(double degrees, BOOL redraw) {
  if (degrees == m_rotateAngle) return;
  m_rotateAngle = degrees;
  UpdateTransform(redraw);
}

void CxSkinCtrl::SetScale(double x, double y, BOOL redraw) {
  // Both factors must be nearly unchanged to skip the work: going from 1.0 to 1.0005 on both axes
  // does nothing.
  if (std::fabs(x - m_scaleX) <= 0.001 && std::fabs(y - m_scaleY) <= 0.001) return;
  m_scaleX = x;
  m_scaleY = y;
  UpdateTransform(redraw);
}

void CxSkinCtrl::SetFontSize(int size) {
  // 0 and 200 are both accepted. The test precedes the store, so a refused size leaves the old one
  // in force.
  if (size > 200 || size < 0)
    throw new CxSkinControlsException(
        FormatString(u"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=%d)!", size).c_str());
  m_fontSize = size;
}

void CxSkinCtrl::SetCursor(LPCWSTR name, BOOL system) {
  // Compares the resource identifier itself, not the characters of a name.
  if (name == IDC_ARROW) {
    if (m_cursor && m_cursor != gSharedArrow) DestroyCursor(m_cursor);
    m_cursor = gSharedArrow;
    return;
  }
  HCURSOR loaded = LoadCursorW(system ? nullptr : AfxGetResourceHandle(), name);
  // Loading the same resource again can return the same handle; destroying it would leave the new
  // cursor dead.
  if (m_cursor && m_cursor != gSharedArrow && m_cursor != loaded) DestroyCursor(m_cursor);
  m_cursor = loaded;
}

void CxSkinCtrl::SetEnabled(BOOL enabled, BOOL redraw) {
  // Reduced to 0 or 1 so that two different non-zero values do not count as a change.
  enabled = enabled ? 1 : 0;
  if (m_enabled == enabled) return;
  m_enabled = enabled;
  if (redraw) Redraw(1);
  if (!enabled) ApplyCursor(0);
}

// Builds a wedge with its point at the bottom middle, opening upwards. 180 or more removes the
// clip path; a negative angle is stored but leaves the path as it was.
void CxSkinCtrl::SetClipAngle(int angle, BOOL redraw) {
  if (angle == m_clipAngle) return;
  m_clipAngle = angle;
  if (angle >= 180) {
    delete m_clipPath;
    m_clipPath = nullptr;
  } else if (angle >= 0) {
    RECT client;
    GetClientRect(&client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    if (m_clipPath)
      m_clipPath->Reset();
    else
      m_clipPath = new Gdiplus::GraphicsPath;
    // kPi lies just below pi, so at angle 0 the argument stays under a right angle and t1 is a
    // huge positive number.
    const double t1 = std::tan((180 - angle) * 0.5 / 180 * kPi);
    const double t2 = std::tan(angle * 0.5 / 180 * kPi);
    // With an angle of 90, a client area 200 wide and 50 high gives t1 * w of about 200, more than
    // 50, so the wedge is a triangle whose top edge runs from about 50 to 150.
    if (t1 * w > h) {
      const int cx = (client.left + client.right) / 2;
      const Gdiplus::Point points[] = {
          {static_cast<int>(cx - t2 * h), 0},
          {m_width / 2, m_height},
          {static_cast<int>(cx + t2 * h), 0},
      };
      m_clipPath->AddPolygon(points, 3);
    } else {
      const int side = static_cast<int>(h - t1 * w);
      const Gdiplus::Point points[] = {{0, 0}, {0, side}, {m_width / 2, m_height}, {w, side}, {w, 0}};
      m_clipPath->AddPolygon(points, 5);
    }
  }
  if (redraw) Redraw(0);
}

// Empty text measures 0 by 0. The font is built as for painting, in points, so the result depends
// on the resolution of the DC used.
void CxSkinCtrl::MeasureText(SIZE* size) {
  *size = SIZE{0, 0};
  if (m_text.empty()) return;
  Gdiplus::GpFontFamily* family = nullptr;
  Gdiplus::GpFont* font = nullptr;
  if (Gdiplus::DllExports::GdipCreateFontFamilyFromName(m_fontFamily.c_str(), nullptr, &family) == Gdiplus::Ok)
    Gdiplus::DllExports::GdipCreateFont(family, static_cast<float>(m_fontSize), m_fontStyle, Gdiplus::UnitPoint, &font);
  // Reached when the family is unknown and also when it exists but cannot supply the font, so a
  // family may still need freeing before the generic one replaces it.
  if (!font) {
    if (family) Gdiplus::DllExports::GdipDeleteFontFamily(family);
    family = nullptr;
    Gdiplus::DllExports::GdipGetGenericFontFamilySansSerif(&family);
    Gdiplus::DllExports::GdipCreateFont(family, static_cast<float>(m_fontSize), m_fontStyle, Gdiplus::UnitPoint, &font);
  }
  // The host window's DC; an element outside a hosted tree measures on the screen's.
  CWnd* host = GetHostWnd();
  const HWND hwnd = host ? host->GetSafeHwnd() : nullptr;
  HDC dc = ::GetDC(hwnd);
  SkinGraphics graphics;
  Gdiplus::DllExports::GdipCreateFromHDC(dc, &graphics.handle);
  if (font && graphics.handle) *size = MeasureString(&graphics, m_text.c_str(), font, 5);
  // The Graphics was made on this DC and has to go before the DC is released.
  if (graphics.handle) Gdiplus::DllExports::GdipDeleteGraphics(graphics.handle);
  ::ReleaseDC(hwnd, dc);
  if (font) Gdiplus::DllExports::GdipDeleteFont(font);
  if (family) Gdiplus::DllExports::GdipDeleteFontFamily(family);
}

// Keeps the top left corner and sets both the rectangle and the layout size, so the two agree;
// empty text shrinks the element to nothing.
void CxSkinCtrl::FitToText() {
  SIZE size;
  MeasureText(&size);
  RECT r;
  GetRect(&r);
  m_rect = RECT{r.left, r.top, r.left + size.cx, r.top + size.cy};
  m_width = size.cx;
  m_height = size.cy;
}

BOOL CxSkinCtrl::IsTransformed() {
  // A running animation with a matrix counts as transformed even when the element's own angle,
  // scale and skew are neutral.
  if (m_animation && m_animationTransform) return 1;
  return m_rotateAngle > 0 || std::fabs(m_scaleX - 1) > 0.001 || std::fabs(m_scaleY - 1) > 0.001 ||
         std::fabs(m_skewX) > 0.001 || std::fabs(m_skewY) > 0.001;
}

void CxSkinCtrl::UpdateTransform(BOOL redraw) {
  RECT r;
  GetRect(&r);
  // The layout box is rebuilt around the rectangle's centre, so bounding boxes do not pile up.
  // With the origin in the middle, 100 by 40 at (0, 0) turned by 90 degrees becomes about (30,
  // -30, 70, 70); its centre is still (50, 20), and the next update starts from the same box.
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  RECT box{cx - m_width / 2, cy - m_height / 2, 0, 0};
  box.right = box.left + m_width;
  box.bottom = box.top + m_height;
  m_pivot = Gdiplus::PointF(static_cast<float>(box.left + m_width * m_originX),
                            static_cast<float>(box.top + m_height * m_originY));

  if (IsTransformed()) {
    if (!m_transform) m_transform = new Gdiplus::Matrix;
    m_transform->Reset();
    // GDI+ puts each new operation in front of the earlier ones, so points are sheared first, then
    // scaled, then rotated. Changing the order of these calls changes the shape.
    if (m_rotateAngle > 0) m_transform->Rotate(static_cast<float>(m_rotateAngle));
    if (std::fabs(m_scaleX - 1) > 0.001 || std::fabs(m_scaleY - 1) > 0.001)
      m_transform->Scale(static_cast<float>(m_scaleX), static_cast<float>(m_scaleY));
    if (std::fabs(m_skewX) > 0.001 || std::fabs(m_skewY) > 0.001)
      m_transform->Shear(static_cast<float>(m_skewX), static_cast<float>(m_skewY));
    // The matrix works around the coordinate origin, so the box is shifted by the pivot and back
    // again, with the same whole numbers both ways.
    const int px = static_cast<int>(m_pivot.X);
    const int py = static_cast<int>(m_pivot.Y);
    ::OffsetRect(&box, -px, -py);
    Gdiplus::PointF corners[4] = {
        {static_cast<float>(box.left), static_cast<float>(box.top)},
        {static_cast<float>(box.right), static_cast<float>(box.top)},
        {static_cast<float>(box.right), static_cast<float>(box.bottom)},
        {static_cast<float>(box.left), static_cast<float>(box.bottom)},
    };
    m_transform->TransformPoints(corners, 4);
    // The bounding box grows from the transformed box's centre.
    const int mx = static_cast<int>((corners[0].X + corners[2].X) / 2);
    const int my = static_cast<int>((corners[0].Y + corners[2].Y) / 2);
    RECT bound{mx, my, mx, my};
    for (const Gdiplus::PointF& c : corners) {
      bound.left = std::min<LONG>(bound.left, static_cast<LONG>(c.X));
      bound.top = std::min<LONG>(bound.top, static_cast<LONG>(c.Y));
      bound.right = std::max<LONG>(bound.right, static_cast<LONG>(c.X));
      bound.bottom = std::max<LONG>(bound.bottom, static_cast<LONG>(c.Y));
    }
    ::OffsetRect(&bound, px, py);
    box = bound;
  }
  // Also runs without a transform, which gives the element its plain layout size back once a
  // rotation or scale is cleared.
  SetRect(box, 0);
  if (redraw) Redraw(0);
}

void CxSkinCtrl::ApplyWorldTransform(Gdiplus::Graphics* graphics) {
  if (!graphics) return;
  graphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  if (!m_text.empty()) graphics->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  if (!IsTransformed()) return;
  // The animation's matrix replaces the element's own instead of combining with it.
  if (m_animation && m_animationTransform) {
    graphics->SetTransform(m_animationTransform);
    return;
  }
  const float dx = static_cast<float>(m_width * m_originX);
  const float dy = static_cast<float>(m_height * m_originY);
  // These calls also prepend: a point is moved by minus the pivot, transformed, then moved back.
  // The offsets count from the element's own top left corner, so the pivot stays where it is.
  graphics->TranslateTransform(dx, dy);
  if (m_transform) graphics->MultiplyTransform(m_transform);
  graphics->TranslateTransform(-dx, -dy);
}

void CxSkinCtrl::ResetWorldTransform(Gdiplus::Graphics* graphics) {
  // Clears the whole world transform, including one set before ApplyWorldTransform.
  if (graphics) graphics->ResetTransform();
}

// Passes the text to the tooltip only; m_toolTip keeps its value, and UpdateLayout would register
// that one again.
void CxSkinCtrl::UpdateToolTipText(const std::u16string& text) {
  if (CxSkinToolTip* tip = ToolTipOf(this)) tip->UpdateTipText(text.c_str(), this);
}
