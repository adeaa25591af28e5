// Message maps, CWnd, CDialog and CWinApp over the Win32 layer.
#include <afxwin.h>
#include <shellapi.h>
#include <win32/dialog_template.h>

#include <map>
#include <mutex>

#include "platform/mfc_test.h"
#include "platform/win32_hooks.h"
#include "platform/win32_test.h"

// Connects window handles to C++ objects and turns raw window messages into calls on them. A
// creation leaves the object in a per-thread slot, and the creation hook ties it to the new handle
// and makes AfxWndProc the window's procedure. From there a message goes through WindowProc and
// OnWndMsg to the message maps, searched from derived to base, and falls back to the window's
// previous procedure. Two handle maps under one lock hold the permanent objects and the temporary
// wrappers, which idle time frees. Run and DoModal are the message loops that feed this path, and
// both offer a message to PreTranslateMessage before dispatching it.
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

namespace {

// The lock is recursive because FromHandle holds it while calling FromHandlePermanent, which takes
// it again. Like both maps it is allocated on first use and not freed, so static objects can use
// it during start-up and exit whatever their order.
std::recursive_mutex& MapLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}
std::map<HWND, CWnd*>& Permanent() {
  static auto* m = new std::map<HWND, CWnd*>;
  return *m;
}
std::map<HWND, CWnd*>& Temporary() {
  static auto* m = new std::map<HWND, CWnd*>;
  return *m;
}
// Holds the object whose window is being created on this thread. Being per thread, it lets two
// threads create windows at once without taking each other's object.
thread_local CWnd* tPending = nullptr;
CWinApp* gApp = nullptr;

// The entry with a null pfn is the end mark of a table, so this is a table without handlers.
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, 0, nullptr, nullptr}};

// The dialog templates of the program's resources: popups without controls, whose
// real look comes from the skin.
void RegisterDefaultTemplates() {
  // Both the start-up installer and CreateFromTemplate call this, so the flag keeps the resources
  // from being added twice.
  static std::once_flag once;
  std::call_once(once, [] {
    using platform::win32::DialogTemplate;
    DialogTemplate main;
    main.extended = true;
    main.style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
    main.exStyle = WS_EX_APPWINDOW;
    // Template sizes are in dialog units, which scale with the dialog font, not in pixels.
    main.cx = 114;
    main.cy = 46;
    main.pointSize = 9;
    main.face = u"SimSun";
    platform::win32::test::AddDialogResource(102, platform::win32::BuildDialogTemplate(main));
    DialogTemplate box;
    box.style = WS_POPUP | DS_SETFONT | DS_FIXEDSYS;
    box.cx = 186;
    box.cy = 103;
    box.pointSize = 8;
    box.face = u"MS Shell Dlg";
    platform::win32::test::AddDialogResource(200, platform::win32::BuildDialogTemplate(box));
    // Template 201 keeps the size and font of 200 and differs in the extended format and one more
    // style bit.
    DialogTemplate other = box;
    other.extended = true;
    other.style |= DS_SYSMODAL;
    platform::win32::test::AddDialogResource(201, platform::win32::BuildDialogTemplate(other));
  });
}

}  // namespace

// Attaches the window object being created to its new window and subclasses it.
void VarenAttachCreated(HWND h) {
  CWnd* w = tPending;
  if (!w) return;
  // Emptied before anything else, so that windows created while this one is still being made, such
  // as a dialog's controls, are not attached to the same object.
  tPending = nullptr;
  w->m_hWnd = h;
  {
    std::lock_guard lk(MapLock());
    Permanent()[h] = w;
  }
  w->m_pfnSuper = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC));
  // A class that already uses AfxWndProc has no earlier procedure to fall back to. Keeping it here
  // would make DefWindowProc call AfxWndProc again without end.
  if (w->m_pfnSuper == AfxWndProc) w->m_pfnSuper = nullptr;
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
}

