/*
 * Paints a window's element tree into a memory bitmap and hands that bitmap to the system as the
 * layered window's image. CreateBackground composes the picture behind the tree, rebuilds the back
 * buffer through PrepareBackground and places the window; later invalidations run through Repaint
 * and Paint to Push. The size last pushed and the area held back by DeferredPush scopes decide
 * whether a part or the whole buffer goes out. A window must be attached before CreateBackground
 * can place it and before a push has a target. Mouse moves are routed to the element under the
 * pointer, with the hovered one remembered between moves.
 */
#include "LayerDialog.h"

#include "LiveObjects.h"

#include "SkinCtrl.h"
#include "SkinDrawing.h"

using namespace Gdiplus;

// Transparency 30 gives 70 * 255 / 100 = 178; 120 gives -51, whose low byte is 205.
BYTE LayeredAlphaOf(int transparency) { return static_cast<BYTE>((100 - transparency) * 255 / 100); }

CLayerDialog::CLayerDialog() {
  m_header.biSize = sizeof(BITMAPINFOHEADER);
  m_header.biPlanes = 1;
  m_header.biBitCount = 32;
  m_header.biCompression = BI_RGB;
  InitializeCriticalSection(&m_lock);
}

// The bitmaps are taken out of their DCs and deleted before the back DC goes, since GDI does not
// delete a bitmap that is still selected into a DC.
CLayerDialog::~CLayerDialog() {
  ReleaseBackgroundDC();
  ReleaseBackBuffer();
  m_backDC.DeleteDC();
  delete m_composed;
  m_composed = nullptr;
  delete m_backgroundImage;
  m_backgroundImage = nullptr;
  DeleteCriticalSection(&m_lock);
}

// A null window only detaches the host; DC and buffer stay. The DC is created once and kept for
// later windows. UpdateLayeredWindow works only on a window with the layered style.
void CLayerDialog::AttachWindow(CWnd* window) {
  SetHostWnd(window);
  m_pushedSize = SIZE{0, 0};  // a window of its own: its first push takes the whole buffer
  if (!window) return;
  window->ModifyStyleEx(0, WS_EX_LAYERED);
  if (!m_backDC.GetSafeHdc()) {
    HDC windowDC = ::GetDC(window->GetSafeHwnd());
    m_backDC.Attach(::CreateCompatibleDC(windowDC));
    ::ReleaseDC(window->GetSafeHwnd(), windowDC);
  }
  m_backDC.SetBkMode(TRANSPARENT);
}

// Replaces only the source image; the composed background changes with the next CreateBackground.
void CLayerDialog::SetBackgroundImage(const std::u16string& path) {
  if (path.empty()) return;
  delete m_backgroundImage;
  m_backgroundImage = LoadBitmapFromFile(path.c_str());
}

