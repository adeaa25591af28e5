// The configuration library's driver backend: what the maker's library does on
// Windows, done against our driver running in this process. The library opens the
// device interface of the class identifier the panel gives to CfgLinkInitWithGUID
// (the driver's enumeration interface, a category of its topology filter), lists the
// topology's bridge pins as endpoints and carries each property as the driver's own
// KS property requests, sent through port-class as a user process sends them.
//
// Endpoints: one per topology pin that is a physical connector (a pin whose category
// is not KSCATEGORY_AUDIO): an output pin is a playback endpoint (flow 0), an input
// pin a recording endpoint (flow 1). Its type comes from the pin category:
//   speaker 1, headphones 7, headset 13, S/PDIF out 4 / in 104, HDMI 9, microphone 2,
//   desktop microphone 10, line connector 3, communication speaker 20; any other
//   category is 1 on output and 3 on input.
// The key's id is the pin index + 1 (stable while the driver runs); state 1, or 8
// (unplugged) for the pins of a switchable terminal's other types and for a pin whose
// jack description lists jacks none of which is connected. CreateDeviceList reads the
// jacks afresh; the terminal's type is the one read at enumeration or last set. The nodes of
// an endpoint are those on the connections between its pin and the host-stream pin
// at the other end; its wave filter is the one bridged to that host-stream pin.
//
// Route table (name → KS request; value types as the panel sends them):
//   "GetDeviceID"            text "usb\vid_XXXX&pid_XXXX\<serial>" (lower-case hex) of the device
//   "GetDeviceFriendlyName"  text: the endpoint's type name and the product name
//   "GetSupportFeature"      text of seven decimal fields: the maker effects the device
//                            declares (the identity's text of the endpoint's flow; all 0
//                            for none), or what SetSupportFeature gave
//   "GetDirectXVer"          text "12"
//   "GetAudioCodecName"      text: the controller's model text (the identity's)
//   "GetDriverVer"           text: the driver's version resource (DriverVersion.h)
//   "GetFirmwareVer"         text "M.mm": the device's bcdDevice
//   "HPAmplifierControl"     refused with ERROR_NOT_SUPPORTED: no unit of the driver is a
//                            headphone amplifier, so the setting page hides its list;
//                            likewise "DeviceSpecificControl" (the speaker page's
//                            headphone/RCA output choice: not carried to the driver),
//                            "IsSupportDTSInteractive", "DTSInteractiveControl" and
//                            "IsSupportZorvSurround71" (features no device here has)
//   "VolumeControl"          float dB, aux int32 channel (-1 the master: a get reads the
//                            loudest channel, a set moves every channel by the step that
//                            takes the loudest there, held to the range, so the balance
//                            stays): KSPROPERTY_AUDIO_VOLUMELEVEL on the volume node
//   "VolumeScalarControl"    float 0..1, same aux. The map: level = minimum + s × (maximum −
//                            minimum) over the node's basic-support range (linear in dB),
//                            and s = (level − minimum) / (maximum − minimum) back
//   "GetMaxVol", "GetMinVol" float dB (get only): the volume node's basic-support bounds
//   "GetAAMaxVol", "GetAAMinVol" the same bounds for the capture pages' listen-to level
//                            (whose "AAVolumeControl" values the backend keeps, below)
//   "GetVolumeChannelCount"  int (get only): the volume node's channel count
//   "MuteControl"            int 0/1: KSPROPERTY_AUDIO_MUTE on the mute node, every channel
//   "IsSupportFormat"        aux FormatQuery {u16 channels, u16 bits, u32 rate}: "1" when the
//                            endpoint's wave pin intersects that format, else "0"
//   "DevSampleRateControl", "DevBitDepthControl", "DevChannelNumControl"
//                            int: the endpoint's device format (the shared-mode format a
//                            stream of the engine opens with); a set that the wave pin
//                            does not intersect fails (ERROR_NOT_SUPPORTED) and changes
//                            nothing; a set that passes reopens the engine's running
//                            stream of the endpoint at the new format
//   "DevFormatControl"       12 bytes {u32 rate, u32 bits, u32 channels}: the three at once
//                            (one intersection, one reopen); a get writes the same bytes
//   "BoostControl"           float dB, aux int32 selector: 0 the input gain pad (a recording
//                            endpoint's level on its volume node); a get with 1, 2 or 3
//                            reads that node's maximum, minimum and step from its basic
//                            support (the boost page's range; only selector 0 is set)
//   "HWEQBassControl", "HWEQTrebleControl"
//                            float dB: KSPROPERTY_AUDIO_BASS / TREBLE on the tone node
//   "AGCControl"             int 0/1: KSPROPERTY_AUDIO_AGC on the AGC node
//   "OutputTerminalTypeControl"  int, the driver's terminal-type code (1 speaker, 2
//                            headphones …): the output-pin-type node's current type (GET of
//                            its property set, id 2) and its DEV_SPECIFIC SET; the pins of
//                            the terminal change state, and an arrival notice follows. A
//                            get with the aux int32 2 answers the types the node switches
//                            between instead, a bit each (1 speaker, 2 headphones, 4 S/PDIF)
//   "GetSpeakerShiftDistanceByDB", "GetSpeakerShiftVolumeLevel"
//                            int (get only), aux {int32 28, int32 argument}: the virtual
//                            speaker room's distance for a level in dB (38 + 2 × level,
//                            the level held to -13..4) and the level for a distance (its
//                            inverse, held to the same range); no driver unit is asked
//   "DefaultDeviceControl"   int, aux int32 role (0 console, 2 communications; none: every
//                            role): get "1" when the endpoint is that role's default;
//                            set 1 makes it the default of its flow for that role
//   "Enable_…_GFX", "Enable_…_LFX", "EQ_Slider1" … "EQ_Slider10", names beginning "AA" or
//                            "SS_", and the maker effects' levels and modes (names beginning
//                            "KEYSHIFT_", "VOCALCANCEL_", "RFX_", "BM_", "AUDIOBRILLIANT_",
//                            "VIRTUALBASS_", "ADAPTIVEVOLUME_", "VOICECLARITY_", "MICECHO_",
//                            "MagicVoice_", "NoiseReduction_", "NEOPC_", "SURRSENS_",
//                            "ENABLE_SURRSENS_", "Enable_SURRSENS_", "AI_NR_",
//                            "AI_Playback_NR_", and "Enable_MICECHO", "Enable_MAGICVOICE",
//                            "EXControl";
//                            no driver unit serves them): int, kept per endpoint and read
//                            back; a value never set is absent (ERROR_NOT_FOUND, as the
//                            maker's library answers for a value it does not hold); a
//                            set that changes the value notices event 0. On a playback
//                            endpoint "Enable_EQ_GFX" and the ten bands drive the
//                            engine's processing stage of its stream (processing_stage.h)
//   the headphone/speaker virtualiser ("Enable_TARNEL_HPSPK_LFX" and the names beginning
//                            "TARNEL_HPSPK_"): kept like the effects above; on an endpoint
//                            whose path has the driver's surround-headphone effect node
//                            (the one nearest the connector) the node is switched on while
//                            the virtualiser is on with the headphone target
//                            ("TARNEL_HPSPK_USEHP" 1) and off otherwise, and
//                            "TARNEL_HPSPK_ROOMSIZE" and "TARNEL_HPSPK_MODE" are the node's
//                            parameters 0 and 1 (read from it; a value it refuses fails the
//                            set and is not kept)
//   "VirtualSurroundEffectControl" (the headphone virtual surround page's names, which
//                            the panel sends under this one with an aux of three int32
//                            words): the endpoint's surround-headphone effect node. Aux
//                            {1, -1, 0}: get, the node's effect identifier as text
//                            "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; {4, -1, 0}: int,
//                            the node's switch (KSPROPERTY_AUDIO_DEV_SPECIFIC); {4, 0, 0}
//                            and {4, 1, 0}: int, its parameters 0 (room size) and 1
//                            (mode). A value the node refuses fails; an endpoint without
//                            the node is refused with ERROR_NOT_SUPPORTED
//   the virtual speaker room ("Enable_SS_LFX" and "SS_<speaker>_DIST", "SS_<speaker>_ANGLE"
//                            for LF, RF, LB, RB, C, LS, RS, LFE): kept like the effects
//                            above; on an endpoint whose path has the driver's
//                            virtual-speaker unit they are its values 0 (the switch),
//                            1 + 2s and 2 + 2s (speaker s in that order), read from it and
//                            written to it (a value it refuses fails the set)
// Test sounds: PlayTestSound reads the file (wav_reader.h) of the path the resolver
// maps, and plays its first channel through the engine's stream of the endpoint on the
// one channel the mask names (a single bit of the stream's channel layout), silence
// elsewhere; the sound ends with one notice (event 8) when it has played out or is
// stopped (StopTestSound, CloseTestSound, or a new sound). A missing file fails with
// ERROR_FILE_NOT_FOUND, a file the reader refuses with ERROR_BAD_FORMAT, a mask of no
// or several channels with ERROR_INVALID_PARAMETER.
//
// Any other name is refused with ERROR_NOT_FOUND, as the maker's library refuses a
// property it does not know; a KS request the driver refuses fails the call with
// ERROR_GEN_FAILURE; a value the route cannot take (a missing value or aux, a channel
// the node does not have, a number out of its range) with ERROR_INVALID_PARAMETER.
//
// Notices (the callback's event and sub-code), from the backend's watcher thread:
//   a control change on an endpoint's node: event 12 (volume), 13 (mute), 5 (a
//   recording endpoint's level, the gain pad "BoostControl" 0 drives), 14 (AGC), 0
//   (others); a playback endpoint's volume or mute is the system's endpoint volume
//   too, so event 0 follows its 12 or 13 (the endpoint-volume notice);
//   a test sound that ended: event 8;
//   device arrival: event 3, sub 1; removal: event 3, sub 2; a new default: event 3,
//   sub 64.
//
// Threads: the panel's threads call in; a watcher thread of the backend sleeps on the
// control-change subscriptions' events (at most 63 nodes are watched) and notices each
// delivery. One lock guards the endpoint snapshot and the
// per-endpoint state; KS requests are sent without it.
#pragma once

