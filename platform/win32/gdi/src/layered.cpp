// Layered windows and the headless display back end. Every push keeps the pushed
// pixels, position and overall alpha per window: that is what the screen shows and
// what tests read back.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/gdi_objects.h"
#include "platform/gdi_test.h"
#include "platform/win32_display.h"

namespace platform::win32::gdi {
namespace {

std::map<HWND, test::LayeredImage>& Images() {
  static auto* m = new std::map<HWND, test::LayeredImage>;
  return *m;
}

// Each window's previous pushed pixels, kept to take the next push: a window pushes
// the same size again and again, and a fresh buffer each time costs its allocation,
// its zeroing and its pages more than the copy.
std::map<HWND, std::vector<uint32_t>>& SparePixels() {
  static auto* m = new std::map<HWND, std::vector<uint32_t>>;
  return *m;
}

// Window and screen DCs draw into a surface per window kept here.
class Headless : public display::Backend {
 public:
  void WindowChanged(HWND h) override {
    // A window that is no longer layered no longer shows its pushed image.
    display::WindowInfo info;
    if (!display::GetWindowInfo(h, info) || (info.exStyle & WS_EX_LAYERED)) return;
    std::lock_guard lk(Lock());
    Images().erase(h);
    SparePixels().erase(h);
  }
  bool PassesMouseThrough(HWND h, POINT p) override {
    std::lock_guard lk(Lock());
    auto it = Images().find(h);
    if (it == Images().end() || !it->second.valid || !(it->second.flags & ULW_ALPHA) || (it->second.flags & ULW_OPAQUE))
      return false;
    const test::LayeredImage& li = it->second;
    if (p.x < 0 || p.y < 0 || p.x >= li.width || p.y >= li.height) return true;
    return (li.pixels[static_cast<size_t>(p.y) * li.width + p.x] >> 24) == 0;
  }
  // Copies the painted surface of `h` (premultiplied, opaque where GDI drew) into
  // `out` at `origin`, clipped to `clip`; caller holds Lock().
  bool SurfaceLocked(HWND h, std::vector<uint32_t>& out, int outW, int outH, POINT origin, const RECT& clip) {
    auto it = surfaces_.find(h);
    if (it == surfaces_.end()) return false;
    Bitmap* b = FindAs<Bitmap>(it->second, Kind::Bitmap);
    if (!b) return false;
    for (int y = 0; y < b->height; ++y) {
      int oy = origin.y + y;
      if (oy < clip.top || oy >= clip.bottom || oy < 0 || oy >= outH) continue;
      const uint32_t* row = b->Row(y);
      for (int x = 0; x < b->width; ++x) {
        int ox = origin.x + x;
        if (ox < clip.left || ox >= clip.right || ox < 0 || ox >= outW) continue;
        out[static_cast<size_t>(oy) * outW + ox] = row[x] | 0xFF000000u;  // a window's own pixels are opaque
      }
    }
    return true;
  }
  void WindowDestroyed(HWND h) override {
    std::lock_guard lk(Lock());
    Images().erase(h);
    SparePixels().erase(h);
    auto it = surfaces_.find(h);
    if (it != surfaces_.end()) {
      DeleteObject(it->second);
      surfaces_.erase(it);
    }
  }
  HDC GetDC(HWND h) override {
    if (!h) return ScreenDc();
    std::lock_guard lk(Lock());
    RECT rc{0, 0, 0, 0};
    if (h) GetClientRect(h, &rc);
    else rc = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    int w = std::max<LONG>(1, rc.right), hgt = std::max<LONG>(1, rc.bottom);
    HBITMAP& s = surfaces_[h];
    Bitmap* b = FindAs<Bitmap>(s, Kind::Bitmap);
    if (!b || b->width != w || b->height != hgt) {
      if (s) DeleteObject(s);
      s = static_cast<HBITMAP>(AddObject(NewBitmap(w, hgt, false)));
    }
    return CreateSurfaceDc(h, s);
  }
  int ReleaseDC(HWND, HDC dc) override {
    std::lock_guard lk(Lock());
    Dc* d = FindDc(dc);
    if (!d || d->memory) return 0;
    return DeleteDC(dc) ? 1 : 0;
  }

