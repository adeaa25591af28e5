// Test sound, listening to an input, the ASIO panel, and the start-up preparation
// of the feature panels with the DirectX-version worker.
#include <objbase.h>
#include <rpc.h>

#include <cstring>

#include "DriverInstance.h"
#include "EndpointControlTable.h"
#include "EndpointTypes.h"
#include "win32/wcrt.h"

namespace {

// Speaker position -> channel-mask bit of the multichannel wave format.
INT32 ChannelMaskOf(int position) {
  // The masks do not rise with the position: 2 gives 0x10 and 4 gives 0x4, so a shift by the
  // position cannot replace the table.
  static const INT32 kMasks[8] = {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400};
  return position >= 0 && position <= 7 ? kMasks[position] : 0x1;
}

}  // namespace

// The library's 0 for success becomes 1 here. A result of 0 covers a missing library function, no
// current endpoint and a failed call alike. The library gets a pointer to a local copy of the key,
// not to the record's own.
int CDriverInstance::PlayTestSound(LPCWSTR waveFile, int position) {
  if (cfg_.PlayTestSound == nullptr || currentEndpoint_ == nullptr) return 0;
  DeviceKey key = currentEndpoint_->key;
  return cfg_.PlayTestSound(waveFile, ChannelMaskOf(position), &key) == 0 ? 1 : 0;
}

int CDriverInstance::StopTestSound() {
  if (cfg_.StopTestSound == nullptr || currentEndpoint_ == nullptr) return 0;
  return cfg_.StopTestSound() == 0 ? 1 : 0;
}

int CDriverInstance::CloseTestSound() {
  if (cfg_.CloseTestSound == nullptr || currentEndpoint_ == nullptr) return 0;
  return cfg_.CloseTestSound() == 0 ? 1 : 0;
}

// Hands the library's code on unchanged, so 0 means success here, the reverse of the test-sound
// methods; SetListenToDevice relies on that.
int CDriverInstance::RunListenToDevice(EndpointInfo* record) {
  if (cfg_.RunListen2Device == nullptr || record == nullptr) return 0;
  DeviceKey key = record->key;
  return cfg_.RunListen2Device(&key);
}

int CDriverInstance::StopListenToDevice(EndpointInfo* record) {
  if (cfg_.StopListen2Device == nullptr || record == nullptr) return 0;
  DeviceKey key = record->key;
  return cfg_.StopListen2Device(&key);
}

// Pairs an input's endpoint slot with its stopped flag. Types 2 and 10 share the microphone slot.
// For a type without a slot the result is null and *flag stays untouched, so callers must test the
// result before they read the flag.
EndpointInfo** CDriverInstance::ListenRole(int inputType, int** flag) {
  switch (inputType) {
    case 2:
    case 10:
      *flag = &micListenStopped_;
      return &micEndpoint_;
    case 3:
      *flag = &lineInListenStopped_;
      return &lineInEndpoint_;
    case 5:
      *flag = &auxInListenStopped_;
      return &auxInEndpoint_;
    default:
      return nullptr;
  }
}

// Gives the stopped flag, or -1 for a type without a slot. The const_cast is needed because
// ListenRole hands out writable pointers; nothing is written here.
int CDriverInstance::ListenStopped(int inputType) const {
  int* flag = nullptr;
  EndpointInfo** role = const_cast<CDriverInstance*>(this)->ListenRole(inputType, &flag);
  return role == nullptr ? -1 : *flag;
}

// Stops the input first even when it is to be switched on, so a running one is restarted. Returns
// 1 when the requested stop or start succeeded and 0 otherwise, also when the slot holds no
// endpoint.
int CDriverInstance::SetListenToDevice(int inputType, int on) {
  int* flag = nullptr;
  EndpointInfo** role = ListenRole(inputType, &flag);
  if (role == nullptr || *role == nullptr) return 0;
  int stopped = StopListenToDevice(*role);
  if (stopped == 0) *flag = 1;
  if (!on) return stopped == 0 ? 1 : 0;
  // Flag 0 at this point means that the input still counts as running and the stop has just
  // failed, so no second start is tried. With the flag already 1, a failed stop does not prevent
  // the start.
  if (*flag == 0) return 0;
  if (RunListenToDevice(*role) == 0) {
    *flag = 0;
    return 1;
  }
  return 0;
}

// An input is marked stopped when its own stop succeeded. With reset all three flags become 1
// whatever the library answered, so a later SetListenToDevice can start them even if its stop
// fails.
void CDriverInstance::StopAllListenToDevice(int reset) {
  struct Input {
    EndpointInfo* record;
    int* flag;
  };
  Input inputs[3] = {{micEndpoint_, &micListenStopped_},
                     {lineInEndpoint_, &lineInListenStopped_},
                     {auxInEndpoint_, &auxInListenStopped_}};
  for (Input& in : inputs) {
    if (in.record != nullptr && StopListenToDevice(in.record) == 0) *in.flag = 1;
  }
  if (reset) micListenStopped_ = lineInListenStopped_ = auxInListenStopped_ = 1;
}