#include <ntddk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devcfglink/backend.h"
#include "hostos/audio_engine.h"
#include "hostos/processing_stage.h"
#include "portcls/test.h"

namespace hostos {

struct CfgEndpoint {
  testbench::devcfglink::Key key;
  ULONG pin = 0;                    // topology pin of the connector
  ULONG hostPin = ~0u;              // topology pin of the host stream
  std::u16string waveFilter;        // the wave filter bridged to hostPin
  ULONG wavePin = 0;                // that filter's streaming pin
  ULONG pinCode = 0;                // the driver's terminal-type code of the pin's category
  ULONG volumeNode = ~0u, muteNode = ~0u, bassNode = ~0u, trebleNode = ~0u, agcNode = ~0u;
  ULONG terminalNode = ~0u;         // the output-pin-type node of a switchable terminal
  ULONG surroundNode = ~0u;         // the surround-headphone effect nearest the connector
  std::vector<ULONG> surroundNodes; // every surround-headphone effect on the path, that one first
  // The effects the headphone surround switches: the surround-headphone effects and the
  // plain effect switches (a device's own effect behind a vendor control: no identifier,
  // no parameters) on the path.
  std::vector<ULONG> effectSwitchNodes;
  ULONG virtualSpeakerNode = ~0u;   // the virtual-speaker unit (a value array) nearest it
  bool typePlugged = true;          // the terminal's current type is this pin's
  std::vector<ULONG> nodes;         // every node on the path
  ULONG rate = 48000, bits = 16, channels = 2;  // the device format
};

class DriverCfgBackend final : public testbench::devcfglink::Backend {
 public:
  struct Identity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::u16string serial = u"1";
    std::u16string product = u"USB Audio Device";
    // "GetSupportFeature" on playback and on recording endpoints: the maker effects
    // the device declares.
    std::u16string supportFeature = u"0,0,0,0,0,0,0";
    std::u16string recordingFeature = u"0,0,0,0,0,0,0";
    std::u16string codecName;        // "GetAudioCodecName": the controller's model text
    std::uint16_t bcdDevice = 0;     // "GetFirmwareVer"
  };

