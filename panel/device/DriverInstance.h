// The control panel's single link to the audio device: loads the maker's
// configuration and HID libraries from the program folder, binds their entry points
// by name, keeps the list of the product's endpoints with their capabilities and
// roles, reads and writes effect properties by name, keeps the HID device's effect
// and LED state in step with the driver, and holds the application-side properties.
//
// Ownership: the object owns the endpoint records; the role pointers point into the
// list and own nothing; they and every record pointer handed out are valid only
// until the next rebuild that gets a device list.
//
// Locks: every property read holds the read lock, every write the write lock (so a
// read and a write may be in the library together, two reads may not). The endpoint
// lock guards the list and the roles during a rebuild and around the property
// operations on the current endpoint and by type; where two are held, the endpoint
// lock is taken first. The value cache has a lock of its own, taken innermost. The
// DirectX version string has its own lock too.
//
// Threads: the user-interface thread, the DirectX workers (one property read each;
// joined before the object is destroyed) and the configuration library's
// notification thread, which reaches only the application's callback.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceInfoSetting.h"
#include "DriverLibraries.h"
#include "DriverShell.h"

// One endpoint of the product; a new record is all zero.
struct EndpointInfo {
  DeviceKey key{};
  std::u16string deviceId;
  INT32 featureFlags = 0;
  INT32 featureFlags2 = 0;
  INT32 featureFlags3 = 0;
  INT32 dtsInteractive = 0;
  INT32 zorvSurround71 = 0;
  INT32 hwEq = 0;
  INT32 boostSupported = 0;
  INT32 agcSupported = 0;
  std::u16string lastPanel;
  INT32 maxChannels = 0;
};

struct VirtualSurroundAux {
  INT32 words[3];
};

// The HID device's support record: flag n-1 for feature n.
struct HidSupportFeatures {
  INT32 flags[14];
};

// The aux of "IsSupportFormat".
struct FormatQuery {
  UINT16 channels;
  UINT16 bitsPerSample;
  UINT32 sampleRate;
};
static_assert(sizeof(FormatQuery) == 8);

// Results of the property operations beyond the library's own codes.
constexpr int kPropertyUnavailable = -1;  // no PropertyControl, or no endpoint for a get
constexpr int kPropertySizeRefused = -2;  // a value or aux size outside 0 to 1024
constexpr int kPropertyNoEndpoint = 100;  // no endpoint for any other operation
constexpr int kPropertyBufferBytes = 1024;

// LED colours: entry i of the three tables is colour i.
struct LedColorTables {
  BYTE red[128];
  BYTE green[128];
  BYTE blue[128];
};
// The colour wheel of LED mode 1: steps of 10, components 0 to 200.
extern const LedColorTables kLedColorWheel;

