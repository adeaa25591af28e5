#include "SkinPanel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "SkinDrawing.h"
#include "SkinListeners.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinPanel, CxSkinCtrl)

namespace {

// A Graphics on a device context whose flat handle the drawing helpers take.
class PanelGraphics : public Graphics {
 public:
  explicit PanelGraphics(HDC dc) : Graphics(dc) {}
  GpGraphics* Native() const { return nativeGraphics; }
};

// A 32-bit top-down DIB section of w x h selected into its own memory DC, so that
// the composed picture can be handed to GDI+ with its alpha.
class ComposeSurface {
 public:
  // `kept`, `keptBits` and `keptSize` hold the panel's bitmap between paints: one of
  // this size is taken (Clear makes the part a paint composes the zeros a new DIB
  // section starts with), any other is replaced; the surface hands its bitmap back
  // when it goes.
  ComposeSurface(CDC* target, int w, int h, HBITMAP& kept, void*& keptBits, SIZE& keptSize)
      : width_(w), height_(h), kept_(kept), keptBits_(keptBits), keptSize_(keptSize) {
    dc_.CreateCompatibleDC(target);
    if (kept != nullptr && keptSize.cx == w && keptSize.cy == h) {
      bitmap_ = kept;
      bits_ = keptBits;
      kept = nullptr;
      reused_ = true;
    } else {
      BITMAPINFO bi{};
      bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      bitmap_ = ::CreateDIBSection(dc_.GetSafeHdc(), &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    }
    if (bitmap_ != nullptr) previous_ = ::SelectObject(dc_.GetSafeHdc(), bitmap_);
  }
  ~ComposeSurface() {
    if (previous_ != nullptr) ::SelectObject(dc_.GetSafeHdc(), previous_);
    if (bitmap_ == nullptr) return;
    if (bits_ == nullptr) {
      ::DeleteObject(bitmap_);
      return;
    }
    // A paint of the panel inside this one (none is known) may have handed its own back.
    if (kept_ != nullptr) ::DeleteObject(kept_);
    kept_ = bitmap_;
    keptBits_ = bits_;
    keptSize_ = SIZE{width_, height_};
  }
  ComposeSurface(const ComposeSurface&) = delete;
  ComposeSurface& operator=(const ComposeSurface&) = delete;

  bool Ready() const { return bitmap_ != nullptr && bits_ != nullptr; }
  // Zeroes `area` (inside the surface) of a bitmap kept from an earlier paint; only
  // that part is composed and shown, so a repaint of one control clears its rows of
  // the panel rather than the whole panel.
  void Clear(const RECT& area) {
    if (!reused_) return;
    ::GdiFlush();
    const size_t stride = static_cast<size_t>(width_) * 4;
    const size_t bytes = static_cast<size_t>(area.right - area.left) * 4;
    auto* rows = static_cast<unsigned char*>(bits_);
    for (LONG y = area.top; y < area.bottom; ++y)
      std::memset(rows + static_cast<size_t>(y) * stride + static_cast<size_t>(area.left) * 4, 0, bytes);
  }
  CDC* Dc() { return &dc_; }
  // The pixels as a premultiplied GDI+ bitmap (a copy); null when GDI+ refuses.
  SkinBitmap* Snapshot() {
    ::GdiFlush();
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(width_, height_, width_ * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits_),
                                  &bitmap) != Ok)
      return nullptr;
    return new SkinBitmap(bitmap);
  }

 private:
  CDC dc_;
  int width_, height_;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  bool reused_ = false;
  HBITMAP& kept_;
  void*& keptBits_;
  SIZE& keptSize_;
};

// Bytes of compose bitmaps kept between paints, by root layer. Panels live on the
// user-interface thread; the key is never followed.
struct ComposeLedger {
  std::map<const void*, std::size_t> kept;
  std::set<const void*> traced;
};
ComposeLedger& Ledger() {
  static ComposeLedger* ledger = new ComposeLedger;
  return *ledger;
}
std::size_t BytesOf(SIZE size) { return static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy) * 4; }

}  // namespace

std::size_t KeptComposeBytes(const void* rootLayer) {
  auto it = Ledger().kept.find(rootLayer);
  return it == Ledger().kept.end() ? 0 : it->second;
}

CxSkinPanel::CxSkinPanel() = default;

CxSkinPanel::~CxSkinPanel() {
  delete m_background;
  m_background = nullptr;
  ForgetComposeBitmap();
  if (m_composeBitmap != nullptr) ::DeleteObject(m_composeBitmap);
  m_composeBitmap = nullptr;
}

void CxSkinPanel::ForgetComposeBitmap() {
  if (m_composeBitmap == nullptr || m_composeWindow == nullptr) return;
  auto it = Ledger().kept.find(m_composeWindow);
  if (it != Ledger().kept.end()) {
    it->second -= std::min(it->second, BytesOf(m_composeSize));
    if (it->second == 0) Ledger().kept.erase(it);
  }
  m_composeWindow = nullptr;
}

