// The driver-access object: construction and destruction, the binding of both
// libraries, initialisation, and the building of the endpoint list.
#include "DriverInstance.h"

#include <atomic>
#include <algorithm>
#include <cstring>

#include "EndpointTypes.h"
#include "PropertyValueCache.h"
#include "SkinValueParsers.h"
#include "win32/wcrt.h"

namespace {

// The driver's enumeration device interface ("KVEnumPrivateInterface").
constexpr GUID kEnumInterfaceClass = {0x5D3DF0CD, 0x897E, 0x40E1, {0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2A}};

// Stands in until a shell is set: empty folders, a 64-bit Vista-or-later system, and settings that
// read as empty or 0. Writes are dropped, so nothing stored through it can be read back.
class DefaultShell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u""; }
  std::u16string DataFolder() override { return u""; }
  bool IsVistaOrLater() override { return true; }
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string&) override { return u""; }
  void SetSettingString(const std::u16string&, const std::u16string&) override {}
  int GetSettingInt(const std::u16string&) override { return 0; }
};

// Both pointers are borrowed: the setters only store them and nothing here deletes them, so the
// objects must outlive their use or be replaced with null first.
IDriverShell* g_shell = nullptr;
IFeatureStartupHooks* g_hooks = nullptr;
// Read by the notification handler on the library's thread as well.
std::atomic<CDriverInstance*> g_instance{nullptr};

IDriverShell& Shell() { return DriverShellOrDefault(); }

// An export the library lacks leaves the slot null, so each entry point has to be tested before it
// is called; one missing name does not stop the others from being bound.
template <class Fn>
void Bind(HMODULE module, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
}

// The formats put no separator after %s, so the folder must end with one. A result that cannot be
// formatted into the 520 characters comes back empty, which the callers treat as a library that
// cannot be loaded.
std::u16string FormatPath(const char16_t* format, const std::u16string& folder) {
  char16_t buf[MAX_PATH * 2];
  if (swprintf(buf, format, folder.c_str()) < 0) return u"";
  return buf;
}

// A text property read into a caller buffer of 512 bytes; the text ends at its first
// terminator or at the buffer's end.
std::u16string TextOf(const char16_t* buf) { return std::u16string(buf, wcsnlen(buf, 256)); }

}  // namespace

void SetDriverShell(IDriverShell* shell) { g_shell = shell; }
IDriverShell* GetDriverShell() { return g_shell; }
// The fallback is built on the first call and lives until the process ends, so the returned
// reference stays valid. A shell set later takes effect from the next call on.
IDriverShell& DriverShellOrDefault() {
  static DefaultShell fallback;
  return g_shell != nullptr ? *g_shell : fallback;
}
void SetFeatureStartupHooks(IFeatureStartupHooks* hooks) { g_hooks = hooks; }
IFeatureStartupHooks* GetFeatureStartupHooks() { return g_hooks; }

// The pointer is stored only after the constructor has returned, so code running during
// construction still gets null from GetDriverInstance. After Release the next call makes a new
// object.
CDriverInstance* CreateDriverInstance() {
  if (g_instance.load() == nullptr) g_instance = new CDriverInstance;
  return g_instance.load();
}

IDriverInstance* GetDriverInstance() { return g_instance.load(); }

