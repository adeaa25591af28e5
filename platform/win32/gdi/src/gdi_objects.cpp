// gdi32 handles: the object table, stock objects, bitmaps and DIB sections, brushes,
// pens and device contexts with their selected objects and state.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/gdi_objects.h"
#include "platform/win32_display.h"

namespace platform::win32::gdi {
namespace {

// Keeps GDI objects in one table that owns them and hands out numbers as handles, which Find turns
// back into pointers. A device context stores the handles of its selected bitmap, brush, pen and
// font, and each selection adds one to the object's count. SelectObject, SaveDC, RestoreDC and
// DeleteDC must keep those counts balanced, because DeleteObject refuses an object whose count is
// above zero. Stock objects are built on first need and survive deletion. Functions ending in
// Locked expect the caller to hold Lock(), which guards the table and the contexts in it.
struct Table {
  std::map<uintptr_t, std::unique_ptr<Object>> objects;
  uintptr_t next = 0x4000;
  HGDIOBJ stock[DC_PEN + 1] = {};
  HGDIOBJ stockBitmap = nullptr;
};

Table& T() {
  static Table* t = new Table;  // lives until exit: handles may be released by static destructors
  return *t;
}

// Ids rise by 4, so the first handle is 0x4004. Freed numbers are not handed out again, so a stale
// handle fails in Find instead of reaching a newer object.
HGDIOBJ AddLocked(std::unique_ptr<Object> obj) {
  uintptr_t id = (T().next += 4);
  T().objects[id] = std::move(obj);
  return reinterpret_cast<HGDIOBJ>(id);
}

void MakeStockLocked() {
  // The stock bitmap doubles as the "already built" flag, so later calls return at once and stock
  // handles stay the same for the whole run.
  if (T().stockBitmap) return;
  auto bm = NewBitmap(1, 1, false);
  bm->reportedBpp = 1;  // a memory DC starts with a 1x1 monochrome bitmap
  bm->stock = true;
  T().stockBitmap = AddLocked(std::move(bm));
  auto brush = [](COLORREF c, bool hollow) {
    auto b = std::make_unique<Brush>();
    b->color = c;
    b->hollow = hollow;
    b->stock = true;
    return AddLocked(std::move(b));
  };
  auto pen = [](COLORREF c, bool null) {
    auto p = std::make_unique<Pen>();
    p->color = c;
    p->null = null;
    p->style = null ? PS_NULL : PS_SOLID;
    p->stock = true;
    return AddLocked(std::move(p));
  };
  T().stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), false);
  T().stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), false);
  T().stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), false);
  T().stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), false);
  T().stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), false);
  T().stock[NULL_BRUSH] = brush(0, true);
  T().stock[DC_BRUSH] = brush(RGB(255, 255, 255), false);
  T().stock[WHITE_PEN] = pen(RGB(255, 255, 255), false);
  T().stock[BLACK_PEN] = pen(RGB(0, 0, 0), false);
  T().stock[NULL_PEN] = pen(0, true);
  T().stock[DC_PEN] = pen(RGB(0, 0, 0), false);
  auto font = std::make_unique<Font>();
  font->stock = true;
  font->log.lfHeight = -11;
  font->log.lfWeight = 400;
  const char16_t face[] = u"MS Shell Dlg";
  // sizeof counts the terminator too: 13 char16_t units, 26 bytes.
  std::memcpy(font->log.lfFaceName, face, sizeof face);
  T().stock[DEFAULT_GUI_FONT] = AddLocked(std::move(font));
}

// The stock objects must exist before the defaults are read from the table. A null bitmap means
// the shared 1x1 stock bitmap, which is how memory DCs start.
HDC NewDcLocked(bool memory, HWND window, HGDIOBJ bitmap) {
  MakeStockLocked();
  auto dc = std::make_unique<Dc>();
  dc->memory = memory;
  dc->window = window;
  dc->st.bitmap = bitmap ? bitmap : T().stockBitmap;
  dc->st.brush = T().stock[WHITE_BRUSH];
  dc->st.pen = T().stock[BLACK_PEN];
  dc->st.font = T().stock[DEFAULT_GUI_FONT];
  // Count the four initial selections just like later ones, since SelectObject and DeleteDC will
  // subtract them again.
  for (HGDIOBJ h : {dc->st.bitmap, dc->st.brush, dc->st.pen, dc->st.font})
    if (Object* o = Find(h)) ++o->selections;
  return static_cast<HDC>(AddLocked(std::move(dc)));
}

