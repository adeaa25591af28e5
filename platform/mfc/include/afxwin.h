// The MFC window classes the control panel uses: message maps, CWnd, CDialog and
// CWinApp. Drawing classes (CDC, CBitmap, CFont, ...) come from the drawing layer's
// header, included below when it exists.
#pragma once

#include <afx.h>
#include <windows.h>

class CWnd;
class CCmdTarget;

// One entry of a message map: the message (or the registered-message variable), a
// command id range for WM_COMMAND, and a thunk that cracks the parameters and calls
// the handler.
typedef LRESULT (*AFX_THUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  const UINT* pRegistered;  // ON_REGISTERED_MESSAGE: the variable holding the id
  AFX_THUNK pfn;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                          \
 protected:                                            \
  static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;    \
                                                       \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() {                              \
    typedef theClass ThisClass;                                                         \
    typedef baseClass TheBaseClass;                                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                         \
  { 0, 0, 0, 0, nullptr, nullptr }                                                \
  }                                                                               \
  ;                                                                               \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                             \
  }

#define VAREN_ON(msg, body) \
  {msg, 0, 0, 0, nullptr, [](CCmdTarget* t_, WPARAM wParam, LPARAM lParam) -> LRESULT { auto* self = static_cast<ThisClass*>(t_); (void)wParam; (void)lParam; body }},

#define ON_MESSAGE(message, memberFxn) VAREN_ON(message, return self->memberFxn(wParam, lParam);)
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                        \
  {0, 0, 0, 0, &nMessageVariable, [](CCmdTarget* t_, WPARAM wParam, LPARAM lParam) -> LRESULT { \
     return static_cast<ThisClass*>(t_)->memberFxn(wParam, lParam);                              \
   }},
#define ON_COMMAND(id, memberFxn)                                                            \
  {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), nullptr,                    \
   [](CCmdTarget* t_, WPARAM, LPARAM) -> LRESULT {                                           \
     static_cast<ThisClass*>(t_)->memberFxn();                                               \
     return 0;                                                                               \
   }},
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                              \
  {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr,                \
   [](CCmdTarget* t_, WPARAM wParam, LPARAM) -> LRESULT {                                    \
     static_cast<ThisClass*>(t_)->memberFxn(LOWORD(wParam));                                 \
     return 0;                                                                               \
   }},

#define ON_WM_CREATE() VAREN_ON(WM_CREATE, return self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));)
#define ON_WM_DESTROY() VAREN_ON(WM_DESTROY, self->OnDestroy(); return 0;)
#define ON_WM_NCDESTROY() VAREN_ON(WM_NCDESTROY, self->OnNcDestroy(); return 0;)
#define ON_WM_CLOSE() VAREN_ON(WM_CLOSE, self->OnClose(); return 0;)
#define ON_WM_TIMER() VAREN_ON(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)
#define ON_WM_PAINT() VAREN_ON(WM_PAINT, self->OnPaint(); return 0;)
#define ON_WM_SIZE() VAREN_ON(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;)
#define ON_WM_MOVE() VAREN_ON(WM_MOVE, self->OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;)
#define VAREN_MOUSE(msg, fn) VAREN_ON(msg, self->fn(static_cast<UINT>(wParam), CPoint(lParam)); return 0;)
#define ON_WM_MOUSEMOVE() VAREN_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() VAREN_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() VAREN_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() VAREN_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() VAREN_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() VAREN_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() VAREN_MOUSE(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() VAREN_MOUSE(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MOUSEWHEEL() \
  VAREN_ON(WM_MOUSEWHEEL, return self->OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), CPoint(lParam));)
#define ON_WM_MOUSELEAVE() VAREN_ON(WM_MOUSELEAVE, self->OnMouseLeave(); return 0;)
#define VAREN_KEY(msg, fn) \
  VAREN_ON(msg, self->fn(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_KEYDOWN() VAREN_KEY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() VAREN_KEY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() VAREN_KEY(WM_CHAR, OnChar)
#define ON_WM_SYSKEYDOWN() VAREN_KEY(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SETFOCUS() VAREN_ON(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
#define ON_WM_KILLFOCUS() VAREN_ON(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
#define ON_WM_ACTIVATE() \
  VAREN_ON(WM_ACTIVATE, self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam)); return 0;)
#define ON_WM_SHOWWINDOW() VAREN_ON(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return 0;)
#define ON_WM_SETCURSOR() \
  VAREN_ON(WM_SETCURSOR, return self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam));)
#define ON_WM_MOUSEACTIVATE() \
  VAREN_ON(WM_MOUSEACTIVATE, return self->OnMouseActivate(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam));)