  // `fdo` is the adapter's functional device object (null until a device is plugged).
  DriverCfgBackend(PDEVICE_OBJECT fdo, Identity identity);
  ~DriverCfgBackend() override;

  // The device came or went: a new adapter device (null when unplugged). Sends the
  // arrival or removal notice; the next snapshot lists what the device now has.
  void DeviceArrived(PDEVICE_OBJECT fdo, Identity identity);
  void DeviceRemoved();
  // What "GetSupportFeature" answers on every endpoint from now on (the maker effects
  // the device offers).
  void SetSupportFeature(std::u16string text);

  // What feeds an engine stream: `frames` 16-bit frames of `channels` channels (the
  // stream's count) into `out`.
  using EngineSource = std::function<void(std::int16_t* out, ULONG frames, ULONG channels)>;
  // A stream of the engine on an endpoint at its device format, fed by `source`
  // (silence when empty): a 24- or 32-bit stream (PCM or float) gets its 16-bit frames
  // widened to its samples. It is reopened, with the same source, when the device
  // format changes (the source then writes frames of the new channel count). The test
  // services it as time goes on.
  NTSTATUS StartEngineStream(int keyId, EngineSource source = {});
  Stream* EngineStream(int keyId);
  void StopEngineStreams();
  std::vector<CfgEndpoint> Endpoints();