namespace {
// The constructor of the global instance runs during static initialization, so the hook is in
// place before the program's entry point creates a window.
struct HookInstaller {
  HookInstaller() {
    platform::win32::hooks::SetCreationHook(&VarenAttachCreated);
    RegisterDefaultTemplates();
  }
} gInstaller;
}  // namespace

// ---- Message maps ---------------------------------------------------------------

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP map = {nullptr, kNoEntries};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches this object's most derived map first and then its bases, and the first match wins, so a
// derived handler hides a base one for the same message. Returns FALSE when nothing matched, which
// tells the caller to do the default processing.
BOOL CCmdTarget::DispatchMapEntry(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      // A registered message gets its number at run time, so the entry points to the variable
      // holding it. A variable that is still 0 matches nothing; otherwise it would catch WM_NULL,
      // whose number is 0.
      bool match = e->pRegistered ? (*e->pRegistered != 0 && *e->pRegistered == message) : e->nMessage == message;
      if (!match) continue;
      // An entry with nID 0 takes all commands; otherwise the low word of wParam must lie in
      // nID..nLastID. With IDOK (1) as both ends, a command with id 1 matches and id 2 moves on to
      // the next entry.
      if (message == WM_COMMAND && e->nID) {
        UINT id = LOWORD(wParam);
        if (id < e->nID || id > e->nLastID) continue;
      }
      LRESULT r = e->pfn(this, wParam, lParam);
      if (result) *result = r;
      return TRUE;
    }
    if (!map->pfnGetBaseMap) break;
  }
  return FALSE;
}

// ---- CWnd -----------------------------------------------------------------------

const AFX_MSGMAP* PASCAL CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {
      {WM_NCDESTROY, 0, 0, 0, nullptr,
       [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {
         static_cast<CWnd*>(t)->OnNcDestroy();
         return 0;
       }},
      {0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
  return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::~CWnd() {
  if (m_hWnd) {
    HWND h = m_hWnd;
    // Destroying the window sends WM_NCDESTROY here, and by then the derived parts of the object
    // are gone, so an override of PostNcDestroy in a derived class does not run. A temporary
    // object does not own its window and leaves it alone.
    if (::IsWindow(h) && !m_temporary) ::DestroyWindow(h);
    std::lock_guard lk(MapLock());
    // OnNcDestroy normally has removed the entry already. The comparison protects the entry of
    // another object registered for the same handle.
    if (Permanent().count(h) && Permanent()[h] == this) Permanent().erase(h);
  }
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND h) {
  std::lock_guard lk(MapLock());
  auto it = Permanent().find(h);
  return it == Permanent().end() ? nullptr : it->second;
}

// Prefers the permanent object and otherwise makes or reuses a temporary one. A temporary pointer
// must not be stored: CWinApp::OnIdle deletes it once the loop runs out of messages.
CWnd* PASCAL CWnd::FromHandle(HWND h) {
  if (!h) return nullptr;
  std::lock_guard lk(MapLock());
  if (CWnd* w = FromHandlePermanent(h)) return w;
  auto& temp = Temporary();
  // Temporary objects of windows that are gone are freed here.
  for (auto it = temp.begin(); it != temp.end();) {
    // The entry for h itself is kept even if its window is gone, because the lookup below may
    // return it.
    if (!::IsWindow(it->first) && it->first != h) {
      // With a null handle the destructor skips its clean-up, so it leaves the window and the maps
      // untouched.
      it->second->m_hWnd = nullptr;
      delete it->second;
      it = temp.erase(it);
    } else {
      ++it;
    }
  }
  auto it = temp.find(h);
  if (it != temp.end()) return it->second;
  auto* w = new CWnd;
  w->m_hWnd = h;
  w->m_temporary = true;
  temp[h] = w;
  return w;
}

// Registers the pair without changing the window's procedure, so attaching alone does not route
// the window's messages to this object. Fails for a null handle or when the object already has a
// window.
BOOL CWnd::Attach(HWND h) {
  if (!h || m_hWnd) return FALSE;
  m_hWnd = h;
  std::lock_guard lk(MapLock());
  Permanent()[h] = this;
  return TRUE;
}

// The window lives on, and since m_hWnd becomes null the destructor will not destroy it.
HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    std::lock_guard lk(MapLock());
    Permanent().erase(h);
  }
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }

BOOL CWnd::CreateEx(DWORD ex, LPCWSTR cls, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                    HMENU menu, LPVOID param) {
  // CREATESTRUCTW lists height before width and y before x, hence the reversed order.
  // PreCreateWindow may change these fields, and the creation below reads them from here instead
  // of from the parameters.
  CREATESTRUCTW cs{param, AfxGetInstanceHandle(), menu, parent, h, w, y, x, static_cast<LONG>(style), title, cls, ex};
  if (!PreCreateWindow(cs)) return FALSE;
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(0, LoadCursorW(nullptr, IDC_ARROW));
  tPending = this;
  HWND hwnd = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Clears the slot if creation failed before the hook took the object; otherwise the next window
  // made on this thread would be attached to it.
  tPending = nullptr;
  return hwnd != nullptr;
}

BOOL CWnd::Create(LPCWSTR cls, LPCWSTR title, DWORD style, const RECT& r, CWnd* parent, UINT id, void*) {
  // The rectangle holds edges while CreateEx wants a size: {10, 20, 110, 70} gives position 10,20
  // and size 100 by 50. For a child window the menu argument carries the control id.
  return CreateEx(0, cls, title, style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top,
                  parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  // WM_NCDESTROY arrives during this call, so m_hWnd is normally null when it returns.
  return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  return r;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Commands take the route through OnCommand so that an override sees them before the maps do. An
  // unhandled one returns FALSE and goes to DefWindowProc.
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      if (result) *result = 0;
      return TRUE;
    }
    return FALSE;
  }
  return DispatchMapEntry(message, wParam, lParam, result);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  return DispatchMapEntry(WM_COMMAND, wParam, lParam, &r);
}