 private:
  // The screen DC reads the composed screen as it is when the DC is taken.
  HDC ScreenDc() {
    int w = 0, h = 0;
    std::vector<uint32_t> screen = test::ComposeScreen(&w, &h);
    std::lock_guard lk(Lock());
    HBITMAP& s = surfaces_[nullptr];
    Bitmap* b = FindAs<Bitmap>(s, Kind::Bitmap);
    if (!b || b->width != w || b->height != h) {
      if (s) DeleteObject(s);
      s = static_cast<HBITMAP>(AddObject(NewBitmap(w, h, false)));
      b = FindAs<Bitmap>(s, Kind::Bitmap);
    }
    for (int y = 0; y < h; ++y) {
      uint32_t* row = b->Row(y);
      const uint32_t* shown = screen.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) row[x] = shown[x] & 0x00FFFFFFu;
    }
    return CreateSurfaceDc(nullptr, s);
  }

  std::map<HWND, HBITMAP> surfaces_;
};

Headless& TheHeadless() {
  static auto* h = new Headless;
  return *h;
}

void EnsureBackend() {
  if (!display::GetBackend()) display::SetBackend(&TheHeadless());
}
const bool gInstalled = (EnsureBackend(), true);

}  // namespace

namespace test {

uint32_t LayeredImage::Shown(int x, int y) const {
  if (!valid || x < 0 || y < 0 || x >= width || y >= height) return 0;
  uint32_t p = pixels[static_cast<size_t>(y) * width + x];
  if (!(flags & ULW_ALPHA) && !(flags & ULW_OPAQUE)) p |= 0xFF000000u;
  if (flags & ULW_OPAQUE) p |= 0xFF000000u;
  if (constantAlpha == 255) return p;  // (c * 255 + 127) / 255 is c
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    uint32_t c = (p >> sh) & 0xFF;
    out |= ((c * constantAlpha + 127) / 255) << sh;
  }
  return out;
}

LayeredImage LayeredImageOf(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto it = Images().find(hwnd);
  if (it == Images().end()) return {};
  return it->second;
}

namespace {

// Paints the surfaces of `h`'s visible children (back to front, each clipped to its
// parent) over `out`, whose top-left is at `base` on the screen.
// True when any of them had painted.
bool ChildrenLocked(HWND h, std::vector<uint32_t>& out, int w, int hgt, POINT base, const RECT& clip,
                    const std::vector<std::pair<HWND, display::WindowInfo>>& infos) {
  bool any = false;
  for (auto it = infos.rbegin(); it != infos.rend(); ++it) {
    const display::WindowInfo& ci = it->second;
    if (ci.owner != h) continue;  // owner field carries the parent here
    RECT r = ci.rect;
    OffsetRect(&r, -base.x, -base.y);
    RECT inner;
    if (!IntersectRect(&inner, &r, &clip)) continue;
    any |= TheHeadless().SurfaceLocked(it->first, out, w, hgt, POINT{r.left, r.top}, inner);
    any |= ChildrenLocked(it->first, out, w, hgt, base, inner, infos);
  }
  return any;
}

// The visible descendants of `h`, each with its parent in `owner`, in z-order.
void CollectChildren(HWND h, std::vector<std::pair<HWND, display::WindowInfo>>& out) {
  for (HWND c : display::ChildWindows(h)) {
    display::WindowInfo ci;
    if (!display::GetWindowInfo(c, ci) || !ci.visible) continue;
    ci.owner = h;
    out.emplace_back(c, ci);
    CollectChildren(c, out);
  }
}

}  // namespace

LayeredImage ShownImageOf(HWND hwnd) {
  display::WindowInfo info;
  if (!display::GetWindowInfo(hwnd, info)) return {};
  const bool layered = (info.exStyle & WS_EX_LAYERED) != 0;
  if (layered && !info.layeredByAttributes) return LayeredImageOf(hwnd);
  std::vector<std::pair<HWND, display::WindowInfo>> children;
  if (!layered) CollectChildren(hwnd, children);
  LayeredImage img;
  img.width = std::max<LONG>(0, info.rect.right - info.rect.left);
  img.height = std::max<LONG>(0, info.rect.bottom - info.rect.top);
  img.position = POINT{info.rect.left, info.rect.top};
  img.flags = ULW_ALPHA;
  img.constantAlpha = layered ? info.layeredAlpha : 255;
  img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0);
  std::lock_guard lk(Lock());
  RECT all{0, 0, img.width, img.height};
  // A window that never painted shows nothing yet (its children may).
  img.valid = TheHeadless().SurfaceLocked(hwnd, img.pixels, img.width, img.height, POINT{0, 0}, all);
  img.valid |= ChildrenLocked(hwnd, img.pixels, img.width, img.height, img.position, all, children);
  return img;
}