// The shell must be set before this runs: the data folder is read once here for Profile.xml, and
// the binding calls below take the program folder from it. A library that fails to load does not
// stop construction; its entry points simply stay null.
CDriverInstance::CDriverInstance() : deviceInfo_(Shell().DataFolder()) {
  InitializeCriticalSection(&readLock_);
  InitializeCriticalSection(&writeLock_);
  InitializeCriticalSection(&endpointLock_);
  InitializeCriticalSection(&versionLock_);
  InitializeCriticalSection(&workerLock_);

  surroundRemap_[u"GetVirtualSurroundEffectGUID"] =
      std::make_unique<VirtualSurroundAux>(VirtualSurroundAux{{1, -1, 0}});
  surroundRemap_[u"EnableVirtualSurroundEffect"] = std::make_unique<VirtualSurroundAux>(VirtualSurroundAux{{4, -1, 0}});
  surroundRemap_[u"VirtualSurroundMode"] = std::make_unique<VirtualSurroundAux>(VirtualSurroundAux{{4, 1, 0}});
  surroundRemap_[u"VirtualSurroundRoomSize"] = std::make_unique<VirtualSurroundAux>(VirtualSurroundAux{{4, 0, 0}});
  // The names are 28, 27, 19 and 23 characters long, so bits 28, 27, 19 and 23 are set and a name
  // of, say, 10 characters is turned away without a look-up. Shifting a 64-bit one matters, as
  // lengths can pass 31.
  for (const auto& entry : surroundRemap_) surroundRemapLengths_ |= UINT64{1} << std::min<std::size_t>(entry.first.size(), 63);

  hidSupport_ = new HidSupportFeatures{};
  readValue_ = new BYTE[kPropertyBufferBytes]();
  readAux_ = new BYTE[kPropertyBufferBytes]();
  writeValue_ = new BYTE[kPropertyBufferBytes]();
  writeAux_ = new BYTE[kPropertyBufferBytes]();

  // The LED state starts from its defaults whether or not the HID library loads.
  std::memset(led_.red, 255, sizeof led_.red);

  BindDevCfgLink();
  BindHidCfgLink();

  // The default is written only when loading failed and the old file is absent or was moved aside.
  // The order of the tests matters: SetAsideRefusedProfile may move the file, so it must not run
  // after a successful load.
  if (!deviceInfo_.LoadProfile() && deviceInfo_.SetAsideRefusedProfile()) deviceInfo_.SaveProfile();
  speakerAndHeadset_ = false;
  lastWriteTick_ = 0;
}

// Picks one of four builds by processor and system generation, for example
// Driver/x64/vista/DevCfgLink.dll below the program folder. When loading fails all entries stay
// null and Initialize returns 0.
void CDriverInstance::BindDevCfgLink() {
  IDriverShell& shell = Shell();
  const char16_t* format = nullptr;
  if (shell.IsX64System()) {
    format = shell.IsVistaOrLater() ? u"%sDriver/x64/vista/DevCfgLink.dll" : u"%sDriver/x64/xp/DevCfgLink.dll";
  } else {
    format = shell.IsVistaOrLater() ? u"%sDriver/x86/vista/DevCfgLink.dll" : u"%sDriver/x86/xp/DevCfgLink.dll";
  }
  std::u16string path = FormatPath(format, shell.ProgramFolder());
  devCfgModule_ = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  if (devCfgModule_ == nullptr) {
    OutputDebugStringW(u"CDriverInstance: DevCfgLink could not be loaded\n");
    return;
  }
  Bind(devCfgModule_, "CfgLinkInit", cfg_.CfgLinkInit);
  Bind(devCfgModule_, "CfgLinkInitWithGUID", cfg_.CfgLinkInitWithGUID);
  Bind(devCfgModule_, "GetDeviceById", cfg_.GetDeviceById);
  Bind(devCfgModule_, "PropertyControl", cfg_.PropertyControl);
  Bind(devCfgModule_, "RegisterCallbackFunction", cfg_.RegisterCallbackFunction);
  Bind(devCfgModule_, "GetDeviceCount", cfg_.GetDeviceCount);
  Bind(devCfgModule_, "CreateDeviceList", cfg_.CreateDeviceList);
  Bind(devCfgModule_, "PlayTestSound", cfg_.PlayTestSound);
  Bind(devCfgModule_, "StopTestSound", cfg_.StopTestSound);
  Bind(devCfgModule_, "CloseTestSound", cfg_.CloseTestSound);
  Bind(devCfgModule_, "ShowAsioPanel", cfg_.ShowAsioPanel);
  Bind(devCfgModule_, "StopListen2Device", cfg_.StopListen2Device);
  Bind(devCfgModule_, "RunListen2Device", cfg_.RunListen2Device);
  Bind(devCfgModule_, "CfgLinkUnInit", cfg_.CfgLinkUnInit);
  // The variant that takes the interface class is preferred, and the plain one is called only when
  // it is missing, so the library is initialised once. It is handed a local copy, which keeps the
  // constant out of its reach.
  if (cfg_.CfgLinkInitWithGUID != nullptr) {
    GUID copy = kEnumInterfaceClass;
    cfg_.CfgLinkInitWithGUID(&copy);
  } else if (cfg_.CfgLinkInit != nullptr) {
    cfg_.CfgLinkInit();
  }
}

