// Records behind the GDI+ handles. Every bitmap keeps its pixels premultiplied in a
// cairo image surface (what cairo draws with); its declared pixel format says how
// pixel access converts them.
#pragma once

#include <cairo.h>

#include <atomic>
#include <string>
#include <vector>

#include <gdiplus.h>

namespace platform::gdiplus {

struct Bitmap : Gdiplus::GpBitmap {
  ~Bitmap() override { cairo_surface_destroy(surface); }
  cairo_surface_t* surface = nullptr;
  Gdiplus::PixelFormat format = PixelFormat32bppARGB;
  int width = 0, height = 0;
  int graphicsOpen = 0;  // Graphics drawing into it
  // GdipBitmapLockBits: the rectangle handed out, in the asked format, in `lockBuf`
  // (or the caller's buffer), written back on unlock when locked for writing.
  bool locked = false;
  Gdiplus::Rect lockRect{};
  UINT lockFlags = 0;
  Gdiplus::PixelFormat lockFormat = 0;
  std::vector<uint32_t> lockBuf;
};

struct Graphics : Gdiplus::GpGraphics {
  ~Graphics() override;
  cairo_t* cr = nullptr;
  cairo_surface_t* target = nullptr;
  Bitmap* image = nullptr;  // when drawing into a bitmap
  cairo_matrix_t base;  // device transform (flips bottom-up DIB sections)
  cairo_matrix_t world;  // the world transform, applied before `base`
  Gdiplus::InterpolationMode interpolation = Gdiplus::InterpolationModeBilinear;
  Gdiplus::SmoothingMode smoothing = Gdiplus::SmoothingModeNone;
  struct Saved {
    cairo_matrix_t world;
    Gdiplus::InterpolationMode interpolation;
    Gdiplus::SmoothingMode smoothing;
  };
  std::vector<Saved> saved;  // GdipSaveGraphics; each entry matches one cairo_save
};

// Text outlines for paths, shared with the text code.
std::string Utf8Of(const WCHAR* s, INT length);
const char* FaceOfFamily(const Gdiplus::GpFontFamily* family);

struct Matrix : Gdiplus::GpMatrix {
  cairo_matrix_t m;
};

struct ImageAttributes : Gdiplus::GpImageAttributes {
  bool hasMatrix = false;
  Gdiplus::ColorMatrix matrix{};
  Gdiplus::ColorMatrixFlags flags = Gdiplus::ColorMatrixFlagsDefault;
  bool hasGray = false;
  Gdiplus::ColorMatrix gray{};
};

struct SolidFill : Gdiplus::GpSolidFill {
  Gdiplus::ARGB color = 0;
};

// Makes the brush the cairo source; false for brush kinds not drawn here.
bool SetBrushSource(cairo_t* cr, const Gdiplus::GpBrush* brush);

// Bytes of a Windows file, through the Win32 file layer (drive mapping and all).
bool ReadWholeFile(const WCHAR* path, std::vector<unsigned char>& out, Gdiplus::Status& failure);
// Decoders: premultiplied ARGB32 cairo surface or null.
cairo_surface_t* DecodePng(const std::vector<unsigned char>& bytes);
cairo_surface_t* DecodeJpeg(const std::vector<unsigned char>& bytes);
// `hasAlpha` says whether the file carried an alpha channel.
cairo_surface_t* DecodeBmp(const std::vector<unsigned char>& bytes, bool& hasAlpha);
cairo_surface_t* DecodeIco(const std::vector<unsigned char>& bytes, bool& hasAlpha);

bool Started();

}  // namespace platform::gdiplus