  // Where the file of a test sound's path is on this machine ("" when nowhere).
  using SoundResolver = std::function<std::string(const std::u16string& path)>;
  void SetSoundResolver(SoundResolver resolver);

  // Stops the watcher thread alone, sending nothing to the driver (for a process that
  // exits with the backend still open). Notices stop until the next Init.
  void StopWatcher();

  // Backend.
  std::int32_t Init(const std::uint8_t* interfaceClass16) override;
  std::int32_t UnInit() override;
  std::int32_t CreateDeviceList() override;
  std::int32_t DeviceCount(std::int32_t flow, std::int32_t* count) override;
  std::int32_t DeviceById(std::int32_t flow, std::int32_t index, testbench::devcfglink::Key* key) override;
  std::int32_t Property(const testbench::devcfglink::Key& key, const std::u16string& name, std::uint8_t* value,
                        std::uint8_t* aux, bool set) override;
  std::int32_t PlayTestSound(const std::u16string& path, std::int32_t mask,
                             const testbench::devcfglink::Key& key) override;
  std::int32_t StopTestSound() override;
  std::int32_t CloseTestSound() override;
  std::int32_t RunListen(const testbench::devcfglink::Key& key) override;
  std::int32_t StopListen(const testbench::devcfglink::Key& key) override;
  std::int32_t ShowAsioPanel(const std::uint8_t* clsid16) override;

  // The route a name takes (null: refused).
  struct Request {
    CfgEndpoint* endpoint;
    std::uint8_t* value;
    std::uint8_t* aux;
    bool set;
  };
  using RouteFn = std::int32_t (DriverCfgBackend::*)(const std::u16string& name, Request& request);
  static RouteFn RouteOf(const std::u16string& name);
  // The routes by area, each in its own source: information (identity, versions, the
  // features refused on purpose), volume and format, effects.
  using RouteTable = std::map<std::u16string, RouteFn>;
  static const RouteTable& InformationRoutes();
  static const RouteTable& VolumeRoutes();
  static const RouteTable& EffectRoutes();
  // The names asked for that have no route (refused with ERROR_NOT_FOUND), in order of
  // first asking: every name a page sends is to be routed or refused on purpose.
  std::vector<std::u16string> Unrouted();

  // One KS node property on the topology filter (for the benchmark's reference and
  // tests): the request is KSNODEPROPERTY_AUDIO_CHANNEL.
  NTSTATUS NodeProperty(ULONG node, ULONG id, ULONG verb, LONG channel, void* value, ULONG* size,
                        const GUID& set = KSPROPSETID_Audio);
  // One request of the driver's effect-parameter set on a node, `instance` after the
  // node header.
  NTSTATUS EffectRequest(ULONG node, ULONG id, ULONG verb, const std::vector<ULONG>& instance, void* value,
                         ULONG* size);
  // The values of the endpoint's virtual-speaker unit, read from the driver: its
  // switch, then each speaker's distance and angle (empty when the path has no such
  // unit or the request failed).
  std::vector<LONG> VirtualSpeakerValues(int keyId);

