// Icons with pixels: .ico files read by LoadImageW and the program's declared icon
// resources, drawn with DrawIcon and DrawIconEx.
//
// An .ico file is a directory of entries, each a PNG stream or a DIB with a doubled
// height (colour rows, then the one-bit AND mask). Entries of 32 bits per pixel keep
// their alpha; one whose alpha bytes are all zero takes its transparency from the AND
// mask, as Windows does for icons written before alpha existed. Other depths are not
// read (the README says so). Every offset and size is checked against the file
// before it is read, so a truncated or damaged file fails cleanly.
#include <png.h>
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../src/win32_internal.h"
#include "platform/gdi_objects.h"
#include "platform/win32_test.h"
#include "win32/resource_script.h"

namespace platform::win32::icons {
namespace {

// Loads icons from files, keeps them as pixels in a process-wide table under made-up handles, and
// composites them onto DC bitmaps. A load reads the whole file, picks the directory entry that
// best fits the wanted size, decodes it as PNG or DIB, scales it if a size was given and registers
// the result. Resource ids are first turned into a file name beside the executable and then follow
// the same path. Drawing copies the icon out under the registry's mutex and releases that before
// taking the GDI lock, so the two are not held together.
struct Icon {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // premultiplied BGRA, top row first
};

// The mutex guards the icon table, the handle counter and the declared names alike.
struct Registry {
  std::mutex mu;
  std::map<std::uintptr_t, Icon> icons;
  // Counts upwards and is not wound back, so a destroyed icon's handle is not given to a later
  // one.
  std::uintptr_t next = 0x7A0000;
  std::map<int, std::u16string> declared;  // resource id -> file beside the executable
};
Registry& Reg() {
  // Built on first use, so icons can be declared during static initialisation, whatever order the
  // source files are initialised in.
  static Registry r;
  return r;
}

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before shifting, as a top byte of 0x80 or more shifted by 24 would not fit
// a signed int. Reading bytewise also allows unaligned offsets.
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Premultiply(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255 leaves the
  // colour unchanged and alpha 0 clears it.
  auto m = [a](uint8_t c) { return static_cast<uint32_t>((c * a + 127) / 255); };
  return (static_cast<uint32_t>(a) << 24) | (m(r) << 16) | (m(g) << 8) | m(b);
}

bool ReadWinFile(LPCWSTR path, std::vector<unsigned char>& out) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(f, nullptr);
  // Files above 16 MiB are refused before memory is set aside for them.
  bool ok = size != INVALID_FILE_SIZE && size <= (16u << 20);
  if (ok) {
    out.resize(size);
    DWORD got = 0;
    // An empty file counts as read and is turned down later by the header check; a short read is a
    // failure.
    ok = size == 0 || (ReadFile(f, out.data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(f);
  return ok;
}

// The largest side an .ico directory can express; it also caps what a decoder allocates at 256 *
// 256 * 4 bytes of pixels.
constexpr int kMaxSide = 256;

bool DecodePngEntry(const unsigned char* data, size_t n, Icon& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, n)) return false;
  // Checked from the header alone, before the buffer is sized. Leaving here skips the finishing
  // call, so the reader must be freed by hand.
  if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide) {
    png_image_free(&img);
    return false;
  }
  // Makes libpng convert whatever the stream holds to 8-bit BGRA. Its alpha is not premultiplied,
  // hence the loop below.
  img.format = PNG_FORMAT_BGRA;
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(img));
  // This call releases the reader's state whether it succeeds or fails, so no free follows.
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return false;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = Premultiply(buf[i * 4], buf[i * 4 + 1], buf[i * 4 + 2], buf[i * 4 + 3]);
  return true;
}