LayeredImage PaintedImageOf(HWND hwnd) {
  display::WindowInfo info;
  if (!display::GetWindowInfo(hwnd, info)) return {};
  LayeredImage img;
  img.width = std::max<LONG>(0, info.rect.right - info.rect.left);
  img.height = std::max<LONG>(0, info.rect.bottom - info.rect.top);
  img.position = POINT{info.rect.left, info.rect.top};
  img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0);
  std::lock_guard lk(Lock());
  img.valid = TheHeadless().SurfaceLocked(hwnd, img.pixels, img.width, img.height, POINT{0, 0},
                                          RECT{0, 0, img.width, img.height});
  return img;
}

std::vector<uint32_t> ComposeScreen(int* width, int* height) {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  if (width) *width = w;
  if (height) *height = h;
  uint32_t desk = GetSysColor(COLOR_DESKTOP);
  uint32_t deskPx = 0xFF000000u | ((desk & 0xFF) << 16) | (desk & 0xFF00) | ((desk >> 16) & 0xFF);
  std::vector<uint32_t> screen(static_cast<size_t>(w) * h, deskPx);
  auto wins = display::TopLevelWindows();
  for (auto it = wins.rbegin(); it != wins.rend(); ++it) {
    if (!it->visible || it->iconic) continue;
    const LayeredImage li = ShownImageOf(it->hwnd);
    if (!li.valid) continue;
    // A layered window shows its pushed image where it pushed it; others where they are.
    const POINT at = ((it->exStyle & WS_EX_LAYERED) && !it->layeredByAttributes) ? POINT{it->rect.left, it->rect.top}
                                                                                  : li.position;
    for (int y = 0; y < li.height; ++y) {
      int sy = at.y + y;
      if (sy < 0 || sy >= h) continue;
      for (int x = 0; x < li.width; ++x) {
        int sx = at.x + x;
        if (sx < 0 || sx >= w) continue;
        uint32_t s = li.Shown(x, y);
        uint32_t a = s >> 24;
        uint32_t& d = screen[static_cast<size_t>(sy) * w + sx];
        uint32_t o = 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) {
          uint32_t c = ((s >> sh) & 0xFF) + (((d >> sh) & 0xFF) * (255 - a) + 127) / 255;
          o |= std::min<uint32_t>(c, 255) << sh;
        }
        d = o;
      }
    }
  }
  return screen;
}

bool SavePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height,
             bool premultiplied) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return false;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> rows(pixels.begin(), pixels.begin() + static_cast<size_t>(width) * height);
  if (premultiplied) {
    for (uint32_t& p : rows) {
      uint32_t a = p >> 24;
      if (a == 0 || a == 255) continue;
      uint32_t o = a << 24;
      for (int sh = 0; sh < 24; sh += 8) o |= std::min<uint32_t>(255, (((p >> sh) & 0xFF) * 255 + a / 2) / a) << sh;
      p = o;
    }
  }
  return png_image_write_to_file(&img, path.c_str(), 0, rows.data(), width * 4, nullptr) != 0;
}

void UseHeadless() { display::SetBackend(&TheHeadless()); }

}  // namespace test
}  // namespace platform::win32::gdi

using namespace platform::win32::gdi;

