/*
 * Runs the profile deletion dialog: it fills a combo box from the profile files found on disk,
 * shows the chosen profile's description and deletes the chosen profile once the user confirms.
 * Refresh builds the list and selects the first row; each later selection goes through
 * ShowSelectedDescription and LoadDescription to the profile controller, which hands the parsed
 * entry file back to OnLoaded. m_files and the combo box are parallel lists addressed by
 * m_selectedIndex, so whatever changes one must change the other at the same index.
 */
#include "ProfileDeletingDlgHandler.h"

#include <algorithm>

#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "PanelShell.h"
#include "MessageDialogHandlers.h"
#include "ProfilePaths.h"
#include "SkinComboBox.h"
#include "SkinCtrl.h"
#include "UIDialog.h"

namespace {

constexpr char16_t kProfileBox[] = u"DelProfileBox";
constexpr char16_t kDescription[] = u"PanelProfileSeletDescription";

// Answers an empty string when the panel or the driver object is not available.
std::u16string DefaultRenderFolder() {
  CPanelShell* app = ThePanelShell();
  IDriverInstance* driver = GetDriverInstance();
  if (app == nullptr || driver == nullptr) return {};
  return UserProfileFolder(app->DataFolder(), driver->GetDefaultRenderName());
}

// Decimal digits and the minus sign are ASCII, so widening each char gives the right UTF-16 unit:
// 12 becomes u"12".
std::u16string Decimal(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

CProfileDeletingDlgHandler::CProfileDeletingDlgHandler() { m_name = u"Dialog_DelProFile"; }

// FillProfileBox asks for no redraw of its own, so the single Invalidate here covers both the box
// and the description.
void CProfileDeletingDlgHandler::Refresh() {
  FillProfileBox();
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CProfileDeletingDlgHandler::FillProfileBox() {
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(kProfileBox));
  if (box == nullptr) return;
  // Built once per opening: later refreshes leave the box as it is.
  if (box->GetCount() == 0) {
    m_files.clear();
    FindProfileFiles(m_files, {}, DefaultRenderFolder() + u"*.skn", true);
    KeepListedFiles();
    for (const std::u16string& path : m_files) {
      // The box carries settings file names such as "Rock.profile", not paths; LoadDescription
      // turns them back into entry file names.
      const std::u16string item = ProfileCompanionFileName(path);
      const int index = box->AddString(item);
      if (index >= 0) box->SetItemName(index, item);
    }
  }
  // Runs on every refresh, so a kept box also returns to its first row.
  if (box->GetCount() > 0) {
    box->SetCurSel(0, 0);
    m_selectedIndex = 0;
    ShowSelectedDescription(kProfileBox, 0, FALSE);
  }
}

void CProfileDeletingDlgHandler::KeepListedFiles() {
  auto* dialog = m_panel != nullptr ? dynamic_cast<CUIDialog*>(m_panel->GetHostWnd()) : nullptr;
  static const std::vector<std::u16string> kNone;
  // Without a host dialog the list is empty, and then every file found is dropped.
  const std::vector<std::u16string>& listed = dialog != nullptr ? dialog->GetNameList() : kNone;
  // Walks backwards so that an erase moves only entries already checked. With three files i takes
  // 2, 1, 0; with none the test fails before i is used.
  for (std::size_t i = m_files.size(); i-- > 0;) {
    const std::u16string key = ProfileKeyFromPath(m_files[i], false);
    if (std::find(listed.begin(), listed.end(), key) == listed.end()) m_files.erase(m_files.begin() + i);
  }
}

void CProfileDeletingDlgHandler::ShowSelectedDescription(const std::u16string& boxName, int index, BOOL redraw) {
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(boxName));
  // An index outside the box gives an empty value, which makes LoadDescription clear the text.
  const std::u16string value =
      box != nullptr && index >= 0 && index < box->GetCount() ? box->GetItemName(index) : std::u16string();
  LoadDescription(value);
  if (redraw && m_panel != nullptr) m_panel->Invalidate(0);
}

void CProfileDeletingDlgHandler::LoadDescription(const std::u16string& itemValue) {
  if (itemValue.empty()) {
    if (CxSkinCtrl* text = FindControl(kDescription)) text->SetText(u"");
    return;
  }
  // Only the last extension is replaced: "My.Mix.profile" gives "My.Mix" and loads "My.Mix.skn".
  const auto dot = itemValue.rfind(u'.');
  const std::u16string base = dot == std::u16string::npos ? itemValue : itemValue.substr(0, dot);
  CProfileControl* controller = CProfileControl::GetInstance();
  if (controller == nullptr) return;
  // Must come before Load, which calls OnLoaded before it returns.
  controller->SetListener(this);
  controller->Load((DefaultRenderFolder() + base + u".skn").c_str());
}

void CProfileDeletingDlgHandler::OnLoaded(IXmlObject* root) {
  CxSkinCtrl* text = FindControl(kDescription);
  if (root == nullptr) return;
  if (text != nullptr) {
    std::u16string name, value;
    for (int i = 0; i < root->GetAttributeCount(); ++i) {
      if (root->GetAttributeAt(name, value, i) && name == u"Tooltip") text->SetText(value);
    }
  }
  // The root is released here even when there is no text control to fill.
  root->Release();
}

int CProfileDeletingDlgHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  // DeleteSelected works from this stored index and does not ask the box for its selection.
  m_selectedIndex = index;
  ShowSelectedDescription(name, index, TRUE);
  return 1;
}