// Gives back one count per object held by a state, the reverse of what NewDcLocked and SaveDC add.
// Call it once for each state that is dropped.
void ReleaseSelectionsLocked(const DcState& st) {
  for (HGDIOBJ h : {st.bitmap, st.brush, st.pen, st.font})
    if (Object* o = Find(h)) --o->selections;
}

}  // namespace

// The mutex is recursive because functions that already hold it call Find and AddObject, which
// lock it again.
std::recursive_mutex& Lock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

HGDIOBJ AddObject(std::unique_ptr<Object> obj) {
  std::lock_guard lk(Lock());
  return AddLocked(std::move(obj));
}

// The returned pointer is borrowed from the table and dies when the object is erased. The lock
// taken here covers the lookup alone, so a caller that goes on to use the pointer needs its own
// hold on Lock().
Object* Find(HGDIOBJ h) {
  std::lock_guard lk(Lock());
  auto it = T().objects.find(reinterpret_cast<uintptr_t>(h));
  return it == T().objects.end() ? nullptr : it->second.get();
}

Dc* FindDc(HDC h) { return FindAs<Dc>(h, Kind::Dc); }

// A null dc gives null, so the result of FindDc can be passed straight in.
Bitmap* SurfaceOf(Dc* dc) { return dc ? FindAs<Bitmap>(dc->st.bitmap, Kind::Bitmap) : nullptr; }

Bitmap::~Bitmap() {
  // The image points into this bitmap's own storage. The destructor body runs before the members
  // are destroyed, so the image lets go while the pixels still exist.
  if (image) pixman_image_unref(image);
}

static void AttachImage(Bitmap& b) {
  // pixman reads a negative stride as rows running upwards in memory, which is
  // exactly a bottom-up DIB seen top row first.
  uint8_t* top = b.bottomUp ? b.bits + static_cast<size_t>(b.height - 1) * b.stride : b.bits;
  // For a bottom-up bitmap 2 wide and 3 high the stride is 8: top is bits + 16 and the stride
  // passed is -8, so row 0 is read at offset 16 and row 2 at offset 0.
  int stride = b.bottomUp ? -b.stride : b.stride;
  b.image = pixman_image_create_bits(PIXMAN_a8r8g8b8, b.width, b.height, reinterpret_cast<uint32_t*>(top), stride);
}

// Expects positive sizes; the public creators check them with SizeOk first. Pixels start as zero.
// Storage must not be resized afterwards, because both bits and the pixman image point into it.
std::unique_ptr<Bitmap> NewBitmap(int width, int height, bool bottomUp) {
  auto b = std::make_unique<Bitmap>();
  b->width = width;
  b->height = height;
  b->bottomUp = bottomUp;
  b->stride = width * 4;
  b->storage.assign(static_cast<size_t>(width) * height, 0u);
  b->bits = reinterpret_cast<uint8_t*>(b->storage.data());
  // Must come last, since it reads the size, stride, direction and bits set above.
  AttachImage(*b);
  return b;
}

// The DC is not a memory DC, so SelectObject will not swap its bitmap. The DC's count on the
// bitmap also makes DeleteObject refuse it until the DC is deleted.
HDC CreateSurfaceDc(HWND window, HBITMAP bitmap) {
  std::lock_guard lk(Lock());
  return NewDcLocked(false, window, bitmap);
}

}  // namespace platform::win32::gdi

using namespace platform::win32::gdi;

namespace {
// At 32768 pixels a row takes 131072 bytes and the largest bitmap has 2^30 pixels, both of which
// fit in an int.
constexpr int kMaxDimension = 1 << 15;

bool SizeOk(long w, long h) { return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension; }
}  // namespace