void CDriverInstance::RestoreListenToDevice() {
  // Runs parallel to kInputEndpointNames: index 0 joins "MicIn" to type 2, so
  // "MicInListenToDevice" = 1 starts the microphone. Reordering one list alone would start the
  // wrong input.
  static const int kTypes[3] = {2, 3, 5};  // MicIn, LineIn, AuxIn
  IDriverShell& shell = DriverShellOrDefault();
  for (int i = 0; i < 3; ++i) {
    if (shell.GetSettingInt(kInputEndpointNames[i] + u"ListenToDevice") == 1) SetListenToDevice(kTypes[i], 1);
  }
}

void CDriverInstance::ReadAsioGuid() {
  // Cleared before the first early return, so a device without an entry does not keep the GUID of
  // the one before it.
  asioGuid_.clear();
  if (currentEndpoint_ == nullptr) return;
  char16_t text[256] = {};
  void* out = text;
  if (GetPropertyOf(currentEndpoint_, u"GetDeviceID", &out, 3, 512, nullptr, 0, 0, 1, 0) != 0) return;
  std::u16string id(text, wcsnlen(text, 256));
  // The markers are matched in lower case only, and ven_ and dev_ are tried when vid_ or pid_ is
  // absent. An id containing "vid_12ab&pid_34cd" gives the parts "12ab" and "34cd", hence the
  // section "12AB34CD".
  std::size_t v = id.find(u"vid_");
  if (v == std::u16string::npos) v = id.find(u"ven_");
  std::size_t p = id.find(u"pid_");
  if (p == std::u16string::npos) p = id.find(u"dev_");
  if (v == std::u16string::npos || p == std::u16string::npos) return;
  std::u16string section = id.substr(v + 4, 4) + id.substr(p + 4, 4);
  for (char16_t& c : section) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  char16_t path[MAX_PATH * 2];
  if (swprintf(path, u"%sASIO.ini", DriverShellOrDefault().ProgramFolder().c_str()) < 0) return;
  char16_t guid[100] = {};
  GetPrivateProfileStringW(section.c_str(), u"GUID", u"", guid, 100, path);
  if (guid[0] != 0) asioGuid_ = guid;
}

bool CDriverInstance::AsioPanelId(GUID* id) {
  if (cfg_.ShowAsioPanel == nullptr || asioGuid_.empty()) return false;
  // The identifier comes from ASIO.ini, which anyone may edit: a text that is not
  // an identifier opens nothing.
  std::u16string text = asioGuid_;
  // UuidFromStringW takes a writable pointer, hence the copy. It accepts the plain hyphenated
  // form, not one in braces.
  return UuidFromStringW(text.data(), id) == RPC_S_OK;
}

int CDriverInstance::CanShowAsioPanel() {
  GUID id{};
  return AsioPanelId(&id) ? 1 : 0;
}

void CDriverInstance::ShowAsioPanel() {
  GUID id{};
  if (!AsioPanelId(&id)) {
    OutputDebugStringW(asioGuid_.empty() || cfg_.ShowAsioPanel == nullptr
                           ? u"CDriverInstance::ShowAsioPanel: no ASIO panel to open for the device\n"
                           : u"CDriverInstance::ShowAsioPanel: ASIO.ini GUID is not an identifier\n");
    return;
  }
  cfg_.ShowAsioPanel(&id);
}

namespace {

DWORD WINAPI DirectXWorker(LPVOID object) {
  return CDriverInstance::ReadDirectXVersion(static_cast<CDriverInstance*>(object));
}

}  // namespace