// Works like BindDevCfgLink but calls no initialising entry point; HidLinkInit is only bound here.
// The HID library is optional, since Initialize does not look at it.
void CDriverInstance::BindHidCfgLink() {
  IDriverShell& shell = Shell();
  std::u16string path =
      FormatPath(shell.IsX64System() ? u"%sDriver/HIDDLL/HidCfgLink_X64.dll" : u"%sDriver/HIDDLL/HidCfgLink_X86.dll",
                 shell.ProgramFolder());
  hidCfgModule_ = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  if (hidCfgModule_ == nullptr) {
    OutputDebugStringW(u"CDriverInstance: HidCfgLink could not be loaded\n");
    return;
  }
  HMODULE m = hidCfgModule_;
  Bind(m, "HidLinkInit", hid_.HidLinkInit);
  Bind(m, "HidLinkGetSupportFeature", hid_.HidLinkGetSupportFeature);
  Bind(m, "HidLinkEqualizerStatus", hid_.HidLinkEqualizerStatus);
  Bind(m, "HidLinkZorvSurroundHeadphoneStatus", hid_.HidLinkZorvSurroundHeadphoneStatus);
  Bind(m, "HidLinkZorvAudioBrilliantStatus", hid_.HidLinkZorvAudioBrilliantStatus);
  Bind(m, "HidLinkZorvDynamicBassStatus", hid_.HidLinkZorvDynamicBassStatus);
  Bind(m, "HidLinkZorvSmartVolumeStatus", hid_.HidLinkZorvSmartVolumeStatus);
  Bind(m, "HidLinkZorvVoiceClarityStatus", hid_.HidLinkZorvVoiceClarityStatus);
  Bind(m, "HidLinkZorvSurroundMaxStatus", hid_.HidLinkZorvSurroundMaxStatus);
  Bind(m, "HidLinkENCStatus", hid_.HidLinkENCStatus);
  Bind(m, "HidLinkMagicVoiceStatus", hid_.HidLinkMagicVoiceStatus);
  Bind(m, "HidLinkProfileControlStatus", hid_.HidLinkProfileControlStatus);
  Bind(m, "HidLinkLEDModeControlStatus", hid_.HidLinkLEDModeControlStatus);
  Bind(m, "HidLinkLEDControlStatus", hid_.HidLinkLEDControlStatus);
  Bind(m, "HidLinkGetLEDSupport", hid_.HidLinkGetLEDSupport);
  Bind(m, "HidLinkSetLEDStatus", hid_.HidLinkSetLEDStatus);
  Bind(m, "HidLinkSetLEDConfiguration", hid_.HidLinkSetLEDConfiguration);
  Bind(m, "HidLinkSetLEDColorArray", hid_.HidLinkSetLEDColorArray);
  Bind(m, "HidLinkSetMultiLEDConfiguration", hid_.HidLinkSetMultiLEDConfiguration);
  Bind(m, "HidLinkLEDSaveToFlash", hid_.HidLinkLEDSaveToFlash);
  Bind(m, "HidLinkNoiseReductionStatus", hid_.HidLinkNoiseReductionStatus);
  Bind(m, "HidLinkAINoiseReductionStatus", hid_.HidLinkAINoiseReductionStatus);
  Bind(m, "HidLinkHIDCommandSetOutputReport", hid_.HidLinkHIDCommandSetOutputReport);
  Bind(m, "HidLinkClose", hid_.HidLinkClose);
  vendorId_ = 0;
  productId_ = 0;
}