void CLayerDialog::CreateBackground(int width, int height, GpPath* frame, int penWidth, ARGB penColor) {
  if (m_backgroundImage) {
    if (width == 0) width = m_backgroundImage->Width();
    if (height == 0) height = m_backgroundImage->Height();
  }
  delete m_composed;
  m_composed = nullptr;
  m_size = SIZE{width, height};
  GpBitmap* composed = nullptr;
  // A size without area composes nothing: there is no window to show.
  if (width <= 0 || height <= 0 ||
      GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &composed) != Ok || !composed)
    return;
  m_composed = new SkinBitmap(composed);
  GpGraphics* graphics = nullptr;
  if (GdipGetImageGraphicsContext(composed, &graphics) == Ok && graphics) {
    if (m_backgroundImage) {
      GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
      GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
      if (frame) GdipSetClipPath(graphics, frame, CombineModeReplace);
      SkinGraphics onComposed{graphics};
      DrawImageStretched(&onComposed, m_backgroundImage, RECT{0, 0, width, height}, GetBackgroundStretch(), 0, false);
      if (penWidth > 0 && frame) {
        // The pen is centred on the frame's path, so with the clip still set the outer half of the
        // outline would be cut off.
        GdipResetClip(graphics);
        GpPen* pen = nullptr;
        if (GdipCreatePen1(penColor, static_cast<REAL>(penWidth), UnitWorld, &pen) == Ok && pen) {
          GdipDrawPath(graphics, pen, frame);
          GdipDeletePen(pen);
        }
      }
    } else {
      // Frame and pen apply only to an image; the grey fills the whole rectangle.
      GdipGraphicsClear(graphics, 0xFF808080);
    }
    GdipDeleteGraphics(graphics);
  }

  // Must come before the swap below, because it rebuilds the back buffer and would discard a
  // picture selected earlier.
  PrepareBackground(width, height);

  // The composed background itself becomes the back buffer's first picture.
  HBITMAP surface = nullptr;
  if (GdipCreateHBITMAPFromBitmap(composed, &surface, 0) == Ok && surface && m_backDC.GetSafeHdc()) {
    HGDIOBJ replaced = ::SelectObject(m_backDC.GetSafeHdc(), surface);
    // m_previousBitmap must stay the bitmap the DC was created with. Once a buffer exists,
    // `replaced` is that buffer, which the next line deletes, so it must not be recorded.
    if (!m_previousBitmap) m_previousBitmap = replaced;
    if (m_surface) ::DeleteObject(m_surface);
    m_surface = surface;
    m_pushedSize = SIZE{0, 0};
  } else if (surface) {
    ::DeleteObject(surface);
  }

  // Centred on the parent window, else on the primary screen.
  CWnd* host = GetHostWnd();
  if (!host) return;
  int centreX, centreY;
  // For a popup window GetParent gives the owner. A parent from 100 to 900 and a width of 400 give
  // centre 500 and left edge 300.
  HWND parent = ::GetParent(host->GetSafeHwnd());
  RECT parentRect;
  if (parent && ::GetWindowRect(parent, &parentRect)) {
    centreX = (parentRect.left + parentRect.right) / 2;
    centreY = (parentRect.top + parentRect.bottom) / 2;
  } else {
    centreX = GetSystemMetrics(SM_CXSCREEN) / 2;
    centreY = GetSystemMetrics(SM_CYSCREEN) / 2;
  }
  const int left = centreX - width / 2;
  const int top = centreY - height / 2;
  m_rect = RECT{left, top, left + width, top + height};
  host->MoveWindow(left, top, width, height, FALSE);
}

void CLayerDialog::PrepareBackground(int width, int height) {
  ReleaseBackgroundDC();
  // The back buffer has to be selected into its DC before the bitmap below is made:
  // CreateCompatibleBitmap on a memory DC that still holds its initial bitmap gives a monochrome
  // one.
  CreateBackBuffer(width, height);
  if (!m_backDC.GetSafeHdc() || !m_composed) return;
  m_backgroundDC.CreateCompatibleDC(&m_backDC);
  m_backgroundBitmap = ::CreateCompatibleBitmap(m_backDC.GetSafeHdc(), width, height);
  m_backgroundPrevious = ::SelectObject(m_backgroundDC.GetSafeHdc(), m_backgroundBitmap);
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(m_backgroundDC.GetSafeHdc(), &graphics) == Ok && graphics) {
    GdipDrawImageRectI(graphics, m_composed->handle, 0, 0, width, height);
    GdipDeleteGraphics(graphics);
  }
}

