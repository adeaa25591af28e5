// gdi32 as this system uses it: device contexts, bitmaps and DIB sections, brushes,
// pens, blits and alpha blending, plus the few user32 drawing calls (FillRect,
// FrameRect, UpdateLayeredWindow) that work on device contexts.
#pragma once

#include <winnt.h>
#include <windef.h>
#include <win32/logfont.h>

// ---- Bitmaps ------------------------------------------------------------------------
#define BI_RGB 0L
#define DIB_RGB_COLORS 0

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // In a DIB header a positive height means the bottom row comes first in memory, and a negative
  // height means the top row does.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

// Byte order is blue first, the reverse of COLORREF. RGB(1, 2, 3) is the number 0x030201, while
// the pixel drawn for it is 0x010203, bytes 3, 2, 1, 0 in memory.
typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

// The one-entry array stands for a colour table of any length, so sizeof counts a single entry; a
// longer table needs a larger allocation.
typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

// The BITMAP comes first, so a pointer to this record can also be read as a pointer to a BITMAP.
typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION;

// ---- Brushes and pens -----------------------------------------------------------------
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH;

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
// Matters for closed figures with wide pens. For a box from 0 to 10 and width 4, the ring stays
// within 0 to 10; with PS_SOLID it reaches from -1 to 12, with the interior from 3 to 8.
#define PS_INSIDEFRAME 6
#define PS_STYLE_MASK 0x0000000F
typedef struct tagLOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN;

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Lies outside the 24-bit colour range, so a failed GetPixel can't be mistaken for white
// (0x00FFFFFF).
#define CLR_INVALID 0xFFFFFFFF
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

// ---- Raster operations and blending ---------------------------------------------------------
#define SRCCOPY 0x00CC0020
// BitBlt handles this and WHITENESS as plain fills before it looks at the source DC, which may
// therefore be null. StretchBlt rejects both.
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
typedef struct _BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION, *PBLENDFUNCTION;

// Also decides the gaps of one-pixel styled lines: OPAQUE paints them in the background colour,
// TRANSPARENT leaves the pixels as they were. PS_DASH, for example, alternates 18 pen pixels with
// a 6-pixel gap.
#define TRANSPARENT 1
#define OPAQUE 2

// ---- Device contexts ------------------------------------------------------------------------
HDC WINAPI CreateCompatibleDC(HDC hdc);
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
// Every DC of this machine answers for the one display: its size, 32 bits per pixel
// and the desktop's logical pixels per inch.
int WINAPI GetDeviceCaps(HDC hdc, int index);
BOOL WINAPI DeleteDC(HDC hdc);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                DWORD offset);
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);
// A plain text substitution: it renames every later identifier spelled GetObject, class methods
// included.
#define GetObject GetObjectW
DWORD WINAPI GetObjectType(HGDIOBJ h);
HGDIOBJ WINAPI GetStockObject(int i);
HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type);
BOOL WINAPI GdiFlush();

int WINAPI SetBkMode(HDC hdc, int mode);
int WINAPI GetBkMode(HDC hdc);
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
COLORREF WINAPI GetBkColor(HDC hdc);
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
COLORREF WINAPI GetTextColor(HDC hdc);
// Drawing adds this origin to its coordinates: with origin (10, 5), SetPixel at (2, 3) writes
// device pixel (12, 8). Blits add the source DC's own origin on the source side.
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppoint);
BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
int WINAPI SaveDC(HDC hdc);
BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC);

// ---- Brushes and pens -----------------------------------------------------------------------
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* plbrush);
HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color);

