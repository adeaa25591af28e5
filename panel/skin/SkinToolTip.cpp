/*
 * Implements two popup windows for short help texts. The first keeps records that tie an element
 * and a tool number to a text; relayed mouse messages pick the record under the cursor and start a
 * delay timer, whose tick measures, places and shows the window, and a poll timer then decides
 * when it goes. Timers, painting and clicks work from the current record and the hidden flag, so
 * that pointer must be cleared before its record is freed. The second is a one-line box hung by
 * its top right corner from an anchor point; it hides one second after the latest request to show
 * it.
 */
#include "SkinToolTip.h"

#include <commctrl.h>

#include <algorithm>

#include "LayerWnd.h"
#include "SkinCtrl.h"
#include "XCMemDC.h"

namespace {

constexpr UINT_PTR kDelayTimer = 1;
constexpr UINT_PTR kPollTimer = 2;
constexpr UINT_PTR kIntelliTipTimer = 2003;
// Opaque black doubles as the mark for "take the system colour". A caller who wants real black can
// pass 0x00000000, because ColorOf ignores the alpha byte.
constexpr DWORD kUseSystemColor = 0xFF000000;

// ARGB keeps red in the high colour byte, COLORREF in the lowest: 0xFF112233 becomes RGB(0x11,
// 0x22, 0x33), stored as 0x00332211.
COLORREF ColorOf(DWORD argb, int systemIndex) {
  if (argb == kUseSystemColor) return GetSysColor(systemIndex);
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// Compares only height, weight, italic, character set and face, so fonts that differ in underline
// or width, for instance, count as the same.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
  return a.lfHeight == b.lfHeight && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfCharSet == b.lfCharSet && std::u16string(a.lfFaceName) == std::u16string(b.lfFaceName);
}

SIZE TextExtent(HDC dc, const std::u16string& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

}  // namespace

// Returns null for a null element and for a root that is no tooltip host; callers must check.
CxSkinToolTip* ToolTipOf(CLayerWnd* element) {
  CLayerWnd* root = element ? element->GetRootLayer() : nullptr;
  auto* host = dynamic_cast<IxSkinToolTipHost*>(root);
  return host ? host->GetToolTip() : nullptr;
}

// ---- CxSkinToolTip ----------------------------------------------------------------

CxSkinToolTip::CxSkinToolTip() = default;

CxSkinToolTip::~CxSkinToolTip() {
  if (m_font) DeleteObject(m_font);
  for (CxSkinToolTipInfo* tool : m_tools) delete tool;
  m_tools.clear();
  // Cleared before the window is destroyed, so that no message handled during DestroyWindow can
  // reach a deleted record.
  m_current = nullptr;
  if (m_hWnd) DestroyWindow();
}

bool CxSkinToolTip::Create(CWnd* owner) {
  m_owner = owner;
  LPCWSTR cls = AfxRegisterWndClass(CS_SAVEBITS | CS_CLASSDC, LoadCursorW(nullptr, IDC_ARROW));
  if (!CreateEx(WS_EX_TOPMOST, cls, u"", WS_POPUP, 0, 0, 10, 10, owner ? owner->GetSafeHwnd() : nullptr, nullptr))
    return false;
  SetTipFont(GetSystemTipFont(), 0);
  return true;
}

CxSkinToolTipInfo* CxSkinToolTip::FindTool(CLayerWnd* element, int toolNumber) {
  for (CxSkinToolTipInfo* tool : m_tools) {
    if (tool->element == element && tool->toolNumber == toolNumber) return tool;
  }
  return nullptr;
}

// The defaults are copied only when a record is made: registering again keeps its width and
// colours, and later changes of the defaults do not touch it. The rectangle argument is ignored.
int CxSkinToolTip::AddTool(CLayerWnd* element, LPCWSTR text, const RECT*, int toolNumber) {
  if (!element) return 0;
  // One record per element and tool number: registering again replaces the text, so
  // repeated registrations leave nothing behind for the element's destructor to miss.
  CxSkinToolTipInfo* tool = FindTool(element, toolNumber);
  if (!tool) {
    tool = new CxSkinToolTipInfo;
    tool->element = element;
    tool->toolNumber = toolNumber;
    tool->maxWidth = m_defaultMaxWidth;
    tool->backColor = m_defaultBackColor;
    tool->textColor = m_defaultTextColor;
    m_tools.push_back(tool);
  }
  // The callback mark is a special pointer value, not a string, so it has to be recognised before
  // anything reads through the pointer.
  if (text == LPSTR_TEXTCALLBACKW) {
    tool->textMode = -1;
    tool->text.clear();
  } else {
    tool->textMode = 0;
    tool->text = text ? text : u"";
  }
  element->GetRectInRoot(&tool->rect);
  return 1;
}

void CxSkinToolTip::DelTool(CLayerWnd* element, int toolNumber) {
  auto it = std::find_if(m_tools.begin(), m_tools.end(),
                         [&](CxSkinToolTipInfo* t) { return t->element == element && t->toolNumber == toolNumber; });
  if (it == m_tools.end()) return;
  // OnTimer and OnPaint read through m_current, so it is dropped before the record is deleted.
  if (*it == m_current) {
    HideTip();
    m_current = nullptr;
  }
  delete *it;
  m_tools.erase(it);
}

void CxSkinToolTip::DelTools(CLayerWnd* element) {
  for (auto it = m_tools.begin(); it != m_tools.end();) {
    if ((*it)->element != element) {
      ++it;
      continue;
    }
    if (*it == m_current) {
      HideTip();
      m_current = nullptr;
    }
    delete *it;
    // erase returns the iterator to the next record, so the loop must not advance here as well.
    it = m_tools.erase(it);
  }
}

// Changes the first record of the element only and turns a callback record into one with fixed
// text. A tip on screen is neither measured nor repainted here.
void CxSkinToolTip::UpdateTipText(LPCWSTR text, CLayerWnd* element) {
  for (CxSkinToolTipInfo* tool : m_tools) {
    if (tool->element != element) continue;
    tool->textMode = 0;
    tool->text = text ? text : u"";
    return;
  }
}

// Leaves m_current and the timers alone. The next tick sees m_hidden and stops its timer, and the
// kept m_current stops RelayEvent from starting the same tip again while the mouse stays on that
// tool, for example after a click.
void CxSkinToolTip::HideTip() {
  if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  m_hidden = 1;
}

POINT CxSkinToolTip::CursorInOwner() {
  POINT p{0, 0};
  GetCursorPos(&p);
  if (m_owner) m_owner->ScreenToClient(&p);
  return p;
}

// The rectangle is fetched anew on each test, so a moved element is hit where it is now and not
// where it was registered. It belongs to the element, so of several records for one element the
// first registered is found. Disabled elements get no tip.
CxSkinToolTipInfo* CxSkinToolTip::ToolHitTest(CLayerWnd* element, POINT point) {
  for (CxSkinToolTipInfo* tool : m_tools) {
    if (tool->element != element || !element->IsEnabled(1)) continue;
    RECT r;
    element->GetRectInRoot(&r);
    if (PtInRect(&r, point)) return tool;
  }
  return nullptr;
}

// Works only when the owner window is itself the root of the element tree; with another owner no
// tool is found. The point is in the owner's client coordinates.
CxSkinToolTipInfo* CxSkinToolTip::ToolFromPoint(POINT point) {
  auto* root = dynamic_cast<CLayerWnd*>(m_owner);
  if (!root) return nullptr;
  CLayerWnd* element = root->ChildFromPoint(point);
  if (!element) return nullptr;
  CxSkinToolTipInfo* hit = ToolHitTest(element, point);
  return hit ? FindTool(element, hit->toolNumber) : nullptr;
}

BOOL CxSkinToolTip::IsCursorOverTool(CxSkinToolTipInfo* tool) {
  if (!tool) return 0;
  return ToolHitTest(tool->element, CursorInOwner()) != nullptr;
}

BOOL CxSkinToolTip::IsCursorOverTip() {
  if (m_hidden || !m_hWnd || !IsWindow(m_hWnd) || !(GetStyle() & WS_VISIBLE)) return 0;
  RECT r;
  GetWindowRect(&r);
  POINT p;
  GetCursorPos(&p);
  return PtInRect(&r, p);
}

void CxSkinToolTip::ActivateTool(CxSkinToolTipInfo* tool) {
  KillTimer(kDelayTimer);
  KillTimer(kPollTimer);
  HideTip();
  // Must follow HideTip, which sets the flag. From here 0 means "pending or shown"; left at 1, the
  // delay tick would give up at once.
  m_hidden = 0;
  m_current = tool;
  SetTimer(kDelayTimer, static_cast<UINT>(m_initialDelay));
}

void CxSkinToolTip::RelayEvent(MSG* msg) {
  if (!msg) return;
  switch (msg->message) {
    case WM_MOUSEMOVE: {
      // The message carries the point in screen coordinates, while the hit test needs the owner's.
      POINT p = msg->pt;
      if (m_owner) m_owner->ScreenToClient(&p);
      CxSkinToolTipInfo* tool = ToolFromPoint(p);
      if (tool) {
        // A tool that lies beneath the visible tip does not take over while the cursor is on the
        // tip.
        if (!m_current || (tool != m_current && !IsCursorOverTip())) ActivateTool(tool);
      } else if (!m_variantTip || m_hidden) {
        m_current = nullptr;
      }
      return;
    }
    case WM_LBUTTONDOWN:
      if (!IsCursorOverTip()) HideTip();
      return;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case 161:  // the non-client button-down and double-click messages
    case 163:
    case 164:
    case 166:
    case 167:
    case 169:
      HideTip();
      return;
    default:
      if (msg->message >= 256 && msg->message <= 265) HideTip();
      return;
  }
}

void CxSkinToolTip::OnTimer(UINT_PTR id) {
  // Ends whichever timer fired once the tip was hidden or its record dropped, which is why the
  // other methods need not stop the timers themselves.
  if (!m_current || m_hidden) {
    KillTimer(id);
    HideTip();
    return;
  }
  if (id == kDelayTimer) {
    KillTimer(kDelayTimer);
    // The cursor may have left during the delay, so its position is checked again before anything
    // is shown.
    if (!IsCursorOverTool(m_current)) {
      m_current = nullptr;
      return;
    }
    POINT p;
    GetCursorPos(&p);
    p.x += m_cursorOffset.x;
    p.y += m_cursorOffset.y;
    ShowTipAt(p, 0);
    m_shownTime = 0;
    SetTimer(kPollTimer, static_cast<UINT>(m_pollInterval));
  } else if (id == kPollTimer) {
    // Time is counted in ticks, not by a clock: with an interval of 100 and a limit of 5000, tick
    // 50 reaches the limit.
    m_shownTime += m_pollInterval;
    CxSkinToolTipInfo* under = ToolFromPoint(CursorInOwner());
    // The time limit applies while the cursor is on the tool; resting on the tip itself keeps it
    // open beyond that. Another tool under the cursor ends it in either case.
    const bool stays = (!under || under == m_current) &&
                       ((IsCursorOverTool(m_current) && m_shownTime < m_autoPop) || IsCursorOverTip());
    if (!stays) {
      KillTimer(kPollTimer);
      HideTip();
    }
  }
}

// Parts count from 0: for "a\rb" with '\r', part 0 is "a", part 1 is "b", and part 2 is empty
// because the separators run out.
std::u16string CxSkinToolTip::GetTipLine(const std::u16string& text, int n, char16_t separator) {
  size_t start = 0;
  for (int part = 0; part < n; ++part) {
    const size_t at = text.find(separator, start);
    if (at == std::u16string::npos) return std::u16string();
    start = at + 1;
  }
  const size_t end = text.find(separator, start);
  return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

// Also sets m_variantTip, and reads m_variantSide to choose the part, so the side must be set
// before the call. OnPaint calls it again, so a callback tool's owner is asked on painting too.
std::u16string CxSkinToolTip::GetToolText(CxSkinToolTipInfo* tool) {
  if (!tool) return std::u16string();
  std::u16string text;
  if (tool->textMode == -1) {
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = m_hWnd;
    info.hdr.idFrom = static_cast<UINT_PTR>(tool->element ? tool->element->GetId() : 0);
    info.hdr.code = TTN_GETDISPINFOW;
    if (m_owner)
      ::SendMessageW(m_owner->GetSafeHwnd(), WM_NOTIFY, static_cast<WPARAM>(tool->toolNumber),
                     reinterpret_cast<LPARAM>(&info));
    // With a module handle in the answer, lpszText holds a string resource number instead of a
    // pointer. An unanswered request leaves the structure zeroed and gives an empty text.
    if (info.hinst) {
      WCHAR buffer[512] = {};
      LoadStringW(info.hinst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(info.lpszText)), buffer, 512);
      text = buffer;
    } else if (info.lpszText) {
      text = info.lpszText;
    } else {
      info.szText[79] = 0;
      text = info.szText;
    }
  } else {
    text = tool->text;
  }
  if (text.find(u'\r') == std::u16string::npos) {
    m_variantTip = 0;
    return text;
  }
  m_variantTip = 1;
  // The two blanks reserve the room in which OnPaint draws the marker: after the first part,
  // before the second.
  if (m_variantSide == 0) return GetTipLine(text, 0, u'\r') + u"  ";
  return u"  " + GetTipLine(text, 1, u'\r');
}

void CxSkinToolTip::ShowTipAt(POINT point, int side) {
  if (!m_enabled || !m_current) return;
  m_variantSide = side;
  const std::u16string text = GetToolText(m_current);
  if (text.empty()) return;
  RECT r = MeasureTip(text, m_current->maxWidth);
  r = PositionTip(point, m_current, r);
  ::ShowWindow(m_hWnd, SW_HIDE);
  SetWindowPos(nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS);
}

// A width of 0 means as wide as the longest line, two blanks included. DrawTextW then works out
// the height for that width, and the margins are added last, to be taken off again in OnPaint.
RECT CxSkinToolTip::MeasureTip(const std::u16string& text, int maxWidth) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = m_font ? SelectObject(dc, m_font) : nullptr;
  int width = maxWidth;
  if (maxWidth == 0) {
    size_t start = 0;
    // The end is inclusive so that the last line is measured: "ab\ncde" gives starts 0 and 3, then
    // 7, which is past the size of 6.
    while (start <= text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) end = text.size();
      width = std::max<int>(width, TextExtent(dc, text.substr(start, end - start) + u"  ").cx);
      start = end + 1;
    }
  }
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, m_textFormat | DT_CALCRECT);
  r.right += m_marginRight + m_marginLeft;
  r.bottom += m_marginBottom + m_marginTop;
  if (old) SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return r;
}