// The hooks run on the calling thread, and the worker starts after the last of them. A null result
// means only that the thread could not be created; the hooks have run by then.
HANDLE CDriverInstance::PrepareFeaturePanels() {
  IFeatureStartupHooks* hooks = GetFeatureStartupHooks();
  for (const auto& record : endpoints_) {
    const int type = record->key.type;
    if (hooks == nullptr) break;
    const std::u16string n = EndpointNameFromType(type);
    // "MicIn" and "AEC" become "MicInAEC", which IsFeatureSupported takes apart again. A type
    // without a name gives "UnknownAEC", which matches no feature, so no hook runs for it.
    auto supported = [&](const char16_t* word) { return IsFeatureSupported((n + word).c_str()); };
    if (supported(u"Virtual")) hooks->VirtualSyncOnStartup(type);
    if (record->key.flow == 1) {
      // For a microphone the two answers exclude each other: flags 0x28000 give karaoke 1 and
      // magicVoice 0, flags 0x20000 give 0 and 1. The hook gets both, to tell the cases apart.
      int karaoke = supported(u"Karaoke");
      int magicVoice = supported(u"ZorvMagicVoice");
      if (karaoke || magicVoice) hooks->MicInKaraokeSyncOnStartup(type, karaoke, magicVoice);
    } else if (supported(u"Karaoke")) {
      hooks->KaraokeSyncOnStartup(type);
    }
    if (supported(u"EQ")) hooks->EQSyncOnStartup(type);
    if (supported(u"EM")) hooks->EMSyncOnStartup(type);
    if (supported(u"DTSSS")) hooks->DTSSSSyncOnStartup(type);
    if (supported(u"DTSNeoPC")) hooks->SpeakerDTSNeoPCSyncOnStartup(type);
    if (supported(u"BeamForming")) hooks->MicInBeamFormingSyncOnStartup(type);
    if (supported(u"AEC")) hooks->MicInAECSyncOnStartup(type);
    if (supported(u"ENC")) hooks->MicInENCSyncOnStartup(type);
    if (supported(u"NoiseReduction")) hooks->MicInNoiseReductionSyncOnStartup(type);
    if (supported(u"Boost")) hooks->MicInBoostSyncOnStartup(type);
    if (supported(u"FlexBass")) hooks->FlexBassSyncOnStartup(type);
    if (supported(u"ZorvSmartVolume")) hooks->ZorvSmartVolSyncOnStartup(type);
    if (supported(u"ZorvDynamicBass")) hooks->ZorvDynamicBassSyncOnStartup(type);
    if (supported(u"ZorvAudioBrilliant")) hooks->ZorvAudioBrilliantSyncOnStartup(type);
    if (supported(u"ZorvVoiceClarity")) hooks->ZorvVoiceClaritySyncOnStartup(type);
    if (supported(u"ZorvSurroundHeadPhone")) hooks->ZorvSurroundHeadPhoneSyncOnStartup(type);
    if (supported(u"ZorvSurroundSpeakers")) hooks->ZorvSurroundSpeakersSyncOnStartup(type);
  }
  // The worker reads through the library and the object's buffers: the object keeps
  // a handle of its own and joins it before it is destroyed; the caller gets the
  // thread's first handle and may close it. Workers that have ended are let go here,
  // so that one preparation per device arrival does not pile up handles.
  HANDLE worker = CreateThread(nullptr, 0, DirectXWorker, this, 0, nullptr);
  if (worker == nullptr) return nullptr;
  HANDLE kept = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), worker, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    // Without a handle of its own the object cannot join the worker: wait for it here.
    WaitForSingleObject(worker, INFINITE);
    return worker;
  }
  EnterCriticalSection(&workerLock_);
  std::vector<HANDLE> alive;
  for (HANDLE h : workers_) {
    // A timeout of 0 only polls, so a worker that is still reading never holds up this loop.
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
      CloseHandle(h);
    } else {
      alive.push_back(h);
    }
  }
  alive.push_back(kept);
  workers_.swap(alive);
  LeaveCriticalSection(&workerLock_);
  return worker;
}

DWORD CDriverInstance::ReadDirectXVersion(CDriverInstance* object) {
  if (object == nullptr) return 0;
  // COM is initialised per thread, so the worker does it for itself and undoes it before it ends.
  CoInitialize(nullptr);
  char16_t text[256] = {};
  void* out = text;
  // The version is the system's, not an endpoint's: any record serves as the key;
  // the first one is used, and without endpoints nothing is read.
  EnterCriticalSection(&object->endpointLock_);
  EndpointInfo* record = object->endpoints_.empty() ? nullptr : object->endpoints_.front().get();
  int result = record == nullptr ? kPropertyUnavailable
                                 : object->GetPropertyOf(record, u"GetDirectXVer", &out, 3, 512, nullptr, 0, 0, 1, 0);
  // The lock covers both the choice of the record and the read through it. It is released before
  // versionLock_ is taken, so DirectXVersion() does not wait for the library call. A failed read
  // leaves the previous text in place.
  LeaveCriticalSection(&object->endpointLock_);
  if (result == 0) {
    EnterCriticalSection(&object->versionLock_);
    object->directXVersion_.assign(text, wcsnlen(text, 256));
    LeaveCriticalSection(&object->versionLock_);
  }
  CoUninitialize();
  return 0;
}

// Copies under the lock because a worker may be assigning the text. Until a worker has finished
// its read, the result is empty or the earlier text.
std::u16string CDriverInstance::DirectXVersion() {
  EnterCriticalSection(&versionLock_);
  std::u16string copy = directXVersion_;
  LeaveCriticalSection(&versionLock_);
  return copy;
}

std::size_t CDriverInstance::KeptWorkers() {
  EnterCriticalSection(&workerLock_);
  std::size_t n = workers_.size();
  LeaveCriticalSection(&workerLock_);
  return n;
}

// Takes the list out under the lock but waits outside it, so KeptWorkers and a new preparation are
// not blocked meanwhile, and each handle is closed once. Do not call it with endpointLock_ held: a
// worker that still needs that lock could never end, and the wait has no timeout.
void CDriverInstance::JoinWorkers() {
  EnterCriticalSection(&workerLock_);
  std::vector<HANDLE> workers;
  workers.swap(workers_);
  LeaveCriticalSection(&workerLock_);
  for (HANDLE h : workers) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}
