// Font families, fonts and string formats. One family of the GDI+ classes over the flat
// API, reached through <gdiplus.h> or <gdipluswrappers.h>, which declare the flat API
// first.
#pragma once

#include "gdipluspen.h"

namespace Gdiplus {

// ---- Fonts and string formats --------------------------------------------------------------------
class FontFamily : public GdiplusBase {
 public:
  friend class Font;
  friend class GraphicsPath;

  // No family: IsAvailable() answers FALSE.
  FontFamily() : nativeFamily(nullptr), lastResult(Ok) {}
  // The handle starts null before the lookup; IsAvailable() and Font's fallback for unknown names
  // both test it for null.
  explicit FontFamily(const WCHAR* name, const FontCollection* fontCollection = nullptr)
      : nativeFamily(nullptr), lastResult(Ok) {
    (void)fontCollection;
    lastResult = DllExports::GdipCreateFontFamilyFromName(name, nullptr, &nativeFamily);
  }
  ~FontFamily() { DllExports::GdipDeleteFontFamily(nativeFamily); }
  FontFamily(const FontFamily&) = delete;
  FontFamily& operator=(const FontFamily&) = delete;

  // Process-wide families; the caller must not delete them.
  static const FontFamily* GenericSansSerif() {
    // Built once, on the first call, and shared afterwards. The result of that first lookup is
    // kept even if it fails, because the constructor does not run again.
    static const FontFamily family(DllExports::GdipGetGenericFontFamilySansSerif);
    return &family;
  }
  static const FontFamily* GenericSerif() {
    static const FontFamily family(DllExports::GdipGetGenericFontFamilySerif);
    return &family;
  }
  static const FontFamily* GenericMonospace() {
    static const FontFamily family(DllExports::GdipGetGenericFontFamilyMonospace);
    return &family;
  }

  // The caller deletes the new wrapper, which owns a handle of its own. This is also how to get a
  // family the caller may own from one of the shared generic ones.
  FontFamily* Clone() const {
    GpFontFamily* clone = nullptr;
    SetStatus(DllExports::GdipCloneFontFamily(nativeFamily, &clone));
    return new FontFamily(clone, lastResult);
  }
  // The array parameter is really a pointer, so the compiler does not check the size: the caller
  // must supply room for LF_FACESIZE characters, terminator included.
  Status GetFamilyName(WCHAR name[LF_FACESIZE], LANGID language = 0) const {
    return SetStatus(DllExports::GdipGetFamilyName(nativeFamily, name, language));
  }
  BOOL IsAvailable() const { return nativeFamily != nullptr; }
  BOOL IsStyleAvailable(INT style) const {
    BOOL result = FALSE;
    // A failed query counts as style not available, whatever was left in result.
    return SetStatus(DllExports::GdipIsStyleAvailable(nativeFamily, style, &result)) == Ok ? result : FALSE;
  }
  // This and the three metrics below are in the font's design units and turn into real sizes by
  // ratio. With an em height of 2048 and a line spacing of 2355, a 16-pixel font has lines of 16 *
  // 2355 / 2048, about 18.4 pixels. A failure returns 0, so check before dividing by it.
  UINT16 GetEmHeight(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetEmHeight(nativeFamily, style, &value));
    return value;
  }
  UINT16 GetCellAscent(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetCellAscent(nativeFamily, style, &value));
    return value;
  }
  UINT16 GetCellDescent(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetCellDescent(nativeFamily, style, &value));
    return value;
  }
  UINT16 GetLineSpacing(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetLineSpacing(nativeFamily, style, &value));
    return value;
  }
  // Hands back the kept failure and clears it, so a second call in a row returns Ok.
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  FontFamily(GpFontFamily* native, Status status) : nativeFamily(native), lastResult(status) {}
  // Takes one of the flat getters for the generic families as a function pointer. WINAPI is part
  // of the pointer's type and must match the calling convention of the function passed.
  explicit FontFamily(GpStatus(WINAPI* generic)(GpFontFamily**)) : nativeFamily(nullptr), lastResult(Ok) {
    lastResult = generic(&nativeFamily);
  }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpFontFamily* nativeFamily;
  mutable Status lastResult;
};

class Font : public GdiplusBase {
 public:
  friend class Graphics;

