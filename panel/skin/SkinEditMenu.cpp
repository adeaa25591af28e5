#include "SkinEditMenu.h"

#include "SkinMenu.h"
#include "SkinShell.h"
#include "SkinTextBox.h"
#include "TextBoxCommandNames.h"

CxTextBoxEditMenu::~CxTextBoxEditMenu() { Close(); }

void CxTextBoxEditMenu::Close() {
  CxSkinMenu* menu = m_menu;
  m_menu = nullptr;
  if (menu == nullptr) return;
  // Nobody is to be told about a menu that goes away with its owner.
  menu->SetListener(nullptr);
  delete menu;
}

CxSkinTextBox* CxTextBoxEditMenu::FindTextBox(CLayerWnd* scope, const std::u16string& name) {
  if (scope == nullptr) return nullptr;
  if (auto* box = dynamic_cast<CxSkinTextBox*>(scope); box != nullptr && box->GetName() == name) return box;
  for (int i = 0; i < scope->GetChildCount(); ++i) {
    if (CxSkinTextBox* found = FindTextBox(scope->GetChild(i), name)) return found;
  }
  return nullptr;
}

int CxTextBoxEditMenu::Open(CLayerWnd* scope, const std::u16string& boxName, IxSkinMenuListener* listener,
                            int transparency) {
  Close();
  m_scope = scope;
  CxSkinTextBox* box = FindTextBox(scope, boxName);
  if (box == nullptr) return 0;
  // The box becomes the focus element with its caret hidden while its menu is open.
  box->SetFocus();
  box->KillFocus();

  auto* menu = new CxSkinMenu;
  menu->SetListener(listener != nullptr ? listener : this);
  menu->SetAutoHide(1);
  m_menu = menu;
  CWnd* host = box->GetHostWnd();
  if (!menu->Create(kMenuTemplate, host)) {
    Close();
    return 0;
  }
  if (ISkinShell* shell = GetSkinShell()) shell->LoadMarkupInto(shell->SkinFolder() + kMenuFile, menu);
  menu->SetTransparency(transparency, 0);

  if (!box->CanPaste()) menu->EnableItem(kTextBoxMenuCommands[2], 0);
  // Nothing of a password is copied or cut: those two stay disabled in a password box.
  if (!box->HasSelection() || box->IsPassword()) {
    menu->EnableItem(kTextBoxMenuCommands[0], 0);
    menu->EnableItem(kTextBoxMenuCommands[1], 0);
  }
  // The request's point in the box, on the screen.
  POINT at = box->GetMenuPoint();
  box->PointToScreen(&at);
  m_boxName = boxName;
  menu->SetName(boxName);
  menu->TrackPopup(at.x, at.y);
  return 0;
}

int CxTextBoxEditMenu::OnMenuShow(const std::u16string&, int) { return 0; }

int CxTextBoxEditMenu::OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) {
  if (m_boxName.empty() || menuName != m_boxName) return 0;
  const std::u16string name = m_boxName;
  m_boxName.clear();
  CxSkinTextBox* box = FindTextBox(m_scope, name);
  if (box == nullptr) return 0;
  if (id != 0 || !itemName.empty()) {
    for (const std::u16string& command : kTextBoxMenuCommands) {
      if (itemName == command) {
        box->DoCommand(itemName);
        break;
      }
    }
  } else {
    box->OnKillFocus(nullptr);
  }
  return 0;
}
