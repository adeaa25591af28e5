/*
 * Runs a dialog window that is also the root of a tree of skin elements. Mouse and key messages
 * reach the handlers here and go on to the element in m_capture during a press, to the one in
 * m_focus for keys, or otherwise into the tree by position. Elements can be deleted from inside
 * their own callbacks, so these two pointers are cleared or checked again around such calls.
 * Teardown can start from WM_DESTROY, PostNcDestroy or the destructor, and each route ends in
 * DestroyTree.
 */
#include "SkinDialog.h"

#include <windowsx.h>

#include "LiveObjects.h"
#include "SkinListeners.h"
#include "SkinTextBox.h"

using namespace Gdiplus;

// MFC's help command ids: F1 and the help menu commands do nothing in a skin dialog.
#ifndef ID_HELP_FINDER
#define ID_HELP_FINDER 0xE143
#define ID_CONTEXT_HELP 0xE145
#define ID_HELP 0xE146
#define ID_DEFAULT_HELP 0xE147
#endif

namespace {

// The signed macros matter: with the mouse captured, the pointer can be left of or above the
// window, and LOWORD would turn -5 into 65531.
POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// With the element at (40, 20), the point (55, 30) becomes (15, 10). The edge is widened to 64
// bits before it is negated, since the lowest 32-bit value has no positive counterpart.
POINT RelativeTo(CLayerWnd* element, POINT point) {
  RECT r;
  element->GetRectInRoot(&r);
  return POINT{SaturatedSum(point.x, -static_cast<long long>(r.left)),
               SaturatedSum(point.y, -static_cast<long long>(r.top))};
}

}  // namespace

// The corners may come in any order. d is the diameter of the corner arcs, not their radius. The
// arcs run clockwise from the top right and GDI+ joins them with straight lines, so just the top
// edge is added by hand. With right = 199 and d = 25 it ends at 186.5, where the first arc began.
void RoundRectPath(GpPath* path, POINT a, POINT b, int d) {
  const REAL left = static_cast<REAL>(std::min(a.x, b.x)), right = static_cast<REAL>(std::max(a.x, b.x));
  const REAL top = static_cast<REAL>(std::min(a.y, b.y)), bottom = static_cast<REAL>(std::max(a.y, b.y));
  const REAL size = static_cast<REAL>(d);
  GdipAddPathArc(path, right - size, top, size, size, 270, 90);
  GdipAddPathArc(path, right - size, bottom - size, size, size, 0, 90);
  GdipAddPathArc(path, left, bottom - size, size, size, 90, 90);
  GdipAddPathArc(path, left, top, size, size, 180, 90);
  GdipAddPathLine(path, left + size, top, right - size / 2, top);
}

BEGIN_MESSAGE_MAP(CxSkinDialog, CDialog)
ON_MESSAGE(WM_LBUTTONDOWN, OnWmLButtonDown)
ON_MESSAGE(WM_LBUTTONUP, OnWmLButtonUp)
ON_MESSAGE(WM_MOUSEMOVE, OnWmMouseMove)
ON_MESSAGE(WM_RBUTTONDOWN, OnWmRButtonDown)
ON_MESSAGE(WM_RBUTTONUP, OnWmRButtonUp)
ON_MESSAGE(WM_LBUTTONDBLCLK, OnWmLButtonDblClk)
ON_MESSAGE(WM_MOUSEWHEEL, OnWmMouseWheel)
ON_MESSAGE(WM_KEYDOWN, OnWmKeyDown)
ON_MESSAGE(WM_MOUSELEAVE, OnWmMouseLeave)
ON_MESSAGE(WM_ERASEBKGND, OnWmEraseBkgnd)
ON_MESSAGE(WM_GETDLGCODE, OnWmGetDlgCode)
ON_MESSAGE(WM_SIZE, OnWmSize)
ON_MESSAGE(WM_SHOWWINDOW, OnWmShowWindow)
ON_MESSAGE(WM_ACTIVATE, OnWmActivate)
ON_MESSAGE(WM_CANCELMODE, OnWmCancelMode)
ON_MESSAGE(WM_CAPTURECHANGED, OnWmCaptureChanged)
ON_MESSAGE(WM_DESTROY, OnWmDestroy)
ON_COMMAND_RANGE(ID_HELP_FINDER, ID_HELP_FINDER, OnHelpCommand)
ON_COMMAND_RANGE(ID_CONTEXT_HELP, ID_CONTEXT_HELP, OnHelpCommand)
ON_COMMAND_RANGE(ID_HELP, ID_HELP, OnHelpCommand)
ON_COMMAND_RANGE(ID_DEFAULT_HELP, ID_DEFAULT_HELP, OnHelpCommand)
END_MESSAGE_MAP()

