/*
 * Supplies the set of start-up hooks in which only the equaliser's does work, by passing the
 * endpoint type on to its page handler; the rest return at once. A single shared object serves
 * every caller.
 */
#include "StartupHooks.h"

#include "EQHandler.h"

namespace {

class NoStartupHooks final : public IFeatureStartupHooks {
 public:
  void VirtualSyncOnStartup(int) override {}
  void MicInKaraokeSyncOnStartup(int, int, int) override {}
  void KaraokeSyncOnStartup(int) override {}
  void EQSyncOnStartup(int type) override { CEQHandler::SyncOnStartup(type); }
  void EMSyncOnStartup(int) override {}
  void DTSSSSyncOnStartup(int) override {}
  void SpeakerDTSNeoPCSyncOnStartup(int) override {}
  void MicInBeamFormingSyncOnStartup(int) override {}
  void MicInAECSyncOnStartup(int) override {}
  void MicInENCSyncOnStartup(int) override {}
  void MicInNoiseReductionSyncOnStartup(int) override {}
  void MicInBoostSyncOnStartup(int) override {}
  void FlexBassSyncOnStartup(int) override {}
  void ZorvSmartVolSyncOnStartup(int) override {}
  void ZorvDynamicBassSyncOnStartup(int) override {}
  void ZorvAudioBrilliantSyncOnStartup(int) override {}
  void ZorvVoiceClaritySyncOnStartup(int) override {}
  void ZorvSurroundHeadPhoneSyncOnStartup(int) override {}
  void ZorvSurroundSpeakersSyncOnStartup(int) override {}
};

}  // namespace

IFeatureStartupHooks& StandInStartupHooks() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference but must not delete it.
  static NoStartupHooks hooks;
  return hooks;
}