void CxSkinPanel::KeepOrFreeComposeBitmap() {
  if (m_composeBitmap == nullptr) return;
  const void* window = GetRootLayer();
  const std::size_t bytes = BytesOf(m_composeSize);
  std::size_t& kept = Ledger().kept[window];
  if (kept + bytes <= kKeptComposeBytesPerWindow) {
    kept += bytes;
    m_composeWindow = window;
    return;
  }
  if (kept == 0) Ledger().kept.erase(window);
  ::DeleteObject(m_composeBitmap);
  m_composeBitmap = nullptr;
  m_composeBits = nullptr;
  m_composeSize = SIZE{0, 0};
  if (Ledger().traced.insert(window).second)
    OutputDebugStringW(u"CxSkinPanel::Paint: the window's panels keep their budget of compose bitmaps; the rest "
                       u"compose in a bitmap made for each paint\n");
}

BOOL CxSkinPanel::Create() {
  if (IsCreated()) return 1;
  const RECT r = GetLayoutBox();
  return CxSkinCtrl::Create(r, m_parent, m_controlId);
}

void CxSkinPanel::OnLButtonDown(UINT flags, POINT point) { CLayerWnd::OnLButtonDown(flags, point); }

void CxSkinPanel::OnRButtonDown(UINT flags, POINT point) { CLayerWnd::OnRButtonDown(flags, point); }

BOOL CxSkinPanel::SetBackgroundBitmap(SkinBitmap* bitmap) {
  // The panel owns its background: a replaced one would otherwise be lost.
  if (bitmap != m_background) delete m_background;
  m_background = bitmap;
  return 1;
}

int CxSkinPanel::SetScrollMax(int value, int vertical) {
  value = std::max(value, 0);
  (vertical ? m_maxY : m_maxX) = value;
  return value;
}

void CxSkinPanel::SetScrollPos(int value, int vertical, int smooth) {
  (vertical ? m_targetY : m_targetX) = value;
  ScrollChildren(smooth ? 20 : 1);
}

void CxSkinPanel::SetPageSize(int value, int vertical) {
  if (value < 0) return;
  (vertical ? m_pageY : m_pageX) = value;
}

void CxSkinPanel::PageForward(int vertical) {
  if (ScrollBy(vertical, vertical ? m_pageY : m_pageX)) ScrollChildren(20);
}

void CxSkinPanel::PageBackward(int vertical) {
  if (ScrollBy(vertical, vertical ? -m_pageY : -m_pageX)) ScrollChildren(20);
}

BOOL CxSkinPanel::ScrollBy(int vertical, int delta) {
  const int maximum = GetScrollMax(vertical);
  if (maximum == 0) return 0;
  const int beforeX = m_targetX, beforeY = m_targetY;
  int& target = vertical ? m_targetY : m_targetX;
  // In 64 bits: a page near INT_MAX must not wrap before it is clamped.
  target = static_cast<int>(std::clamp<long long>(static_cast<long long>(target) + delta, 0, maximum));
  return m_targetX != beforeX || m_targetY != beforeY;
}

void CxSkinPanel::ScrollChildren(int steps) {
  if (steps < 1) steps = 1;
  const int dx = m_shownX - m_targetX;
  const int dy = m_shownY - m_targetY;
  const int wholeX = dx / steps, wholeY = dy / steps;
  const float fractionX = static_cast<float>(dx - steps * wholeX) / static_cast<float>(steps);
  const float fractionY = static_cast<float>(dy - steps * wholeY) / static_cast<float>(steps);
  float accumulatorX = 0, accumulatorY = 0;
  int movedX = 0, movedY = 0;
  for (int i = 0; i < steps; ++i) {
    int stepX = wholeX, stepY = wholeY;
    if (i == steps - 1) {
      stepX = dx - movedX;
      stepY = dy - movedY;
    } else {
      accumulatorX += fractionX;
      if (accumulatorX > 1.0f) {
        ++stepX;
        accumulatorX -= 1.0f;
      } else if (accumulatorX < -1.0f) {
        --stepX;
        accumulatorX += 1.0f;
      }
      accumulatorY += fractionY;
      if (accumulatorY > 1.0f) {
        ++stepY;
        accumulatorY -= 1.0f;
      } else if (accumulatorY < -1.0f) {
        --stepY;
        accumulatorY += 1.0f;
      }
    }
    movedX += stepX;
    movedY += stepY;
    for (int c = 0; c < GetChildCount(); ++c) {
      auto* child = dynamic_cast<CxSkinCtrl*>(GetChild(c));
      if (child == nullptr) continue;
      RECT r;
      child->GetRect(&r);
      ::OffsetRect(&r, stepX, stepY);
      child->SetRect(r, 0);
    }
    Invalidate(0);
    if (CLayerWnd* root = GetRootLayer()) {
      std::vector<CLayerWnd*> animating;
      root->CollectAnimating(animating);
      for (CLayerWnd* element : animating) element->Invalidate(0);
    }
  }
  m_shownX = m_targetX;
  m_shownY = m_targetY;
  Invalidate(0);
}