  // Takes the font currently selected into the DC.
  explicit Font(HDC hdc) : nativeFont(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFontFromDC(hdc, &nativeFont);
  }
  Font(HDC hdc, const LOGFONTW* logfont) : nativeFont(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFontFromLogfontW(hdc, logfont, &nativeFont);
  }
  // The font the DC would select for `hfont`.
  Font(HDC hdc, HFONT hfont) : nativeFont(nullptr), lastResult(Ok) {
    // Zeroed so that no field is left undefined before GetObjectW fills it.
    LOGFONTW logfont{};
    // GetObjectW returns 0 on failure. Then, or without an hfont, the font already selected in the
    // DC is used instead.
    if (hfont && GetObjectW(hfont, sizeof(logfont), &logfont) != 0)
      lastResult = DllExports::GdipCreateFontFromLogfontW(hdc, &logfont, &nativeFont);
    else
      lastResult = DllExports::GdipCreateFontFromDC(hdc, &nativeFont);
  }
  // emSize is measured in unit: 12 with UnitPoint is 16 pixels at 96 dpi, since 12 * 96 / 72 = 16.
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint)
      : nativeFont(nullptr), lastResult(Ok) {
    // A null family goes on as a null handle, and the flat call's status is kept as the result.
    lastResult = DllExports::GdipCreateFont(family ? family->nativeFamily : nullptr, emSize, style, unit, &nativeFont);
  }
  // A family name that is not installed falls back to the generic sans-serif family.
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* fontCollection = nullptr)
      : nativeFont(nullptr), lastResult(Ok) {
    // This family lives until the constructor returns and then frees its handle; the generic
    // fallback is a shared static and stays.
    FontFamily family(familyName, fontCollection);
    const FontFamily* use = family.IsAvailable() ? &family : FontFamily::GenericSansSerif();
    // The status is that of creating the font alone. A failed name lookup is not reported here,
    // since the fallback has replaced it.
    lastResult = DllExports::GdipCreateFont(use->nativeFamily, emSize, style, unit, &nativeFont);
  }
  ~Font() { DllExports::GdipDeleteFont(nativeFont); }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The caller owns the copy, which exists even on failure; IsAvailable() on it tells whether it
  // has a handle.
  Font* Clone() const {
    GpFont* clone = nullptr;
    SetStatus(DllExports::GdipCloneFont(nativeFont, &clone));
    return new Font(clone, lastResult);
  }
  inline Status GetLogFontW(const Graphics* g, LOGFONTW* logfontW) const;
  // Refills a wrapper the caller already has instead of making a new one.
  Status GetFamily(FontFamily* family) const {
    if (!family) return SetStatus(InvalidParameter);
    GpFontFamily* native = nullptr;
    Status status = SetStatus(DllExports::GdipGetFamily(nativeFont, &native));
    if (status == Ok) {
      // The old handle is released before it is overwritten, or it would leak. This happens after
      // the query has succeeded, so on failure the caller's family keeps the handle it had.
      DllExports::GdipDeleteFontFamily(family->nativeFamily);
      family->nativeFamily = native;
    }
    // Assigned directly, so success also clears an older failure kept in the caller's family.
    family->lastResult = status;
    return status;
  }
  BOOL IsAvailable() const { return nativeFont != nullptr; }
  INT GetStyle() const {
    // 0 is also FontStyleRegular, so a failed query looks like a regular font until
    // GetLastStatus() is read.
    INT style = 0;
    SetStatus(DllExports::GdipGetFontStyle(nativeFont, &style));
    return style;
  }
  // The number means nothing without GetUnit(): it is the em size in the unit the font was made
  // with.
  REAL GetSize() const {
    REAL size = 0;
    SetStatus(DllExports::GdipGetFontSize(nativeFont, &size));
    return size;
  }
  Unit GetUnit() const {
    Unit unit = UnitPoint;
    SetStatus(DllExports::GdipGetFontUnit(nativeFont, &unit));
    return unit;
  }
  // Line spacing in the graphics' unit; a null graphics measures at 96 dpi.
  inline REAL GetHeight(const Graphics* graphics) const;
  // The line spacing in pixels for a given resolution, with no Graphics needed. A 12-point font at
  // 96 dpi has an em of 16 pixels, and the result is that em times the family's ratio of line
  // spacing to em height.
  REAL GetHeight(REAL dpi) const {
    REAL height = 0;
    SetStatus(DllExports::GdipGetFontHeightGivenDPI(nativeFont, dpi, &height));
    return height;
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Font(GpFont* native, Status status) : nativeFont(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpFont* nativeFont;
  mutable Status lastResult;
};

class StringFormat : public GdiplusBase {
 public:
  friend class Graphics;
  friend class GraphicsPath;

  explicit StringFormat(INT formatFlags = 0, LANGID language = 0) : nativeFormat(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateStringFormat(formatFlags, language, &nativeFormat);
  }
  // Copies the settings into a handle of its own, so later changes to either format do not reach
  // the other.
  explicit StringFormat(const StringFormat* format) : nativeFormat(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCloneStringFormat(format ? format->nativeFormat : nullptr, &nativeFormat);
  }
  ~StringFormat() { DllExports::GdipDeleteStringFormat(nativeFormat); }
  StringFormat(const StringFormat&) = delete;
  StringFormat& operator=(const StringFormat&) = delete;

  // Process-wide formats; the caller must not delete them.
  static const StringFormat* GenericDefault() {
    // Made on first use and shared by later callers. It is const and the setters are not, so
    // changing a generic format means calling Clone() and altering the copy.
    static const StringFormat format(DllExports::GdipStringFormatGetGenericDefault);
    return &format;
  }
  static const StringFormat* GenericTypographic() {
    static const StringFormat format(DllExports::GdipStringFormatGetGenericTypographic);
    return &format;
  }

  StringFormat* Clone() const {
    GpStringFormat* clone = nullptr;
    SetStatus(DllExports::GdipCloneStringFormat(nativeFormat, &clone));
    return new StringFormat(clone, lastResult);
  }
  // Replaces the whole set of flags. To add one, combine it with the result of GetFormatFlags().
  Status SetFormatFlags(INT flags) { return SetStatus(DllExports::GdipSetStringFormatFlags(nativeFormat, flags)); }
  INT GetFormatFlags() const {
    INT flags = 0;
    SetStatus(DllExports::GdipGetStringFormatFlags(nativeFormat, &flags));
    return flags;
  }
  // Alignment works along the line of text and line alignment across it: for left-to-right text,
  // near means left here and top in SetLineAlignment().
  Status SetAlignment(StringAlignment align) {
    return SetStatus(DllExports::GdipSetStringFormatAlign(nativeFormat, align));
  }
  StringAlignment GetAlignment() const {
    StringAlignment align = StringAlignmentNear;
    SetStatus(DllExports::GdipGetStringFormatAlign(nativeFormat, &align));
    return align;
  }
  Status SetLineAlignment(StringAlignment align) {
    return SetStatus(DllExports::GdipSetStringFormatLineAlign(nativeFormat, align));
  }
  StringAlignment GetLineAlignment() const {
    StringAlignment align = StringAlignmentNear;
    SetStatus(DllExports::GdipGetStringFormatLineAlign(nativeFormat, &align));
    return align;
  }
  Status SetTrimming(StringTrimming trimming) {
    return SetStatus(DllExports::GdipSetStringFormatTrimming(nativeFormat, trimming));
  }
  StringTrimming GetTrimming() const {
    StringTrimming trimming = StringTrimmingNone;
    SetStatus(DllExports::GdipGetStringFormatTrimming(nativeFormat, &trimming));
    return trimming;
  }
  Status SetHotkeyPrefix(HotkeyPrefix hotkeyPrefix) {
    // The flat call takes a plain INT, so the enum is cast here and cast back in
    // GetHotkeyPrefix().
    return SetStatus(DllExports::GdipSetStringFormatHotkeyPrefix(nativeFormat, static_cast<INT>(hotkeyPrefix)));
  }
  HotkeyPrefix GetHotkeyPrefix() const {
    INT prefix = HotkeyPrefixNone;
    SetStatus(DllExports::GdipGetStringFormatHotkeyPrefix(nativeFormat, &prefix));
    return static_cast<HotkeyPrefix>(prefix);
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  StringFormat(GpStringFormat* native, Status status) : nativeFormat(native), lastResult(status) {}
  // Used for the shared generic formats: the flat getter passed in supplies the handle, and its
  // status becomes the starting one.
  explicit StringFormat(GpStatus(WINAPI* generic)(GpStringFormat**)) : nativeFormat(nullptr), lastResult(Ok) {
    lastResult = generic(&nativeFormat);
  }
  // Records failures alone, so a success in between does not hide an earlier one.
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpStringFormat* nativeFormat;
  mutable Status lastResult;
};

}  // namespace Gdiplus
