/*
 * Brings a dialog up from its markup and keeps it in step with the handler that the markup binds.
 * Initialisation joins the shell's child list first, then loads, refreshes and centres;
 * destruction leaves that list before default processing of WM_DESTROY. Later work arrives as
 * numbers in messages, which WindowProc resolves to a handler or element before using it, and
 * every message then goes on to the base class as well.
 */
#include "UIDialog.h"

#include "LiveObjects.h"
#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "SkinShell.h"

BEGIN_MESSAGE_MAP(CUIDialog, CxSkinDialog)
ON_MESSAGE(WM_DESTROY, OnWmDestroyUI)
END_MESSAGE_MAP()

CUIDialog::CUIDialog(UINT templateId, CWnd* parent) : CxSkinDialog(templateId, parent) {}

CUIDialog::~CUIDialog() {
  // Once the base destructor runs, messages no longer dispatch to this class, so OnWmDestroyUI
  // would be skipped and the main dialog would keep a pointer to a dead child.
  if (m_hWnd && ::IsWindow(m_hWnd)) CDialog::DestroyWindow();
}

std::u16string CUIDialog::GetParam(const std::u16string& name) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? std::u16string() : it->second;
}

BOOL CUIDialog::IsMainDialog() const {
  ISkinShell* shell = GetSkinShell();
  return shell && shell->MainDialog() == this;
}

BOOL CUIDialog::PostCoalesced(UINT message, WPARAM wParam, LPARAM lParam) {
  MSG pending;
  while (::PeekMessageW(&pending, m_hWnd, message, message, PM_REMOVE)) {
  }
  return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

int CUIDialog::ReshowAndRedraw() {
  if (!::IsWindowVisible(m_hWnd)) return 0;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, 0x97);  // hide, without moving, sizing, z-order or activation
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, 0x57);  // show the same way
  Invalidate(1);
  return 1;
}

void CUIDialog::RefreshHandler(IHandler* handler, bool followingMaster) {
  // A handler's failed refresh is reported as the window procedure reports it; the
  // dialog's own work around it (centring, the first paint) still happens.
  try {
    // A handler that answers 0 to the partial refresh gets the full one instead.
    if (!followingMaster || handler->RefreshFollowingMaster() == 0) handler->Refresh();
  } catch (CException* e) {
    MSG m{};
    m.hwnd = m_hWnd;
    m.message = kRefreshHandlerMessage;
    AfxProcessWndProcException(e, &m);
    e->Delete();
  }
}

BOOL CUIDialog::OnInitDialog() {
  CxSkinDialog::OnInitDialog();
  ISkinShell* shell = GetSkinShell();
  if (shell && !IsMainDialog() && shell->MainDialog()) shell->AttachChildDialog(this);
  if (!m_markupPath.empty()) {
    const int loaded = shell ? shell->LoadMarkupInto(m_markupPath, static_cast<CxSkinObject*>(this)) : 0;
    IHandler* handler = GetHandler();
    if (loaded && handler) {
      RefreshHandler(handler);
    } else {
      // Posted rather than sent, so that the cancel is handled only after initialisation has
      // returned to the message loop.
      PostMessage(WM_COMMAND, IDCANCEL, 0);
    }
  }
  CenterWindow();
  if (!m_modelessPopup) Invalidate(1);
  return 1;
}

LRESULT CUIDialog::OnWmDestroyUI(WPARAM wParam, LPARAM lParam) {
  ISkinShell* shell = GetSkinShell();
  // The same condition as in OnInitDialog, so that the main dialog is not detached from itself.
  if (shell && !IsMainDialog() && shell->MainDialog()) shell->DetachChildDialog(this);
  HandleDestroy();
  return Default(WM_DESTROY, wParam, lParam);
}

LRESULT CUIDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRefreshHandlerMessage:
      if (IHandler* handler = FindBoundHandler(wParam)) RefreshHandler(handler, lParam == kRefreshFollowingMaster);
      break;
    case kRedrawOwnElementMessage:
      if (auto* control = dynamic_cast<CxSkinCtrl*>(FindInTree(this, wParam))) control->Redraw(0);
      break;
    case kRedrawElementMessage:
      if (auto* control = dynamic_cast<CxSkinCtrl*>(FindLiveElement(wParam))) control->Redraw(0);
      break;
    default:
      break;
  }
  return CxSkinDialog::WindowProc(message, wParam, lParam);
}
