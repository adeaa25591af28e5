/*
 * Holds one line of editable UTF-16 text and draws it with GDI+, caret, selection and hint
 * included. Keys, characters, IME results, pastes and mouse events change the same state: the
 * buffer, the caret, the anchor (the selection is what lies between the two) and the index of the
 * first visible unit. SetCaret scrolls the view, relying on CharToX and XToChar, which share
 * MeasureWidth and its kept widths. Create makes the measuring DC, font and format, without which
 * widths come out as zero or unusable. The caret blinks through a multimedia timer: a tick is
 * posted to the box's thread, the listener is asked for a redraw, and drawing flips the caret by
 * elapsed time.
 */
#include "SkinTextBox.h"

#include <imm.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "SkinDrawing.h"
#include "SkinImageLayout.h"
#include "SkinListeners.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinTextBox, CxSkinCtrl)

namespace {

// A Graphics whose flat handle the drawing helpers take.
class BoxGraphics : public Graphics {
 public:
  explicit BoxGraphics(HDC dc) : Graphics(dc) {}
  // Graphics keeps nativeGraphics protected, so a derived class is needed to read it.
  GpGraphics* Native() const { return nativeGraphics; }
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNumberChar(char16_t c) { return IsDigit(c) || c == u'-' || c == u'.'; }

// Characters a pasted text may not hold: they would break the single line or the
// texts handlers build from it.
bool HasForbiddenChar(const char16_t* text, int count) {
  for (int i = 0; i < count; ++i) {
    switch (text[i]) {
      case u'\t':
      case u'\n':
      case u'\r':
      case 0x07:
      case 0x08:
      case 0x0C:
      case 0x0B:
      case u'\'':
      case u'\\':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The high bit of GetKeyState means the key is down; the low bit is the toggle state and has to be
// masked off.
bool KeyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

// The blink time is held twice: in milliseconds for the timer, and in seconds for comparison with
// Now(), so 500 ms is also 0.5.
CxSkinTextBox::CxSkinTextBox() {
  InitializeCriticalSection(&m_paintLock);
  m_blinkPeriodMs = GetCaretBlinkTime();
  m_blinkPeriod = m_blinkPeriodMs * 0.001;
  LARGE_INTEGER frequency{};
  // This is the divisor in Now(), so it is replaced just when a positive frequency came back.
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) m_frequency = frequency.QuadPart;
  m_lastToggle = Now();
}

CxSkinTextBox::~CxSkinTextBox() {
  // The caret timer's callback holds this box as its user data: it is stopped, and a
  // running callback finished, before any of the box's state goes.
  m_focused = 0;
  StopCaretTimer();
  delete m_background;
  if (m_font) GdipDeleteFont(m_font);
  if (m_brush) GdipDeleteBrush(m_brush);
  if (m_format) GdipDeleteStringFormat(m_format);
  delete[] m_buffer;
  // A window DC must be released with the window it was taken from, which is why that handle is
  // kept beside it.
  if (m_measureDC) ::ReleaseDC(m_measureWnd, m_measureDC);
  DeleteCriticalSection(&m_paintLock);
}

// Seconds on the performance counter: 25,000,000 ticks at 10,000,000 a second give 2.5. The
// starting point is arbitrary, so use differences between two calls.
double CxSkinTextBox::Now() const {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(m_frequency);
}

// ---- Setters ------------------------------------------------------------------------------

int CxSkinTextBox::SetBackgroundImage(const std::u16string& path) {
  // The old image goes before the new one is loaded, so a failed load leaves the box with no image
  // and returns 0, as an empty path does.
  delete m_background;
  m_background = nullptr;
  if (path.empty()) return 0;
  m_background = LoadBitmapFromFile(path.c_str());
  return m_background != nullptr;
}

int CxSkinTextBox::SetReadOnly(int readOnly) {
  m_readOnly = readOnly;
  m_noCaret = readOnly != 0;
  return readOnly != 0;
}

// The caret is allowed again whatever the argument, so a SetReadOnly(1) meant to keep it hidden
// has to come later. Text already in the box is not checked against the new rule.
void CxSkinTextBox::SetNumberOnly(int numberOnly) {
  m_numberOnly = numberOnly;
  m_noCaret = 0;
}

// Natural means digits and nothing else. With the number-only flag also set, that looser rule
// wins, as Accepts shows.
void CxSkinTextBox::SetNatural(int natural) {
  m_natural = natural;
  m_noCaret = 0;
}

// Changes what is shown and what may be copied; the buffer keeps the real characters, and GetText
// still returns them.
void CxSkinTextBox::SetPassword(int password) {
  m_password = password;
  m_noCaret = 0;
}

// ---- Creation -------------------------------------------------------------------------------

BOOL CxSkinTextBox::Create() {
  // One missing dimension is enough to take both from the image: a width of 0 and a height of 30
  // with a 200 by 24 image become 200 by 24.
  if ((m_width == 0 || m_height == 0) && m_background) {
    m_width = m_background->Width();
    m_height = m_background->Height();
  }
  const RECT r = GetLayoutBox();
  const BOOL created = CLayerWnd::Create(r, m_parent, m_controlId);
  // Works from the client rectangle, so it follows the window's creation, and the hint's SetText
  // further down measures against its result.
  LayoutText();
  // Taken once and held until the destructor. Without a host the handle is null, and GetDC then
  // gives the screen's DC.
  if (!m_measureDC) {
    m_hostWnd = GetHostWnd();
    m_measureWnd = m_hostWnd ? m_hostWnd->GetSafeHwnd() : nullptr;
    m_measureDC = ::GetDC(m_measureWnd);
  }
  SetForegroundColor(m_foregroundColor);
  // The font starts in the plain style, so the hint flag must say so; showing the hint later swaps
  // in the italic one.
  if (!m_font) {
    MakeFont(m_fontStyle);
    m_hintShown = 0;
  }
  if (!m_brush) GdipCreateSolidFill(CLayerWnd::IsEnabled(1) ? m_foregroundColor : m_disabledForegroundColor, &m_brush);
  if (!m_format) {
    // The box's own copy: its alignment changes with each measurement.
    GpStringFormat* generic = nullptr;
    GdipStringFormatGetGenericTypographic(&generic);
    GdipCloneStringFormat(generic, &m_format);
    if (m_format) {
      INT flags = 0;
      GdipGetStringFormatFlags(m_format, &flags);
      // Without trailing spaces in the measurement the caret would not move when a space is typed
      // at the end: "ab " would be as wide as "ab". NoWrap keeps the text on its one line.
      GdipSetStringFormatFlags(m_format, flags | StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
      // 0, 1 and 2 are near, centre and far in GDI+; the clamp keeps other values from reaching
      // the cast.
      GdipSetStringFormatAlign(m_format, static_cast<StringAlignment>(std::clamp(m_textHAlign, 0, 2)));
      GdipSetStringFormatLineAlign(m_format, static_cast<StringAlignment>(std::clamp(m_textVAlign, 0, 2)));
    }
  }
  // The hint goes into the buffer like ordinary text, and ShowsHint later recognises it by its
  // content. SetText measures, so the DC, font and format must exist by now.
  if (!m_hint.empty()) SetText(m_hint, 0);
  // The cast gives null when the registered listener does not implement this interface, so code
  // that calls m_listener tests it first.
  if (created) {
    m_listener = dynamic_cast<IxSkinTextBoxListener*>(CxSkinObject::GetListener(this));
    UpdateLayout();
  }
  return created;
}

// The client area loses the border inset and then the inner margin on each side. With 1 and 2, a
// 100 by 20 box leaves (3,3)-(97,17), which is 94 by 14. The rectangle is kept as integers for
// clipping and the caret, and as floats for GDI+ measuring.
void CxSkinTextBox::LayoutText() {
  RECT client;
  GetClientRect(&client);
  m_textRect = client;
  ::InflateRect(&m_textRect, -m_borderInset, -m_borderInset);
  ::InflateRect(&m_textRect, -m_innerMargin, -m_innerMargin);
  m_layout = RectF(static_cast<REAL>(m_textRect.left), static_cast<REAL>(m_textRect.top),
                   static_cast<REAL>(m_textRect.right - m_textRect.left),
                   static_cast<REAL>(m_textRect.bottom - m_textRect.top));
}

// An unknown family name falls back to the generic sans serif. The previous font is deleted even
// when the new one cannot be made, so m_font may be null afterwards; widths are then 0 and no text
// is drawn.
bool CxSkinTextBox::MakeFont(int style) {
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  if (GdipCreateFontFamilyFromName(m_fontFamily.c_str(), nullptr, &family) != Ok || !family) {
    family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
  }
  if (family) GdipCreateFont(family, static_cast<REAL>(m_fontSize), style, UnitPoint, &font);
  if (family) GdipDeleteFontFamily(family);
  if (m_font) GdipDeleteFont(m_font);
  m_font = font;
  // A new font may reuse the old one's address: its widths are measured again.
  m_keptWidths.clear();
  return font != nullptr;
}

bool CxSkinTextBox::CanTakeInput() { return IsVisible() && CLayerWnd::IsEnabled(1); }

// ---- Buffer -------------------------------------------------------------------------------

bool CxSkinTextBox::GrowBuffer(int minimum) {
  // Capacity runs 256, 512, 1024 and so on up to kMaxBuffer. That cap alone can leave the result
  // below the minimum, so callers check the capacity again; false means the cap was already
  // reached.
  if (m_capacity >= kMaxBuffer) return false;
  int capacity = m_capacity == 0 ? 256 : m_capacity * 2;
  // A large request skips the doubling steps: at capacity 256, a minimum of 1000 gives 2000
  // instead of 512.
  if (minimum >= m_capacity * 2) capacity = std::max(capacity, minimum * 2);
  capacity = std::min(capacity, kMaxBuffer);
  auto* grown = new char16_t[static_cast<size_t>(capacity)]();
  // The terminator need not be copied, because the new array starts out zeroed.
  if (m_buffer) std::memcpy(grown, m_buffer, static_cast<size_t>(m_length) * sizeof(char16_t));
  delete[] m_buffer;
  m_buffer = grown;
  m_capacity = capacity;
  return true;
}

// Inserts one UTF-16 unit and leaves caret and anchor alone; the caller moves them after success.
// On failure the text is unchanged.
bool CxSkinTextBox::InsertChar(int index, char16_t ch) {
  if (index < 0 || index > m_length || m_length >= kMaxText) return false;
  // Room is needed for the new unit and the terminator: at capacity 256 a length of 255 already
  // has to grow.
  if (m_length + 1 >= m_capacity && (!GrowBuffer(m_length + 2) || m_length + 1 >= m_capacity)) return false;
  std::memmove(m_buffer + index + 1, m_buffer + index, static_cast<size_t>(m_length - index) * sizeof(char16_t));
  m_buffer[index] = ch;
  m_buffer[++m_length] = 0;
  return true;
}

// A negative count means the text is terminated and its length is taken from that. The insertion
// is all or nothing, and the caret stays for the caller to move.
bool CxSkinTextBox::InsertText(int index, const char16_t* text, int count) {
  if (count < 0) count = static_cast<int>(std::char_traits<char16_t>::length(text));
  if (index < 0 || index > m_length || m_length + count >= kMaxBuffer) return false;
  // One growth usually does; the loop ends with false once the cap stops the buffer from growing.
  while (m_length + count + 1 > m_capacity) {
    if (!GrowBuffer(m_length + count + 1)) return false;
  }
  std::memmove(m_buffer + index + count, m_buffer + index, static_cast<size_t>(m_length - index) * sizeof(char16_t));
  std::memcpy(m_buffer + index, text, static_cast<size_t>(count) * sizeof(char16_t));
  m_length += count;
  m_buffer[m_length] = 0;
  return true;
}

namespace {

// A character above U+FFFF takes two units, a high surrogate and then a low one: U+1F600 is D83D
// DE00. Indexes in this class count units, so caret moves have to step over such pairs.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// True when the index lies between the two halves of a pair. Both ends of the text and unpaired
// halves give false.
bool CxSkinTextBox::SplitsPair(int index) const {
  return m_buffer && index > 0 && index < m_length && IsHighSurrogate(m_buffer[index - 1]) &&
         IsLowSurrogate(m_buffer[index]);
}

// With A, D83D, DE00 in the buffer, 3 steps to 2, which splits the pair, and so on to 1. From 0 it
// stays at 0.
int CxSkinTextBox::PreviousChar(int index) const {
  index = std::max(0, index - 1);
  return SplitsPair(index) ? index - 1 : index;
}

// With the same three units, 1 steps to 2, which splits the pair, and so on to 3. At the end it
// stays at m_length.
int CxSkinTextBox::NextChar(int index) const {
  index = std::min(m_length, index + 1);
  return SplitsPair(index) ? index + 1 : index;
}

// Removes one unit, not one character; callers repeat it at the same index for a surrogate pair.
// The caret is not moved.
bool CxSkinTextBox::DeleteChar(int index) {
  if (m_length == 0 || index < 0 || index >= m_length) return false;
  // The count takes in the terminator: for index 1 of length 4, two units of text and the zero
  // move down.
  std::memmove(m_buffer + index, m_buffer + index + 1, static_cast<size_t>(m_length - index) * sizeof(char16_t));
  --m_length;
  return true;
}

void CxSkinTextBox::DeleteSelection() {
  const int start = std::min(m_caret, m_anchor), end = std::max(m_caret, m_anchor);
  // Caret and anchor collapse to the start before the text shrinks; left where they were, one of
  // them could point past the new end. This happens even when nothing is selected.
  SetCaret(start);
  m_anchor = m_caret;
  if (!m_buffer || end <= start) return;
  // The extra unit is the terminator, so the shortened text stays terminated.
  std::memmove(m_buffer + start, m_buffer + end, static_cast<size_t>(m_length - end + 1) * sizeof(char16_t));
  m_length -= end - start;
}

void CxSkinTextBox::EmptyText() {
  if (m_buffer) m_buffer[0] = 0;
  // The length is cleared before SetCaret measures, so it sees an empty text. The buffer keeps its
  // capacity for the next one.
  m_length = 0;
  m_firstVisible = 0;
  SetCaret(0);
  m_anchor = 0;
}

// Checks characters one by one, not the number's form: with the number-only flag "1-2." passes. An
// empty text passes too.
bool CxSkinTextBox::Accepts(const char16_t* text, int count) const {
  for (int i = 0; i < count; ++i) {
    if (m_numberOnly && !IsNumberChar(text[i])) return false;
    if (!m_numberOnly && m_natural && !IsDigit(text[i])) return false;
  }
  return true;
}

// Decided by content, so text equal to the hint counts as the hint however it got there. A box
// with no buffer yet also counts, while one emptied later does not.
bool CxSkinTextBox::ShowsHint() const {
  if (m_hint.empty()) return false;
  return m_buffer == nullptr || std::u16string(m_buffer, static_cast<size_t>(m_length)) == m_hint;
}

void CxSkinTextBox::SetText(const std::u16string& text, int redraw) {
  const int count = static_cast<int>(text.size());
  // A refused text leaves the box as it was, without notice to the caller. The bound here is
  // kMaxText; m_maxLength, which limits typing and pasting, is not consulted.
  if (count >= kMaxText || !Accepts(text.data(), count)) return;
  // The hint is told apart by an italic font, made before the text changes; any other text brings
  // the plain font back if the hint was showing.
  if (!m_hint.empty() && text == m_hint) {
    if (!MakeFont(m_fontStyle | FontStyleItalic)) return;
    m_hintShown = 1;
  } else if (m_hintShown) {
    if (!MakeFont(m_fontStyle)) return;
    m_hintShown = 0;
  }
  // Emptying first puts caret, anchor and view at 0 while the old buffer is still valid. If the
  // growth below fails, the box stays empty.
  EmptyText();
  while (m_capacity < count + 1) {
    if (!GrowBuffer(count + 1)) return;
  }
  std::memcpy(m_buffer, text.data(), static_cast<size_t>(count) * sizeof(char16_t));
  m_length = count;
  m_buffer[count] = 0;
  m_firstVisible = 0;
  SetCaret(0);
  m_anchor = 0;
  if (redraw) Redraw(0);
}

std::u16string CxSkinTextBox::GetText() {
  return m_buffer ? std::u16string(m_buffer, static_cast<size_t>(m_length)) : std::u16string();
}

std::u16string CxSkinTextBox::GetSelectedText() {
  const int start = std::min(m_caret, m_anchor), end = std::max(m_caret, m_anchor);
  if (!m_buffer || end <= start) return std::u16string();
  return std::u16string(m_buffer + start, static_cast<size_t>(end - start));
}

// Values outside the text are pulled in: with 5 units, caret 9 and anchor -1 become 5 and 0, which
// selects the whole text.
void CxSkinTextBox::SetCaretPosition(int caret, int anchor) {
  SetCaret(std::clamp(caret, 0, m_length));
  m_anchor = std::clamp(anchor, 0, m_length);
}

// ---- Measuring ---------------------------------------------------------------------------------

std::u16string CxSkinTextBox::Shown(int from) const {
  if (!m_buffer || from >= m_length) return std::u16string();
  // One mask per UTF-16 unit, so an index into the shown text is also an index into the buffer; a
  // surrogate pair shows as two masks.
  if (m_password) return std::u16string(static_cast<size_t>(m_length - from), kPasswordMask);
  return std::u16string(m_buffer + from, static_cast<size_t>(m_length - from));
}

// The host's DC with the control's world transform, and the box's format set to near
// alignment (offsets of centred and far text are added here). The graphics is made
// only when a width has to be measured.
struct CxSkinTextBox::Measure {
  Measure(HDC dc, CxSkinCtrl* control, GpStringFormat* format) : dc(dc), control(control) {
    if (format) GdipSetStringFormatAlign(format, StringAlignmentNear);
  }
  GpGraphics* Native() {
    if (!graphics) {
      graphics.emplace(dc);
      control->ApplyWorldTransform(&*graphics);
    }
    return graphics->Native();
  }
  HDC dc;
  CxSkinCtrl* control;
  std::optional<BoxGraphics> graphics;
  // Whether the kept widths were checked against this call's text, font and layout.
  bool keptChecked = false;
};

// Width of the first count units of the text. CharToX and XToChar ask for the same prefixes again
// and again, so widths are kept by count and alignment while text, font and layout stay the same.
// With no font it is 0.
float CxSkinTextBox::MeasureWidth(Measure& measure, const std::u16string& text, int count) {
  if (count <= 0 || !m_font) return 0;
  int alignment = 0;
  if (m_format) {
    StringAlignment align = StringAlignmentNear;
    GdipGetStringFormatAlign(m_format, &align);
    alignment = static_cast<int>(align);
  }
  // The transform is not part of what kept widths are checked against, so a transformed box
  // measures afresh.
  const bool keep = !IsTransformed();
  if (keep) {
    // The comparison is made once per Measure, which relies on a Measure being used with a single
    // text. Using one for two texts could return widths of the wrong one.
    if (!measure.keptChecked) {
      measure.keptChecked = true;
      const bool sameText = text.size() == m_keptText.size() &&
                            std::memcmp(text.data(), m_keptText.data(), text.size() * sizeof(char16_t)) == 0;
      if (m_keptFont != m_font || !sameText || !m_keptLayout.Equals(m_layout)) {
        m_keptWidths.clear();
        m_keptText = text;
        m_keptFont = m_font;
        m_keptLayout = m_layout;
      }
    }
    for (const KeptWidth& kept : m_keptWidths)
      if (kept.count == count && kept.alignment == alignment) return kept.width;
  }
  GpGraphics* g = measure.Native();
  if (!g) return 0;
  // A layout as wide as any text: the width is never cut at the box's edge.
  const RectF layout(m_layout.X, m_layout.Y, 1.0e7f, m_layout.Height);
  RectF box(0, 0, 0, 0);
  GdipMeasureString(g, text.c_str(), count, m_font, &layout, m_format, &box, nullptr, nullptr);
  if (keep) {
    // A full list is dropped as a whole, which keeps the linear search above short.
    if (m_keptWidths.size() >= kMaxKeptWidths) m_keptWidths.clear();
    m_keptWidths.push_back(KeptWidth{count, alignment, box.Width});
  }
  return box.Width;
}

// Gives the x where the whole text begins and its width. It also updates m_overflow and the
// format's alignment, which later measuring and drawing read.
int CxSkinTextBox::AlignedStart(Measure& g, const std::u16string& text, float* width) {
  const float whole = MeasureWidth(g, text, static_cast<int>(text.size()));
  *width = whole;
  // Text as wide as the box or wider is laid out from the near edge, whatever alignment was asked
  // for, so that it can scroll.
  m_overflow = whole >= static_cast<float>(m_textRect.right - m_textRect.left);
  const int alignment = m_overflow ? 0 : std::clamp(m_textHAlign, 0, 2);
  // Drawing uses the alignment this measurement chose.
  if (m_format) GdipSetStringFormatAlign(m_format, static_cast<StringAlignment>(alignment));
  if (alignment == 0) return static_cast<int>(m_layout.X);
  // For a layout at 3, 100 wide, a 40 wide text starts at 3 + 60 * 0.5 = 33 when centred and at 3
  // + 60 = 63 when far.
  if (alignment == 1) return static_cast<int>(m_layout.X + (m_layout.Width - whole) * 0.5f);
  return static_cast<int>(m_layout.X + m_layout.Width - whole);
}

int CxSkinTextBox::CharToX(int index) {
  // With no text yet the caret goes where the alignment would put an empty text. In general the
  // result is an x in the unscrolled text; callers take off the x of m_firstVisible to get a place
  // on screen.
  if (!m_buffer) {
    if (m_textHAlign == 1) return (m_textRect.left + m_textRect.right) / 2;
    if (m_textHAlign == 2) return m_textRect.right;
    return m_textRect.left;
  }
  const std::u16string text = Shown(0);
  Measure g(m_measureDC, this, m_format);
  float whole = 0;
  const int start = AlignedStart(g, text, &whole);
  const int alignment = m_overflow ? 0 : std::clamp(m_textHAlign, 0, 2);
  // Lets callers pass an index that is stale after the text got shorter; it counts as the end.
  index = std::clamp(index, 0, static_cast<int>(text.size()));
  // The caret at the end (where typing puts it) is the whole text's width.
  const float prefix = index == static_cast<int>(text.size()) ? whole : MeasureWidth(g, text, index);
  if (alignment == 0) return static_cast<int>(m_layout.X + prefix);
  return static_cast<int>(static_cast<float>(start) + prefix);
}

// The inverse of CharToX, in the same unscrolled coordinates. It returns the unit under x, and
// trailing says whether x is in its right half. Left of the text gives 0, right of it the length,
// both with trailing false.
int CxSkinTextBox::XToChar(int x, bool* trailing) {
  bool trail = false;
  int index = 0;
  const std::u16string text = Shown(0);
  const int length = static_cast<int>(text.size());
  if (m_buffer && length > 0) {
    Measure g(m_measureDC, this, m_format);
    float whole = 0;
    const float start = static_cast<float>(AlignedStart(g, text, &whole));
    const float fx = static_cast<float>(x);
    if (fx > start + whole) {
      index = length;
    } else {
      // Prefix widths grow with the prefix: the first character whose end reaches x.
      // The search keeps the widths of the prefixes that bound it (the text before
      // `lo` and up to `hi` inclusive): the hit character's edges are not measured again.
      int lo = 0, hi = length - 1;
      float before = 0, after = whole;
      // With ends at 10, 20, 30 and 40 and x = 26: mid 1 has width 20, too short, so lo is 2 and
      // before is 20; mid 2 has width 30, so hi is 2 and after is 30. Index 2 is hit, and 26 is
      // past its middle, 25, so trailing is true.
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const float width = MeasureWidth(g, text, mid + 1);
        if (start + width >= fx) {
          hi = mid;
          after = width;
        } else {
          lo = mid + 1;
          before = width;
        }
      }
      index = lo;
      const float left = start + before;
      const float right = start + after;
      trail = fx > (left + right) * 0.5f;
    }
  }
  if (trailing) *trailing = trail;
  return index;
}

// Moves the caret and scrolls just enough to keep it in view. The anchor is left alone, which is
// how Shift and dragging extend a selection; callers that want none set the anchor themselves. The
// index is not clamped here.
void CxSkinTextBox::SetCaret(int index) {
  m_caret = index;
  const int x0 = CharToX(m_firstVisible);
  const int xc = CharToX(index);
  const int width = m_textRect.right - m_textRect.left;
  if (xc < x0) {
    m_firstVisible = index;
  } else if (xc > width + x0) {
    // With units 10 wide, a 100 wide box and the caret at index 15, xc is 150 and b is 50. XToChar
    // finds unit 4, which starts at 40 and would be cut, so the view begins at 5 and the caret
    // stands at the right edge.
    const int b = xc - width;
    const int j = XToChar(b, nullptr);
    m_firstVisible = j + (CharToX(j) < b ? 1 : 0);
  }
  // The first shown character is a whole one.
  if (SplitsPair(m_firstVisible)) ++m_firstVisible;
}

// ---- Keyboard -----------------------------------------------------------------------------

BOOL CxSkinTextBox::PreTranslateMessage(MSG* msg) {
  // A read-only box reports the message as handled, so neither the key nor the character code
  // below sees it.
  if (m_readOnly) return 1;
  // The timer rests while the message is handled and starts again afterwards, so the caret stays
  // visible for a full period after input.
  if (!m_noCaret) StopCaretTimer();
  // Key-downs get the first try; what that handler declines goes to the character and IME handler.
  bool handled = OnKeyMessage(msg->message, msg->wParam, msg->lParam);
  if (handled)
    Redraw(0);
  else
    handled = OnCharMessage(msg->message, msg->wParam, msg->lParam);
  if (!m_noCaret) {
    ShowCaretNow();
    if (m_focused) StartCaretTimer(m_blinkPeriodMs);
  }
  return handled ? 1 : 0;
}

void CxSkinTextBox::ReportEnter() {
  if (!m_listener) return;
  std::u16string text = GetText();
  // A natural number is reported without its leading zeros (007 is 7, 000 is 0).
  if (m_natural) {
    // The bound keeps the last digit: 000 loses two zeros and an empty text is left alone. The
    // copy is trimmed, not the text in the box.
    size_t zeros = 0;
    while (zeros + 2 <= text.size() && text[zeros] == u'0') ++zeros;
    text.erase(0, zeros);
  }
  m_listener->OnTextBoxEnter(GetName(), text);
}

void CxSkinTextBox::RequestMenu(POINT point) {
  if (ShowsHint()) SetText(std::u16string(), 0);
  // Held during the call so that a menu taking the focus does not make OnKillFocus drop the caret
  // and selection its commands will work on.
  m_menuPending = 1;
  if (m_listener) {
    m_menuPoint = point;
    m_listener->OnTextBoxMenu(GetName());
  }
  m_menuPending = 0;
}

bool CxSkinTextBox::OnKeyMessage(UINT message, WPARAM wParam, LPARAM) {
  if (!CanTakeInput() || message != WM_KEYDOWN) return false;
  // Must run after the caret has moved. Without Shift the anchor follows and the selection ends;
  // with it, going from 3 to 4 leaves the anchor at 3 and selects unit 3.
  auto shiftRule = [this] {
    if (!KeyDown(VK_SHIFT)) m_anchor = m_caret;
    ShowCaretNow();
  };
  switch (wParam) {
    case VK_RETURN:
      if (!m_listener) return false;
      ReportEnter();
      return true;
    case VK_HOME:
      SetCaret(0);
      shiftRule();
      return true;
    case VK_END:
      SetCaret(m_length);
      shiftRule();
      return true;
    case VK_LEFT:
      // Ctrl jumps to the start of the text, not by words; Ctrl with Right likewise goes to the
      // end.
      if (KeyDown(VK_CONTROL))
        SetCaret(0);
      else if (m_caret > 0)
        SetCaret(PreviousChar(m_caret));
      shiftRule();
      return true;
    case VK_RIGHT:
      if (KeyDown(VK_CONTROL))
        SetCaret(m_length);
      else if (m_caret < m_length)
        SetCaret(NextChar(m_caret));
      shiftRule();
      return true;
    // One line has nothing above or below it, so the keys are consumed without effect.
    case VK_UP:
    case VK_DOWN:
      return true;
    case VK_DELETE:
      if (HasSelection()) {
        DeleteSelection();
      } else if (m_caret < m_length) {
        // A surrogate pair goes as one character.
        for (int units = NextChar(m_caret) - m_caret; units > 0; --units) DeleteChar(m_caret);
        // Steps the view back one character, so a scrolled text moves right into the space the
        // deletion freed.
        m_firstVisible = PreviousChar(m_firstVisible);
      }
      ShowCaretNow();
      return true;
    case VK_INSERT:
      if (KeyDown(VK_CONTROL))
        CopySelection();
      else if (KeyDown(VK_SHIFT))
        PasteClipboard();
      return false;
    case VK_APPS: {
      RECT client;
      // A key has no mouse position, so the menu point is the middle of the client area.
      GetClientRect(&client);
      RequestMenu(POINT{client.right / 2, client.bottom / 2});
      return true;
    }
    default:
      return false;
  }
}

bool CxSkinTextBox::OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!CanTakeInput()) return false;
  if (message == WM_CHAR) {
    const auto ch = static_cast<char16_t>(wParam);
    if (ch >= 30) {
      // A refused character still returns true: it has been dealt with and must not be passed on.
      if (m_numberOnly ? !IsNumberChar(ch) : (m_natural && !IsDigit(ch))) return true;
      // A character beyond the basic plane comes as two messages, its high surrogate
      // first: the high one needs room for both, and a low one joins only a high one
      // that waits before the caret (never a pair split by the limit).
      const bool high = IsHighSurrogate(ch);
      // With 9 units and a limit of 10 the high half is refused for want of room; the low half
      // then finds no lone high one before the caret and is dropped too. A selection is already
      // gone when a valid low half arrives, because its high half replaced it.
      if (IsLowSurrogate(ch) && !(m_buffer && m_caret > 0 && IsHighSurrogate(m_buffer[m_caret - 1]) &&
                                  !SplitsPair(m_caret) && !HasSelection()))
        return true;
      // The limit counts the text before a selection is replaced.
      if (!m_readOnly && m_length + (high ? 2 : 1) <= m_maxLength) {
        if (HasSelection()) DeleteSelection();
        if (InsertChar(m_caret, ch)) {
          SetCaret(m_caret + 1);
          m_anchor = m_caret;
        }
        ShowCaretNow();
        Redraw(0);
      }
      return true;
    }
    switch (ch) {
      case 1:  // Ctrl+A
        m_anchor = 0;
        SetCaret(m_length);
        break;
      case 3:  // Ctrl+C
        CopySelection();
        break;
      case 24:  // Ctrl+X: nothing of a password leaves the box
        if (!m_password && HasSelection()) {
          CopySelection();
          DeleteSelection();
          Redraw(0);
        }
        break;
      case 22:  // Ctrl+V
        if (PasteClipboard()) Redraw(0);
        break;
      case 8:  // Backspace
        if (HasSelection()) {
          DeleteSelection();
          Redraw(0);
        } else if (m_caret > 0) {
          // The old position is saved because SetCaret moves to the start of the character first.
          // For a pair ending at 3, the caret goes to 1 and DeleteChar(1) runs twice.
          const int end = m_caret;
          SetCaret(PreviousChar(m_caret));
          m_anchor = m_caret;
          for (int units = end - m_caret; units > 0; --units) DeleteChar(m_caret);
          m_firstVisible = PreviousChar(m_firstVisible);
          Redraw(0);
        }
        ShowCaretNow();
        break;
      case 13:
        ReportEnter();
        break;
      default:  // other control codes, and a NUL that would end the text early
        break;
    }
    return true;
  }
  // Left unhandled so that the IME goes on showing its own composition; the text is taken when the
  // result arrives.
  if (message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION) return false;
  if (message == WM_IME_COMPOSITION && (lParam & GCS_RESULTSTR) && m_hostWnd) {
    HWND host = m_hostWnd->GetSafeHwnd();
    HIMC context = ImmGetContext(host);
    if (!context) return false;
    // At most 128 characters (256 bytes); the terminator goes after what came.
    char16_t result[129] = {};
    // The return value is in bytes, so 6 means three units; zero or a negative error code gives an
    // empty result.
    const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, result, 256);
    const int got = bytes > 0 ? std::min(static_cast<int>(bytes / 2), 128) : 0;
    result[got] = 0;
    ImmReleaseContext(host, context);
    int count = got;
    // Unlike a paste, an IME result is cut to fit: with 8 units and a limit of 10, two of five are
    // kept.
    if (m_length + count > m_maxLength) count = std::max(0, m_maxLength - m_length);
    // The cut takes whole characters.
    if (count > 0 && count < got && IsHighSurrogate(result[count - 1])) --count;
    // The filter looks at what came in full, so one refused character drops the whole result, even
    // if the cut would have removed it.
    if (!m_readOnly && Accepts(result, got) && count > 0) {
      if (InsertText(m_caret, result, count)) SetCaret(m_caret + count);
      m_anchor = m_caret;
      Redraw(0);
    }
    return true;
  }
  return false;
}

BOOL CxSkinTextBox::OnKeyDown(UINT key, UINT repeat, UINT flags) { return CLayerWnd::OnKeyDown(key, repeat, flags); }

// ---- Clipboard and commands ---------------------------------------------------------------

void CxSkinTextBox::CopySelection() {
  // A password never leaves the box.
  if (m_password || !HasSelection()) return;
  HWND owner = m_hostWnd ? m_hostWnd->GetSafeHwnd() : nullptr;
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  const std::u16string selected = GetSelectedText();
  // The clipboard requires a movable block, and this format a terminated text: five units need 12
  // bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (selected.size() + 1) * sizeof(char16_t));
  if (block) {
    if (auto* p = static_cast<char16_t*>(GlobalLock(block))) {
      std::memcpy(p, selected.c_str(), (selected.size() + 1) * sizeof(char16_t));
      GlobalUnlock(block);
    }
    // The clipboard owns the block once it took it.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  }
  // Reached after a failed allocation too, since an open clipboard blocks other programs.
  CloseClipboard();
}

int CxSkinTextBox::PasteClipboard() {
  HWND owner = m_hostWnd ? m_hostWnd->GetSafeHwnd() : nullptr;
  if (!OpenClipboard(owner)) return 0;
  int result = 0;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* text = data ? static_cast<const char16_t*>(GlobalLock(data)) : nullptr;
  if (text) {
    // Up to the terminator, never past the block.
    const size_t room = GlobalSize(data) / sizeof(char16_t);
    size_t n = 0;
    while (n < room && text[n] != 0) ++n;
    // A text longer than this is not shortened: the comparison of count with n below turns the
    // clipping into a refusal.
    const int count = static_cast<int>(std::min<size_t>(n, kMaxBuffer));
    // Pasting is all or nothing, and the limit counts a selection that would be replaced: with 8
    // units, 4 of them selected, and a limit of 10, pasting 3 is refused.
    const bool refused = HasForbiddenChar(text, count) || !Accepts(text, count) || m_readOnly ||
                         m_length + count > m_maxLength || static_cast<size_t>(count) != n;
    if (!refused) {
      // The selection goes after the checks, so a refused paste leaves it intact. Redrawing is the
      // caller's task.
      DeleteSelection();
      if (InsertText(m_caret, text, count)) SetCaret(m_caret + count);
      m_anchor = m_caret;
      result = 1;
    }
    GlobalUnlock(data);
  }
  CloseClipboard();
  return result;
}

int CxSkinTextBox::CanPaste() { return IsClipboardFormatAvailable(CF_UNICODETEXT) ? 1 : 0; }

// A hint on show is not text the user could select.
int CxSkinTextBox::CanSelectAll() { return m_length > 0 && !ShowsHint(); }

// An unknown name returns 0 and changes nothing. A known one takes the focus and redraws even when
// it had nothing to do and the result is 0.
int CxSkinTextBox::DoCommand(const std::u16string& name) {
  int result = 0;
  if (name == u"TextBox_Cut") {
    if (HasSelection() && !m_password) {
      CopySelection();
      DeleteSelection();
      result = 1;
    }
  } else if (name == u"TextBox_Copy") {
    if (HasSelection() && !m_password) {
      CopySelection();
      result = 1;
    }
  } else if (name == u"TextBox_Paste") {
    result = PasteClipboard();
  } else if (name == u"TextBox_Delete") {
    if (HasSelection()) {
      DeleteSelection();
      result = 1;
    }
  } else if (name == u"TextBox_SelectAll") {
    m_anchor = 0;
    SetCaret(m_length);
    result = 1;
  } else {
    return 0;
  }
  // Passing true skips clear-on-focus, which would otherwise wipe the text the command has just
  // changed.
  TakeFocus(true);
  ShowCaretNow();
  Redraw(0);
  return result;
}

// ---- Mouse ------------------------------------------------------------------------------

bool CxSkinTextBox::OnMouseMessage(UINT message, POINT point) {
  if (!CanTakeInput()) return false;
  auto hit = [&] {
    bool trailing = false;
    // Turns the mouse position into an x in the unscrolled text: with the text area at 3 and the
    // first visible unit at 53, a click at 13 is looked up at 63. A hit in a unit's right half
    // then gives the boundary after it.
    const int index = XToChar(point.x + CharToX(m_firstVisible) - m_textRect.left, &trailing);
    const int caret = trailing && index < m_length ? index + 1 : index;
    // Inside a surrogate pair: the boundary on the side the point is on.
    if (SplitsPair(caret)) return trailing ? caret + 1 : caret - 1;
    return caret;
  };
  switch (message) {
    case WM_LBUTTONDOWN:
      // Stays set until the button comes up; meanwhile mouse moves shift the caret and leave the
      // anchor where the press put it.
      m_mouseSelecting = 1;
      SetCaret(hit());
      m_anchor = m_caret;
      ShowCaretNow();
      return true;
    case WM_MOUSEMOVE:
      if (m_mouseSelecting) SetCaret(hit());
      return true;
    case WM_LBUTTONUP:
      m_mouseSelecting = 0;
      return true;
    // A double click selects the whole text, not a word.
    case WM_LBUTTONDBLCLK:
      m_anchor = 0;
      SetCaret(m_length);
      ShowCaretNow();
      return true;
    case WM_RBUTTONDOWN:
      // Set on the press already, so that losing the focus before the release does not drop the
      // selection; it is cleared once the listener's menu call returns.
      m_menuPending = 1;
      return true;
    case WM_RBUTTONUP:
      if (ShowsHint()) {
        SetText(std::u16string(), 0);
        Redraw(0);
      }
      if (m_listener) {
        m_menuPoint = point;
        m_listener->OnTextBoxMenu(GetName());
      }
      m_menuPending = 0;
      return true;
    default:
      return false;
  }
}

void CxSkinTextBox::OnLButtonDown(UINT flags, POINT point) {
  if (m_readOnly) return;
  ApplyCursor(1);
  if (!m_noCaret) StopCaretTimer();
  OnMouseMessage(WM_LBUTTONDOWN, point);
  Redraw(0);
  if (!m_noCaret) {
    ShowCaretNow();
    // Until the box has the focus there is no timer to restart; TakeFocus starts it.
    if (m_focused) StartCaretTimer(m_blinkPeriodMs);
  }
  CxSkinCtrl::OnLButtonDown(flags, point);
}

void CxSkinTextBox::OnMouseMove(UINT flags, POINT point) {
  if (m_readOnly) return;
  ApplyCursor(1);
  // Moves without a drag change nothing in the text, so they cost no measuring or redraw.
  if (m_mouseSelecting) {
    if (!m_noCaret) StopCaretTimer();
    OnMouseMessage(WM_MOUSEMOVE, point);
    Redraw(0);
    if (!m_noCaret) {
      ShowCaretNow();
      if (m_focused) StartCaretTimer(m_blinkPeriodMs);
    }
  }
  CLayerWnd::OnMouseMove(flags, point);
}

void CxSkinTextBox::OnLButtonUp(UINT flags, POINT point) {
  if (m_readOnly) return;
  ApplyCursor(1);
  OnMouseMessage(WM_LBUTTONUP, point);
  CLayerWnd::OnLButtonUp(flags, point);
}

void CxSkinTextBox::OnLButtonDblClk(UINT flags, POINT point) {
  if (m_readOnly) return;
  ApplyCursor(1);
  if (!m_noCaret) StopCaretTimer();
  OnMouseMessage(WM_LBUTTONDBLCLK, point);
  Redraw(0);
  if (!m_noCaret) {
    ShowCaretNow();
    if (m_focused) StartCaretTimer(m_blinkPeriodMs);
  }
  CLayerWnd::OnLButtonDblClk(flags, point);
}

void CxSkinTextBox::OnRButtonDown(UINT, POINT point) {
  if (m_readOnly) return;
  OnMouseMessage(WM_RBUTTONDOWN, point);
}

void CxSkinTextBox::OnRButtonUp(UINT, POINT point) {
  if (m_readOnly) return;
  OnMouseMessage(WM_RBUTTONUP, point);
}

LRESULT CxSkinTextBox::OnMouseLeave(WPARAM, LPARAM) {
  ApplyCursor(0);
  m_hover = 0;
  return 0;
}

// ---- Focus ---------------------------------------------------------------------------------

void CxSkinTextBox::TakeFocus(bool fromCommand) {
  // Returning early when focused means clear-on-focus happens on entering the box, not on a later
  // click inside it.
  if (m_focused) return;
  if (CLayerWnd* root = GetRootLayer()) root->SetFocusCtrl(this);
  m_focused = 1;
  if (m_clearOnFocus && !fromCommand) SetText(std::u16string(), 0);
  if (ShowsHint()) SetText(std::u16string(), 0);
  if (!m_noCaret) {
    ShowCaretNow();
    StartCaretTimer(m_blinkPeriodMs);
  }
  // The caret shows at once, not only at the first tick's redraw (which would
  // already hide it).
  Redraw(0);
}

void CxSkinTextBox::SetFocus() { TakeFocus(false); }

void CxSkinTextBox::OnKillFocus(CLayerWnd*) {
  StopCaretTimer();
  m_caretOn = 0;
  m_focused = 0;
  // An ordinary loss of focus ends the selection and brings the hint back into an empty box; with
  // a menu pending both are left as they are. The view is not reset here: the SetCaret call in
  // DrawTextBox scrolls it back to the start.
  if (!m_menuPending) {
    m_caret = m_anchor = 0;
    if (!m_hint.empty() && m_length == 0) SetText(m_hint, 0);
  }
  if (m_listener) m_listener->OnTextBoxKillFocus(GetName(), GetText());
  Redraw(0);
}

// The quiet counterpart of OnKillFocus: the caret goes off, but caret position, selection and text
// stay and the listener is not told.
void CxSkinTextBox::KillFocus() {
  StopCaretTimer();
  m_caretOn = 0;
  m_focused = 0;
  Redraw(0);
}

// ---- Caret ---------------------------------------------------------------------------------

void CxSkinTextBox::ShowCaretNow() {
  // Restarting the phase along with the caret prevents the next paint from hiding it straight
  // away.
  m_caretOn = 1;
  m_lastToggle = Now();
}

void CxSkinTextBox::StartCaretTimer(UINT ms) {
  // One timer at a time: a second start would overwrite the id, and the first could then no longer
  // be stopped.
  if (m_noCaret || m_caretTimer) return;
  CWnd* host = GetHostWnd();
  // The host's handle is stored now so that the timer's thread can post to it without asking the
  // box for its window.
  m_caretHost = host ? host->GetSafeHwnd() : nullptr;
  m_caretTimer = timeSetEvent(std::max(1u, ms), 0, CaretTimerProc, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
}

void CxSkinTextBox::StopCaretTimer() {
  const UINT timer = m_caretTimer;
  // Cleared before the timer is killed, so a tick already in the queue finds no timer and is
  // ignored by OnSkinMessage unless one was started again.
  m_caretTimer = 0;
  // Waits for a running callback.
  if (timer) timeKillEvent(timer);
}

BOOL CxSkinTextBox::IsCaretTimerRunning() { return m_caretTimer != 0; }

void CALLBACK CxSkinTextBox::CaretTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  // The timer's thread touches nothing of the box: the tick is handed to the box on
  // its own thread, where the listener is asked for the redraw.
  auto* box = reinterpret_cast<CxSkinTextBox*>(user);
  if (box && box->m_caretHost)
    PostMessageW(box->m_caretHost, kTextBoxCaretMessage, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(box)), 0);
}

LRESULT CxSkinTextBox::OnSkinMessage(UINT message, LPARAM, int) {
  // A tick does not flip the caret; it leads to a redraw, and DrawTextBox decides by the time
  // elapsed.
  if (message == kTextBoxCaretMessage && m_focused && m_caretTimer && m_listener)
    m_listener->OnTextBoxCaretTick(GetName());
  return 0;
}

// ---- Painting ------------------------------------------------------------------------------

void CxSkinTextBox::Paint(CDC* dc, const RECT*) {
  // Drawing also changes state, such as the view, the kept widths and the caret's phase, so two
  // paints must not overlap.
  EnterCriticalSection(&m_paintLock);
  DrawTextBox(dc);
  LeaveCriticalSection(&m_paintLock);
}

namespace {

// `colour` at 40 % of its alpha.
ARGB Dimmed(ARGB colour) {
  // Integer arithmetic: an opaque 255 becomes 102.
  const ARGB alpha = (colour >> 24) * 2 / 5;
  return (alpha << 24) | (colour & 0x00FFFFFF);
}

// The box filled with `colour` and edged with it a quarter of the way to white.
void DrawPlainFrame(GpGraphics* g, const RECT& box, ARGB colour, bool dim) {
  const int w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return;
  auto lighter = [&](int shift) {
    const int channel = static_cast<int>((colour >> shift) & 0xFF);
    // A channel of 100 becomes 100 + 155 / 4 = 138, and 255 stays 255, so the sum cannot spill
    // into the next channel.
    return static_cast<ARGB>(channel + (255 - channel) / 4) << shift;
  };
  ARGB edge = (colour & 0xFF000000) | lighter(16) | lighter(8) | lighter(0);
  ARGB fillColour = colour;
  // Dimming follows the lightening and touches alpha alone, so the edge keeps its contrast with
  // the fill.
  if (dim) {
    fillColour = Dimmed(fillColour);
    edge = Dimmed(edge);
  }
  GpSolidFill* fill = nullptr;
  if (GdipCreateSolidFill(fillColour, &fill) == Ok && fill != nullptr) {
    GdipFillRectangleI(g, fill, box.left, box.top, w, h);
    GdipDeleteBrush(fill);
  }
  GpPen* pen = nullptr;
  if (GdipCreatePen1(edge, 1.0f, UnitPixel, &pen) == Ok && pen != nullptr) {
    // GDI+ draws the right and bottom lines at x + width and y + height; one less keeps a 100 wide
    // edge within columns 0 to 99.
    GdipDrawRectangleI(g, pen, box.left, box.top, w - 1, h - 1);
    GdipDeletePen(pen);
  }
}

}  // namespace

void CxSkinTextBox::DrawTextBox(CDC* dc) {
  if (!IsVisible() || dc == nullptr) return;
  BoxGraphics graphics(dc->GetSafeHdc());
  GpGraphics* g = graphics.Native();
  if (!g) return;
  ApplyWorldTransform(&graphics);
  GdipSetTextRenderingHint(g, TextRenderingHintAntiAliasGridFit);
  SkinGraphics skin{g, Ok};

  RECT client;
  GetClientRect(&client);
  if (m_background) {
    const bool enabled = CLayerWnd::IsEnabled(1);
    // Disabled: 40 % alpha, times the transparency's share.
    DrawImageStretched(&skin, m_background, client, 0, m_transparency, !enabled);
  } else if (HasBackground()) {
    // A box without an image is its colour edged one pixel lighter, so that an empty
    // box shows where it takes text; disabled at 40 % alpha, as an image.
    DrawPlainFrame(g, client, GetBackgroundColor(), !CLayerWnd::IsEnabled(1));
  }

  // Some changes, such as a deletion or a lost focus, set caret, text or view without scrolling to
  // match, so the view is settled here before positions are taken. With text present this also
  // refreshes m_overflow, which nearText reads.
  SetCaret(m_caret);
  const int x0 = CharToX(m_firstVisible);
  const int xc = CharToX(m_caret);
  const bool nearText = m_overflow || m_textHAlign == 0;

  // Drawn before the text so that the characters stay on top of the highlight.
  if (m_caret != m_anchor) {
    const int xa = CharToX(m_anchor);
    // From unscrolled to box coordinates: with the text area at 3 and x0 at 53, an end at 73 lands
    // at 23. Centred and far text that fits already has its place from the alignment.
    const int shift = nearText ? m_textRect.left - x0 : -1;
    RECT selection{std::min(xa, xc) + shift, m_textRect.top, std::max(xa, xc) + shift, m_textRect.bottom};
    RECT clipped;
    // A selection may reach beyond the visible part of the text; the intersection keeps it out of
    // the margins.
    if (::IntersectRect(&clipped, &selection, &m_textRect)) {
      GpSolidFill* fill = nullptr;
      GdipCreateSolidFill(m_selectionColor, &fill);
      if (fill) {
        GdipFillRectangleI(g, fill, clipped.left, clipped.top, clipped.right - clipped.left,
                           clipped.bottom - clipped.top);
        GdipDeleteBrush(fill);
      }
    }
  }

  const std::u16string visible = Shown(m_firstVisible);
  // The text's colour as the box is now: greyed with the box (or a parent) disabled,
  // in a colour set after the box was made.
  if (m_brush) GdipSetSolidFillColor(m_brush, CLayerWnd::IsEnabled(1) ? m_foregroundColor : m_disabledForegroundColor);
  if (!visible.empty() && m_font) DrawTextBlock(&skin, visible.c_str(), m_textRect, m_font, m_brush, m_format);

  // The flip goes by time, not by paint, so redraws for other reasons do not upset the rhythm.
  // With no timer running the caret keeps its state.
  if (m_caretTimer && Now() - m_lastToggle >= m_blinkPeriod) {
    m_caretOn = !m_caretOn;
    m_lastToggle = Now();
  }

  if (m_focused && m_caretOn && !m_noCaret) {
    const float left = static_cast<float>(m_textRect.left), right = static_cast<float>(m_textRect.right);
    float x;
    if (nearText) {
      // The same conversion as for the selection: 3 - 53 + 73 - 0.5 puts the caret at 22.5.
      x = left - static_cast<float>(x0) + static_cast<float>(xc) - 0.5f;
    } else {
      // Centred and far text: where the caret's character is, kept inside the box.
      x = std::clamp(static_cast<float>(xc) - 0.5f, left, right - 1.0f);
    }
    GpSolidFill* fill = nullptr;
    GdipCreateSolidFill(m_caretColor, &fill);
    if (fill) {
      GdipFillRectangle(g, fill, x, static_cast<float>(m_textRect.top), 1.0f,
                        static_cast<float>(m_textRect.bottom - m_textRect.top));
      GdipDeleteBrush(fill);
    }
  }
  // Comes last because the drawing above relies on the control's transform.
  ResetWorldTransform(&graphics);
}