CxSkinDialog::CxSkinDialog() { SetElement(static_cast<CLayerWnd*>(this)); }

CxSkinDialog::CxSkinDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
  SetElement(static_cast<CLayerWnd*>(this));
}

CxSkinDialog::~CxSkinDialog() {
  // The window goes first, while the whole object still answers its messages.
  if (m_hWnd && ::IsWindow(m_hWnd)) CDialog::DestroyWindow();
  DestroyTree();
  // The pointer is cleared before Release, so code run by the release no longer finds the handler
  // here. If WM_DESTROY has already released it, this finds null and a second Release is avoided.
  if (IHandler* handler = GetHandler()) {
    SetHandler(nullptr);
    handler->Release();
  }
  SetElement(nullptr);
}

void CxSkinDialog::SetTransparency(int percent, BOOL redraw) {
  CLayerDialog::SetTransparency(percent);
  if (redraw) Invalidate(1);
}

// m_focus changes before the old holder is told, so its OnKillFocus sees the new state and a
// nested call to this method is not overwritten. Null clears the focus; the new holder is not
// notified here.
void CxSkinDialog::SetFocusCtrl(CLayerWnd* element) {
  if (element == m_focus) return;
  CLayerWnd* previous = m_focus;
  m_focus = element;
  if (previous) previous->OnKillFocus(element);
}

void CxSkinDialog::SetToolTipEnabled(BOOL enabled) {
  m_toolTipRelay = enabled ? 1 : 0;
  // Once relaying stops, PreTranslateMessage passes the tip no more events, so a visible tip is
  // hidden now.
  if (!enabled && m_toolTip) m_toolTip->HideTip();
}

BOOL CxSkinDialog::CreateFrame() {
  GpPath* frame = nullptr;
  // m_corner just switches the rounded outline on; the arc size is 25 whatever its value.
  // Otherwise frame stays null and CreateBackground gets no path.
  if (m_corner > 0 && m_width > 0 && m_height > 0 && GdipCreatePath(FillModeAlternate, &frame) == Ok && frame)
    RoundRectPath(frame, POINT{0, 0}, POINT{m_width - 1, m_height - 1}, 25);
  CreateBackground(m_width, m_height, frame, 2, 0xE0DDDDDD);
  if (frame) GdipDeletePath(frame);
  return 1;
}

// A null clip means the whole client area for the background copy, but the children still receive
// the null itself.
void CxSkinDialog::Paint(CDC* dc, const RECT* clip) {
  RECT area;
  if (clip) {
    area = *clip;
  } else {
    CLayerWnd::GetClientRect(&area);
  }
  if (m_backgroundDC.GetSafeHdc())
    dc->BitBlt(area.left, area.top, area.right - area.left, area.bottom - area.top, &m_backgroundDC, area.left,
               area.top, SRCCOPY);
  PaintChildren(dc, clip);
}

// May run more than once for the same dialog: the tip pointer is cleared before the tip is
// destroyed, so a repeated call does not delete it again.
void CxSkinDialog::DestroyTree() {
  DestroyChildren();
  if (m_toolTip) {
    CxSkinToolTip* tip = m_toolTip;
    m_toolTip = nullptr;
    if (tip->GetSafeHwnd()) tip->DestroyWindow();
    delete tip;
  }
  SetElement(nullptr);
}

BOOL CxSkinDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  AttachWindow(this);
  m_toolTip = new CxSkinToolTip;
  // The tip is created on this dialog, so the window must exist by now.
  m_toolTip->Create(this);
  return 1;
}

void CxSkinDialog::PostNcDestroy() {
  if (m_modelessPopup) DestroyTree();
  CDialog::PostNcDestroy();
}

BOOL CxSkinDialog::PreTranslateMessage(MSG* msg) {
  if (GetInputLock()) {
    // While input is locked, mouse messages in this range are dropped before dispatch. Keys are
    // not dropped, but they skip the text box and go on to the checks below.
    if (msg->message >= WM_MOUSEMOVE && msg->message <= 0x20E) return 1;
  } else {
    if (!m_capture && m_toolTipRelay && m_toolTip) m_toolTip->RelayEvent(msg);
    // Key and input-method messages go to a text box that has the focus first, before
    // the loop translates them.
    const UINT m = msg->message;
    const bool keyOrIme = (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_IME_STARTCOMPOSITION ||
                          m == WM_IME_ENDCOMPOSITION || m == WM_IME_COMPOSITION || m == WM_IME_SETCONTEXT;
    if (keyOrIme && m_focus) {
      if (auto* box = dynamic_cast<CxSkinTextBox*>(m_focus); box && box->PreTranslateMessage(msg)) return 1;
    }
  }
  if (msg->message == WM_INPUTLANGCHANGEREQUEST) {
    ::ActivateKeyboardLayout(reinterpret_cast<HKL>(msg->lParam), static_cast<UINT>(msg->wParam));
    return 1;
  }
  // Enter would otherwise make the dialog manager press the default button, which can close the
  // dialog. A focused text box has had its chance at the key above, unless input is locked.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) return 1;
  return CDialog::PreTranslateMessage(msg);
}

LRESULT CxSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (message >= kSkinMessageFirst && message <= kSkinMessageLast && wParam) {
      // Only an element of this dialog's tree is addressed; anything else is ignored.
      if (CLayerWnd* element = FindInTree(this, wParam)) element->OnSkinMessage(message, lParam, 0);
    }
    return CDialog::WindowProc(message, wParam, lParam);
  } catch (CException*) {
    // The window procedure's boundary reports the exception; the dialog must not be
    // left holding a press or a capture that no release will ever end.
    ResetInputState();
    // Rethrows the same exception pointer, so it must not be deleted here.
    throw;
  }
}