bool DecodeDibEntry(const unsigned char* d, size_t n, Icon& out) {
  if (n < 40) return false;
  uint32_t hsize = U32(d);
  int32_t w = static_cast<int32_t>(U32(d + 4)), h2 = static_cast<int32_t>(U32(d + 8));
  // Accepts just uncompressed 32-bit DIBs with one plane. Bounding hsize by n also keeps the later
  // n - hsize from wrapping.
  if (hsize < 40 || hsize > n || U16(d + 12) != 1 || U16(d + 14) != 32 || U32(d + 16) != 0) return false;
  // The stored height covers colour and mask, so a 32 x 32 icon says 64. Odd heights and negative
  // (top-down) ones are refused.
  if (w <= 0 || w > kMaxSide || h2 <= 0 || h2 % 2 || h2 / 2 > kMaxSide) return false;
  int h = h2 / 2;
  size_t stride = static_cast<size_t>(w) * 4;
  // Mask rows are one bit per pixel, padded to four bytes: a width of 48 needs 6 bytes and takes
  // 8.
  size_t maskStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  size_t colour = stride * h;
  if (n - hsize < colour) return false;
  const unsigned char* rows = d + hsize;
  // A missing or cut mask is not an error; if the alpha is all zero as well, the icon comes out
  // opaque.
  bool maskPresent = n - hsize - colour >= maskStride * h;
  bool anyAlpha = false;
  for (size_t i = 0; i < colour / 4 && !anyAlpha; ++i) anyAlpha = rows[i * 4 + 3] != 0;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = rows + stride * (h - 1 - y);  // bottom-up rows
    const unsigned char* mask = maskPresent ? rows + colour + maskStride * (h - 1 - y) : nullptr;
    for (int x = 0; x < w; ++x) {
      uint8_t a = src[x * 4 + 3];
      // A set mask bit means transparent, with the leftmost pixel in the highest bit: x = 10 tests
      // 0x20 of byte 1. Once any pixel has alpha, the mask is ignored.
      if (!anyAlpha) a = mask && (mask[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
      out.pixels[static_cast<size_t>(y) * w + x] = Premultiply(src[x * 4], src[x * 4 + 1], src[x * 4 + 2], a);
    }
  }
  return true;
}

// The entry whose size is (cx, cy), else the smallest larger one, else the largest.
// cx == 0 asks for the first entry's size.
bool DecodeIco(const std::vector<unsigned char>& bytes, int cx, int cy, Icon& out) {
  const unsigned char* d = bytes.data();
  size_t n = bytes.size();
  if (n < 6 || U16(d) != 0 || U16(d + 2) != 1) return false;
  size_t count = U16(d + 4);
  // Dividing the bytes left by the 16-byte entry size proves that the whole directory is in the
  // file, so sideOf and the loop can index it freely.
  if (count == 0 || (n - 6) / 16 < count) return false;
  // Sides are single bytes, with 0 standing for 256.
  auto sideOf = [&](size_t i, int k) { int v = d[6 + i * 16 + k]; return v ? v : 256; };
  if (cx <= 0 || cy <= 0) cx = sideOf(0, 0), cy = sideOf(0, 1);
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  // Lower is better. For 32 x 32 with entries of 16, 48 and 256, the ranks are 999744, 3304 and
  // 66536, so 48 is tried first and 16 last. Areas reach at most 65536, so the larger and smaller
  // groups cannot mix.
  auto rank = [&](size_t i) {
    int w = sideOf(i, 0), h = sideOf(i, 1);
    if (w == cx && h == cy) return 0L;
    if (w >= cx && h >= cy) return 1000L + w * h;
    return 1000000L - w * h;
  };
  // Stable, so entries of equal size are tried in directory order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (size_t i : order) {
    const unsigned char* e = d + 6 + i * 16;
    uint32_t size = U32(e + 8), off = U32(e + 12);
    // The offset is tested first so that n - off cannot wrap; at least 8 bytes are needed for the
    // signature comparison. A bad entry is skipped and the next best is tried.
    if (off > n || size > n - off || size < 8) continue;
    Icon icon;
    bool ok = std::memcmp(d + off, kPng, 8) == 0 ? DecodePngEntry(d + off, size, icon) : DecodeDibEntry(d + off, size, icon);
    if (ok) {
      out = std::move(icon);
      return true;
    }
  }
  return false;
}

// Bilinear scaling of premultiplied pixels to w x h.
Icon Scaled(const Icon& src, int w, int h) {
  // Callers pass positive sizes, as the scale below divides by them.
  if (src.width == w && src.height == h) return src;
  Icon out;
  out.width = w;
  out.height = h;
  out.pixels.assign(static_cast<size_t>(w) * h, 0);
  // pixman works directly on both pixel buffers, so they must outlive the images. The cast is
  // needed for the signature; the source is just read.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, src.width, src.height,
                                               const_cast<uint32_t*>(src.pixels.data()), src.width * 4);
  pixman_image_t* t = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.pixels.data(), w * 4);
  pixman_transform_t tr;
  // The transform maps destination to source, so shrinking 48 to 32 uses a factor of 1.5.
  pixman_transform_init_scale(&tr, pixman_double_to_fixed(static_cast<double>(src.width) / w),
                              pixman_double_to_fixed(static_cast<double>(src.height) / h));
  pixman_image_set_transform(s, &tr);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Repeats the edge pixels for samples that fall outside, which would otherwise blend with
  // transparent black and fade the border.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, t, 0, 0, 0, 0, 0, 0, w, h);
  pixman_image_unref(s);
  pixman_image_unref(t);
  return out;
}

HICON Add(Icon icon) {
  std::lock_guard lk(Reg().mu);
  std::uintptr_t h = Reg().next++;
  Reg().icons[h] = std::move(icon);
  // The handle is a table key dressed as a pointer and must not be dereferenced.
  return reinterpret_cast<HICON>(h);
}

// Replaces both sides if either is missing. Without LR_DEFAULTSIZE they stay as given, which the
// loader takes as the file's own size.
void DefaultSize(int& cx, int& cy, UINT flags) {
  if ((cx <= 0 || cy <= 0) && (flags & LR_DEFAULTSIZE)) {
    cx = GetSystemMetrics(SM_CXICON);
    cy = GetSystemMetrics(SM_CYICON);
  }
}

}  // namespace