 private:
  std::int32_t Text(Request& r, const std::u16string& text);
  std::int32_t Number(Request& r, double v, bool isFloat);
  std::int32_t IdentityText(const std::u16string& name, Request& r);
  std::int32_t Volume(const std::u16string& name, Request& r);
  std::int32_t Mute(const std::u16string& name, Request& r);
  std::int32_t VolumeLimits(const std::u16string& name, Request& r);
  std::int32_t Boost(const std::u16string& name, Request& r);
  std::int32_t TerminalType(const std::u16string& name, Request& r);
  std::int32_t SupportFormat(const std::u16string& name, Request& r);
  std::int32_t DeviceFormat(const std::u16string& name, Request& r);
  std::int32_t DefaultDevice(const std::u16string& name, Request& r);
  std::int32_t Effect(const std::u16string& name, Request& r);
  std::int32_t SpeakerShift(const std::u16string& name, Request& r);
  std::int32_t Unsupported(const std::u16string& name, Request& r);
  std::int32_t VirtualSurround(const std::u16string& name, Request& r);
  static constexpr std::int32_t kSpeakerShiftQuery = 28;
  static constexpr std::int32_t kTerminalMaskSelector = 2;
  static bool IsEffectName(const std::u16string& name);
  // The virtualiser's names on the surround node: 0 when handled (or not the node's),
  // else the error; `handled` tells whether the node answered a get into `v`.
  std::int32_t SurroundNode(const std::u16string& name, Request& r, std::int32_t v, bool* handled, std::int32_t* got);
  // A level of the headphone surround set on every surround-headphone effect of the
  // endpoint's path, and its switch on every effect it switches.
  std::int32_t SetSurroundParameter(const CfgEndpoint& e, ULONG parameter, std::int32_t v);
  std::int32_t SetEffectSwitch(const CfgEndpoint& e, ULONG on);
  // The virtual speaker room's names on the virtual-speaker node, the same way.
  std::int32_t VirtualSpeakerNode(const std::u16string& name, Request& r, std::int32_t v, bool* handled,
                                  std::int32_t* got);
  NTSTATUS NodeSetRequest(const GUID& set, ULONG node, ULONG id, ULONG verb, const std::vector<ULONG>& instance,
                          void* value, ULONG* size);
  ProcessingStage& Stage(int keyId);  // with mu_ held

  struct Range {
    LONG minimum = 0, maximum = 0, step = 1;
    ULONG channels = 0;
  };
  bool VolumeRange(ULONG node, Range* range);
  // False when the pin's jack description lists jacks and none is connected.
  bool JackPresent(ULONG pin);
  // The jack present and a stream behind the connector.
  bool Present(const CfgEndpoint& e);
  static void StopWhileTimePasses(std::unique_ptr<Stream> stream);
  bool Intersects(const CfgEndpoint& e, ULONG rate, ULONG channels, ULONG bits);
  // The device format an endpoint starts with: one its streaming pin gives (below).
  void ChooseStartFormat(CfgEndpoint& e, const PinInfo& pin);
  std::shared_ptr<CfgEndpoint> Find(const testbench::devcfglink::Key& key);  // with mu_ held
  void Enumerate();
  void Subscribe();
  void Unsubscribe();
  void Watch();

  std::mutex mu_;
  PDEVICE_OBJECT fdo_ = nullptr;
  Identity identity_;
  bool open_ = false;
  bool wasOpen_ = false;   // open when the device went: reopened when one comes
  GUID interfaceClass_{};
  portcls::test::Filter topology_;
  std::u16string topologyName_;
  std::vector<std::shared_ptr<CfgEndpoint>> endpoints_;  // what the device has now
  std::vector<testbench::devcfglink::Key> snapshot_[2];
  std::map<int, int> defaults_[2][3];                // [flow][role]: key id (role 1 unused)
  std::map<int, std::unique_ptr<Stream>> streams_;   // by key id
  std::map<int, EngineSource> sources_;
  std::map<int, std::map<std::u16string, std::int32_t>> effects_;  // by key id
  std::map<int, std::shared_ptr<ProcessingStage>> stages_;         // by key id
  std::vector<std::u16string> unrouted_;
  struct TestSound;
  std::shared_ptr<TestSound> sound_;
  SoundResolver resolver_;

  struct Subscription {
    ULONG node;
    std::int32_t event;
    // A playback endpoint's volume or mute: the system's endpoint volume changes too,
    // which the library reports as well (event 0).
    bool endpointVolume = false;
    std::unique_ptr<portcls::test::Event> ks;
    unsigned seen = 0;
  };
  std::mutex watchMu_;
  std::vector<Subscription> subscriptions_;
  std::atomic<bool> stop_{false};
  KEVENT wake_;  // sets the watcher going: stopping, or a new subscription list
  std::thread watcher_;
};

}  // namespace hostos