RECT CxSkinToolTip::PositionTip(POINT point, CxSkinToolTipInfo*, RECT size) {
  RECT r = size;
  OffsetRect(&r, point.x - r.left, point.y - r.top);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) {
    const RECT& m = info.rcMonitor;
    if (r.right > m.right) OffsetRect(&r, -(r.right - m.right), 0);
    // Checked after the right edge, so a tip wider than the monitor keeps its left side visible.
    if (r.left < m.left) OffsetRect(&r, m.left - r.left, 0);
    // On a monitor ending at 1080, a tip from 1070 to 1090 moves up by 10 + 25 and ends at 1055.
    if (r.bottom > m.bottom) OffsetRect(&r, 0, -(r.bottom - m.bottom + 25));
  }
  return r;
}

LOGFONTW CxSkinToolTip::GetSystemTipFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = 504;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 504, &metrics, 0)) return metrics.lfStatusFont;
  LOGFONTW font{};
  font.lfHeight = 15;
  font.lfWeight = 500;
  const std::u16string& face = CxSkinCtrl::DefaultFontFace();
  // Leaves the last element of the zeroed face name as its terminator.
  const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::copy(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(n), font.lfFaceName);
  return font;
}

void CxSkinToolTip::SetTipFont(const LOGFONTW& font, BOOL redraw) {
  m_logFont = font;
  // Remembers whether the tip follows the system font; only then does a settings change replace
  // it.
  m_systemFont = SameFont(font, GetSystemTipFont()) ? 1 : 0;
  if (m_font) DeleteObject(m_font);
  m_font = CreateFontIndirectW(&m_logFont);
  if (redraw && m_hWnd) Invalidate();
}