// Answers 1 for the two buttons it handles, whatever the user then confirms, and 0 for any other
// name.
int CProfileDeletingDlgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"DelProFileBtnYes") {
    if (ShowEffectMessageBox(m_panel, u"ml_PanelProfile_ProfileName_DeleteConfirm", u"ml_DialogMsgBox_Confirm", 67) ==
        IDYES)
      DeleteSelected();
    return 1;
  }
  if (name == u"DelProFileBtnNo") {
    EndPanelDialog(m_panel, IDNO);
    return 1;
  }
  return 0;
}

void CProfileDeletingDlgHandler::DeleteSelected() {
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(kProfileBox));
  // The index must be valid in both lists, because it is used on each of them below.
  if (box == nullptr || box->GetCount() < 1 || m_selectedIndex < 0 || m_selectedIndex >= box->GetCount() ||
      m_selectedIndex >= static_cast<int>(m_files.size()))
    return;
  const std::u16string path = m_files[m_selectedIndex];
  // The entry file first, its settings only once it is gone: a kept entry with its
  // settings deleted would be listed at the next start with nothing to apply.
  DeleteFileW(path.c_str());
  // Reported only when the entry file is gone: a profile still on disk would come
  // back at the next start after the panel dropped it.
  if (Exists(path)) return;
  DeleteFileW(ProfileCompanionPath(path).c_str());
  auto* dialog = m_panel != nullptr ? dynamic_cast<CUIDialog*>(m_panel->GetHostWnd()) : nullptr;
  // The parameter name is the count before the increment: the first deletion is stored under "0"
  // and then reported as a count of 1, the second under "1" with a count of 2.
  if (dialog != nullptr) dialog->SetParam(Decimal(m_deletedCount), path);
  ++m_deletedCount;
  // File and row leave together to keep the indices aligned: deleting index 1 of A, B, C leaves A,
  // C in both, and the selection goes back to A.
  m_files.erase(m_files.begin() + m_selectedIndex);
  box->DeleteString(m_selectedIndex);
  m_selectedIndex = 0;
  box->SetCurSel(box->GetCount() > 0 ? 0 : -1, 1);
  // When the last row is gone, index 0 is out of range and the description is cleared.
  ShowSelectedDescription(kProfileBox, 0, TRUE);
  // Set before the dialog may be ended below, so the count is in place by then.
  if (dialog != nullptr) dialog->SetParam(u"DeletingFileCount", Decimal(m_deletedCount));
  if (box->GetCount() == 0) EndPanelDialog(m_panel, IDNO);
}