HICON LoadFromFile(LPCWSTR path, int cx, int cy, UINT flags) {
  std::vector<unsigned char> bytes;
  if (!path || !ReadWinFile(path, bytes)) {
    // Any read failure is reported this way, including a file over the size limit.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  DefaultSize(cx, cy, flags);
  Icon icon;
  if (!DecodeIco(bytes, cx, cy, icon)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // DecodeIco got the sizes by value, so a size left open is still open here and the entry keeps
  // its own dimensions.
  if (cx > 0 && cy > 0) icon = Scaled(icon, cx, cy);
  return Add(std::move(icon));
}

HICON LoadResource(int id, int cx, int cy, UINT flags) {
  std::u16string file;
  {
    // The lock ends with this block, because LoadFromFile takes the same non-recursive mutex again
    // when it registers the icon.
    std::lock_guard lk(Reg().mu);
    auto it = Reg().declared.find(id);
    if (it == Reg().declared.end()) return nullptr;
    file = it->second;
  }
  char16_t module[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::u16string path(module, len);
  // Keeps everything up to and including the last backslash; without one the path is emptied and
  // the bare file name is used.
  path.erase(path.find_last_of(u'\\') == std::u16string::npos ? 0 : path.find_last_of(u'\\') + 1);
  path += file;
  if (cx <= 0 || cy <= 0) flags |= LR_DEFAULTSIZE;  // LoadIconW's size: SM_CXICON
  return LoadFromFile(path.c_str(), cx, cy, flags);
}

bool Destroy(HICON icon) {
  std::lock_guard lk(Reg().mu);
  // False for an unknown or already destroyed handle. A draw in progress is unaffected, as it
  // works on its own copy.
  return Reg().icons.erase(reinterpret_cast<std::uintptr_t>(icon)) != 0;
}

}  // namespace platform::win32::icons

namespace platform::win32::resources {
void DeclareIcon(int id, const char16_t* file) {
  std::lock_guard lk(icons::Reg().mu);
  // Declaring an id again replaces its file; icons already loaded from the old one stay as they
  // are.
  icons::Reg().declared[id] = file ? file : u"";
}
}  // namespace platform::win32::resources

namespace platform::win32::test {
std::vector<uint32_t> IconPixels(HICON icon, int* width, int* height) {
  std::lock_guard lk(icons::Reg().mu);
  auto it = icons::Reg().icons.find(reinterpret_cast<std::uintptr_t>(icon));
  if (it == icons::Reg().icons.end()) return {};
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  // Returns a copy of the premultiplied pixels at the size they were stored. For an unknown handle
  // the result is empty and the size outputs are left untouched.
  return it->second.pixels;
}
}  // namespace platform::win32::test

using namespace platform::win32;

BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags) {
  (void)step;
  (void)flicker;
  // Copied so that another thread may destroy the icon while this one scales and draws.
  icons::Icon copy;
  {
    std::lock_guard lk(icons::Reg().mu);
    auto it = icons::Reg().icons.find(reinterpret_cast<std::uintptr_t>(icon));
    if (it == icons::Reg().icons.end()) {
      SetLastError(ERROR_INVALID_CURSOR_HANDLE);
      return FALSE;
    }
    copy = it->second;
  }
  // If either side is missing both are replaced, so a single given side has no effect.
  if (cx <= 0 || cy <= 0) {
    if (flags & DI_DEFAULTSIZE) cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    else cx = copy.width, cy = copy.height;
  }
  if (!(flags & DI_IMAGE)) return TRUE;  // the mask alone draws nothing of colour here
  icons::Icon shown = icons::Scaled(copy, cx, cy);
  std::lock_guard lk(gdi::Lock());
  gdi::Dc* dc = gdi::FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gdi::Bitmap* b = gdi::SurfaceOf(dc);
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, cx, cy, shown.pixels.data(), cx * 4);
  // DI_IMAGE without DI_MASK copies the colour pixels; with the mask they are composed.
  pixman_op_t op = (flags & DI_MASK) ? PIXMAN_OP_OVER : PIXMAN_OP_SRC;
  int dx = x + dc->st.viewport.x, dy = y + dc->st.viewport.y;
  if (dc->st.clip) {
    // An empty clip yields a region with no boxes, and nothing is drawn.
    std::vector<pixman_box32_t> boxes;
    for (const RECT& r : *dc->st.clip)
      if (r.right > r.left && r.bottom > r.top) boxes.push_back({r.left, r.top, r.right, r.bottom});
    pixman_region32_t region;
    pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
    pixman_image_set_clip_region32(b->image, &region);
    pixman_image_composite32(op, src, nullptr, b->image, 0, 0, 0, 0, dx, dy, cx, cy);
    // pixman keeps its own copy of the clip on the bitmap's image, so it is taken off again or
    // later drawing on this bitmap would still be cut by it.
    pixman_image_set_clip_region32(b->image, nullptr);
    pixman_region32_fini(&region);
  } else {
    pixman_image_composite32(op, src, nullptr, b->image, 0, 0, 0, 0, dx, dy, cx, cy);
  }
  pixman_image_unref(src);
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC hdc, int x, int y, HICON icon) {
  // The zero sizes together with DI_DEFAULTSIZE select the system icon size, and DI_NORMAL
  // includes the mask flag, so the icon is blended by its alpha.
  return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}
