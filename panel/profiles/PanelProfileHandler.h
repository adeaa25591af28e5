// The profile panel ("PanelProfile"), one of the main window's two side panels: a
// horizontal strip of radio buttons, one per saved profile and one more for the
// current unsaved settings ("UserDefine$"), the add and delete buttons, and the
// device's profile control kept in step (count and 1-based index of the current
// profile; the device's profile button selects another one).
//
// Panel side: which entry files are loaded and when (the Embed
// "PanelProfileListContent" asks on its creation, or the first refresh with a device
// does), their layout in slots step pixels apart (built-in profiles, then user
// profiles, each group in key order, then "UserDefine$"), scrolling, adding and
// deleting through the dialogs, and the profile order the device steps through.
//
// Content side: each entry's settings file is read into a ProfileRecord (one stored
// value per endpoint and property), applied to the default playback endpoint when
// its entry is picked, and compared with the device to find which profile is
// current ("P_UD" when none matches). The factory-default reset applies
// "FactoryDefault.xml" of the program folder to every endpoint it names, once per
// output terminal on a device whose terminal can be switched.
//
// Keys are ordered by their UTF-16 code units (std::u16string's own order). Every
// device access goes through the driver-access object, one call at a time; a failed
// read leaves 0, a failed write is not reported.
//
// Threads: the user-interface thread only. The profile controller calls back inside
// its load. The factory-default reset sleeps on this thread between terminal
// switches (300 ms each, 600 ms at the end), as the device needs the time to
// enumerate its endpoints again.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BaseHandler.h"
#include "ProfileControl.h"
#include "SknEmbed.h"

class CUIDialog;
class CxSkinCtrl;
class IxSkinObject;
class IXmlObject;

// One value a profile stores for an endpoint.
struct StoredProperty {
  INT32 kind = 0;            // the property's kind in the table, 0 without a row
  std::u16string value;      // "Value" exactly as in the file
  INT32 endpointType = 0;    // of the enclosing "Endpoint" element, 0 when none matched
  INT32 compared = 1;        // whether comparisons with the device look at it
};

// One loaded settings file.
class ProfileRecord {
 public:
  explicit ProfileRecord(IXmlObject* root) : tree(root) {}
  ~ProfileRecord();
  ProfileRecord(const ProfileRecord&) = delete;
  ProfileRecord& operator=(const ProfileRecord&) = delete;

  IXmlObject* tree;  // owned
  // Key: endpoint name, ".", property name ("Speaker.Enable_EQ_GFX").
  std::map<std::u16string, StoredProperty> properties;
  INT32 applicable = 1;
  INT32 endpointMask = 0;
  INT32 shown = 1;
};

// What the panel offers the rest of the program.
class IPanelProfileHandler {
 public:
  virtual ~IPanelProfileHandler() = default;
  // 1 when the profile was applied or already current, 0 when nothing was done.
  virtual int ApplyProfile(std::u16string key) = 0;
  virtual int AddProfile() = 0;
  virtual int DeleteProfiles() = 0;
  virtual void AddProfileEntries(const std::u16string& pattern, IxSkinObject* parent, const RECT& rect,
                                 int profileFlag, int builtInFlag) = 0;
};

// The current profile name while the device matches no saved profile.
inline constexpr char16_t kUserDefinedProfileName[] = u"P_UD";
// The private message that has the main window read the default endpoints again.
constexpr UINT kDefaultEndpointsMessage = 1129;
// The device's profile feature (HID feature number).
constexpr int kProfileHidFeature = 10;