void CxSkinToolTip::OnPaint() {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even without a text, since an area left invalid would bring
  // WM_PAINT back endlessly.
  HDC dc = BeginPaint(m_hWnd, &ps);
  const std::u16string text = m_current ? GetToolText(m_current) : std::u16string();
  if (!text.empty()) {
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    HBRUSH back = CreateSolidBrush(ColorOf(m_current->backColor, COLOR_INFOBK));
    FillRect(dc, &client, back);
    DeleteObject(back);
    // The empty brush lets Rectangle draw the border without covering the background just filled.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, client.left, client.top, client.right, client.bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorOf(m_current->textColor, COLOR_INFOTEXT));
    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    RECT textRect{client.left + m_marginLeft, client.top + m_marginTop, client.right - m_marginRight,
                  client.bottom - m_marginBottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, m_textFormat);
    if (m_variantTip) {
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      const SIZE gap = TextExtent(dc, u"  ");
      // Made even so that the tip of the triangle lies exactly halfway. With a gap 8 by 17, m = 3
      // and c = 3, h is 16: the base runs from t + 3 to t + 13, the apex sits at t + 8, and on
      // side 0 the base is 5 left of the text's right edge.
      const int h = gap.cy & ~1;
      const int m = std::max<int>(tm.tmDescent, tm.tmInternalLeading + tm.tmExternalLeading);
      const int w = gap.cx;
      const int c = tm.tmAveCharWidth / 2;
      const int t = textRect.top;
      const int baseX = m_variantSide == 1 ? textRect.left + w - c : textRect.right - w + c;
      const int apexX = m_variantSide == 1 ? textRect.left : textRect.right;
      const POINT marker[] = {{baseX, t + m}, {baseX, t + h - m}, {apexX, t + h / 2}};
      HGDIOBJ oldMarkerBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
      HGDIOBJ oldMarkerPen = SelectObject(dc, GetStockObject(BLACK_PEN));
      Polygon(dc, marker, 3);
      SelectObject(dc, oldMarkerPen);
      SelectObject(dc, oldMarkerBrush);
    }
    if (oldFont) SelectObject(dc, oldFont);
  }
  EndPaint(m_hWnd, &ps);
}