class IDriverInstance {
 public:
  virtual int Initialize() = 0;
  virtual int IsDeviceJackEmpty() = 0;
  virtual void RefreshEndpoints() = 0;
  virtual int RefreshDefaultEndpoints() = 0;
  virtual int RegisterCallback(DriverNotifyCallback callback) = 0;
  virtual void OpenHidDevice(HWND window) = 0;
  virtual int SyncHidFeature(int feature, UINT32 direction) = 0;
  virtual void CloseHidDevice() = 0;
  virtual void SetProfileCount(int count) = 0;
  virtual void SetCurrentProfileIndex(int index) = 0;
  virtual int GetProfileCount() = 0;
  virtual int GetCurrentProfileIndex() = 0;
  virtual int ApplyLedState() = 0;
  virtual int ApplyLedColors() = 0;
  virtual void SetSpareValue(int value) = 0;
  virtual int GetSpareValue() = 0;
  virtual void Reserved() = 0;
  virtual int SaveLedToFlash() = 0;
  virtual int SetProperty(LPCWSTR name, const void* value, int type, int size, const void* aux, int auxKind,
                          int auxSize) = 0;
  virtual int SetPropertyByType(int endpointType, LPCWSTR name, const void* value, int type, int size, const void* aux,
                                int auxKind, int auxSize) = 0;
  virtual int SetPrimaryPlaybackProperty(LPCWSTR name, const void* value, int type, int size, const void* aux,
                                         int auxKind, int auxSize) = 0;
  virtual int SetDefaultRenderProperty(LPCWSTR name, const void* value, int type, int size, const void* aux,
                                       int auxKind, int auxSize) = 0;
  virtual int SetDefaultCaptureProperty(LPCWSTR name, const void* value, int type, int size, const void* aux,
                                        int auxKind, int auxSize) = 0;
  virtual void AppendDefaultRenderType(std::vector<int>& types) = 0;
  virtual int GetProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind, int auxSize,
                          int updateCache, int fromCache) = 0;
  virtual int GetPropertyByType(int endpointType, LPCWSTR name, void** value, int type, int size, void** aux,
                                int auxKind, int auxSize, int updateCache, int fromCache) = 0;
  virtual int GetPrimaryPlaybackProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                                         int auxSize, int updateCache, int fromCache) = 0;
  virtual int GetDefaultRenderProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                                       int auxSize, int updateCache, int fromCache) = 0;
  virtual int GetDefaultCaptureProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                                        int auxSize, int updateCache, int fromCache) = 0;
  virtual int GetEndpointState(LPCWSTR typeName) = 0;
  virtual int IsFeatureSupported(LPCWSTR name) = 0;
  virtual int IsAsioSupported() = 0;
  virtual int SetDefaultRenderEndpoint(LPCWSTR typeName) = 0;
  virtual int SetDefaultCaptureEndpoint(LPCWSTR typeName) = 0;
  virtual int SelectEndpointByPanel(LPCWSTR panelName) = 0;
  virtual int HasPrimaryPlayback() = 0;
  virtual int HasHeadsetEndpoint() = 0;
  virtual int HasSpeakerEndpoint() = 0;
  virtual int HasPlaybackAndInput() = 0;
  virtual int PlayTestSound(LPCWSTR waveFile, int position) = 0;
  virtual int StopTestSound() = 0;
  virtual int CloseTestSound() = 0;
  virtual std::u16string GetDefaultRenderName() = 0;
  virtual std::u16string GetDefaultCaptureName() = 0;
  virtual std::u16string GetCurrentEndpointName() = 0;
  virtual std::u16string GetPrimaryPlaybackName() = 0;
  virtual std::u16string GetSpeakerEndpointName() = 0;
  virtual int GetMaxChannelCount(int ofCurrent) = 0;
  virtual std::u16string GetLastPanel(LPCWSTR typeName) = 0;
  virtual void ShowAsioPanel() = 0;
  // 1 when ShowAsioPanel opens a panel: the library offers it and ASIO.ini names an
  // identifier for the device; the ASIO controls are offered only then.
  virtual int CanShowAsioPanel() = 0;
  virtual int RunListenToDevice(EndpointInfo* record) = 0;
  virtual int StopListenToDevice(EndpointInfo* record) = 0;
  virtual void RestoreListenToDevice() = 0;
  virtual void StopAllListenToDevice(int reset) = 0;
  virtual int SetListenToDevice(int inputType, int on) = 0;
  virtual DeviceKey GetEndpointKeyByType(int endpointType) = 0;
  virtual int EndpointTypeFromName(LPCWSTR name) = 0;
  virtual int EndpointTypeFromPrefix(LPCWSTR name) = 0;
  virtual std::u16string EndpointNameFromType(int endpointType) = 0;
  virtual DWORD GetLastWriteTick() = 0;
  virtual HANDLE PrepareFeaturePanels() = 0;
  virtual int EnumerateDevices() = 0;
  virtual int GetEndpointCount() = 0;
  virtual int GetActiveEndpointCount() = 0;
  virtual void Release() = 0;
  virtual int GetChannelCopy(LPCWSTR name) = 0;
  virtual int SetChannelCopy(LPCWSTR name, int value) = 0;
  virtual int HasSpeakerAndHeadsetOutputs() = 0;
  virtual ~IDriverInstance() = default;
};

class CDriverInstance;

// The one object: created on the first call, stored where GetDriverInstance finds it.
CDriverInstance* CreateDriverInstance();
IDriverInstance* GetDriverInstance();

class CDriverInstance final : public IDriverInstance {
 public:
  CDriverInstance();
  ~CDriverInstance() override;
  CDriverInstance(const CDriverInstance&) = delete;
  CDriverInstance& operator=(const CDriverInstance&) = delete;

