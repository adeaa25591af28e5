// The text box's edit menu as a handler offers it: Cut, Copy, Paste, Delete and
// Select all in a skin menu beside the box, the chosen command sent back to the box.
//
// A handler owns one CxTextBoxEditMenu and hands it its text-box menu requests
// (IxSkinTextBoxListener::OnTextBoxMenu): Open finds the box by name below the layer
// the handler drives, makes it the focus element with its caret hidden, builds a new
// menu from the skin folder's "MenuTextBox.skn" under the box's host window (the
// previous menu is deleted first), disables what cannot apply and opens the menu at
// the place of the request. The menu carries the box's name as its own name. The
// service is the menu's listener, unless the handler gives its own menu face, which
// then passes the menu's reports on to OnMenuCommand: a report for a menu of another
// name changes nothing; a chosen item whose name is one of the five edit commands
// goes to the box's DoCommand, and a menu closed without a choice tells the box that
// it lost the focus.
//
// Paste is disabled without text on the clipboard; Cut and Copy without a selection,
// and in a password box always (the box refuses them as well: nothing of a password
// leaves it).
//
// The box is found again by name for every command, so a box deleted while its menu
// was open is never addressed. User-interface thread only.
#pragma once

#include <windows.h>

#include <string>

#include "SkinListeners.h"

class CLayerWnd;
class CxSkinMenu;
class CxSkinTextBox;

class CxTextBoxEditMenu : public IxSkinMenuListener {
 public:
  // The empty dialog template the menu window is made from, and the markup file.
  static constexpr UINT kMenuTemplate = 201;
  static constexpr const char16_t* kMenuFile = u"MenuTextBox.skn";

  CxTextBoxEditMenu() = default;
  // Closes and deletes the menu.
  ~CxTextBoxEditMenu() override;
  CxTextBoxEditMenu(const CxTextBoxEditMenu&) = delete;
  CxTextBoxEditMenu& operator=(const CxTextBoxEditMenu&) = delete;

  // A text box below `scope` (the handler's panel or dialog root) asked for its menu.
  // `listener` (not owned) hears the menu in place of this service; `transparency`
  // is the window's, as the settings give it. Answers 0, as the handler answers the box.
  int Open(CLayerWnd* scope, const std::u16string& boxName, IxSkinMenuListener* listener = nullptr,
           int transparency = 0);
  // Deletes the menu (hidden first: the listener hears nothing of it).
  void Close();

  int OnMenuShow(const std::u16string& menuName, int shown) override;
  int OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) override;

  CxSkinMenu* GetMenu() const { return m_menu; }
  // The box whose menu is open; empty once it was answered.
  const std::u16string& GetBoxName() const { return m_boxName; }

  // The text box of that name at or below `scope`, or null.
  static CxSkinTextBox* FindTextBox(CLayerWnd* scope, const std::u16string& name);

 private:
  CLayerWnd* m_scope = nullptr;
  CxSkinMenu* m_menu = nullptr;
  std::u16string m_boxName;
};