CDriverInstance::~CDriverInstance() {
  // A worker still reading the DirectX version uses the library and the buffers.
  JoinWorkers();
  ClearEndpoints();
  // CfgLinkUnInit stops the library's notification thread before it is unloaded.
  if (cfg_.CfgLinkUnInit != nullptr) cfg_.CfgLinkUnInit();
  // The entries are cleared before the library is freed, so that no slot is left pointing into
  // unloaded code. The HID library below follows the same order: close, clear, free.
  cfg_ = DevCfgLinkEntries{};
  if (devCfgModule_ != nullptr) FreeLibrary(devCfgModule_);
  devCfgModule_ = nullptr;
  if (hid_.HidLinkClose != nullptr) hid_.HidLinkClose();
  hid_ = HidCfgLinkEntries{};
  if (hidCfgModule_ != nullptr) FreeLibrary(hidCfgModule_);
  hidCfgModule_ = nullptr;
  PropertyValueCache::DestroyInstance();
  surroundRemap_.clear();
  surroundRemapLengths_ = 0;
  delete[] readValue_;
  delete[] readAux_;
  delete[] writeValue_;
  delete[] writeAux_;
  delete hidSupport_;
  // The locks go last, after the workers are joined and the libraries closed, because the steps
  // above may still need them.
  DeleteCriticalSection(&workerLock_);
  DeleteCriticalSection(&versionLock_);
  DeleteCriticalSection(&endpointLock_);
  DeleteCriticalSection(&writeLock_);
  DeleteCriticalSection(&readLock_);
}

// Ends the object's life: the caller's pointer and every record pointer obtained from it are
// invalid afterwards.
void CDriverInstance::Release() {
  delete hidSupport_;
  // The destructor deletes this member too; null makes that second delete do nothing.
  hidSupport_ = nullptr;
  CDriverInstance* self = this;
  // Clears the global pointer only if it still names this object, so releasing one object cannot
  // hide another. It happens before the delete, so GetDriverInstance stops handing out the object
  // before its destruction begins.
  g_instance.compare_exchange_strong(self, nullptr);
  delete this;
}

// Succeeds only with the needed entry points bound and at least one active product endpoint.
// CfgLinkInit is required even when the variant with the GUID did the initialising. The endpoint
// list is not filled here; that takes RefreshEndpoints.
int CDriverInstance::Initialize() {
  if (devCfgModule_ == nullptr || cfg_.CfgLinkInit == nullptr || cfg_.GetDeviceById == nullptr ||
      cfg_.GetDeviceCount == nullptr || cfg_.CreateDeviceList == nullptr || cfg_.PropertyControl == nullptr) {
    return 0;
  }
  return EnumerateDevices() > 0 ? 1 : 0;
}

int CDriverInstance::RegisterCallback(DriverNotifyCallback callback) {
  if (cfg_.RegisterCallbackFunction == nullptr) return 0;
  return cfg_.RegisterCallbackFunction(callback, nullptr);
}

// Accepts a record when its state fits and the driver answers both text properties, filling in the
// device id and feature flags on the way. State 1 counts as active; 2, 3, 4 and 8 pass only with
// includeInactive. A record turned down late may already hold its device id, so callers drop it.
bool CDriverInstance::IsProductDevice(EndpointInfo* record, bool includeInactive) {
  if (record == nullptr || record->key.type <= 0) return false;
  INT32 state = record->key.state;
  bool inactive = state == 2 || state == 3 || state == 4 || state == 8;
  if (state != 1 && !(inactive && includeInactive)) return false;

  char16_t text[256] = {};
  void* out = text;
  if (GetPropertyOf(record, u"GetDeviceID", &out, 3, 512, nullptr, 0, 0, 1, 0) != 0) return false;
  record->deviceId = TextOf(text);
  ParseVidPid(record->deviceId);

  std::memset(text, 0, sizeof text);
  if (GetPropertyOf(record, u"GetSupportFeature", &out, 3, 512, nullptr, 0, 0, 1, 0) != 0) return false;
  std::u16string features = TextOf(text);
  std::vector<std::u16string> fields = SplitString(features.c_str(), u",");
  // Fields 0, 4 and 6 are used, so at least seven are needed; a shorter answer means the endpoint
  // is not the product's. A field that is no number gives 0.
  if (fields.size() < 7) return false;
  record->featureFlags = _wtoi(fields[0].c_str());
  record->featureFlags2 = _wtoi(fields[4].c_str());
  record->featureFlags3 = _wtoi(fields[6].c_str());
  return true;
}

