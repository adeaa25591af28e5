// The add-profile dialog ("Dialog_AddProFile"): the user names and describes a new
// profile; on confirmation the name is checked, the current settings of the default
// playback endpoint are captured into the settings file and the entry file is made
// from the entry template, and the dialog ends with IDYES, leaving the saved name in
// its parameter "AddingFile" and the description (or the name) in "DescriptionName".
// Every way of leaving without a save ends with IDNO.
//
// The name becomes a file name in the endpoint's folder: beyond the nine characters
// a file name cannot hold, control characters, a trailing dot and reserved device
// names are refused too (ProfileName.h). The endpoint's folder is created with its
// parents before the save, and a save after which either file is missing is told in
// the error box and ends with IDNO, so the panel never lists a profile that is not
// on disk.
//
// Everything runs on the user-interface thread inside the dialog's modal loop. The
// profile controller reports to one listener: the handler names itself immediately
// before each of its loads and saves.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "BaseHandler.h"
#include "ProfileControl.h"

class CUIDialog;

class CProfileAddingDlgHandler : public CBaseHandler, public IProfileControllerListener {
 public:
  CProfileAddingDlgHandler();

  void Refresh() override;
  int OnButtonClick(const std::u16string& name) override;

  // IProfileControllerListener: the template's root arrives here and is written as
  // the entry file.
  void OnLoaded(IXmlObject* root) override;
  void OnLoadError(std::u16string) override {}

  // Writes both files of `name` and sets the two parameters. TRUE when both saves
  // succeeded; a failed save leaves the file it would have replaced as it was.
  BOOL SaveProfile(const std::u16string& name, const std::u16string& description);
  // True when the settings file was written whole.
  bool WriteSettingsFile(const std::u16string& path);
  void CaptureEndpoints(IXmlObject* root);
  // The row's "ApoEffect" element below `endpoint`, made on first need; null when the
  // row does not apply to the endpoint or its feature is not supported.
  IXmlObject* GetGroupElement(int endpointType, IXmlObject* endpoint, int row,
                              std::vector<std::pair<std::u16string, IXmlObject*>>& groups);
  // -1 for a bad argument, else the read's result (0: the property was written).
  int CaptureProperty(int endpointType, IXmlObject* group, int row, INT32 channel);
  void WriteEntryFile();

  static std::u16string FeaturePrefixFromType(int endpointType);
  static INT32 EndpointMaskFromType(int endpointType);

  const std::u16string& GetProfileName() const { return m_profileName; }
  const std::u16string& GetDescription() const { return m_description; }

 private:
  CUIDialog* Dialog() const;
  void EndWith(int result);
  int Box(const char16_t* textKey, const char16_t* captionKey, int type);
  void Confirm();

  std::u16string m_profileName;
  std::u16string m_description;
  bool m_entrySaved = false;  // the entry file's save, answered through OnLoaded
  std::u16string m_entryPath;  // where OnLoaded writes the entry file
};