void CxSkinToolTip::OnLButtonDown() {
  if (!m_current || m_hidden) return;
  if (m_variantTip) {
    RECT r;
    GetWindowRect(&r);
    // Shows the other part at the window's present corner; the size is measured anew for it.
    ShowTipAt(POINT{r.left, r.top}, m_variantSide ? 0 : 1);
  }
  if (m_focusWindow) ::SetFocus(m_focusWindow);
}

LRESULT CxSkinToolTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      OnLButtonDown();
      return 0;
    case WM_SETFOCUS:
      // wParam is the window that lost the focus; OnLButtonDown hands the focus back to it.
      m_focusWindow = reinterpret_cast<HWND>(wParam);
      return 0;
    case WM_DESTROY:
      KillTimer(kDelayTimer);
      KillTimer(kPollTimer);
      break;
    case WM_WININICHANGE:
      if (m_systemFont) SetTipFont(GetSystemTipFont(), 1);
      return 0;
    case WM_MOUSEACTIVATE:
      // A click does not activate the tip but still arrives as a button message, which switching
      // the parts relies on.
      return MA_NOACTIVATE;
    case WM_SETFONT: {
      LOGFONTW font{};
      // Only the font's description is taken and a font of our own made from it, so the sender's
      // handle stays the sender's.
      if (wParam && GetObjectW(reinterpret_cast<HGDIOBJ>(wParam), sizeof font, &font))
        SetTipFont(font, 1);
      else
        SetTipFont(GetSystemTipFont(), 1);
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(m_font);
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ---- CIntelliTip --------------------------------------------------------------------

CIntelliTip::CIntelliTip() = default;

CIntelliTip::~CIntelliTip() {
  // Destroying the window first runs the WM_DESTROY branch, which deletes the font and clears
  // m_font, so the next line deletes only a font that is still left.
  if (m_hWnd) DestroyWindow();
  if (m_font) DeleteObject(m_font);
  m_font = nullptr;
}

bool CIntelliTip::CreateTip(CWnd* parent) {
  m_parent = parent ? parent : CWnd::FromHandle(GetDesktopWindow());
  LPCWSTR cls = AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC | CS_GLOBALCLASS);
  // A popup owned by the desktop has no owner.
  HWND owner = m_parent ? m_parent->GetSafeHwnd() : nullptr;
  if (owner == GetDesktopWindow()) owner = nullptr;
  return CreateEx(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 0, 0, owner, nullptr) != FALSE;
}

