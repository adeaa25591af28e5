/*
 * Turns the name and description typed into a dialog into a pair of profile files on disk. The
 * confirming click checks the name, then builds an XML tree of endpoints, feature groups and
 * driver readings and saves it as the settings file. Next a template is loaded, and its root comes
 * back through the listener callback to be renamed and saved as the entry file. These steps share
 * the profile name, description, entry path and a success flag as members, which must be set
 * before the template is loaded. The final file names are put in place after both pending files
 * are written.
 */
#include "ProfileAddingDlgHandler.h"

#include <charconv>
#include <string>

#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "PanelShell.h"
#include "MessageDialogHandlers.h"
#include "ProfileName.h"
#include "ProfilePaths.h"
#include "ProfilePropertyTable.h"
#include "ProfileSchemaNames.h"
#include "SkinCtrl.h"
#include "SkinTextBox.h"
#include "UIDialog.h"

namespace {

// Ties an endpoint type to the text that starts its feature keys. GetGroupElement appends a row's
// group to it, so type 7 with a group "X" asks the driver about "HeadPhoneX".
struct FeaturePrefix {
  int endpointType;
  const char16_t* prefix;
};

// A type missing from this table gets an empty prefix, and its feature key is then the group name
// alone.
constexpr FeaturePrefix kFeaturePrefixes[] = {
    {1, u"Speaker"},   {2, u"MicIn"},       {3, u"LineIn"},      {4, u"SPDIFOut"},
    {7, u"HeadPhone"}, {8, u"StereoMix"},   {9, u"HDMI"},        {10, u"DesktopMic"},
    {11, u"SPDIFInRCA"}, {12, u"SpeakerQuarter"}, {13, u"Headset"}, {104, u"SPDIFIn"},
};

// Volume, mute and balance are the endpoint's own state, not a profile's.
constexpr const char16_t* kSkippedRows[] = {
    u"VolumeControl", u"AAVolumeControl", u"MuteControl",   u"AAMuteControl", u"__Balance",
    u"__FrontBalance", u"__RearBalance",  u"__CWBalance",   u"__SideBalance",
};

// Copies each char into one char16_t, which is right for ASCII text such as the output of
// to_chars.
std::u16string Widen(const char* begin, const char* end) { return std::u16string(begin, end); }

// printf "%f" and "%ld", independent of the process locale.
std::u16string FixedSix(float value) {
  // The largest float has 39 digits before the point; with sign, point and six decimals that makes
  // 47 characters, so 64 are enough and the error code needs no test. 0.5 comes out as "0.500000".
  char digits[64];
  const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value), std::chars_format::fixed, 6);
  return Widen(digits, r.ptr);
}

std::u16string Integer(long value) {
  // Even a 64-bit long takes at most 20 characters with its sign. to_chars writes no terminating
  // zero, so r.ptr marks the end of the text.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  return Widen(digits, r.ptr);
}

// The name a profile's new file has until both files of the profile are complete.
constexpr const char16_t* kPendingSuffix = u".saving";

// A directory of that name does not count as the file, nor does a path whose attributes cannot be
// read.
bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::u16string DataFolder() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->DataFolder() : std::u16string();
}

std::u16string BuiltInProfileFolder() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->ProgramFolder() + u"profile\\" : std::u16string();
}

// Empty without a driver. The word picks the folder in ProfileFilePath and also leads the key by
// which Confirm looks for an existing profile.
std::u16string DefaultRenderWord() {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr ? driver->GetDefaultRenderName() : std::u16string();
}

// The two files of a profile differ only in their extension and sit side by side: "Rock" gives
// "Rock.profile" and "Rock.skn" in the default endpoint's folder.
std::u16string ProfileFilePath(const std::u16string& name, const char16_t* extension) {
  return UserProfileFolder(DataFolder(), DefaultRenderWord()) + name + extension;
}

// A missing control and one of another class both read as empty text, so callers cannot tell them
// from an empty box.
std::u16string TextOf(CBaseHandler& handler, const char16_t* name) {
  auto* box = dynamic_cast<IxSkinTextBox*>(handler.FindControl(name));
  return box != nullptr ? box->GetText() : std::u16string();
}

}  // namespace

CProfileAddingDlgHandler::CProfileAddingDlgHandler() { m_name = u"Dialog_AddProFile"; }