namespace {

// Up to four hexadecimal characters after `marker`; false when the marker is absent.
bool HexAfter(const std::u16string& text, const char16_t* marker, UINT16* out) {
  std::size_t at = text.find(marker);
  if (at == std::u16string::npos) return false;
  // Both markers are four characters long, hence the fixed offset: "vid_12ab&" yields "12ab" and
  // so 0x12AB. Conversion stops at the first character that is not hexadecimal.
  std::u16string digits = text.substr(at + 4, 4);
  *out = static_cast<UINT16>(wcstoul(digits.c_str(), nullptr, 16));
  return true;
}

}  // namespace

// A nonzero vendor id marks the pair as known, so the first endpoint that supplies one decides for
// the whole object. The product id is therefore read first in the same call. The markers match
// lower case only.
void CDriverInstance::ParseVidPid(const std::u16string& deviceId) {
  if (vendorId_ != 0) return;
  HexAfter(deviceId, u"pid_", &productId_);
  HexAfter(deviceId, u"vid_", &vendorId_);
}

bool CDriverInstance::IsUsbDevice(const EndpointInfo* record) {
  return record != nullptr && record->deviceId.find(u"usb\\") != std::u16string::npos;
}

// The roles point into the list, so they are set to null before the records are freed. Any new
// role pointer must be added here, or it would dangle after a rebuild.
void CDriverInstance::ClearEndpoints() {
  currentEndpoint_ = defaultRender_ = defaultCapture_ = primaryPlayback_ = nullptr;
  headsetEndpoint_ = speakerEndpoint_ = micEndpoint_ = lineInEndpoint_ = auxInEndpoint_ = nullptr;
  endpoints_.clear();
}

// Counts the active product endpoints in both directions, 0 being render and 1 capture, using
// temporary records; the kept list and the roles are not touched.
int CDriverInstance::EnumerateDevices() {
  if (cfg_.CreateDeviceList == nullptr || cfg_.CreateDeviceList() != 0) return 0;
  int counted = 0;
  int listed = 0;
  bool inactiveSeen = false;
  for (INT32 flow = 0; flow < 2; ++flow) {
    INT32 count = 0;
    if (cfg_.GetDeviceCount != nullptr) cfg_.GetDeviceCount(flow, &count);
    listed += count;
    for (INT32 i = 0; i < count; ++i) {
      EndpointInfo record;
      if (cfg_.GetDeviceById != nullptr) cfg_.GetDeviceById(flow, i, &record.key);
      if (IsProductDevice(&record, false)) {
        ++counted;
      } else if (IsProductDevice(&record, true)) {
        inactiveSeen = true;
      }
    }
  }
  // An example: the library lists one device over both directions, it is the product's, but its
  // state is 4. Then listed is 1, counted is 0 and the jack is reported empty. With two devices
  // listed the flag is left alone.
  if (listed == 1 && counted == 0 && inactiveSeen) jackEmpty_ = 1;
  return counted;
}

int CDriverInstance::GetEndpointCount() { return static_cast<int>(endpoints_.size()); }

int CDriverInstance::GetActiveEndpointCount() {
  int n = 0;
  for (const auto& e : endpoints_) n += e->key.state == 1 ? 1 : 0;
  return n;
}