// Without a composed background the old buffer stays. The positive height makes the rows run
// bottom-up. If the section cannot be created m_surface stays null, and nothing is painted or
// pushed.
void CLayerDialog::CreateBackBuffer(int width, int height) {
  if (!m_composed) return;
  if (!m_backDC.GetSafeHdc()) m_backDC.Attach(::CreateCompatibleDC(nullptr));
  ReleaseBackBuffer();
  m_header.biWidth = width;
  m_header.biHeight = height;
  BITMAPINFO info{};
  info.bmiHeader = m_header;
  m_surface = ::CreateDIBSection(m_backDC.GetSafeHdc(), &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  if (m_surface) m_previousBitmap = ::SelectObject(m_backDC.GetSafeHdc(), m_surface);
}

void CLayerDialog::ReleaseBackBuffer() {
  m_pushedSize = SIZE{0, 0};
  if (m_backDC.GetSafeHdc() && m_previousBitmap) ::SelectObject(m_backDC.GetSafeHdc(), m_previousBitmap);
  m_previousBitmap = nullptr;
  if (m_surface) ::DeleteObject(m_surface);
  m_surface = nullptr;
}

void CLayerDialog::ReleaseBackgroundDC() {
  if (!m_backgroundDC.GetSafeHdc()) return;
  if (m_backgroundPrevious) ::SelectObject(m_backgroundDC.GetSafeHdc(), m_backgroundPrevious);
  m_backgroundPrevious = nullptr;
  if (m_backgroundBitmap) ::DeleteObject(m_backgroundBitmap);
  m_backgroundBitmap = nullptr;
  m_backgroundDC.DeleteDC();
}

void CLayerDialog::InvalidateRect(const RECT& rect, BOOL full) {
  RECT windowRect{0, 0, 0, 0};
  if (CWnd* host = GetHostWnd()) host->GetWindowRect(&windowRect);
  EnterCriticalSection(&m_lock);
  Repaint(full, windowRect, &rect);
  LeaveCriticalSection(&m_lock);
}

void CLayerDialog::Repaint(BOOL full, const RECT& windowRect, const RECT* rect) {
  if (m_backDC.GetSafeHdc() && m_surface) {
    if (!full && rect) {
      CRgn clip;
      clip.CreateRectRgnIndirect(rect);
      m_backDC.SelectClipRgn(&clip);
      const RepaintClipScope part(rect);
      Paint(&m_backDC, rect);
      // The clip is widened to the whole buffer again, because UpdateChild draws into the same DC
      // without setting one and would otherwise be cut to the last part.
      CRgn whole;
      whole.CreateRectRgn(0, 0, m_size.cx, m_size.cy);
      m_backDC.SelectClipRgn(&whole);
      // Only the part painted has changed: the push takes that part alone.
      Push(windowRect, rect);
      return;
    }
    Paint(&m_backDC, nullptr);
  }
  Push(windowRect);
}

// The push also moves the window to the top-left of `windowRect`, so callers read the window's
// position shortly before; an outdated one would make the window jump back.
void CLayerDialog::Push(const RECT& windowRect, const RECT* dirty) {
  CWnd* host = GetHostWnd();
  if (!host || !m_surface || !m_backDC.GetSafeHdc()) return;
  if (m_pushDeferrals > 0) {
    // The held-back push takes every part drawn meanwhile, or the whole buffer once
    // any of them was not a part.
    if (!m_pushHeldBack) {
      m_heldDirty = RECT{0, 0, 0, 0};
      m_heldWhole = false;
    }
    m_pushHeldBack = true;
    if (dirty == nullptr) {
      m_heldWhole = true;
    } else if (!::IsRectEmpty(dirty)) {
      ::UnionRect(&m_heldDirty, &m_heldDirty, dirty);
    }
    return;
  }
  // The window's own DC on the screen: UpdateLayeredWindow reads only its palette.
  HDC screen = ::GetDC(host->GetSafeHwnd());
  POINT destination{windowRect.left, windowRect.top};
  SIZE size = m_size;
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, LayeredAlphaOf(m_transparency), AC_SRC_ALPHA};
  // A repaint of a part pushes that part alone over the image pushed before (a slider
  // moved on an 800 x 600 window copies its own rectangle, not the window); the first
  // push at a size, or one after the buffer was replaced, takes the whole buffer.
  BOOL pushed = FALSE;
  if (dirty != nullptr && m_pushedSize.cx == size.cx && m_pushedSize.cy == size.cy) {
    UPDATELAYEREDWINDOWINFO info{sizeof info, screen, &destination, &size, m_backDC.GetSafeHdc(), &source, 0,
                                 &blend, ULW_ALPHA, dirty};
    pushed = ::UpdateLayeredWindowIndirect(host->GetSafeHwnd(), &info);
  }
  if (!pushed) {
    pushed = ::UpdateLayeredWindow(host->GetSafeHwnd(), screen, &destination, &size, m_backDC.GetSafeHdc(), &source,
                                   0, &blend, ULW_ALPHA);
  }
  // After a failure no size counts as pushed, so the next push takes the whole buffer instead of
  // laying a part over an image that may not be there.
  m_pushedSize = pushed ? size : SIZE{0, 0};
  ::ReleaseDC(host->GetSafeHwnd(), screen);
}