// Null when there is no panel or its host window is not a CUIDialog; callers then go on without
// the name list or the dialog parameters.
CUIDialog* CProfileAddingDlgHandler::Dialog() const {
  return m_panel != nullptr ? dynamic_cast<CUIDialog*>(m_panel->GetHostWnd()) : nullptr;
}

void CProfileAddingDlgHandler::EndWith(int result) { EndPanelDialog(m_panel, result); }

int CProfileAddingDlgHandler::Box(const char16_t* textKey, const char16_t* captionKey, int type) {
  return ShowEffectMessageBox(m_panel, textKey, captionKey, type);
}

void CProfileAddingDlgHandler::Refresh() {
  if (m_panel == nullptr) return;
  m_panel->Invalidate(0);
  if (CxSkinCtrl* name = FindControl(u"AddProfileName")) name->SetFocus();
}

int CProfileAddingDlgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"AddProFileBtnYes") {
    Confirm();
    return 1;
  }
  if (name == u"AddProFileBtnNo") {
    EndWith(IDNO);
    return 1;
  }
  return 0;
}

// An empty name leaves the dialog open for another try. The other outcomes end it, with IDYES
// after a successful save and IDNO otherwise.
void CProfileAddingDlgHandler::Confirm() {
  std::u16string name = TrimProfileName(TextOf(*this, u"AddProfileName"));
  const std::u16string description = TextOf(*this, u"AddProfileDescription");
  switch (CheckProfileName(name)) {
    case ProfileNameCheck::kEmpty:
      Box(u"ml_PanelProfile_ProfileName_Prompt", u"ml_DialogMsgBox_Error", 16);
      return;
    case ProfileNameCheck::kInvalid:
      EndWith(IDNO);
      Box(u"ml_PanelProfile_ProfileName_Invalid", u"ml_DialogMsgBox_Error", 16);
      return;
    case ProfileNameCheck::kOk:
      break;
  }
  const std::u16string word = DefaultRenderWord();
  // Both sides of the comparison below are folded, so names that differ only in letter case meet
  // as one profile. Windows file names normally ignore case too, so such a pair would land on the
  // same files.
  const std::u16string key = FoldProfileKey(JoinProfileKey(word, name));
  if (CUIDialog* dialog = Dialog()) {
    for (const std::u16string& listed : dialog->GetNameList()) {
      // A listed key is the render word, one separator character and the profile name: with the
      // word "Speaker" the name starts at index 8.
      if (FoldProfileKey(listed) != key) continue;
      // The existing profile's letter case is kept.
      name = listed.substr(word.size() + 1);
      if (Box(u"ml_PanelProfile_HasTheSameUserDefineName", u"ml_DialogMsgBox_Warning", 68) == IDNO) {
        EndWith(IDNO);
        return;
      }
      break;
    }
  }
  if (!SaveProfile(name, description)) {
    Box(u"ml_PanelProfile_ProfileName_SaveError", u"ml_DialogMsgBox_Error", 16);
    EndWith(IDNO);
    return;
  }
  EndWith(IDYES);
}

// The members and dialog parameters are set before anything is written, so they hold the new
// values even when the save fails; callers must go by the result.
BOOL CProfileAddingDlgHandler::SaveProfile(const std::u16string& name, const std::u16string& description) {
  const std::u16string settingsPath = ProfileFilePath(name, u".profile");
  m_profileName = name;
  // The description becomes the entry's tooltip, so an empty one is replaced by the name.
  m_description = description.empty() ? name : description;
  if (CUIDialog* dialog = Dialog()) {
    dialog->SetParam(u"AddingFile", m_profileName);
    dialog->SetParam(u"DescriptionName", m_description);
  }
  // Both files are first written whole under a passing name and each save's answer
  // is taken; only when both are complete do they replace the old profile's files,
  // so a failed save (a full disk, a write fault, a refused create) keeps the old
  // profile as it was, both files of it.
  CreateProfileFolder(ProfileFolderOf(settingsPath));
  const std::u16string entryPath = ProfileFilePath(name, u".skn");
  const std::u16string settingsPending = settingsPath + kPendingSuffix;
  // OnLoaded takes its target from this member. The flag is cleared with it so that a success left
  // from an earlier save cannot count for this one.
  m_entryPath = entryPath + kPendingSuffix;
  m_entrySaved = false;
  bool saved = WriteSettingsFile(settingsPending);
  if (saved) {
    // The flag is read as soon as this call returns, which relies on the listener having been
    // called by then.
    WriteEntryFile();
    saved = m_entrySaved;
  }
  if (saved) {
    saved = MoveFileExW(settingsPending.c_str(), settingsPath.c_str(), MOVEFILE_REPLACE_EXISTING) &&
            MoveFileExW(m_entryPath.c_str(), entryPath.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!saved) {
      // The && above stops at the first rename that fails, so this is the error of that one. It
      // has to be fetched before another system call can replace it.
      const std::string code = std::to_string(GetLastError());
      OutputDebugStringW((u"CProfileAddingDlgHandler::SaveProfile: the files of " + name +
                          u" could not be renamed into place (error " + std::u16string(code.begin(), code.end()) +
                          u")\n")
                             .c_str());
    }
  }
  // After successful renames the pending names no longer exist and these calls find nothing; after
  // a failure they clear away what was left.
  DeleteFileW(settingsPending.c_str());
  DeleteFileW(m_entryPath.c_str());
  return saved && FileExists(settingsPath) && FileExists(entryPath);
}