HGDIOBJ WINAPI GetStockObject(int i) {
  std::lock_guard lk(Lock());
  MakeStockLocked();
  // Slots that MakeStockLocked does not fill are null too, so a null answer does not always mean
  // an index out of range.
  if (i < 0 || i > DC_PEN) return nullptr;
  return T().stock[i];
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard lk(Lock());
  // The source DC is only checked, not copied from; null is accepted, and the new DC is the same
  // either way.
  if (hdc && !FindDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return NewDcLocked(true, nullptr, nullptr);
}

BOOL WINAPI DeleteDC(HDC hdc) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ReleaseSelectionsLocked(dc->st);
  // Each saved state holds its own counts. A brush current through two SaveDC calls has three
  // counts from this DC, and all must go or it could not be deleted later.
  for (const auto& s : dc->saved) ReleaseSelectionsLocked(s);
  T().objects.erase(reinterpret_cast<uintptr_t>(hdc));
  return TRUE;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  if (!FindDc(hdc) || !SizeOk(cx, cy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Every display here is 32 bits deep; compatible bitmaps are 32-bit device bitmaps,
  // except those of a memory DC that still holds its first 1x1 monochrome bitmap,
  // which are monochrome as on Windows (the classic mistake of passing the memory DC).
  std::lock_guard lk(Lock());
  const bool mono = SurfaceOf(FindDc(hdc))->reportedBpp == 1;
  auto b = NewBitmap(cx, cy, false);
  // Only the reported depth changes; the pixels are still stored as 32 bits each.
  if (mono) b->reportedBpp = 1;
  return static_cast<HBITMAP>(AddObject(std::move(b)));
}

HBITMAP WINAPI CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
  if (!SizeOk(w, h) || planes != 1 || bpp != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(w, h, false);
  // Rows are read with no gaps, so the caller must supply w * h * 4 bytes: 80 for a 10x2 bitmap.
  // Without bits the bitmap stays zeroed.
  if (bits) std::memcpy(b->bits, bits, b->storage.size() * 4);
  return static_cast<HBITMAP>(AddObject(std::move(b)));
}

HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** ppvBits, HANDLE section,
                                DWORD) {
  // Cleared before any check, so every failure leaves the caller with null.
  if (ppvBits) *ppvBits = nullptr;
  if (hdc && !FindDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!bmi || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  // The sign of biHeight gives the row order and its magnitude the size: -20 makes a 20-row
  // top-down bitmap, 20 a bottom-up one.
  long height = h.biHeight < 0 ? -static_cast<long>(h.biHeight) : h.biHeight;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      !SizeOk(h.biWidth, height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(h.biWidth, static_cast<int>(height), h.biHeight > 0);
  b->dib = true;
  // Taken before the move, which empties b. The address stays good because only ownership of the
  // Bitmap moves, not the Bitmap itself.
  void* bits = b->bits;
  HBITMAP r = static_cast<HBITMAP>(AddObject(std::move(b)));
  if (ppvBits) *ppvBits = bits;
  return r;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Object* o = Find(h);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      // Only memory DCs take bitmaps, and a bitmap sits in one DC at a time.
      if (!dc->memory) return nullptr;
      // Selecting the bitmap this DC already holds is allowed, and the stock bitmap may sit in
      // many DCs at once.
      if (o->selections > 0 && dc->st.bitmap != h && !o->stock) return nullptr;
      slot = &dc->st.bitmap;
      break;
    }
    case Kind::Brush: slot = &dc->st.brush; break;
    case Kind::Pen: slot = &dc->st.pen; break;
    case Kind::Font: slot = &dc->st.font; break;
    case Kind::Region: {
      // Selecting a region sets the clip to a copy of it; the answer is the region kind.
      int kind = ExtSelectClipRgn(hdc, static_cast<HRGN>(h), RGN_COPY);
      // This returns before any count changes, so a region is not held by the DC and can be
      // deleted at once. The value is a small number cast to a handle type, not a handle to look
      // up.
      return kind == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(kind));
    }
    case Kind::Dc: return nullptr;
  }
  HGDIOBJ old = *slot;
  // Subtract from the old object, then add to the new one. If both are the same the count goes
  // from 1 to 0 and back to 1.
  if (Object* prev = Find(old)) --prev->selections;
  ++o->selections;
  *slot = h;
  return old;
}