class CPanelProfileHandler : public CBaseHandler,
                             public IPanelProfileHandler,
                             public IProfileControllerListener,
                             public IProfileListHandler {
 public:
  CPanelProfileHandler();

  // ---- IHandler and the button listener ------------------------------------------
  void OnPanelScroll(int vertical, int position) override;
  void Refresh() override;
  int IsControlEnabled(const std::u16string& name) override;
  int OnButtonClick(const std::u16string& name) override;
  // Nothing calls it; the panel keeps no profile of its own to remove.
  virtual void RemoveAllUserProfiles(int) {}
  // The first stored-and-compared property whose device value differs from the
  // property-value cache, as "<endpoint word>.<name>"; the cache is never written.
  virtual int FindChangedProperty(std::u16string& key);

  // ---- IPanelProfileHandler --------------------------------------------------------
  int ApplyProfile(std::u16string key) override;
  int AddProfile() override;
  int DeleteProfiles() override;
  void AddProfileEntries(const std::u16string& pattern, IxSkinObject* parent, const RECT& rect, int profileFlag,
                         int builtInFlag) override;

  // ---- The profile controller's listener ----------------------------------------
  void OnLoaded(IXmlObject* root) override { OnProfileLoaded(root); }
  // A profile file that does not load (missing, or refused by the reader: too large,
  // malformed, not UTF-8) is left out of the list; the trace names it.
  void OnLoadError(std::u16string message) override {
    OutputDebugStringW((u"CPanelProfileHandler: " + message + u"; the profile is left out\n").c_str());
  }

  // ---- The Embed "PanelProfileListContent" ----------------------------------------
  void EnumerateProfiles(IxSkinObject* parent, const RECT& rect) override;

  // ---- What the main window calls (virtual: its tests record them) ---------------
  virtual void ClearCurrentProfile();
  virtual void Reload();
  virtual void SyncWithDeviceProfile();
  // True when the current profile name changed.
  virtual int OnPropertyChanged(const std::u16string& key);
  virtual void UpdateUserDefineEntry(int redraw);
  // The result of the last load of "FactoryDefault.xml", 0 when none was made.
  virtual int RestoreFactoryDefault();
  // True when no shown profile matches the device.
  int IsUnsavedSetting();

  // ---- Panel side --------------------------------------------------------------------
  void ReadProfileCompanion(const std::u16string& path, int builtInFlag);
  void LayoutEntries();
  void PlaceEntry(CxSkinCtrl* button, INT32 endpointBit, int& slot, int step, int offset);
  bool IsProfileEntry(const std::u16string& name);
  void CollectUserProfiles(std::vector<std::u16string>& out, int endpointFilter);
  void UpdateProfileOrder(const std::u16string& key, int remove);
  void SyncProfileCountToDevice();
  // Scrolls the shown list by whole steps until the chosen entry stands wholly inside
  // it, so that a profile just added or picked (on the device too) is in sight; a
  // hidden list is left as it is (the main window calls this once it shows the panel).
  void ScrollChosenIntoView();
  void ShowAddDialog(const std::u16string& markupPath);
  void ShowDeleteDialog(const std::u16string& markupPath);

  // ---- Content side ------------------------------------------------------------------
  enum WalkMode { kStore = 0, kApply = 1 };
  void OnProfileLoaded(IXmlObject* root);
  int WalkProfileTree(IXmlObject* node, int mode, ProfileRecord* record);
  void StoreProperty(ProfileRecord* record);
  int IsStoredProperty();
  int IsComparedProperty(ProfileRecord* record, const std::u16string& endpointName,
                         const std::u16string& propertyName);
  void AddSwitchDefaults(ProfileRecord* record);
  int ApplyProperty();
  void ApplyPendingFormat(int endpointType);
  void SwitchOffEffects(INT32 mask);
  int ProfileMatchesDevice(ProfileRecord* record);
  std::u16string FindMatchingProfile();
  int IsProfileApplicable(IXmlObject* root, const std::u16string& key);
  void RefreshApplicability();
  bool IsUserDefined() const { return m_currentProfile == kUserDefinedProfileName; }
  INT32 GetPropertyKind(const std::u16string& name) const;

  // ---- State, for the main window and tests --------------------------------------
  const std::u16string& GetCurrentProfile() const { return m_currentProfile; }
  void SetCurrentProfile(const std::u16string& name) { m_currentProfile = name; }
  const std::map<std::u16string, std::unique_ptr<ProfileRecord>>& GetProfiles() const { return m_profiles; }
  const std::map<std::u16string, CxSkinCtrl*>& GetButtons() const { return m_buttons; }
  const std::vector<std::u16string>& GetProfileOrder() const { return m_profileOrder; }
  const std::vector<int>& GetDefaultDevices() const { return m_defaultDevices; }
  int GetProfileCount() const { return m_profileCount; }
  int GetProfileIndex() const { return m_profileIndex; }
  int IsEnumerated() const { return m_enumerated; }
  // The pending key of the next load (set just before each load).
  void SetPendingKey(const std::u16string& key) { m_pendingKey = key; }

  // The applicability-refresh flag: nonzero, every profile's applicability is
  // evaluated again at the next determination of the current profile.
  int m_compareAll = 1;

 protected:
  ~CPanelProfileHandler() override;
  // Runs the dialog modally and answers its result; a test stands in for the user.
  virtual INT_PTR RunDialog(CUIDialog& dialog);

 private:
  struct FormatPair {
    INT32 pending = 0;
    INT32 value = 0;
  };
  CxSkinCtrl* FindList() const;
  void ClearEndpointAttributes();
  void ClearPropertyAttributes();
  void SetEndpointAttribute(const std::u16string& name, const std::u16string& value);
  void SetPropertyAttribute(const std::u16string& name, const std::u16string& value);
  int EndpointSlotType() const;
  int DefaultEndpointType();
  // The device value of `name` on `type` compared with `stored` as a comparison of
  // ProfileMatchesDevice does: 1 equal or passed over, 0 a difference.
  int DeviceAgrees(int type, const std::u16string& name, const StoredProperty& stored);
  int IsApplicableWalk(IXmlObject* node, const std::u16string& key);
  void EnableScrollButtons(BOOL redraw);
  CUIDialog* MakeDialog(const std::u16string& markupPath);

  // Panel side.
  std::map<std::u16string, CxSkinCtrl*> m_buttons;
  std::vector<std::u16string> m_profileOrder;
  int m_enumerated = 0;
  int m_deviceSynced = 0;
  IxSkinObject* m_savedParent = nullptr;
  RECT m_savedRect{0, 0, 0, 0};
  int m_profileCount = 0;
  int m_profileIndex = 0;

  // Content side.
  std::map<std::u16string, std::unique_ptr<ProfileRecord>> m_profiles;
  std::u16string m_pendingKey;
  std::u16string m_currentProfile;
  int m_allEndpoints = 0;
  std::vector<int> m_defaultDevices;
  FormatPair m_channels, m_sampleRate, m_bitDepth;
  std::u16string m_propertySlots[6];
  std::u16string m_endpointSlots[2];
  std::map<std::u16string, INT32> m_propertyKinds;
};
