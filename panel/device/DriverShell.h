// What the driver-access object uses of the application shell and of the feature
// handlers: the folders, the system answers, the settings of setting.ini and the
// start-up synchronisation hooks. The application registers its implementations
// before it creates the driver-access object; tests register call-logging fakes.
#pragma once

#include <windows.h>

#include <string>

class IDriverShell {
 public:
  // The folder of the running program, with a trailing backslash.
  virtual std::u16string ProgramFolder() = 0;
  // The control panel's data folder, with a trailing path separator.
  virtual std::u16string DataFolder() = 0;
  virtual bool IsVistaOrLater() = 0;
  virtual bool IsX64System() = 0;
  // Settings of the one settings object ("AudioDevice", "LastAPOName",
  // "MicInListenToDevice" ...); a missing one reads as empty text or 0.
  virtual std::u16string GetSettingString(const std::u16string& name) = 0;
  virtual void SetSettingString(const std::u16string& name, const std::u16string& value) = 0;
  virtual int GetSettingInt(const std::u16string& name) = 0;

 protected:
  ~IDriverShell() = default;
};

// The start-up synchronisation of the feature handlers, run once per endpoint for
// every feature it supports. Each reads and writes driver properties of that
// endpoint type only through the driver-access object.
class IFeatureStartupHooks {
 public:
  virtual void VirtualSyncOnStartup(int type) = 0;
  virtual void MicInKaraokeSyncOnStartup(int type, int karaoke, int magicVoice) = 0;
  virtual void KaraokeSyncOnStartup(int type) = 0;
  virtual void EQSyncOnStartup(int type) = 0;
  virtual void EMSyncOnStartup(int type) = 0;
  virtual void DTSSSSyncOnStartup(int type) = 0;
  virtual void SpeakerDTSNeoPCSyncOnStartup(int type) = 0;
  virtual void MicInBeamFormingSyncOnStartup(int type) = 0;
  virtual void MicInAECSyncOnStartup(int type) = 0;
  virtual void MicInENCSyncOnStartup(int type) = 0;
  virtual void MicInNoiseReductionSyncOnStartup(int type) = 0;
  virtual void MicInBoostSyncOnStartup(int type) = 0;
  virtual void FlexBassSyncOnStartup(int type) = 0;
  virtual void ZorvSmartVolSyncOnStartup(int type) = 0;
  virtual void ZorvDynamicBassSyncOnStartup(int type) = 0;
  virtual void ZorvAudioBrilliantSyncOnStartup(int type) = 0;
  virtual void ZorvVoiceClaritySyncOnStartup(int type) = 0;
  virtual void ZorvSurroundHeadPhoneSyncOnStartup(int type) = 0;
  virtual void ZorvSurroundSpeakersSyncOnStartup(int type) = 0;

 protected:
  ~IFeatureStartupHooks() = default;
};

// Process-wide registrations; null until the application (or a test) sets them.
// Without a shell the folders are empty, the system is a 64-bit Vista or later one
// and every setting reads empty; without hooks the preparation runs none.
void SetDriverShell(IDriverShell* shell);
IDriverShell* GetDriverShell();
// The registered shell, or the fallback described above.
IDriverShell& DriverShellOrDefault();
void SetFeatureStartupHooks(IFeatureStartupHooks* hooks);
IFeatureStartupHooks* GetFeatureStartupHooks();

// The notification handler of the main dialog, as the configuration library calls
// it on its own thread: (context, reserved, event code, sub-code).
typedef void (*DriverNotifyCallback)(void* context, void* reserved, INT32 event, INT32 subCode);