// Passes the message to the procedure the window had before it was subclassed, which keeps the
// built-in behaviour of controls and dialogs.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

void CWnd::OnNcDestroy() {
  // Default processing first, then the object lets go of the window.
  HWND h = m_hWnd;
  // This needs m_hWnd, so it must come before the handle is cleared.
  DefWindowProc(WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lk(MapLock());
    Permanent().erase(h);
  }
  m_hWnd = nullptr;
  // Comes last because an override may delete the object; the code that returns from here does not
  // touch a member again.
  PostNcDestroy();
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
  // The special z-order values are small constants cast to pointers, not objects, so they are
  // compared first and passed on as they are. Only a real object is dereferenced for its handle.
  HWND a = after == reinterpret_cast<const CWnd*>(HWND_TOPMOST) || after == reinterpret_cast<const CWnd*>(HWND_NOTOPMOST) ||
                   after == reinterpret_cast<const CWnd*>(HWND_BOTTOM) || after == nullptr
               ? reinterpret_cast<HWND>(const_cast<CWnd*>(after))
               : after->m_hWnd;
  return ::SetWindowPos(m_hWnd, a, x, y, cx, cy, flags);
}

void CWnd::ClientToScreen(LPRECT r) const {
  POINT a{r->left, r->top}, b{r->right, r->bottom};
  ::ClientToScreen(m_hWnd, &a);
  ::ClientToScreen(m_hWnd, &b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ScreenToClient(LPRECT r) const {
  POINT a{r->left, r->top}, b{r->right, r->bottom};
  ::ScreenToClient(m_hWnd, &a);
  ::ScreenToClient(m_hWnd, &b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

std::u16string CWnd::GetWindowText() const {
  int n = ::GetWindowTextLengthW(m_hWnd);
  // The API writes a terminating null, so a title of 5 characters needs a buffer of 6, cut back to
  // 5 afterwards.
  std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
  ::GetWindowTextW(m_hWnd, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  DWORD s = GetStyle();
  // Removal comes first, so a bit given in both masks ends up set: style 6 with remove 2 and add 3
  // gives 7. FALSE means that nothing changed.
  DWORD n = (s & ~remove) | add;
  if (n == s) return FALSE;
  ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(n));
  // Position, size and z-order stay as they are; the call exists to apply the caller's flags, such
  // as SWP_FRAMECHANGED, which makes the frame follow the new style.
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  DWORD s = GetExStyle();
  DWORD n = (s & ~remove) | add;
  if (n == s) return FALSE;
  ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(n));
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

void CWnd::CenterWindow(CWnd* alternate) {
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  HWND center = alternate ? alternate->m_hWnd : nullptr;
  if (!center) center = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  RECT area = work;
  // A hidden or minimized window gives no useful rectangle to centre on, so the work area is used
  // instead.
  if (center && ::IsWindowVisible(center) && !::IsIconic(center)) ::GetWindowRect(center, &area);
  RECT me;
  ::GetWindowRect(m_hWnd, &me);
  int w = me.right - me.left, h = me.bottom - me.top;
  int x = (area.left + area.right) / 2 - w / 2;
  int y = (area.top + area.bottom) / 2 - h / 2;
  // The right and bottom edges are corrected before the left and top, so an oversized window keeps
  // its top left corner visible. A width of 2000 in a work area from 0 to 1920 gives x = 960 -
  // 1000 = -40, then -80, and finally 0.
  if (!(GetStyle() & WS_CHILD)) {
    if (x + w > work.right) x = work.right - w;
    if (x < work.left) x = work.left;
    if (y + h > work.bottom) y = work.bottom - h;
    if (y < work.top) y = work.top;
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK AfxWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  CWnd* w = CWnd::FromHandlePermanent(h);
  // Reached when no object is registered for the handle, for instance after OnNcDestroy has
  // removed it.
  if (!w) return ::DefWindowProcW(h, msg, wp, lp);
  // No CException crosses the window procedure: the loop that dispatched the message
  // goes on with the next one.
  try {
    return w->WindowProc(msg, wp, lp);
  } catch (CException* e) {
    MSG m{};
    m.hwnd = h;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    const LRESULT result = AfxProcessWndProcException(e, &m);
    // The exception is freed here, after the handler has used it, so handlers must neither delete
    // nor keep it.
    e->Delete();
    return result;
  }
}

namespace {

LRESULT DefaultWndProcException(CException* e, const MSG* m) {
  // A failed creation just fails; a failed paint is not repeated (nor reported on
  // every repaint).
  if (m->message == WM_CREATE) return -1;
  if (m->message == WM_PAINT) {
    ::ValidateRect(m->hwnd, nullptr);
    return 0;
  }
  // A user exception means the user has already been told, so it ends the operation without
  // another message box.
  if (!e->IsKindOf(RUNTIME_CLASS(CUserException))) e->ReportError(MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
  return 0;
}

}  // namespace

LRESULT CWinApp::ProcessWndProcException(CException* e, const MSG* pMsg) { return DefaultWndProcException(e, pMsg); }

// The application object decides first; the default also serves code that runs without one.
LRESULT AfxProcessWndProcException(CException* e, const MSG* pMsg) {
  if (CWinApp* app = AfxGetApp()) return app->ProcessWndProcException(e, pMsg);
  return DefaultWndProcException(e, pMsg);
}

// ---- CDialog --------------------------------------------------------------------

const AFX_MSGMAP* PASCAL CDialog::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {
      {WM_INITDIALOG, 0, 0, 0, nullptr,
       [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return static_cast<CDialog*>(t)->HandleInitDialog(w, l); }},
      {WM_COMMAND, 0, IDOK, IDOK, nullptr,
       [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {
         static_cast<CDialog*>(t)->OnOK();
         return 0;
       }},
      {WM_COMMAND, 0, IDCANCEL, IDCANCEL, nullptr,
       [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {
         static_cast<CDialog*>(t)->OnCancel();
         return 0;
       }},
      {0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, entries};
  return &map;
}
const AFX_MSGMAP* CDialog::GetMessageMap() const { return GetThisMessageMap(); }

// The answer of OnInitDialog becomes the result of WM_INITDIALOG.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }
BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) { return CWnd::OnCommand(wParam, lParam); }

BOOL CDialog::PreTranslateMessage(MSG* m) {
  // Enter and Escape become IDOK and IDCANCEL, as the dialog manager makes them.
  if (m->message >= WM_KEYFIRST && m->message <= WM_KEYLAST && m_hWnd &&
      (m->hwnd == m_hWnd || ::IsChild(m_hWnd, m->hwnd)) && m->message == WM_KEYDOWN &&
      (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
    // Asks the focused control whether it wants this key itself. If it does, FALSE lets the key be
    // dispatched to it; otherwise the key becomes a command and is consumed.
    LRESULT code = ::SendMessageW(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
    if (!(code & DLGC_WANTALLKEYS)) {
      ::SendMessageW(m_hWnd, WM_COMMAND, m->wParam == VK_ESCAPE ? IDCANCEL : IDOK, 0);
      return TRUE;
    }
  }
  return FALSE;
}

HWND CDialog::CreateFromBytes(const void* tmpl, CWnd* parent) {
  HWND p = parent ? parent->m_hWnd : nullptr;
  // Without a parent the main window becomes the owner, unless this dialog is itself the main
  // window.
  if (!p && AfxGetMainWnd() && AfxGetMainWnd() != this) p = AfxGetMainWnd()->m_hWnd;
  tPending = this;
  // No dialog procedure is given, because the creation hook subclasses the window in time for
  // WM_INITDIALOG to reach the message map.
  HWND h = ::CreateDialogIndirectParamW(AfxGetInstanceHandle(), static_cast<LPCDLGTEMPLATEW>(tmpl), p, nullptr, 0);
  tPending = nullptr;
  return h;
}

HWND CDialog::CreateFromTemplate(UINT id, CWnd* parent) {
  RegisterDefaultTemplates();
  HRSRC r = FindResourceW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id), RT_DIALOG);
  if (!r) return nullptr;
  return CreateFromBytes(LockResource(LoadResource(nullptr, r)), parent);
}

BOOL CDialog::Create(UINT id, CWnd* parent) {
  // DoModal reads the template id from this same field.
  m_nIDHelp = id;
  m_pParentWnd = parent;
  m_modal = false;
  return CreateFromTemplate(id, parent) != nullptr;
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE tmpl, CWnd* parent) {
  m_modal = false;
  return CreateFromBytes(tmpl, parent) != nullptr;
}

// Creates a modeless window and imitates a modal one by disabling the owner and running its own
// loop. Returns the value given to EndDialog, or -1 if the dialog could not be created, was
// destroyed directly, or the loop met WM_QUIT.
INT_PTR CDialog::DoModal() {
  m_modal = true;
  // Set before creation, so an EndDialog inside OnInitDialog clears it and the loop below does not
  // start.
  m_continueModal = true;
  m_nModalResult = -1;
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!owner && AfxGetMainWnd() && AfxGetMainWnd() != this) owner = AfxGetMainWnd()->m_hWnd;
  HWND top = owner ? ::GetAncestor(owner, GA_ROOT) : nullptr;
  // An owner that was already disabled, as by an outer modal dialog, is left alone here and not
  // enabled at the end, which stays the job of whoever disabled it.
  bool reenable = top && ::IsWindowEnabled(top);
  if (reenable) ::EnableWindow(top, FALSE);
  HWND h = CreateFromTemplate(m_nIDHelp, m_pParentWnd);
  // Templates 200 and 201 lack WS_VISIBLE, so their dialogs are shown here. One that ended itself
  // during creation stays hidden.
  if (h && m_continueModal && !::IsWindowVisible(h)) ::ShowWindow(h, SW_SHOWNORMAL);
  // The modal loop dispatches everything of this thread (other windows' timers and
  // posts included) until EndDialog, or until the window is destroyed.
  while (h && m_continueModal && ::IsWindow(h)) {
    MSG m;
    BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
    // WM_QUIT has been taken from the queue, so it is posted again with its code for the outer
    // loop to end too.
    if (r <= 0) {
      ::PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    bool handled = false;
    for (HWND x = m.hwnd; x && !handled; x = ::GetParent(x)) {
      if (CWnd* w = CWnd::FromHandlePermanent(x)) handled = w->PreTranslateMessage(&m) != FALSE;
      // GetParent returns the owner for a popup, so the walk stops at the first window that is not
      // a child. Otherwise a key for this dialog would also be offered to its owner.
      if (!(::GetWindowLongW(x, GWL_STYLE) & WS_CHILD)) break;
    }
    if (!handled && gApp && gApp->PreTranslateMessage(&m)) handled = true;
    if (!handled) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  m_modal = false;
  // The owner is enabled before the dialog goes away; while it is disabled, the system would hand
  // activation to some other window.
  if (reenable && ::IsWindow(top)) ::EnableWindow(top, TRUE);
  if (h && ::IsWindow(h)) {
    ::SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    if (top && ::IsWindow(top)) ::SetActiveWindow(top);
    DestroyWindow();
  }
  return m_nModalResult;
}

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  if (m_modal) {
    m_continueModal = false;
    // The loop may be blocked in GetMessage, and this empty message wakes it to see that the flag
    // is cleared.
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  }
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

// ---- CWinApp ----------------------------------------------------------------------

CWinApp::CWinApp(LPCWSTR name) : m_pszAppName(name) { gApp = this; }
CWinApp::~CWinApp() {
  // A later application object may have taken the place, and that one stays registered.
  if (gApp == this) gApp = nullptr;
}

BOOL CWinApp::PreTranslateMessage(MSG*) { return FALSE; }

static void DeleteTemporaryObjects() {
  std::lock_guard lk(MapLock());
  for (auto& [h, w] : Temporary()) {
    w->m_hWnd = nullptr;
    delete w;
  }
  Temporary().clear();
}

namespace platform::mfc::test {
std::size_t TemporaryWindowObjects() {
  std::lock_guard lk(MapLock());
  return Temporary().size();
}

// Routes messages as Run does, apart from the application's own PreTranslateMessage. The limit
// ends the loop even when handlers keep posting, and messages consumed by PreTranslateMessage
// count as delivered.
int DeliverPendingMessages(int limit) {
  MSG m;
  int delivered = 0;
  for (; delivered < limit && ::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++delivered) {
    bool handled = false;
    for (HWND x = m.hwnd; x && !handled; x = ::GetParent(x)) {
      if (CWnd* w = CWnd::FromHandlePermanent(x)) handled = w->PreTranslateMessage(&m) != FALSE;
      if (!(::GetWindowLongW(x, GWL_STYLE) & WS_CHILD)) break;
    }
    if (!handled) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  return delivered;
}
}  // namespace platform::mfc::test

BOOL CWinApp::OnIdle(LONG lCount) {
  // Count 0 asks for one more call, and count 1 frees the temporary objects and reports that idle
  // work is done. Pointers from FromHandle therefore last at most until the second idle call.
  if (lCount >= 1) DeleteTemporaryObjects();
  return lCount < 1;
}

namespace {
// Messages after which the loop does not count as busy again, as MFC decides.
bool IsIdleMessage(const MSG& m, POINT& lastMove, UINT& lastMoveMsg) {
  if (m.message == WM_PAINT || m.message == WM_TIMER || m.message == 0x0118 /* caret blink */) return false;
  if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
    // A repeated move at the same point is not real activity. Counting it would restart the idle
    // calls although the mouse stands still.
    if (m.message == lastMoveMsg && m.pt.x == lastMove.x && m.pt.y == lastMove.y) return false;
    lastMove = m.pt;
    lastMoveMsg = m.message;
  }
  return true;
}
}  // namespace

int CWinApp::Run() {
  MSG m;
  bool idle = true;
  LONG idleCount = 0;
  POINT lastMove{-1, -1};
  UINT lastMoveMsg = 0;
  for (;;) {
    // With an empty queue OnIdle gets 0, 1 and so on until it returns FALSE, after which
    // GetMessage blocks without using the processor. A message that counts as activity starts
    // again at 0, so one such message gives the calls 0, 1, 0, 1.
    while (idle && !::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE))
      if (!OnIdle(idleCount++)) idle = false;
    if (::GetMessageW(&m, nullptr, 0, 0) <= 0) break;
    if (IsIdleMessage(m, lastMove, lastMoveMsg)) {
      idle = true;
      idleCount = 0;
    }
    bool handled = false;
    for (HWND x = m.hwnd; x && !handled; x = ::GetParent(x)) {
      if (CWnd* w = CWnd::FromHandlePermanent(x)) handled = w->PreTranslateMessage(&m) != FALSE;
      if (!(::GetWindowLongW(x, GWL_STYLE) & WS_CHILD)) break;
    }
    if (!handled && PreTranslateMessage(&m)) handled = true;
    if (!handled) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  // The result comes from ExitInstance, not from the quit message: PostQuitMessage(3) still gives
  // 0 if ExitInstance returns 0.
  return ExitInstance();
}

CWinApp* AfxGetApp() { return gApp; }
CWnd* AfxGetMainWnd() { return gApp ? gApp->m_pMainWnd : nullptr; }
// Before AfxWinMain has set the instance, the module of the running program stands in for it.
HINSTANCE AfxGetInstanceHandle() { return gApp && gApp->m_hInstance ? gApp->m_hInstance : GetModuleHandleW(nullptr); }
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
  LPCWSTR caption = gApp && gApp->m_pszAppName ? gApp->m_pszAppName : nullptr;
  HWND owner = AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr;
  return MessageBoxW(owner, text, caption, type);
}

LPCWSTR AfxRegisterWndClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex mu;
  static std::map<std::u16string, std::u16string>* names = new std::map<std::u16string, std::u16string>;
  char16_t name[96];
  // The name is built from the parameters, so equal requests share one class and different ones
  // cannot collide.
  swprintf(name, 96, u"Afx:%p:%x:%p:%p:%p", reinterpret_cast<void*>(AfxGetInstanceHandle()), style,
           reinterpret_cast<void*>(cursor), reinterpret_cast<void*>(background), reinterpret_cast<void*>(icon));
  std::lock_guard lk(mu);
  auto it = names->find(name);
  if (it != names->end()) return it->second.c_str();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  // Messages reach an object because the creation hook subclasses the window, and this procedure
  // then becomes its fallback.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
  // The returned pointer refers to the string inside the map. It stays valid because entries are
  // not erased and a std::map does not move them.
  return (*names)[name] = name, (*names)[name].c_str();
}

void AfxEnableControlContainer() {}

int __argc = 0;
char16_t** __wargv = nullptr;

int AfxWinMain(HINSTANCE inst, HINSTANCE, LPWSTR cmdLine, int show) {
  // The application object must be constructed before this runs, usually as a global, since its
  // constructor registers it. Without one the program ends with -1.
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  if (!__wargv) __wargv = CommandLineToArgvW(GetCommandLineW(), &__argc);
  app->m_hInstance = inst ? inst : GetModuleHandleW(nullptr);
  app->m_lpCmdLine = cmdLine;
  app->m_nCmdShow = show;
  int code;
  // Run calls ExitInstance itself, so the other branch calls it for a start that InitInstance
  // refused, and both paths clean up once.
  if (app->InitInstance()) code = app->Run();
  else code = app->ExitInstance();
  return code;
}
