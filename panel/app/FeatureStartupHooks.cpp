/*
 * Forwards every start-up hook to the static SyncOnStartup of one page handler class, handing the
 * endpoint type on unchanged and keeping no state of its own. The application registers the table
 * while it starts, before it creates and initialises the driver access, so the hooks are in place
 * by the time that code can call them. When the application ends it removes the registration, but
 * only if the registered hooks are still this table.
 */
#include "FeatureStartupHooks.h"

#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "EMHandler.h"
#include "EQHandler.h"
#include "FlexBassHandler.h"
#include "KaraokeHandler.h"
#include "MicInHandlers.h"
#include "MicInKaraokeHandler.h"
#include "VirtualHandler.h"
#include "ZorvLevelHandlers.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundSpeakersHandler.h"

namespace {

// Binds the driver access's interface to concrete page classes, so the driver side needs no
// include of a page header. A new hook in the interface needs an override here before the table
// can be instantiated.
class PageStartupHookTable final : public IFeatureStartupHooks {
 public:
  void VirtualSyncOnStartup(int type) override { CVirtualHandler::SyncOnStartup(type); }
  // The one hook with more than the type: the echo and voice values go through in the same order
  // as they arrive.
  void MicInKaraokeSyncOnStartup(int type, int echo, int voice) override {
    CMicInKaraokeHandler::SyncOnStartup(type, echo, voice);
  }
  void KaraokeSyncOnStartup(int type) override { CKaraokeHandler::SyncOnStartup(type); }
  void EQSyncOnStartup(int type) override { CEQHandler::SyncOnStartup(type); }
  void EMSyncOnStartup(int type) override { CEMHandler::SyncOnStartup(type); }
  void DTSSSSyncOnStartup(int type) override { CDTSSSHandler::SyncOnStartup(type); }
  void SpeakerDTSNeoPCSyncOnStartup(int type) override { CSpeakerDTSNeoPCHandler::SyncOnStartup(type); }
  void MicInBeamFormingSyncOnStartup(int type) override { CMicInBeamFormingHandler::SyncOnStartup(type); }
  void MicInAECSyncOnStartup(int type) override { CMicInAECHandler::SyncOnStartup(type); }
  void MicInENCSyncOnStartup(int type) override { CMicInENCHandler::SyncOnStartup(type); }
  void MicInNoiseReductionSyncOnStartup(int type) override { CMicInNoiseReductionHandler::SyncOnStartup(type); }
  void MicInBoostSyncOnStartup(int type) override { CMicInBoostHandler::SyncOnStartup(type); }
  void FlexBassSyncOnStartup(int type) override { CFlexBassHandler::SyncOnStartup(type); }
  void ZorvSmartVolSyncOnStartup(int type) override { CZorvSmartVolHandler::SyncOnStartup(type); }
  void ZorvDynamicBassSyncOnStartup(int type) override { CZorvDynamicBassHandler::SyncOnStartup(type); }
  void ZorvAudioBrilliantSyncOnStartup(int type) override { CZorvAudioBrilliantHandler::SyncOnStartup(type); }
  void ZorvVoiceClaritySyncOnStartup(int type) override { CZorvVoiceClarityHandler::SyncOnStartup(type); }
  void ZorvSurroundHeadPhoneSyncOnStartup(int type) override { CZorvSurroundHeadPhoneHandler::SyncOnStartup(type); }
  void ZorvSurroundSpeakersSyncOnStartup(int type) override { CZorvSurroundSpeakersHandler::SyncOnStartup(type); }
};

}  // namespace

// The table is built on the first call and lives until the process ends, so the reference may be
// kept. Every call gives the same address, which the application relies on when it compares the
// registered hooks with this table at exit.
IFeatureStartupHooks& PageStartupHooks() {
  static PageStartupHookTable hooks;
  return hooks;
}