  // ---- Libraries, endpoint list, roles ----------------------------------------
  int Initialize() override;
  int IsDeviceJackEmpty() override { return jackEmpty_; }
  void RefreshEndpoints() override;
  int RefreshDefaultEndpoints() override;
  int RegisterCallback(DriverNotifyCallback callback) override;
  void SetProfileCount(int count) override { profileCount_ = count; }
  void SetCurrentProfileIndex(int index) override { currentProfileIndex_ = index; }
  int GetProfileCount() override { return profileCount_; }
  int GetCurrentProfileIndex() override { return currentProfileIndex_; }
  void SetSpareValue(int value) override { spareValue_ = value; }
  int GetSpareValue() override { return spareValue_; }
  void Reserved() override {}
  int EnumerateDevices() override;
  int GetEndpointCount() override;
  int GetActiveEndpointCount() override;
  void Release() override;

  bool IsProductDevice(EndpointInfo* record, bool includeInactive);
  void ParseVidPid(const std::u16string& deviceId);
  static bool IsUsbDevice(const EndpointInfo* record);
  void ClearEndpoints();
  int SelectDefaultAsCurrent();

  // ---- Properties ----------------------------------------------------------------
  int GetPropertyOf(EndpointInfo* record, LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                    int auxSize, int updateCache, int fromCache);
  int SetPropertyOf(EndpointInfo* record, LPCWSTR name, const void* value, int type, int size, const void* aux,
                    int auxKind, int auxSize);
  int SetProperty(LPCWSTR name, const void* value, int type, int size, const void* aux, int auxKind,
                  int auxSize) override;
  int SetPropertyByType(int endpointType, LPCWSTR name, const void* value, int type, int size, const void* aux,
                        int auxKind, int auxSize) override;
  int SetPrimaryPlaybackProperty(LPCWSTR name, const void* value, int type, int size, const void* aux, int auxKind,
                                 int auxSize) override;
  int SetDefaultRenderProperty(LPCWSTR name, const void* value, int type, int size, const void* aux, int auxKind,
                               int auxSize) override;
  int SetDefaultCaptureProperty(LPCWSTR name, const void* value, int type, int size, const void* aux, int auxKind,
                                int auxSize) override;
  int GetProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind, int auxSize, int updateCache,
                  int fromCache) override;
  int GetPropertyByType(int endpointType, LPCWSTR name, void** value, int type, int size, void** aux, int auxKind,
                        int auxSize, int updateCache, int fromCache) override;
  int GetPrimaryPlaybackProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind, int auxSize,
                                 int updateCache, int fromCache) override;
  int GetDefaultRenderProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind, int auxSize,
                               int updateCache, int fromCache) override;
  int GetDefaultCaptureProperty(LPCWSTR name, void** value, int type, int size, void** aux, int auxKind, int auxSize,
                                int updateCache, int fromCache) override;
  DWORD GetLastWriteTick() override { return lastWriteTick_; }
  int GetChannelCopy(LPCWSTR name) override;
  int SetChannelCopy(LPCWSTR name, int value) override;
  static bool IsAppSideProperty(LPCWSTR name);

  // ---- Endpoint types, names, defaults, capabilities -----------------------------
  int EndpointTypeFromName(LPCWSTR name) override;
  int EndpointTypeFromPrefix(LPCWSTR name) override;
  std::u16string EndpointNameFromType(int endpointType) override;
  int SelectEndpointByType(int endpointType);
  int SelectEndpointByPanel(LPCWSTR panelName) override;
  int SetDefaultRenderEndpoint(LPCWSTR typeName) override;
  int SetDefaultCaptureEndpoint(LPCWSTR typeName) override;
  int SetDefaultRenderByType(int endpointType);
  int SetDefaultCaptureByType(int endpointType);
  int GetEndpointState(LPCWSTR typeName) override;
  DeviceKey GetEndpointKeyByType(int endpointType) override;
  void AppendDefaultRenderType(std::vector<int>& types) override;
  int HasPrimaryPlayback() override;
  int HasHeadsetEndpoint() override;
  int HasSpeakerEndpoint() override;
  int HasPlaybackAndInput() override;
  int HasSpeakerAndHeadsetOutputs() override { return speakerAndHeadset_ ? 1 : 0; }
  std::u16string GetDefaultRenderName() override;
  std::u16string GetDefaultCaptureName() override;
  std::u16string GetCurrentEndpointName() override;
  std::u16string GetPrimaryPlaybackName() override;
  std::u16string GetSpeakerEndpointName() override;
  std::u16string GetLastPanel(LPCWSTR typeName) override;
  int IsFeatureSupported(LPCWSTR name) override;
  int IsAsioSupported() override;
  int GetMaxChannelCount(int ofCurrent) override;
  int ProbeMaxChannelCount(EndpointInfo* record);

  // ---- Test sound, listening, ASIO, feature panels ---------------------------------
  int PlayTestSound(LPCWSTR waveFile, int position) override;
  int StopTestSound() override;
  int CloseTestSound() override;
  int RunListenToDevice(EndpointInfo* record) override;
  int StopListenToDevice(EndpointInfo* record) override;
  int SetListenToDevice(int inputType, int on) override;
  void StopAllListenToDevice(int reset) override;
  void RestoreListenToDevice() override;
  void ReadAsioGuid();
  void ShowAsioPanel() override;
  int CanShowAsioPanel() override;
  HANDLE PrepareFeaturePanels() override;
  static DWORD ReadDirectXVersion(CDriverInstance* object);
  // The text of "GetDirectXVer" as the last worker read it (a copy, taken under lock).
  std::u16string DirectXVersion();
  // The worker handles the object still keeps (those not known to have ended).
  std::size_t KeptWorkers();

  // ---- HID ---------------------------------------------------------------------
  void OpenHidDevice(HWND window) override;
  int SyncHidFeature(int feature, UINT32 direction) override;
  void CloseHidDevice() override;
  int PushSupportedHidFeatures();
  int SyncEqualizer(UINT32 direction);
  int SyncHeadphoneSurround(UINT32 direction);
  int SyncAudioBrilliant(UINT32 direction);
  int SyncDynamicBass(UINT32 direction);
  int SyncSmartVolume(UINT32 direction);
  int SyncVoiceClarity(UINT32 direction);
  int SyncSurroundMax(UINT32 direction);
  int SyncNoiseCancellation(UINT32 direction);
  int SyncMagicVoice(UINT32 direction);
  int SyncProfile(UINT32 direction);
  int SyncLedOnOff(UINT32 direction);
  int SyncLedMode(UINT32 direction);
  int SyncNoiseReduction(UINT32 direction);
  int SyncAiNoiseReduction(UINT32 direction);

  // ---- LEDs ---------------------------------------------------------------------
  int ApplyLedConfiguration(int apply);
  int ApplyLedState() override;
  int ApplyLedColors() override;
  int SaveLedToFlash() override;
  // Write the LED keys of setting.ini: 0, or -1 when the file could not be written
  // (traced; the file then as it was before the first key that failed).
  int SaveLedConfiguration();
  int SaveLedStatus();
  void GetLedSettings(int* status, int* mode, int* period, int* color);
  int GetLedSupport(int* kind);
  int SetLedConfiguration(int mode, int arraySize, int period, int store);
  int SetLedColorArray(int count, const BYTE* red, const BYTE* green, const BYTE* blue, int store, int libraryFlag);
  int SetMultiLedConfiguration(int mode, int period, const BYTE* red, const BYTE* green, const BYTE* blue, int store);
  int SetLedStatus(int status, int remember);
  int SetCachedLedStatus(int status, int remember);

  // ---- State read directly by the panels ------------------------------------------
  EndpointInfo* CurrentEndpoint() const { return currentEndpoint_; }
  EndpointInfo* DefaultRender() const { return defaultRender_; }
  EndpointInfo* DefaultCapture() const { return defaultCapture_; }
  EndpointInfo* PrimaryPlayback() const { return primaryPlayback_; }
  EndpointInfo* HeadsetEndpoint() const { return headsetEndpoint_; }
  EndpointInfo* SpeakerEndpoint() const { return speakerEndpoint_; }
  EndpointInfo* MicEndpoint() const { return micEndpoint_; }
  EndpointInfo* LineInEndpoint() const { return lineInEndpoint_; }
  EndpointInfo* AuxInEndpoint() const { return auxInEndpoint_; }
  EndpointInfo* Endpoint(int index) const { return endpoints_.at(index).get(); }
  int HpAmplifier() const { return hpAmplifier_; }
  const std::u16string& AsioGuid() const { return asioGuid_; }
  UINT16 VendorId() const { return vendorId_; }
  UINT16 ProductId() const { return productId_; }
  int ListenStopped(int inputType) const;
  const VirtualSurroundAux* SurroundRemap(const std::u16string& name) const;
  CDeviceInfoSetting& DeviceInfo() { return deviceInfo_; }
  const LedColorTables& LedTables() const { return led_; }
  LedColorTables& LedTables() { return led_; }
  int LedStatus() const { return ledStatus_; }
  int LedMode() const { return ledMode_; }
  int LedArraySize() const { return ledArraySize_; }
  int LedPeriod() const { return ledPeriod_; }
  int LedModeCount() const { return ledModeCount_; }
  int LedSupportKind() const { return ledSupportKind_; }
  const HidSupportFeatures* HidSupport() const { return hidSupport_; }
  bool DevCfgLinkLoaded() const { return devCfgModule_ != nullptr; }
  bool HidCfgLinkLoaded() const { return hidCfgModule_ != nullptr; }

 private:
  void BindDevCfgLink();
  void BindHidCfgLink();
  EndpointInfo* FirstOfType(int endpointType, int minState, int maxState) const;
  EndpointInfo* FirstActiveOfType(int endpointType) const;
  EndpointInfo** ListenRole(int inputType, int** flag);
  int ReadInt(EndpointInfo* record, LPCWSTR name, INT32* value, int type);
  int WriteInt(EndpointInfo* record, LPCWSTR name, INT32 value, int type);
  int ReadIntByType(int endpointType, LPCWSTR name, INT32* value);
  int WriteIntByType(int endpointType, LPCWSTR name, INT32 value);
  bool HidReady(int flagIndex, bool bound) const;
  std::u16string SettingIniPath() const;
  void JoinWorkers();

  HMODULE devCfgModule_ = nullptr;
  HMODULE hidCfgModule_ = nullptr;
  DevCfgLinkEntries cfg_{};
  HidCfgLinkEntries hid_{};

  EndpointInfo* currentEndpoint_ = nullptr;
  EndpointInfo* defaultRender_ = nullptr;
  EndpointInfo* defaultCapture_ = nullptr;
  EndpointInfo* primaryPlayback_ = nullptr;
  EndpointInfo* headsetEndpoint_ = nullptr;
  EndpointInfo* speakerEndpoint_ = nullptr;
  EndpointInfo* micEndpoint_ = nullptr;
  EndpointInfo* lineInEndpoint_ = nullptr;
  EndpointInfo* auxInEndpoint_ = nullptr;
  std::vector<std::unique_ptr<EndpointInfo>> endpoints_;

  BYTE* readValue_ = nullptr;
  BYTE* readAux_ = nullptr;
  CRITICAL_SECTION readLock_;
  BYTE* writeValue_ = nullptr;
  BYTE* writeAux_ = nullptr;
  // How many leading bytes of each write buffer may be nonzero (the rest are zero):
  // the library reads what a set hands it and writes nothing into it.
  int writeValueUsed_ = 0;
  int writeAuxUsed_ = 0;
  CRITICAL_SECTION writeLock_;
  CDeviceInfoSetting deviceInfo_;
  DWORD lastWriteTick_ = 0;
  std::u16string directXVersion_;
  CRITICAL_SECTION versionLock_;
  CRITICAL_SECTION endpointLock_;
  int hpAmplifier_ = 0;
  int jackEmpty_ = 0;
  std::u16string asioGuid_;
  // The identifier ShowAsioPanel hands the library; false when there is none to open.
  bool AsioPanelId(GUID* id);
  int micListenStopped_ = 1;
  int lineInListenStopped_ = 1;
  int auxInListenStopped_ = 1;
  int channelCopy_ = 0;
  // Looked up by the caller's name as it is (no string made per access).
  std::map<std::u16string, std::unique_ptr<VirtualSurroundAux>, std::less<>> surroundRemap_;
  // Bit n set: some name of the map is n characters long (63: that long or longer),
  // so that most names are turned away without a look-up.
  UINT64 surroundRemapLengths_ = 0;
  const VirtualSurroundAux* FindSurroundRemap(std::u16string_view name) const;
  UINT16 vendorId_ = 0;
  UINT16 productId_ = 0;
  LedColorTables led_{};
  int ledStatus_ = 1;
  int ledMode_ = 0;
  int ledArraySize_ = 128;
  int ledPeriod_ = 50;
  HidSupportFeatures* hidSupport_ = nullptr;
  int ledSupportKind_ = 0;
  int profileCount_ = 0;
  int currentProfileIndex_ = 0;
  int ledModeCount_ = 0;
  int spareValue_ = 0;
  bool speakerAndHeadset_ = false;

  // The DirectX workers started by PrepareFeaturePanels, joined at destruction.
  CRITICAL_SECTION workerLock_;
  std::vector<HANDLE> workers_;
};
