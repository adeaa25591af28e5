// A small stand-in for the skin dialog in the skin library's tests: a layered popup
// window whose root element keeps the focus, capture and hover elements, repaints a
// 32-bit back buffer synchronously on every invalidation and pushes it with
// UpdateLayeredWindow, so tests read what the screen shows through the drawing
// layer's test API. It also answers as a dialog's skin object and owns the dialog's
// tooltip window.
#pragma once

#include <afxwin.h>
#include <commctrl.h>
#include <gdiplus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LayerWnd.h"
#include "SkinObject.h"
#include "SkinToolTip.h"
#include "platform/gdi_test.h"

namespace skin_test {

// Fills `r` with an opaque colour through GDI+ (GDI fills leave the alpha byte at 0,
// which a layered window shows as transparent).
inline void FillOpaque(CDC* dc, const RECT& r, COLORREF c) {
  Gdiplus::Graphics g(dc->GetSafeHdc());
  Gdiplus::SolidBrush brush(Gdiplus::Color(255, GetRValue(c), GetGValue(c), GetBValue(c)));
  g.FillRectangle(&brush, Gdiplus::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

// An element that records what reaches it and fills its client area with a colour.
class RecordingElement : public CLayerWnd {
 public:
  RecordingElement(std::string name, std::vector<std::string>* log, BOOL container = 0, COLORREF fill = 0)
      : name_(std::move(name)), log_(log), container_(container), fill_(fill) {}
  void OnLButtonDown(UINT f, POINT p) override { Record("down", p), CLayerWnd::OnLButtonDown(f, p); }
  void OnLButtonUp(UINT f, POINT p) override { Record("up", p), CLayerWnd::OnLButtonUp(f, p); }
  void OnRButtonDown(UINT f, POINT p) override { Record("rdown", p), CLayerWnd::OnRButtonDown(f, p); }
  void OnRButtonUp(UINT f, POINT p) override { Record("rup", p), CLayerWnd::OnRButtonUp(f, p); }
  void OnLButtonDblClk(UINT f, POINT p) override { Record("dbl", p), CLayerWnd::OnLButtonDblClk(f, p); }
  void OnMouseMove(UINT f, POINT p) override { Record("move", p), CLayerWnd::OnMouseMove(f, p); }
  LRESULT OnMouseLeave(WPARAM w, LPARAM l) override {
    Record("leave");
    return CLayerWnd::OnMouseLeave(w, l);
  }
  BOOL OnMouseWheel(UINT f, short d, POINT p) override {
    if (!IsVisible() || !IsEnabled(1)) return 0;
    Record("wheel");
    return CLayerWnd::OnMouseWheel(f, d, p) || wheelAnswer;
  }
  BOOL OnKeyDown(UINT k, UINT r, UINT f) override {
    Record("key");
    CLayerWnd::OnKeyDown(k, r, f);
    return 1;
  }
  void OnKillFocus(CLayerWnd*) override { Record("killfocus"); }
  BOOL IsContainer() override { return container_; }
  BOOL IsAnimating() override { return animating; }
  void Paint(CDC* dc, const RECT* clip) override {
    if (fill_) {
      RECT r;
      GetClientRect(&r);
      FillOpaque(dc, r, fill_);
    }
    ++paints;
    CLayerWnd::Paint(dc, clip);
  }
  void InvalidateRect(const RECT& rect, BOOL full) override {
    ++invalidations;
    CLayerWnd::InvalidateRect(rect, full);
  }

  int paints = 0;
  int invalidations = 0;
  BOOL wheelAnswer = 0;
  BOOL animating = 0;

 private:
  void Record(const char* what) {
    if (log_) log_->push_back(name_ + " " + what);
  }
  void Record(const char* what, POINT p) {
    if (log_) log_->push_back(name_ + " " + what + " " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  std::string name_;
  std::vector<std::string>* log_;
  BOOL container_;
  COLORREF fill_;
};

// The root of a tree, bound to a layered popup window at (x, y) of the given size.
class TestRoot : public CWnd, public CLayerWnd, public CxSkinObject, public IxSkinToolTipHost {
 public:
  TestRoot(int x, int y, int width, int height, COLORREF background = RGB(0x20, 0x20, 0x20))
      : width_(width), height_(height), background_(background) {
    CreateEx(WS_EX_LAYERED, AfxRegisterWndClass(0, LoadCursorW(nullptr, IDC_ARROW)), u"", WS_POPUP, x, y, width, height,
             nullptr, nullptr);
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    SetHostWnd(this);
    m_rect = RECT{0, 0, width, height};
    SetElement(static_cast<CLayerWnd*>(this));
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    back_.CreateCompatibleDC(nullptr);
    surface_ = ::CreateDIBSection(back_.GetSafeHdc(), &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    previous_ = ::SelectObject(back_.GetSafeHdc(), surface_);
  }
  ~TestRoot() override {
    DestroyChildren();
    tooltip_.reset();
    ::SelectObject(back_.GetSafeHdc(), previous_);
    ::DeleteObject(surface_);
    SetElement(nullptr);
    CWnd::DestroyWindow();
  }

  // The dialog's tooltip window, created on request.
  CxSkinToolTip* CreateToolTip() {
    tooltip_ = std::make_unique<CxSkinToolTip>();
    tooltip_->Create(this);
    return tooltip_.get();
  }
  CxSkinToolTip* GetToolTip() override { return tooltip_.get(); }

  // The element's names win over the window's of the same name.
  using CLayerWnd::GetClientRect;
  using CLayerWnd::GetParent;
  using CLayerWnd::Invalidate;
  using CLayerWnd::SetCapture;
  using CLayerWnd::SetFocus;
  using CLayerWnd::ShowWindow;

  // Root services of the skin dialog.
  void SetFocusCtrl(CLayerWnd* element) override {
    if (focus_ == element) return;
    if (focus_) focus_->OnKillFocus(element);
    focus_ = element;
  }
  CLayerWnd* GetFocusCtrl() override { return focus_; }
  void SetCaptureCtrl(CLayerWnd* element) override { capture_ = element; }
  CLayerWnd* GetCaptureCtrl() override { return capture_; }
  BOOL IsContainer() override { return 1; }
  std::u16string GetTypeName() override { return u"Dialog"; }

  // Answers the tooltip's text requests with `notifyText`.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_NOTIFY) {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info->hdr.code == TTN_GETDISPINFOW) {
        notifyRequests.push_back(static_cast<int>(wParam));
        info->lpszText = notifyText.empty() ? nullptr : notifyText.data();
        return 0;
      }
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
  std::u16string notifyText;
  std::vector<int> notifyRequests;

  // Every invalidation repaints at once and pushes the buffer.
  void InvalidateRect(const RECT& rect, BOOL full) override {
    invalidated.push_back(rect);
    fullFlags.push_back(full);
    Repaint(full ? nullptr : &rect);
  }
  void Repaint(const RECT* clip) {
    CRgn region;
    if (clip) {
      region.CreateRectRgnIndirect(clip);
      back_.SelectClipRgn(&region);
    }
    RECT all{0, 0, width_, height_};
    FillOpaque(&back_, clip ? *clip : all, background_);
    PaintChildren(&back_, clip);
    if (clip) back_.SelectClipRgn(nullptr);
    Push();
  }
  void Push() {
    RECT window;
    GetWindowRect(&window);
    POINT dst{window.left, window.top}, src{0, 0};
    SIZE size{width_, height_};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(m_hWnd, nullptr, &dst, &size, back_.GetSafeHdc(), &src, 0, &blend, ULW_ALPHA);
    if (onPush) onPush();
  }
  uint32_t* Bits() {
    DIBSECTION ds{};
    if (!::GetObjectW(surface_, sizeof ds, &ds)) return nullptr;
    return static_cast<uint32_t*>(ds.dsBm.bmBits);
  }
  // The pixel the screen last showed at (x, y) of the window.
  uint32_t Shown(int x, int y) const { return platform::win32::gdi::test::LayeredImageOf(m_hWnd).Shown(x, y); }
  int Pushes() const { return platform::win32::gdi::test::LayeredImageOf(m_hWnd).pushes; }
  CDC* BackBuffer() { return &back_; }

  std::vector<RECT> invalidated;
  std::vector<BOOL> fullFlags;
  std::function<void()> onPush;

 private:
  int width_, height_;
  COLORREF background_;
  CDC back_;
  HBITMAP surface_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  CLayerWnd* focus_ = nullptr;
  CLayerWnd* capture_ = nullptr;
  std::unique_ptr<CxSkinToolTip> tooltip_;
};

inline std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace skin_test
