/*
 * Fills three modal dialogs and acts on their buttons. A click is matched by control name and
 * either ends the dialog through EndPanelDialog or flips a flag and leaves the dialog open. In the
 * message box, clicks and element ids share Dispatch, so both routes give the same result. Its
 * texts and type are read from the shell at each Refresh.
 */
#include "MessageDialogHandlers.h"

#include <afxwin.h>

#include "LayerWnd.h"
#include "PanelShell.h"
#include "Settings.h"
#include "SkinCtrl.h"

namespace {

int ToInt(const std::u16string& text) {
  // Base 10, as far as the digits go; empty or no digits give 0.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Clamping after each digit keeps the next multiplication within long long, however long the
    // text is; "-12x" gives -12.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int>(negative ? -value : value);
}

void RedrawPanel(CLayerWnd* panel) {
  if (panel != nullptr) panel->Invalidate(0);
}

// Flips `flag` and keeps it in `member` of the settings, saving the file.
void FlipAndSave(int& flag, int CSettings::*member) {
  // The flag flips before the settings are looked up, so without them the dialog's own copy still
  // changes but nothing is stored.
  flag = flag == 1 ? 0 : 1;
  CPanelShell* app = ThePanelShell();
  CSettings* settings = app != nullptr ? app->GetSettings() : nullptr;
  if (settings == nullptr) return;
  settings->*member = flag;
  settings->Save();
}

}  // namespace

void EndPanelDialog(CLayerWnd* panel, int result) {
  if (panel == nullptr) return;
  // EndDialog only asks the modal loop to end, so the calling handler still returns normally.
  if (auto* dialog = dynamic_cast<CDialog*>(panel->GetHostWnd())) dialog->EndDialog(result);
}

void CMessageBoxHandler::Refresh() {
  CPanelShell* app = ThePanelShell();
  const auto entry = [app](const char16_t* key) { return app != nullptr ? app->GetString(key) : std::u16string(); };
  if (CxSkinCtrl* title = FindControl(u"Message_Title")) title->SetText(entry(u"Message_Title"));
  if (CxSkinCtrl* text = FindControl(u"Message_Text")) text->SetText(entry(u"Message_Text"));
  // The text "52" is 0x34: the icon bits 0x30 keep WarningIcon, and the low bits 4 keep BtnYes and
  // BtnNo while BtnClose is hidden.
  const int type = ToInt(entry(u"Message_Type"));
  // Controls are only hidden here, never shown, so one that is kept must already be visible.
  const auto hideUnless = [this](const char16_t* name, bool keep) {
    if (keep) return;
    if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(0, 0);
  };
  hideUnless(u"ConfirmIcon", (type & 0xF0) == 0x40);
  hideUnless(u"WarningIcon", (type & 0xF0) == 0x30);
  hideUnless(u"ErrorIcon", (type & 0xF0) == 0x10);
  const bool yesNo = (type & 7) != 0;
  hideUnless(u"BtnClose", !yesNo);
  hideUnless(u"BtnYes", yesNo);
  hideUnless(u"BtnNo", yesNo);
  RedrawPanel(m_panel);
}

int CMessageBoxHandler::Dispatch(const std::u16string& name) {
  if (name == u"BtnClose") {
    CloseWithOk();
  } else if (name == u"BtnWinClose") {
    CloseWithCancel();
  } else if (name == u"BtnYes") {
    CloseWithYes();
  } else if (name == u"BtnNo") {
    CloseWithNo();
  } else {
    return 0;
  }
  return 1;
}

int CMessageBoxHandler::OnButtonClick(const std::u16string& name) {
  Dispatch(name);
  return 1;
}

// Dispatch's 1 for a handled name becomes 0 here; an id without a control gives an empty name and
// so -1.
int CMessageBoxHandler::ActivateById(int id) {
  const std::u16string name = GetControlNameById(id);
  return !name.empty() && Dispatch(name) ? 0 : -1;
}

void CWelcomeMsgHandler::Refresh() { RedrawPanel(m_panel); }

int CWelcomeMsgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnExit") {
    EndPanelDialog(m_panel, IDCANCEL);
  } else if (name == u"BtnDisableWelcomeMsg") {
    // Every click flips again, 1 to 0 and then back to 1, saving each time.
    FlipAndSave(m_showAgain, &CSettings::m_welcomeMsg);
  }
  return 1;
}

void CENCPromptMsgHandler::Refresh() { RedrawPanel(m_panel); }

int CENCPromptMsgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnExit") {
    EndPanelDialog(m_panel, IDCANCEL);
  } else if (name == u"BtnDisableENCPromptMsg") {
    FlipAndSave(m_showAgain, &CSettings::m_noiseCancelPrompt);
  }
  return 1;
}