// Rebuilds the list and then the roles, capabilities and current endpoint from it, all under the
// endpoint lock; the property reads inside take the read lock second. If the library gives no
// device list, the old records and pointers stay in use.
void CDriverInstance::RefreshEndpoints() {
  EnterCriticalSection(&endpointLock_);
  IDriverShell& shell = Shell();
  const bool vista = shell.IsVistaOrLater();
  if (cfg_.CreateDeviceList != nullptr && cfg_.CreateDeviceList() == 0) {
    ClearEndpoints();
    speakerAndHeadset_ = false;
    for (INT32 flow = 0; flow < 2; ++flow) {
      INT32 count = 0;
      if (cfg_.GetDeviceCount != nullptr) cfg_.GetDeviceCount(flow, &count);
      for (INT32 i = 0; i < count; ++i) {
        auto record = std::make_unique<EndpointInfo>();
        // The record lives on the heap, so this pointer, and the roles set from it, stay valid
        // when the owner moves into the vector and when the vector grows.
        EndpointInfo* r = record.get();
        if (cfg_.GetDeviceById != nullptr) cfg_.GetDeviceById(flow, i, &r->key);
        if (!IsProductDevice(r, true)) continue;

        // The Zorv headphone surround is always offered on the speaker.
        if (r->key.type == 1) r->featureFlags |= 0x20;
        // Must come before the role tests, so that a type 15 capture endpoint can become the
        // microphone.
        if (r->key.type == 15) r->key.type = 2;

        const INT32 type = r->key.type;
        const INT32 state = r->key.state;
        // The first match in listing order wins each role, and render devices are listed before
        // capture ones. An endpoint in state 8 stays in the list but gets none of these roles.
        if (state >= 1 && state <= 4) {
          if (primaryPlayback_ == nullptr && (type == 1 || type == 4 || type == 7 || type == 12)) primaryPlayback_ = r;
          if (headsetEndpoint_ == nullptr && (type == 13 || type == 20)) headsetEndpoint_ = r;
          if (speakerEndpoint_ == nullptr && (type == 1 || type == 12)) speakerEndpoint_ = r;
          if (micEndpoint_ == nullptr && type == 2 && r->key.flow == 1) micEndpoint_ = r;
          if (lineInEndpoint_ == nullptr && type == 3 && r->key.flow == 1) lineInEndpoint_ = r;
          if (auxInEndpoint_ == nullptr && type == 5 && r->key.flow == 1) auxInEndpoint_ = r;
        }

        INT32 value = 0;
        INT32 auxValue = 0;
        void* out = &value;
        void* aux = &auxValue;
        if (GetPropertyOf(r, u"DefaultDeviceControl", &out, 1, 4, &aux, 1, 4, 1, 0) == 0 && value != 0) {
          (r->key.flow == 0 ? defaultRender_ : defaultCapture_) = r;
        }

        // Gives capture endpoints of types 4 and 11 a type of their own, so a later search by type
        // does not confuse them with the render ones. The role tests above have already used the
        // original number.
        if (flow == 1 && (r->key.type == 4 || r->key.type == 11)) r->key.type = 104;
        r->key.flow = flow;

        if (flow == 0) {
          value = 0;
          if (GetPropertyOf(r, u"IsSupportDTSInteractive", &out, 1, 4, nullptr, 0, 0, 1, 0) == 0) {
            r->dtsInteractive = value == 1 ? 1 : 0;
          }
          value = 0;
          if (GetPropertyOf(r, u"IsSupportZorvSurround71", &out, 1, 4, nullptr, 0, 0, 1, 0) == 0) {
            r->zorvSurround71 = value == 1 ? 1 : 0;
          }
          const INT32 t = r->key.type;
          if ((t == 1 || t == 7 || t == 13 || t == 20) && r->key.state == 1) {
            float bass = 0, treble = 0;
            void* pb = &bass;
            void* pt = &treble;
            // Only the success of the reads counts, not the values: the flag is set when the
            // driver answers for both bass and treble.
            if (GetPropertyOf(r, u"HWEQBassControl", &pb, 2, 4, nullptr, 0, 0, 1, 0) == 0 &&
                GetPropertyOf(r, u"HWEQTrebleControl", &pt, 2, 4, nullptr, 0, 0, 1, 0) == 0) {
              r->hwEq = 1;
            }
          }
          if ((t == 7 || t == 13 || t == 20) && r->key.state == 1) {
            auxValue = 0;
            if (GetPropertyOf(r, u"HPAmplifierControl", &out, 0, 4, &aux, 0, 4, 0, 0) == 0) hpAmplifier_ = 1;
          }
        } else if ((r->key.type == 2 || r->key.type == 10) && r->key.state == 1) {
          int result;
          // The boost is a float with an integer aux on Vista and later, and a plain integer
          // before, so the probe has to ask in the form that fits the system.
          if (vista) {
            float boost = 0;
            void* pb = &boost;
            auxValue = 0;
            result = GetPropertyOf(r, u"BoostControl", &pb, 2, 4, &aux, 0, 4, 0, 0);
          } else {
            value = 0;
            result = GetPropertyOf(r, u"BoostControl", &out, 1, 4, nullptr, 0, 0, 1, 0);
          }
          // Before Vista, boost is offered only on devices that are not USB, and AGC below only on
          // those that are. From Vista on, a successful read is enough for both.
          if (result == 0) r->boostSupported = (!vista && IsUsbDevice(r)) ? 0 : 1;
        }

        value = 0;
        if (GetPropertyOf(r, u"AGCControl", &out, 1, 4, nullptr, 0, 0, 1, 0) == 0) {
          r->agcSupported = (!vista && !IsUsbDevice(r)) ? 0 : 1;
        }
        endpoints_.push_back(std::move(record));
      }
    }

    if (endpoints_.empty()) {
      currentEndpoint_ = nullptr;
      // A zero vendor id lets ParseVidPid take the ids afresh from the next device that appears;
      // while endpoints remain, the known ids are kept.
      vendorId_ = 0;
      productId_ = 0;
    } else {
      // The endpoint remembered in the settings is tried first. If its name gives no type or
      // selecting it leaves no current endpoint, the active system default is taken, and with none
      // of those the current endpoint stays null.
      std::u16string last = shell.GetSettingString(u"LastAPOName");
      if (!last.empty()) {
        int type = EndpointTypeFromPrefix(last.c_str());
        if (type > 0) SelectEndpointByType(type);
      }
      if (currentEndpoint_ == nullptr) SelectDefaultAsCurrent();
      bool speaker = false, headset = false;
      for (const auto& e : endpoints_) {
        if (e->key.flow != 0) continue;
        speaker = speaker || e->key.type == 1 || e->key.type == 7;
        headset = headset || e->key.type == 13 || e->key.type == 20;
      }
      speakerAndHeadset_ = endpoints_.size() >= 2 && speaker && headset;
    }
  }

  // Also runs when the list was not rebuilt, then for the endpoint kept from before. A failed read
  // leaves the stored name as it was.
  if (currentEndpoint_ != nullptr) {
    char16_t name[256] = {};
    void* out = name;
    if (GetPropertyOf(currentEndpoint_, u"GetDeviceFriendlyName", &out, 3, 512, nullptr, 0, 0, 1, 0) == 0) {
      shell.SetSettingString(u"AudioDevice", TextOf(name));
    }
  }
  ReadAsioGuid();
  LeaveCriticalSection(&endpointLock_);
}