// Nodes handed to AddChild are not released one by one: the root is released once after the save,
// and a node is released separately only when it was not added.
bool CProfileAddingDlgHandler::WriteSettingsFile(const std::u16string& path) {
  CProfileControl* controller = CProfileControl::GetInstance();
  if (controller == nullptr) return false;
  controller->SetListener(this);
  IXmlObject* root = controller->CreateNode();
  if (root == nullptr) return false;
  root->SetName(u"Profile", nullptr);
  root->SetAttribute(u"Name", u"UserDefine");
  CaptureEndpoints(root);
  const bool saved = controller->Save(path.c_str(), root) != 0;
  root->Release();
  return saved;
}

void CProfileAddingDlgHandler::CaptureEndpoints(IXmlObject* root) {
  CProfileControl* controller = CProfileControl::GetInstance();
  IDriverInstance* driver = GetDriverInstance();
  if (controller == nullptr || driver == nullptr || root == nullptr) return;
  // One list serves the whole capture. Its keys contain the endpoint's prefix, which keeps the
  // groups of differently prefixed endpoints apart.
  std::vector<std::pair<std::u16string, IXmlObject*>> groups;
  controller->SetListener(this);
  std::vector<int> types;
  driver->AppendDefaultRenderType(types);
  for (int type : types) {
    IXmlObject* endpoint = controller->CreateNode();
    if (endpoint == nullptr) continue;
    std::u16string name, dataFlow;
    for (const EndpointSchemaEntry& entry : kEndpointTable) {
      if (entry.type != type) continue;
      name = entry.name;
      dataFlow = entry.dataFlow;
      break;
    }
    // An endpoint whose state is not 1 is left out. Its node is not in the tree yet, so it must be
    // released here.
    if (driver->GetEndpointState(driver->EndpointNameFromType(type).c_str()) != 1) {
      endpoint->Release();
      continue;
    }
    endpoint->SetName(u"Endpoint", root);
    endpoint->SetAttribute(u"Name", name.c_str());
    endpoint->SetAttribute(u"DataFlow", dataFlow.c_str());
    root->AddChild(endpoint);
    for (int row = 0; row < kProfilePropertyCount; ++row) {
      // Called before the skip test, so a group is created even when its rows are all skipped
      // ones.
      IXmlObject* group = GetGroupElement(type, endpoint, row, groups);
      if (group == nullptr) continue;
      bool skipped = false;
      for (const char16_t* s : kSkippedRows) skipped = skipped || std::u16string(kProfilePropertyTable[row].name) == s;
      if (skipped) continue;  // the group element stays
      CaptureProperty(type, group, row, 0);
    }
  }
}

IXmlObject* CProfileAddingDlgHandler::GetGroupElement(int endpointType, IXmlObject* endpoint, int row,
                                                      std::vector<std::pair<std::u16string, IXmlObject*>>& groups) {
  // A row gets a group only if its device mask shares a bit with the endpoint's and the driver
  // supports the feature key. An element already made under that key is reused, so rows of one
  // group become siblings.
  if (endpoint == nullptr || row < 0 || row >= kProfilePropertyCount) return nullptr;
  const ProfilePropertyInfo& info = kProfilePropertyTable[row];
  if ((info.deviceMask & EndpointMaskFromType(endpointType)) == 0) return nullptr;
  const std::u16string key = FeaturePrefixFromType(endpointType) + info.group;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr || !driver->IsFeatureSupported(key.c_str())) return nullptr;
  for (const auto& [name, element] : groups) {
    if (name == key) return element;
  }
  CProfileControl* controller = CProfileControl::GetInstance();
  IXmlObject* group = controller != nullptr ? controller->CreateNode() : nullptr;
  if (group == nullptr) return nullptr;
  group->SetName(u"ApoEffect", endpoint);
  group->SetAttribute(u"Name", key.c_str());
  endpoint->AddChild(group);
  groups.emplace_back(key, group);
  return group;
}