BOOL CxSkinPanel::OnMouseWheel(UINT flags, short delta, POINT screenPoint) {
  if (!IsVisible() || !IsEnabled(1)) return 0;
  if (CLayerWnd::OnMouseWheel(flags, delta, screenPoint)) return 1;
  RECT client;
  GetClientRect(&client);
  RectToScreen(&client);
  if (!::PtInRect(&client, screenPoint)) return 0;
  auto* listener = dynamic_cast<IxSkinPanelListener*>(CxSkinObject::GetListener(this));
  if (ScrollBy(1, delta >= 0 ? -m_pageY : m_pageY)) {
    ScrollChildren(20);
    if (listener != nullptr) listener->OnPanelScroll(1, m_targetY);
    return 1;
  }
  if (ScrollBy(0, delta >= 0 ? -m_pageX : m_pageX)) {
    ScrollChildren(20);
    if (listener != nullptr) listener->OnPanelScroll(0, m_targetX);
    return 1;
  }
  return 0;
}

BOOL CxSkinPanel::CaptureBackground(CDC* dc) {
  if (m_background == nullptr) return 1;
  CxSkinCtrl::CaptureBackground(dc);
  if (m_captureDC != nullptr) DrawBackground(m_captureDC, 1);
  return 1;
}

void CxSkinPanel::DrawBackground(CDC* dc, BOOL withTransform, const RECT* area) {
  if (m_background == nullptr || dc == nullptr) return;
  RECT client;
  GetClientRect(&client);
  PanelGraphics graphics(dc->GetSafeHdc());
  if (area != nullptr)
    graphics.SetClip(Gdiplus::Rect(area->left, area->top, area->right - area->left, area->bottom - area->top));
  if (withTransform) ApplyWorldTransform(&graphics);
  SkinGraphics target{graphics.Native()};
  DrawImageStretched(&target, m_background, client, GetBackgroundStretch(), m_transparency, false);
}

void CxSkinPanel::Paint(CDC* dc, const RECT* clip) {
  RECT client;
  GetClientRect(&client);
  const int w = client.right, h = client.bottom;
  if (w <= 0 || h <= 0 || dc == nullptr) return;
  // The bitmap leaves the budget while the paint holds it and comes back to it (or is
  // freed, past the budget) once the surface handed it back.
  ForgetComposeBitmap();
  struct Settle {
    CxSkinPanel* panel;
    ~Settle() { panel->KeepOrFreeComposeBitmap(); }
  } settle{this};
  ComposeSurface surface(dc, w, h, m_composeBitmap, m_composeBits, m_composeSize);
  if (!surface.Ready()) return;
  CDC* memory = surface.Dc();
  const bool fading = GetAnimation() != nullptr && GetFade() > 0;
  // Inside a repaint of part of the root only that part of the panel shows: it alone
  // is composed (drawn as it is; a transformed or faded panel composes whole).
  RECT area = client;
  const RECT* part = IsTransformed() || fading ? nullptr : RepaintPart();
  if (part != nullptr) {
    const POINT origin = OriginInRoot();
    RECT local = *part;
    ::OffsetRect(&local, -origin.x, -origin.y);
    if (!::IntersectRect(&area, &local, &client)) return;
  }
  // The copy of what the parent drew (below) writes every pixel of the area that lies
  // on the parent's surface, and only the area goes back: a kept bitmap needs clearing
  // only where the whole picture is taken (transformed or fading), which also shows
  // what lies past the parent's surface. Cleared for every paint, the rows of the
  // panels' kept bitmaps were a twelfth of a volume-page step.
  if (IsTransformed() || fading) surface.Clear(area);
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  // The panel composes on top of what its parent already drew here.
  memory->BitBlt(area.left, area.top, aw, ah, dc, area.left, area.top, SRCCOPY);
  if (m_captureDC != nullptr)
    memory->BitBlt(area.left, area.top, aw, ah, m_captureDC, area.left, area.top, SRCCOPY);
  else if (m_background != nullptr)
    DrawBackground(memory, 0, part != nullptr ? &area : nullptr);
  if (IsTransformed() || fading) {
    // Drawn transformed, the children do not land where their rectangles say: all of
    // them paint.
    const RepaintClipScope all(nullptr);
    PaintChildren(memory, clip);
  } else {
    PaintChildren(memory, clip);
  }

  if (IsTransformed() || fading) {
    SkinBitmap* picture = surface.Snapshot();
    if (picture != nullptr) {
      PanelGraphics graphics(dc->GetSafeHdc());
      ApplyWorldTransform(&graphics);
      SkinGraphics target{graphics.Native()};
      const int transparency = fading ? (100 - m_transparency) * GetFade() / 100 : m_transparency;
      DrawImageThreePart(&target, picture, client, transparency, false, false, 15, 15);
      delete picture;
    }
  } else {
    dc->BitBlt(area.left, area.top, aw, ah, memory, area.left, area.top, SRCCOPY);
  }
}