BOOL WINAPI DeleteObject(HGDIOBJ h) {
  std::lock_guard lk(Lock());
  Object* o = Find(h);
  // DCs must go through DeleteDC, which also gives back the counts on their selected objects.
  if (!o || o->kind == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object reports success but leaves it in place, as other DCs share it.
  if (o->stock) return TRUE;
  // Saved states count as well: an object replaced after SaveDC stays undeletable until RestoreDC
  // or DeleteDC drops that state.
  if (o->selections > 0) return FALSE;  // still selected into a DC
  T().objects.erase(reinterpret_cast<uintptr_t>(h));
  return TRUE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
  Object* o = Find(h);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Font: return OBJ_FONT;
    case Kind::Region: return OBJ_REGION;
    case Kind::Dc: return static_cast<Dc*>(o)->memory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  std::lock_guard lk(Lock());
  Object* o = Find(h);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<Bitmap*>(o);
      // A DIB section gets the full DIBSECTION only when the caller's buffer has room for it;
      // otherwise the answer is a plain BITMAP. A size query with c = 0 therefore returns the
      // BITMAP size.
      int need = b->dib && c >= static_cast<int>(sizeof(DIBSECTION)) ? static_cast<int>(sizeof(DIBSECTION))
                                                                       : static_cast<int>(sizeof(BITMAP));
      if (!pv) return need;
      if (c < static_cast<int>(sizeof(BITMAP))) return 0;
      DIBSECTION ds{};
      ds.dsBm.bmWidth = b->width;
      ds.dsBm.bmHeight = b->height;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b->reportedBpp);
      // Monochrome rows are reported as packed bits rounded up to 16: width 17 gives 32 / 16 * 2 =
      // 4 bytes. This differs from the stride actually used in storage.
      ds.dsBm.bmWidthBytes = b->reportedBpp == 1 ? ((b->width + 15) / 16) * 2 : b->stride;
      ds.dsBm.bmBits = b->dib ? b->bits : nullptr;
      ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
      ds.dsBmih.biWidth = b->width;
      // Restores the sign CreateDIBSection took off: positive for bottom-up, negative for
      // top-down.
      ds.dsBmih.biHeight = b->bottomUp ? b->height : -b->height;
      ds.dsBmih.biPlanes = 1;
      ds.dsBmih.biBitCount = 32;
      ds.dsBmih.biCompression = BI_RGB;
      ds.dsBmih.biSizeImage = static_cast<DWORD>(b->stride) * b->height;
      // BITMAP is the first member of DIBSECTION, so copying just the shorter length yields a
      // valid BITMAP.
      std::memcpy(pv, &ds, need);
      return need;
    }
    case Kind::Brush: {
      if (!pv) return sizeof(LOGBRUSH);
      if (c < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      auto* b = static_cast<Brush*>(o);
      LOGBRUSH lb{static_cast<UINT>(b->hollow ? BS_NULL : BS_SOLID), b->color, 0};
      std::memcpy(pv, &lb, sizeof lb);
      return sizeof lb;
    }
    case Kind::Pen: {
      if (!pv) return sizeof(LOGPEN);
      if (c < static_cast<int>(sizeof(LOGPEN))) return 0;
      auto* p = static_cast<Pen*>(o);
      // Reports the width the pen was created with, so a pen made with 0 answers 0 although it
      // draws one pixel wide.
      LOGPEN lp{static_cast<UINT>(p->style), {p->createdWidth, 0}, p->color};
      std::memcpy(pv, &lp, sizeof lp);
      return sizeof lp;
    }
    case Kind::Font: {
      if (!pv) return sizeof(LOGFONTW);
      // Unlike the other kinds, a font accepts a short buffer and fills it with the leading bytes
      // of the LOGFONTW.
      int n = std::min(c, static_cast<int>(sizeof(LOGFONTW)));
      if (n <= 0) return 0;
      std::memcpy(pv, &static_cast<Font*>(o)->log, n);
      return n;
    }
    default: return 0;
  }
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->st.bitmap;
    case OBJ_BRUSH: return dc->st.brush;
    case OBJ_PEN: return dc->st.pen;
    case OBJ_FONT: return dc->st.font;
    default: return nullptr;
  }
}

BOOL WINAPI GdiFlush() { return TRUE; }

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto b = std::make_unique<Brush>();
  // Keeps the red, green and blue bytes and drops the top one: 0x02112233 becomes 0x112233.
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(std::move(b)));
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb || (lb->lbStyle != BS_SOLID && lb->lbStyle != BS_NULL)) return nullptr;
  auto b = std::make_unique<Brush>();
  b->color = lb->lbColor & 0xFFFFFF;
  b->hollow = lb->lbStyle == BS_NULL;
  return static_cast<HBRUSH>(AddObject(std::move(b)));
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_unique<Pen>();
  p->null = style == PS_NULL;
  p->style = style;
  p->width = width < 1 ? 1 : width;  // 0 (and below) is the one-pixel pen
  // Two widths are kept, one for drawing and one for GetObjectW: 5 gives 5 and 5, 0 gives 1 and 0,
  // -3 gives 1 and 0.
  p->createdWidth = width < 0 ? 0 : width;
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(AddObject(std::move(p)));
}

