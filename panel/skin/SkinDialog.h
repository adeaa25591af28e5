// The skinned MFC dialog: a CDialog whose root element is a CLayerDialog, whose skin
// object is the tree's top, and which translates window messages into element input.
//
// It keeps the dialog-wide hover, focus and capture elements, starts a window drag
// from a press where no visible child takes the point (when drag-move is set), hosts
// the dialog's tooltip window, and swallows what must not reach MFC's dialog
// handling: every mouse message while the root's input lock is set, and Enter, which
// would end the dialog. A dialog with auto-hide hides itself when it is deactivated.
//
// Private messages 0x7E9..0xBCF carry an element in wParam for that element's
// OnSkinMessage (elements that work on other threads post them). wParam is only a
// number here: the element is looked up among this dialog's tree, and a value that
// names none of its elements (one that was deleted since the post, or a forged one)
// is ignored.
//
// WM_DESTROY releases the bound handler and deletes the tree and the tooltip window.
// Everything runs on the user-interface thread.
#pragma once

#include <afxwin.h>

#include <string>

#include "LayerDialog.h"
#include "SkinObject.h"
#include "SkinToolTip.h"

// The first and last private element message.
constexpr UINT kSkinMessageFirst = 0x7E9;
constexpr UINT kSkinMessageLast = 0xBCF;

class IxSkinDialog {
 public:
  virtual ~IxSkinDialog() = default;
  virtual void SetTransparency(int percent, BOOL redraw) = 0;
  virtual int GetTransparency() = 0;
  virtual void SetTitle(const std::u16string& text) = 0;
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
  virtual void Paint(CDC* dc, const RECT* clip) = 0;
  virtual void SetBackgroundImage(const std::u16string& path) = 0;
  virtual void SetName(const std::u16string& text) = 0;
  virtual void SetFocusCtrl(CLayerWnd* element) = 0;
  virtual CLayerWnd* GetFocusCtrl() = 0;
  virtual void SetAutoHide(BOOL autoHide) = 0;
  virtual void SetInputLocked(BOOL locked) = 0;
};

// A rounded rectangle from `a` to `b` with corner arcs of diameter `d`, added to `path`.
void RoundRectPath(Gdiplus::GpPath* path, POINT a, POINT b, int d);

class CxSkinDialog : public CDialog,
                     public CLayerDialog,
                     public CxSkinObject,
                     public IxSkinDialog,
                     public IxSkinToolTipHost {
 public:
  CxSkinDialog();
  CxSkinDialog(UINT templateId, CWnd* parent);
  ~CxSkinDialog() override;

  // The window's names and the element's names meet here; the element's win where
  // the tree calls them.
  using CDialog::Create;
  using CLayerWnd::Create;
  using CLayerWnd::GetClientRect;
  using CLayerWnd::GetParent;
  using CLayerWnd::Invalidate;
  using CLayerWnd::InvalidateRect;
  using CLayerWnd::ShowWindow;

  // IxSkinDialog.
  void SetTransparency(int percent, BOOL redraw) override;
  void SetTransparency(int percent) override { CLayerDialog::SetTransparency(percent); }
  int GetTransparency() override { return CLayerDialog::GetTransparency(); }
  void SetTitle(const std::u16string& text) override { SetWindowText(text.c_str()); }
  BOOL PreTranslateMessage(MSG* msg) override;
  void Paint(CDC* dc, const RECT* clip) override;
  void SetBackgroundImage(const std::u16string& path) override { CLayerDialog::SetBackgroundImage(path); }
  void SetName(const std::u16string& text) override { m_name = text; }
  void SetFocusCtrl(CLayerWnd* element) override;
  CLayerWnd* GetFocusCtrl() override { return m_focus; }
  void SetAutoHide(BOOL autoHide) override { m_autoHide = autoHide; }
  void SetInputLocked(BOOL locked) override { SetInputLock(locked ? 1 : 0); }

  // Root services of the tree.
  BOOL IsContainer() override { return 1; }
  void SetCaptureCtrl(CLayerWnd* element) override { m_capture = element; }
  CLayerWnd* GetCaptureCtrl() override { return m_capture; }

  // The skin object: Create composes the frame.
  BOOL Create() override { return CreateFrame(); }
  std::u16string GetTypeName() override { return u"Dialog"; }
  void SetId(int) override {}
  void SetParent(IxSkinObject*) override {}
  virtual BOOL CreateFrame();

  CxSkinToolTip* GetToolTip() override { return m_toolTip; }
  void SetToolTipEnabled(BOOL enabled);
  void DestroyTree();

  // What the markup's window element writes.
  void SetFrameSize(int width, int height) { m_width = width, m_height = height; }
  void SetCorner(int corner) { m_corner = corner; }
  void SetDragMove(BOOL dragMove) { m_dragMove = dragMove; }
  void SetModelessPopup(BOOL popup) { m_modelessPopup = popup; }

  const std::u16string& GetName() const { return m_name; }
  BOOL GetAutoHide() const { return m_autoHide; }
  BOOL GetDragMove() const { return m_dragMove; }
  BOOL IsModelessPopup() const { return m_modelessPopup; }
  BOOL IsToolTipRelayOn() const { return m_toolTipRelay; }
  BOOL IsLeftButtonDown() const { return m_leftDown; }
  int GetFrameWidth() const { return m_width; }
  int GetFrameHeight() const { return m_height; }
  int GetCorner() const { return m_corner; }

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void PostNcDestroy() override;
  // The WM_DESTROY handling; subclasses that handle WM_DESTROY call it.
  void HandleDestroy();
  // No press, no captured element, no mouse capture: after an exception left a
  // message's handling half done.
  void ResetInputState();
  // Ends a press: the captured element hears that it lost the capture and the mouse.
  void EndPress();
  // Default processing of the message being handled.
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) { return DefWindowProc(message, wParam, lParam); }

  LRESULT OnWmLButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmLButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmRButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmRButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmLButtonDblClk(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmMouseWheel(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmKeyDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmMouseLeave(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmEraseBkgnd(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmGetDlgCode(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmSize(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmShowWindow(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmCancelMode(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmCaptureChanged(WPARAM wParam, LPARAM lParam);
  LRESULT OnWmDestroy(WPARAM wParam, LPARAM lParam);
  void OnHelpCommand(UINT) {}

  std::u16string m_name;
  CLayerWnd* m_focus = nullptr;
  BOOL m_autoHide = 0;
  CLayerWnd* m_capture = nullptr;
  CxSkinToolTip* m_toolTip = nullptr;
  BOOL m_dragMove = 1;
  BOOL m_modelessPopup = 0;
  int m_width = 0, m_height = 0;
  int m_corner = 0;
  BOOL m_toolTipRelay = 1;
  BOOL m_leftDown = 0;

  DECLARE_MESSAGE_MAP()
};
