// The base of every application dialog: a skin dialog that loads its markup file
// when it initialises, refreshes the handler the markup binds, registers with the
// main dialog so that it can be re-shown, and carries named parameters for its
// handler.
//
// A markup file that does not load, or loads without binding a handler, closes the
// dialog as if Cancel had been pressed (IDCANCEL is posted, so DoModal answers
// IDCANCEL). An empty markup path loads nothing and closes nothing. The markup is
// loaded through the application's markup controller (ISkinShell::LoadMarkupInto).
//
// Private messages, each with a number in wParam that is looked up before use:
//   1125  a handler: refreshed when it is bound to a live skin object (with
//         kRefreshFollowingMaster in lParam only what follows the master volume the
//         panel just wrote, where the handler can: IHandler::RefreshFollowingMaster);
//   1126  an element: redrawn when it is in this dialog's tree;
//   1133  an element: redrawn when it is a live element of any tree (the caret of a
//         text box in another dialog blinks this way).
// A value that names nothing live (freed since the post, or forged) is ignored.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SkinDialog.h"

constexpr UINT kRefreshHandlerMessage = 1125;
// lParam of 1125 after a write of the master volume (a drag step of its slider).
constexpr LPARAM kRefreshFollowingMaster = 1;
constexpr UINT kRedrawOwnElementMessage = 1126;
constexpr UINT kRedrawElementMessage = 1133;

class CUIDialog : public CxSkinDialog {
 public:
  CUIDialog(UINT templateId, CWnd* parent);
  // Destroys a window still open, while the dialog still leaves the main dialog's list.
  ~CUIDialog() override;

  void SetMarkupPath(const std::u16string& path) { m_markupPath = path; }
  const std::u16string& GetMarkupPath() const { return m_markupPath; }
  void SetParam(const std::u16string& name, const std::u16string& value) { m_params[name] = value; }
  std::u16string GetParam(const std::u16string& name) const;
  void ClearParams() { m_params.clear(); }
  // A list of names the creator fills for the handler to read (the profile dialogs
  // get the keys of the listed user profiles).
  void SetNameList(std::vector<std::u16string> names) { m_nameList = std::move(names); }
  const std::vector<std::u16string>& GetNameList() const { return m_nameList; }

  // Removes every message `message` waiting for this window in the calling thread's
  // queue, then posts it: a burst posted on the window's own thread arrives once.
  // (Posts of other threads only add to the queue.) FALSE when the post failed.
  BOOL PostCoalesced(UINT message, WPARAM wParam, LPARAM lParam);

  // Hides and shows a visible window again in place and repaints the whole tree;
  // answers the repaint's result, 0 for a hidden window.
  virtual int ReshowAndRedraw();

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // Whether this dialog is the application's main dialog.
  BOOL IsMainDialog() const;
  LRESULT OnWmDestroyUI(WPARAM wParam, LPARAM lParam);
  // The handler's Refresh, with an escaping CException reported and freed.
  // `followingMaster`: only what follows the master volume, where the handler can.
  void RefreshHandler(IHandler* handler, bool followingMaster = false);

  std::u16string m_markupPath;
  std::map<std::u16string, std::u16string> m_params;
  std::vector<std::u16string> m_nameList;

  DECLARE_MESSAGE_MAP()
};