// The new element joins the group only when the driver's read returns 0; otherwise it is released
// and the tree stays as it was.
int CProfileAddingDlgHandler::CaptureProperty(int endpointType, IXmlObject* group, int row, INT32 channel) {
  if (group == nullptr || row < 0 || row >= kProfilePropertyCount) return -1;
  CProfileControl* controller = CProfileControl::GetInstance();
  IDriverInstance* driver = GetDriverInstance();
  if (controller == nullptr || driver == nullptr) return -1;
  controller->SetListener(this);
  IXmlObject* property = controller->CreateNode();
  if (property == nullptr) return -1;
  property->SetName(u"Property", group);
  const ProfilePropertyInfo& info = kProfilePropertyTable[row];
  std::u16string values[6];  // "Name", "Value", "UIName", "ValueType", "Args", "ArgsType"
  int result;
  // A device row is named in "Name", any other row in "UIName"; the profile reader tries them in
  // that order.
  const bool device = (info.flags & kPropertyFlagDevice) != 0;
  (device ? values[0] : values[2]) = info.name;
  if (device && info.kind == kPropertyKindFloat) {
    // The driver takes 2 as the fourth argument with a float buffer and 0 with an INT32 one. aux
    // goes in as the channel and is saved in "Args" as the driver leaves it, so that applying the
    // profile can address that channel again.
    float value = 0;
    INT32 aux = channel;
    void* buffer = &value;
    void* auxBuffer = &aux;
    result = driver->GetPropertyByType(endpointType, info.name, &buffer, 2, 0, &auxBuffer, 0, 0, 1, 0);
    values[1] = FixedSix(value);
    values[4] = Integer(aux);
  } else {
    INT32 value = 0;
    void* buffer = &value;
    result = driver->GetPropertyByType(endpointType, info.name, &buffer, 0, 0, nullptr, 0, 0, 1, 0);
    values[1] = Integer(value);
  }
  if (result != 0) {
    property->Release();
    return result;
  }
  // values must keep the order of kPropertyNodeAttributes. Slots 3 and 5 are not filled and are
  // written as empty attributes.
  for (int i = 0; i < 6; ++i) property->SetAttribute(kPropertyNodeAttributes[i].c_str(), values[i].c_str());
  group->AddChild(property);
  return result;
}

// Only starts the load. If OnLoaded is not called, m_entrySaved stays false and SaveProfile
// reports a failure.
void CProfileAddingDlgHandler::WriteEntryFile() {
  CProfileControl* controller = CProfileControl::GetInstance();
  if (controller == nullptr) return;
  controller->SetListener(this);
  // The file layer takes "\/" as one separator.
  const std::u16string path = BuiltInProfileFolder() + u"/" + kProfileTemplateName;
  controller->Load(path.c_str());
}

// The root passes to this method, which releases it whether or not the save worked.
void CProfileAddingDlgHandler::OnLoaded(IXmlObject* root) {
  if (root == nullptr) return;
  // Without a pending path from SaveProfile the entry goes straight to its final name.
  const std::u16string path = m_entryPath.empty() ? ProfileFilePath(m_profileName, u".skn") : m_entryPath;
  CProfileControl* controller = CProfileControl::GetInstance();
  root->SetAttribute(u"Name", m_profileName.c_str());
  root->SetAttribute(u"Tooltip", m_description.c_str());
  root->SetAttribute(u"Tooltip.Check", m_description.c_str());
  if (controller != nullptr) {
    controller->SetListener(this);
    m_entrySaved = controller->Save(path.c_str(), root) != 0;
  }
  root->Release();
}

std::u16string CProfileAddingDlgHandler::FeaturePrefixFromType(int endpointType) {
  for (const FeaturePrefix& p : kFeaturePrefixes) {
    if (p.endpointType == endpointType) return p.prefix;
  }
  return {};
}

INT32 CProfileAddingDlgHandler::EndpointMaskFromType(int endpointType) { return EndpointTypeToMask(endpointType); }