#define ON_WM_QUERYENDSESSION() VAREN_ON(WM_QUERYENDSESSION, return self->OnQueryEndSession();)
#define ON_WM_SYSCOMMAND() VAREN_ON(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;)
#define ON_WM_WINDOWPOSCHANGED() VAREN_ON(WM_WINDOWPOSCHANGED, self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam)); return 0;)
#define ON_WM_CAPTURECHANGED() VAREN_ON(WM_CAPTURECHANGED, self->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))); return 0;)
#define ON_WM_NCHITTEST() VAREN_ON(WM_NCHITTEST, return self->OnNcHitTest(CPoint(lParam));)
#define ON_WM_QUERYDRAGICON() VAREN_ON(WM_QUERYDRAGICON, return reinterpret_cast<LRESULT>(self->OnQueryDragIcon());)
#define ON_WM_GETDLGCODE() VAREN_ON(WM_GETDLGCODE, return self->OnGetDlgCode();)
#define ON_WM_DEVICECHANGE() VAREN_ON(WM_DEVICECHANGE, return self->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));)
#define ON_WM_POWERBROADCAST() VAREN_ON(WM_POWERBROADCAST, return self->OnPowerBroadcast(static_cast<UINT>(wParam), lParam);)

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Finds and runs the handler of a message in this object's maps (most derived
  // first). Answers whether one ran.
  BOOL DispatchMapEntry(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 protected:
  static const AFX_MSGMAP* PASCAL GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }
  // Unlike MFC, must not be called through a null pointer (that is undefined in C++).
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The window object of a handle: the permanent one, else a temporary object that
  // lives until the handle is destroyed.
  static CWnd* PASCAL FromHandle(HWND hWnd);
  static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
  BOOL Attach(HWND hWndNew);
  HWND Detach();

  virtual BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                        int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  virtual BOOL Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                      UINT nID, void* pContext = nullptr);
  virtual BOOL DestroyWindow();
  virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void PostNcDestroy();

  // Thin wrappers of the window functions.
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
  }
  void MoveWindow(LPCRECT r, BOOL bRepaint = TRUE) {
    ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, bRepaint);
  }
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(LPRECT r) const;
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(LPRECT r) const;
  void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
  void InvalidateRect(LPCRECT r, BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, r, bErase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) {
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
  }
  BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  void SetWindowText(LPCWSTR s) { ::SetWindowTextW(m_hWnd, s); }
  int GetWindowText(LPWSTR s, int n) const { return ::GetWindowTextW(m_hWnd, s, n); }
  std::u16string GetWindowText() const;
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* PASCAL GetFocus() { return FromHandle(::GetFocus()); }
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  static CWnd* PASCAL GetCapture() { return FromHandle(::GetCapture()); }
  static CWnd* PASCAL GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
  static CWnd* PASCAL GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
  static CWnd* PASCAL FindWindow(LPCWSTR cls, LPCWSTR title) { return FromHandle(::FindWindowW(cls, title)); }
  CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
  BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  CWnd* GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  // Centres on the owner (or parent, or the alternate window), else on the work
  // area, and keeps the window inside the work area.
  void CenterWindow(CWnd* pAlternateOwner = nullptr);

 protected:
  afx_msg void OnNcDestroy();
  WNDPROC m_pfnSuper = nullptr;
  bool m_temporary = false;
  static const AFX_MSGMAP* PASCAL GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend void VarenAttachCreated(HWND);
};

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog() = default;
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

  // Runs the dialog modally: IDOK, IDCANCEL or what EndDialog gave; -1 when the
  // template is missing or the window could not be created (or was destroyed
  // without EndDialog).
  virtual INT_PTR DoModal();
  // Creates the dialog modeless.
  using CWnd::Create;
  virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  BOOL CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
  void EndDialog(int nResult);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL IsModal() const { return m_modal; }

 protected:
  UINT m_nIDHelp = 0;
  CWnd* m_pParentWnd = nullptr;
  INT_PTR m_nModalResult = -1;
  bool m_modal = false;
  bool m_continueModal = false;
  static const AFX_MSGMAP* PASCAL GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;
  LRESULT HandleInitDialog(WPARAM, LPARAM);
  HWND CreateFromTemplate(UINT id, CWnd* parent);
  HWND CreateFromBytes(const void* tmpl, CWnd* parent);
};

class CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCWSTR lpszAppName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }
  // The message loop of the main thread, until WM_QUIT. Whenever the queue is empty
  // it calls OnIdle with 0, 1, 2 ... until OnIdle answers FALSE; a message other than
  // WM_PAINT, WM_TIMER or a mouse move that did not move starts the count again.
  virtual int Run();
  // Idle-time work: from the second call on (lCount >= 1) the temporary objects that
  // CWnd::FromHandle made are freed, so their pointers last only until the loop is idle.
  // Answers whether more idle calls are wanted.
  virtual BOOL OnIdle(LONG lCount);
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // A CException that a window procedure let out, caught at the dispatch boundary so
  // the message loop goes on, then freed by the caller. A WM_CREATE answers -1 (the
  // window is not made), a WM_PAINT validates the window (so the paint does not repeat
  // for ever); both unreported. Any other message is reported to the user (a
  // CUserException silently) and answers 0.
  virtual LRESULT ProcessWndProcException(CException* e, const MSG* pMsg);
  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPWSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  LPCWSTR m_pszAppName = nullptr;
  LPCWSTR m_pszExeName = nullptr;
};

CWinApp* AFXAPI AfxGetApp();
// What the window procedure does with an escaped CException: the application's
// ProcessWndProcException, or the same answer without an application object.
LRESULT AFXAPI AfxProcessWndProcException(CException* e, const MSG* pMsg);
CWnd* AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
int AFXAPI AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// Registers (once) and names a window class with the default window procedure.
LPCWSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                                   HICON hIcon = nullptr);
void AFXAPI AfxEnableControlContainer();
// The program's entry as MFC runs it: the application object's InitInstance, then
// Run when it answered TRUE, then ExitInstance; answers the exit code.
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
// The arguments of the command line, as the C runtime keeps them.
extern int __argc;
extern char16_t** __wargv;

#if __has_include(<afxgdi.h>)
#include <afxgdi.h>
#endif