// Takes the first active endpoint that reports itself as default; render ones come first in the
// list and so win over capture. When none does, it returns 0 and leaves the current endpoint
// unchanged. It takes no endpoint lock itself; RefreshEndpoints calls it with the lock held.
int CDriverInstance::SelectDefaultAsCurrent() {
  for (const auto& e : endpoints_) {
    if (e->key.state != 1) continue;
    INT32 value = 0, auxValue = 0;
    void* out = &value;
    void* aux = &auxValue;
    if (GetPropertyOf(e.get(), u"DefaultDeviceControl", &out, 1, 4, &aux, 1, 4, 1, 0) == 0 && value != 0) {
      currentEndpoint_ = e.get();
      return 1;
    }
  }
  return 0;
}

// Asks each listed endpoint again whether it is the default and moves only the two default roles.
// The list is not rebuilt, so record pointers stay valid. Returns 1 when a role changed, so a
// caller can skip its update otherwise.
int CDriverInstance::RefreshDefaultEndpoints() {
  EnterCriticalSection(&endpointLock_);
  int changed = 0;
  bool renderSeen = false, captureSeen = false;
  for (const auto& e : endpoints_) {
    INT32 value = 0, auxValue = 0;
    void* out = &value;
    void* aux = &auxValue;
    if (GetPropertyOf(e.get(), u"DefaultDeviceControl", &out, 1, 4, &aux, 1, 4, 1, 0) != 0 || value == 0) continue;
    // A reference to the role pointer itself, so the assignment below changes the member.
    EndpointInfo*& role = e->key.flow == 0 ? defaultRender_ : defaultCapture_;
    (e->key.flow == 0 ? renderSeen : captureSeen) = true;
    if (role != e.get()) {
      role = e.get();
      changed = 1;
    }
  }
  // No render endpoint answered as default this time, for instance because the default moved to
  // another maker's device, so the old role is dropped. A failed read counts the same as a "no".
  if (defaultRender_ != nullptr && !renderSeen) {
    defaultRender_ = nullptr;
    changed = 1;
  }
  if (defaultCapture_ != nullptr && !captureSeen) {
    defaultCapture_ = nullptr;
    changed = 1;
  }
  LeaveCriticalSection(&endpointLock_);
  return changed;
}
