// The delete-profile dialog ("Dialog_DelProFile"): lists the user profiles of the
// default playback endpoint that the panel shows (the dialog's name list), shows the
// description of the chosen one, and deletes its two files after a confirmation.
// Every deleted entry file is reported to the panel through the dialog's parameters
// "0", "1", ... (the paths, in deletion order) and "DeletingFileCount". A profile
// whose entry file is still there after the delete (the file could not be deleted)
// is neither reported nor taken from the list, so the panel keeps its entry.
//
// Runs on the user-interface thread inside the dialog's modal loop; the profile
// controller calls back synchronously inside its load.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "BaseHandler.h"
#include "ProfileControl.h"

class CProfileDeletingDlgHandler : public CBaseHandler, public IProfileControllerListener {
 public:
  CProfileDeletingDlgHandler();

  void Refresh() override;
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;

  // IProfileControllerListener: an entry file's root; its "Tooltip" is shown.
  void OnLoaded(IXmlObject* root) override;
  void OnLoadError(std::u16string) override {}

  void FillProfileBox();
  void KeepListedFiles();
  void ShowSelectedDescription(const std::u16string& boxName, int index, BOOL redraw);
  void LoadDescription(const std::u16string& itemValue);

  const std::vector<std::u16string>& GetFiles() const { return m_files; }
  int GetDeletedCount() const { return m_deletedCount; }
  int GetSelectedIndex() const { return m_selectedIndex; }

 private:
  void DeleteSelected();

  int m_deletedCount = 0;
  int m_selectedIndex = 0;
  std::vector<std::u16string> m_files;
};