// ---- DC state ---------------------------------------------------------------------------

#define DC_OR(fail)         \
  std::lock_guard lk(Lock()); \
  Dc* dc = FindDc(hdc);       \
  if (!dc) return fail

int WINAPI SetBkMode(HDC hdc, int mode) {
  // DC_OR holds the lock until the function returns and declares dc for the lines below. For an
  // unknown handle it returns the given value; 0 is neither of the two modes, so callers can tell
  // it apart.
  DC_OR(0);
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  int old = dc->st.bkMode;
  dc->st.bkMode = mode;
  return old;
}
int WINAPI GetBkMode(HDC hdc) {
  DC_OR(0);
  return dc->st.bkMode;
}
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) {
  DC_OR(CLR_INVALID);
  COLORREF old = dc->st.bkColor;
  dc->st.bkColor = c;
  return old;
}
COLORREF WINAPI GetBkColor(HDC hdc) {
  DC_OR(CLR_INVALID);
  return dc->st.bkColor;
}
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF c) {
  DC_OR(CLR_INVALID);
  COLORREF old = dc->st.textColor;
  dc->st.textColor = c;
  return old;
}
COLORREF WINAPI GetTextColor(HDC hdc) {
  DC_OR(CLR_INVALID);
  return dc->st.textColor;
}
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DC_OR(FALSE);
  if (old) *old = dc->st.viewport;
  dc->st.viewport = {x, y};
  return TRUE;
}
BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT pt) {
  DC_OR(FALSE);
  if (!pt) return FALSE;
  *pt = dc->st.viewport;
  return TRUE;
}
BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DC_OR(FALSE);
  // The old origin is written before the shift: from (10, 5), an offset of (-3, 2) reports (10, 5)
  // and leaves (7, 7).
  if (old) *old = dc->st.viewport;
  dc->st.viewport.x += x;
  dc->st.viewport.y += y;
  return TRUE;
}
int WINAPI SaveDC(HDC hdc) {
  DC_OR(0);
  dc->saved.push_back(dc->st);
  // The copy needs its own counts, so that an object replaced later in the current state cannot be
  // deleted while the saved one still names it.
  for (HGDIOBJ h : {dc->st.bitmap, dc->st.brush, dc->st.pen, dc->st.font})
    if (Object* o = Find(h)) ++o->selections;
  // The new depth serves as a level number for RestoreDC, starting at 1.
  return static_cast<int>(dc->saved.size());
}
BOOL WINAPI RestoreDC(HDC hdc, int n) {
  DC_OR(FALSE);
  int depth = static_cast<int>(dc->saved.size());
  // With three saved states, -1 gives 3 and -3 gives 1, while a positive n is used directly. Zero
  // falls below 1 and is refused.
  int target = n < 0 ? depth + n + 1 : n;  // -1 is the most recent
  if (target < 1 || target > depth) return FALSE;
  ReleaseSelectionsLocked(dc->st);
  // The restored state takes over the counts its saved entry already held, so that entry is not
  // released.
  dc->st = dc->saved[target - 1];
  // Newer states are thrown away and must give back their counts. Restoring level 1 of 3 releases
  // entries 1 and 2, and the resize then removes all three.
  for (int i = target; i < depth; ++i) ReleaseSelectionsLocked(dc->saved[i]);
  dc->saved.resize(target - 1);
  return TRUE;
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_unique<Font>();
  f->log = *lf;
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;  // a face name without its terminator is cut
  return static_cast<HFONT>(AddObject(std::move(f)));
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  {
    // The inner scope drops the lock once the handle is checked, so the system metric and DPI
    // calls run without it.
    std::lock_guard lk(Lock());
    if (!FindDc(hdc)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  switch (index) {
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    // Fixed at 32 for every DC, even a memory DC whose bitmap reports one bit per pixel.
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return platform::win32::display::DesktopDpi();
    default: return 0;
  }
}