namespace {

// One push: the whole source area, or with `dirty` only that part of it (window
// coordinates, clipped to the window) over the image pushed before, which must have
// the same size.
BOOL PushLayered(HWND hwnd, const POINT* pptDst, const SIZE* psize, HDC hdcSrc, const POINT* pptSrc,
                 const BLENDFUNCTION* blend, DWORD flags, const RECT* dirty) {
  (void)gInstalled;
  platform::win32::display::WindowInfo info;
  // After SetLayeredWindowAttributes the window is layered by attributes until the
  // style is cleared and set again; pushes fail meanwhile.
  if (!platform::win32::display::GetWindowInfo(hwnd, info) || !(info.exStyle & WS_EX_LAYERED) ||
      info.layeredByAttributes || (flags & ~(ULW_ALPHA | ULW_COLORKEY | ULW_OPAQUE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & ULW_ALPHA) && (!blend || blend->BlendOp != AC_SRC_OVER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A part of the window can only be taken from a source.
  if (dirty && !hdcSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT wr;
  GetWindowRect(hwnd, &wr);
  SIZE size = psize ? *psize : SIZE{wr.right - wr.left, wr.bottom - wr.top};
  POINT src = pptSrc ? *pptSrc : POINT{0, 0};
  test::LayeredImage next;
  RECT part{0, 0, 0, 0};
  {
    std::lock_guard lk(Lock());
    if (hdcSrc) {
      Dc* dc = FindDc(hdcSrc);
      Bitmap* b = SurfaceOf(dc);
      // The source area must lie inside the bitmap selected into the source DC.
      if (!b || size.cx <= 0 || size.cy <= 0 || src.x < 0 || src.y < 0 || src.x + size.cx > b->width ||
          src.y + size.cy > b->height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (dirty) {
        auto it = Images().find(hwnd);
        if (it == Images().end() || !it->second.valid || it->second.width != size.cx || it->second.height != size.cy) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        part = RECT{std::max(dirty->left, LONG{0}), std::max(dirty->top, LONG{0}), std::min(dirty->right, size.cx),
                    std::min(dirty->bottom, size.cy)};
      } else {
        // Every pixel is copied below: a spare buffer of the same size needs no clearing.
        next.pixels.swap(SparePixels()[hwnd]);
        next.pixels.resize(static_cast<size_t>(size.cx) * size.cy);
        for (int y = 0; y < size.cy; ++y)
          std::copy_n(b->Row(src.y + y) + src.x, size.cx, next.pixels.begin() + static_cast<size_t>(y) * size.cx);
        next.width = size.cx;
        next.height = size.cy;
      }
    } else {
      auto it = Images().find(hwnd);
      if (it == Images().end() || (psize && (psize->cx != it->second.width || psize->cy != it->second.height))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      next = it->second;
    }
  }
  const POINT position = pptDst ? *pptDst : POINT{wr.left, wr.top};
  UINT swp = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!pptDst) swp |= SWP_NOMOVE;
  if (!psize) swp |= SWP_NOSIZE;
  if (pptDst || psize) SetWindowPos(hwnd, nullptr, position.x, position.y, size.cx, size.cy, swp);
  {
    std::lock_guard lk(Lock());
    test::LayeredImage& shown = Images()[hwnd];
    if (dirty) {
      // The source is read again under the lock: it may have gone while it was free.
      Bitmap* b = SurfaceOf(FindDc(hdcSrc));
      if (!b || src.x + size.cx > b->width || src.y + size.cy > b->height || shown.width != size.cx ||
          shown.height != size.cy) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      for (LONG y = part.top; y < part.bottom; ++y)
        std::copy_n(b->Row(src.y + y) + src.x + part.left, part.right - part.left,
                    shown.pixels.begin() + static_cast<size_t>(y) * size.cx + part.left);
      shown.flags = flags;
      shown.constantAlpha = (flags & ULW_ALPHA) ? blend->SourceConstantAlpha : 255;
      shown.position = position;
      ++shown.pushes;
    } else {
      next.valid = true;
      next.flags = flags;
      next.constantAlpha = (flags & ULW_ALPHA) ? blend->SourceConstantAlpha : 255;
      next.position = position;
      next.pushes = shown.pushes + 1;
      std::swap(shown, next);
      // The image pushed before is what the next push fills.
      SparePixels()[hwnd] = std::move(next.pixels);
    }
  }
  if (auto* b = platform::win32::display::GetBackend()) b->WindowInvalidated(hwnd);
  return TRUE;
}

}  // namespace

BOOL WINAPI UpdateLayeredWindow(HWND hwnd, HDC, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF,
                                BLENDFUNCTION* blend, DWORD flags) {
  return PushLayered(hwnd, pptDst, psize, hdcSrc, pptSrc, blend, flags, nullptr);
}

BOOL WINAPI UpdateLayeredWindowIndirect(HWND hwnd, const UPDATELAYEREDWINDOWINFO* info) {
  if (!info || info->cbSize != sizeof(UPDATELAYEREDWINDOWINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return PushLayered(hwnd, info->pptDst, info->psize, info->hdcSrc, info->pptSrc, info->pblend, info->dwFlags,
                     info->prcDirty);
}