// ---- Drawing --------------------------------------------------------------------------------
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Picks the nearest source pixel when the sizes differ. A zero destination size succeeds without
// drawing; negative sizes on either side fail rather than mirror.
BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                       int wSrc, int hSrc, DWORD rop);
// Without AC_SRC_ALPHA the source's alpha byte is ignored and the pixels count as opaque.
// SourceConstantAlpha scales the result through a solid mask, which is left out at 255.
BOOL WINAPI AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                       int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn);
// Checks the surface bounds but not the clip, and drops the pixel's alpha byte.
COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
// Returns CLR_INVALID when the pixel falls outside the surface or the clip, so that result can
// mean nothing was drawn.
COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);
// Corners may come in any order. The brush fills the inner shape and the pen paints the outer
// shape minus the inner: for 0 to 10 and a one-pixel pen, the interior is 1 to 9, right edge
// excluded.
BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL WINAPI RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
// Fills first, then strokes the outline over the fill, closing it back to the first point. Two
// points are accepted but enclose nothing, so only the stroke appears.
BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt);
// Neither reads nor moves the current position. A dash pattern runs on across the segments,
// whereas separate LineTo calls restart it.
BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt);
BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
// Starts at the current position and moves it to (x, y), even with a null pen. From (0, 0) to (5,
// 0) a one-pixel pen paints x = 0 to 4; the next call begins at 5.
BOOL WINAPI LineTo(HDC hdc, int x, int y);
BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT lppt);
// Where an outline wraps twice in the same direction, the crossing count is 2: even, so outside
// under ALTERNATE, but non-zero, so inside under WINDING.
#define ALTERNATE 1
#define WINDING 2
int WINAPI SetPolyFillMode(HDC hdc, int mode);
int WINAPI GetPolyFillMode(HDC hdc);
// Handle values 1 to 31 are read as a system colour index plus one, so 1 means GetSysColor(0). An
// empty or inverted rectangle, or a hollow brush, draws nothing and still returns 1.
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// Paints four one-pixel strips inside the rectangle. Unlike FillRect, it has no system colour
// shortcut and needs a real brush handle.
int WINAPI FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);

// ---- Layered windows ------------------------------------------------------------------------
BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc,
                                COLORREF crKey, BLENDFUNCTION* pblend, DWORD dwFlags);
// The same push described by a record; with prcDirty only that part of the window
// (window coordinates) is taken from the source and the rest stays as last pushed,
// which needs an earlier push of the same size and a source DC.
typedef struct tagUPDATELAYEREDWINDOWINFO {
  DWORD cbSize;
  HDC hdcDst;
  const POINT* pptDst;
  const SIZE* psize;
  HDC hdcSrc;
  const POINT* pptSrc;
  COLORREF crKey;
  const BLENDFUNCTION* pblend;
  DWORD dwFlags;
  const RECT* prcDirty;
} UPDATELAYEREDWINDOWINFO, *PUPDATELAYEREDWINDOWINFO;
BOOL WINAPI UpdateLayeredWindowIndirect(HWND hWnd, const UPDATELAYEREDWINDOWINFO* pULWInfo);

// ---- Regions and clipping ----------------------------------------------------------------
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2);
HRGN WINAPI CreateRectRgnIndirect(const RECT* lprect);
BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y);
int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc);
int WINAPI OffsetRgn(HRGN hrgn, int x, int y);
// No clip and an empty clip are different states: without one, drawing reaches the whole surface;
// with an empty one, it reaches nothing.
int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn);
int WINAPI GetClipBox(HDC hdc, LPRECT lprect);
int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int WINAPI ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode);
int WINAPI GetClipRgn(HDC hdc, HRGN hrgn);
// Built row by row from pixel centres, then merged into rectangles. For (0, 0, 4, 4), row 0 covers
// x = 1 to 2 and row 1 covers x = 0 to 3.
HRGN WINAPI CreateEllipticRgn(int x1, int y1, int x2, int y2);
HRGN WINAPI CreateEllipticRgnIndirect(const RECT* lprect);
HRGN WINAPI CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h);
// Coordinates are cut to ±65536. Two points pass the check but give an empty region, not a null
// handle.
HRGN WINAPI CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode);
BOOL WINAPI EqualRgn(HRGN hrgn1, HRGN hrgn2);
BOOL WINAPI RectInRegion(HRGN hrgn, const RECT* lprect);
BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);
// Intersects the region with copies of itself shifted by every step up to w across and h up and
// down, then paints what that removes. The steps in between matter: they make gaps narrower than w
// count as outside. Both sizes must be positive and are capped at 4096.
BOOL WINAPI FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h);

// ---- Fonts --------------------------------------------------------------------------------
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf);
#define CreateFontIndirect CreateFontIndirectW

// ---- Text ---------------------------------------------------------------------------------------
typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;
typedef TEXTMETRICW TEXTMETRIC;

// DT_TOP and DT_LEFT are zero, so a bit test can't detect them; they hold when the competing flags
// are absent.
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_MODIFYSTRING 0x00010000
#define DT_WORD_ELLIPSIS 0x00040000

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define GetTextMetrics GetTextMetricsW
#define TextOut TextOutW
#define DrawText DrawTextW