// The anchor is the top right corner: with x at 300 and a width of 58 the left edge is 242, and
// longer texts grow to the left.
void CIntelliTip::Place(UINT flags) {
  SetWindowPos(nullptr, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, flags);
}

void CIntelliTip::SetTipText(const std::u16string& text) {
  if (text == m_text) return;
  m_text = text;
  if (!m_hWnd) return;
  // Fetched once and kept for later measurements; WM_DESTROY releases it.
  if (!m_measureDC) m_measureDC = ::GetDC(m_hWnd);
  HGDIOBJ old = m_font ? SelectObject(m_measureDC, m_font) : nullptr;
  const SIZE extent = TextExtent(m_measureDC, m_text);
  if (old) SelectObject(m_measureDC, old);
  // Matches the inset of 4 and 2 on each side in DrawTip: a text of 50 by 16 needs a window of 58
  // by 20.
  m_size = SIZE{extent.cx + 8, extent.cy + 4};
  if (IsWindowVisible()) MoveWindow(m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, TRUE);
}

void CIntelliTip::SetAnchor(POINT point) {
  if (point.x == m_anchor.x && point.y == m_anchor.y) return;
  m_anchor = point;
  if (m_hWnd && IsWindowVisible()) MoveWindow(m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, TRUE);
}

void CIntelliTip::ShowTip() {
  if (!m_hWnd) return;
  if (IsWindowVisible())
    Invalidate(TRUE);
  else
    Place(SWP_SHOWWINDOW | SWP_NOACTIVATE);
  KillTimer(kIntelliTipTimer);
  // Restarted on each call, so repeated calls keep the box up until a full second passes without
  // one.
  SetTimer(kIntelliTipTimer, 1000);
}