// A null root makes the scope do nothing. Otherwise the root must outlive the scope, whose end
// uses it again.
CLayerDialog::DeferredPush::DeferredPush(CLayerDialog* root) : m_root(root) {
  if (m_root) ++m_root->m_pushDeferrals;
}

CLayerDialog::DeferredPush::~DeferredPush() {
  // An inner scope only lowers the count. The one that brings it to zero pushes, and Push then no
  // longer defers.
  if (!m_root || --m_root->m_pushDeferrals > 0 || !m_root->m_pushHeldBack) return;
  m_root->m_pushHeldBack = false;
  // The window may have moved since the held-back repaints: push where it is now.
  RECT windowRect{0, 0, 0, 0};
  if (CWnd* host = m_root->GetHostWnd()) host->GetWindowRect(&windowRect);
  const RECT dirty = m_root->m_heldDirty;
  m_root->Push(windowRect, m_root->m_heldWhole ? nullptr : &dirty);
}

// No dirty part is passed, so even a small element costs a push of the whole buffer, or marks the
// whole as held back inside a DeferredPush scope.
void CLayerDialog::UpdateChild(CLayerWnd* element) {
  if (!element || !m_backDC.GetSafeHdc() || !m_surface) return;
  element->Draw(&m_backDC);
  RECT windowRect{0, 0, 0, 0};
  if (CWnd* host = GetHostWnd()) host->GetWindowRect(&windowRect);
  Push(windowRect);
}

void CLayerDialog::UpdateLayer(CLayerWnd* element) { UpdateChild(element ? element : this); }

// A container under the pointer counts as nothing hovered. Elements get the point relative to
// their own top-left: x 130 over an element starting at 100 arrives as 30.
void CLayerDialog::OnMouseMove(UINT flags, POINT point) {
  CLayerWnd* under = ChildFromPoint(point);
  if (under && !under->IsContainer()) {
    RECT r;
    under->GetRectInRoot(&r);
    // Widened before the sign changes, because negating the smallest LONG overflows in 32 bits.
    const POINT relative{SaturatedSum(point.x, -static_cast<long long>(r.left)),
                         SaturatedSum(point.y, -static_cast<long long>(r.top))};
    if (under == m_hoverElement) {
      under->OnMouseMove(flags, relative);
      return;
    }
    if (m_hoverElement) m_hoverElement->OnMouseLeave(0, 0);
    // The element is recorded before it hears the move: a listener that deletes it
    // from its report then finds the record cleared by the element's destructor.
    if (FindLiveElement(reinterpret_cast<WPARAM>(under)) == under && under->IsEnabled(1)) {
      under->SetHover(1);
      m_hoverElement = under;
      under->OnMouseMove(flags, relative);
    }
    return;
  }
  if (m_hoverElement) {
    CLayerWnd* left = m_hoverElement;
    // Cleared before the call, so that a mouse move handled during it does not report the same
    // leave twice.
    m_hoverElement = nullptr;
    left->OnMouseLeave(0, 0);
    return;
  }
  HCURSOR arrow = CxSkinCtrl::SharedArrow();
  ::SetCursor(arrow ? arrow : ::LoadCursorW(nullptr, IDC_ARROW));
}