// m_capture is cleared before the callbacks, so a nested call finds no press to end. The window's
// own mouse capture is left alone; ResetInputState releases that.
void CxSkinDialog::EndPress() {
  m_leftDown = 0;
  if (CLayerWnd* captured = m_capture) {
    m_capture = nullptr;
    captured->OnCaptureLost();
    // The drag's last report may have deleted the element.
    if (FindLiveElement(reinterpret_cast<WPARAM>(captured)) == captured) captured->OnMouseLeave(0, 0);
  }
}

void CxSkinDialog::ResetInputState() {
  EndPress();
  // Capture held by another window is left in place. ReleaseCapture sends WM_CAPTURECHANGED, which
  // calls EndPress again and finds nothing to do.
  if (m_hWnd && ::GetCapture() == m_hWnd) ::ReleaseCapture();
}

LRESULT CxSkinDialog::OnWmLButtonDown(WPARAM wParam, LPARAM lParam) {
  m_leftDown = 1;
  const POINT point = PointOf(lParam);
  if (HitTestChildren(point, 1)) {
    // A press on a child goes into the tree, and the window then captures the mouse so that moves
    // and the release arrive even from outside it.
    CLayerWnd::OnLButtonDown(static_cast<UINT>(wParam), point);
    ::SetCapture(m_hWnd);
  } else if (m_dragMove) {
    POINT cursor;
    ::GetCursorPos(&cursor);
    // Posing as a press on the title bar makes Windows move the dialog with the mouse. This
    // message takes screen coordinates, hence GetCursorPos rather than point.
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  } else {
    return 0;
  }
  return Default(WM_LBUTTONDOWN, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmLButtonUp(WPARAM wParam, LPARAM lParam) {
  const POINT point = PointOf(lParam);
  if (CLayerWnd* pressed = m_capture) {
    RECT r;
    // The rectangle is read before the call because the element may be gone afterwards. The
    // captured element gets the release wherever the pointer is, and a leave as well if that is
    // outside it.
    pressed->GetRectInRoot(&r);
    pressed->OnLButtonUp(static_cast<UINT>(wParam), POINT{SaturatedSum(point.x, -static_cast<long long>(r.left)),
                                                          SaturatedSum(point.y, -static_cast<long long>(r.top))});
    // The release may have deleted the control (its destructor clears the capture).
    if (m_capture == pressed && !::PtInRect(&r, point)) pressed->OnMouseLeave(0, 0);
  } else {
    CLayerWnd::OnLButtonUp(static_cast<UINT>(wParam), point);
  }
  // Must come before ReleaseCapture: the WM_CAPTURECHANGED it sends would otherwise make EndPress
  // report a lost capture for a press that ended normally.
  m_capture = nullptr;
  ::ReleaseCapture();
  m_leftDown = 0;
  return Default(WM_LBUTTONUP, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmMouseMove(WPARAM wParam, LPARAM lParam) {
  const POINT point = PointOf(lParam);
  // Positions beyond 10000 either way count as the pointer having left: at 10001 a captured
  // element gets a leave instead of a move, and without a capture the tree is told nothing.
  if (point.x > 10000 || point.x < -10000 || point.y > 10000 || point.y < -10000) {
    if (m_capture) m_capture->OnMouseLeave(0, 0);
  } else if (m_capture) {
    m_capture->OnMouseMove(static_cast<UINT>(wParam), RelativeTo(m_capture, point));
  } else {
    CLayerDialog::OnMouseMove(static_cast<UINT>(wParam), point);
  }
  return Default(WM_MOUSEMOVE, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmRButtonDown(WPARAM wParam, LPARAM lParam) {
  CLayerWnd::OnRButtonDown(static_cast<UINT>(wParam), PointOf(lParam));
  return Default(WM_RBUTTONDOWN, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmRButtonUp(WPARAM wParam, LPARAM lParam) {
  CLayerWnd::OnRButtonUp(static_cast<UINT>(wParam), PointOf(lParam));
  // A right release during a left-button drag must not end that drag.
  if (!m_leftDown) m_capture = nullptr;
  return Default(WM_RBUTTONUP, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmLButtonDblClk(WPARAM wParam, LPARAM lParam) {
  CLayerWnd::OnLButtonDblClk(static_cast<UINT>(wParam), PointOf(lParam));
  return Default(WM_LBUTTONDBLCLK, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmMouseWheel(WPARAM wParam, LPARAM lParam) {
  // The wheel distance is signed: without the cast, -120 would arrive as 65416. Default is not
  // called, so Windows does not pass the message on to a parent window.
  CLayerWnd::OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), PointOf(lParam));
  return 1;
}

LRESULT CxSkinDialog::OnWmKeyDown(WPARAM wParam, LPARAM lParam) {
  // The low word of lParam is the repeat count and the high word holds the scan code and key
  // flags. Keys a text box consumed in PreTranslateMessage do not get here.
  if (m_focus) m_focus->OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
  return Default(WM_KEYDOWN, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmMouseLeave(WPARAM, LPARAM) {
  SetHover(0);
  return 1;
}

// Claims the background is erased, so Windows does not fill it first and cause flicker; Paint
// copies the background itself.
LRESULT CxSkinDialog::OnWmEraseBkgnd(WPARAM, LPARAM) { return 1; }

// Keeps the dialog manager from using keys such as Tab and the arrows for navigation, so they
// arrive as WM_KEYDOWN.
LRESULT CxSkinDialog::OnWmGetDlgCode(WPARAM, LPARAM) { return DLGC_WANTALLKEYS; }

LRESULT CxSkinDialog::OnWmSize(WPARAM wParam, LPARAM lParam) {
  const int width = LOWORD(lParam), height = HIWORD(lParam);
  // A minimised window reports 0 by 0; the last real size is kept then.
  if (width > 0 && height > 0) m_rect = RECT{0, 0, width, height};
  return Default(WM_SIZE, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmShowWindow(WPARAM wParam, LPARAM lParam) {
  if (wParam) {
    HWND top = m_hWnd;
    while (HWND up = ::GetParent(top)) top = up;
    HWND foreground = ::GetForegroundWindow();
    // The foreground is left alone if the topmost window or one of its children already has it.
    if (foreground != top && !::IsChild(top, foreground)) ::SetForegroundWindow(top);
    ::SetFocus(m_hWnd);
  }
  return Default(WM_SHOWWINDOW, wParam, lParam);
}

LRESULT CxSkinDialog::OnWmActivate(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    if (m_autoHide && ::IsWindowVisible(m_hWnd)) ::ShowWindow(m_hWnd, SW_HIDE);
    // EndPress clears m_leftDown, but the button may still be held, so the flag is saved and put
    // back; OnWmRButtonUp depends on it.
    const BOOL leftDown = m_leftDown;
    EndPress();
    m_leftDown = leftDown;
    if (CLayerWnd* focused = m_focus) {
      m_focus = nullptr;
      focused->OnKillFocus(nullptr);
    }
    ClearHoverDeep(0);
  }
  return Default(WM_ACTIVATE, wParam, lParam);
}

// Windows asks a window to end its mouse mode when it is disabled, or when a menu or
// another window's drag begins; the default processing lets go of the capture.
LRESULT CxSkinDialog::OnWmCancelMode(WPARAM wParam, LPARAM lParam) {
  EndPress();
  return Default(WM_CANCELMODE, wParam, lParam);
}

// The mouse went to another window (a drop list's own capture, say) or to none: the
// release that would end the press comes to this window no more.
LRESULT CxSkinDialog::OnWmCaptureChanged(WPARAM wParam, LPARAM lParam) {
  // lParam is the window gaining the capture. If this window captures again while already holding
  // it, the press goes on.
  if (reinterpret_cast<HWND>(lParam) != m_hWnd) EndPress();
  return Default(WM_CAPTURECHANGED, wParam, lParam);
}

// Unlike EndPress and SetFocusCtrl, this drops both pointers without telling the elements, which
// are about to be destroyed. The handler is released before the tree goes.
void CxSkinDialog::HandleDestroy() {
  m_capture = nullptr;
  m_focus = nullptr;
  if (IHandler* handler = GetHandler()) {
    SetHandler(nullptr);
    handler->Release();
  }
  DestroyTree();
}

LRESULT CxSkinDialog::OnWmDestroy(WPARAM wParam, LPARAM lParam) {
  HandleDestroy();
  return Default(WM_DESTROY, wParam, lParam);
}