void CIntelliTip::DrawTip(HDC target) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  XCMemDC dc(CDC::FromHandle(target), client);
  dc.SetBkMode(TRANSPARENT);
  CBrush back(GetSysColor(COLOR_INFOBK));
  dc.FillRect(&client, &back);
  dc.FrameRect(&client, CBrush::FromHandle(static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  RECT inner = client;
  InflateRect(&inner, -4, -2);
  dc.SetTextColor(GetSysColor(COLOR_INFOTEXT));
  HGDIOBJ old = m_font ? SelectObject(dc.GetSafeHdc(), m_font) : nullptr;
  dc.TextOut(inner.left, inner.top, m_text.c_str(), static_cast<int>(m_text.size()));
  // The font is selected out before the drawing DC goes, as m_font outlives it.
  if (old) SelectObject(dc.GetSafeHdc(), old);
}

LRESULT CIntelliTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LOGFONTW font = CxSkinToolTip::GetSystemTipFont();
      m_font = CreateFontIndirectW(&font);
      break;
    }
    case WM_DESTROY:
      if (m_measureDC) ::ReleaseDC(m_hWnd, m_measureDC);
      m_measureDC = nullptr;
      if (m_font) DeleteObject(m_font);
      m_font = nullptr;
      break;
    case WM_PAINT:
      // The drawing is done in WM_ERASEBKGND; this only marks the area valid, or WM_PAINT would
      // keep coming.
      ValidateRect(m_hWnd, nullptr);
      return 0;
    case WM_ERASEBKGND:
      DrawTip(reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_TIMER:
      if (wParam == kIntelliTipTimer) {
        // Window timers repeat, so it is stopped here to fire once per showing.
        KillTimer(kIntelliTipTimer);
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        return 0;
      }
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
