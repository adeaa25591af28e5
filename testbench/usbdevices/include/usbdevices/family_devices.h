// One simulated device per hardware-abstraction class of the maker's controllers and
// customers' editions, each with the ids, model text and register values the
// driver's selection chooses that class by:
//
//   name                 class                   ids         model text (string)
//   birch                CHalBirch               1209:A720   0x000B 0x0005 0x0050 (0x50)
//   sorrel               CHalSorrel              1209:A721   "Sorrel" (0x50)
//   juniper              CHalJuniper             1B1C:0A06   "Juniper" (0x50)
//   alder                CHalAlder               3224:01B0   "AlderRC" (0x50), registers 0x20 = 0, 0x1A = 0x08
//   maple                CHalMaple               0D8C:032A   "Maple6" (0x50), registers 0xC0 = 0xFF, 0xC4 = 0
//   kvmaple              CHalKVMaple             1209:A722   "KVMaple" (0x50)
//   crvmaple-wqx         CHalCRVMapleWQX         1209:A723   "CRVMapleWQX" (0x50)
//   corvane-maple        CHalCorvaneMaple        1209:A724   "Corvane" (0x50)
//   cedar, cedar-b,
//   cedar-c              CHalCedar, B, C         1209:A725-7 "Cedar", "CedarB", "CedarC" (0x50)
//   hazel                CHalHazel               1209:A728   "Hazel" (0x50), speaker output
//   larch-a ... larch-f  CHalLarchA ... F        1209:A730-5 "LarchA1" ... "LarchF1" (0x50)
//   olive                CHalOlive               0D8C:0334   "OliveM" (0x50)
//   mirrowe-olive        CHalMirroweOlive        0BDA:8773   none
//   olive-b              CHalOliveB              1209:A736   "OliveB" (0x50), speaker output
//   tandi-olive          CHalTandiOlive          1209:A737   "TandiOlive" (0x50)
//   rowan                CHalRowan               36F9:D001   "Rowan" (0x32), UAC 2.0 (rowan_device.h)
//   zdl-rowan-wqx        CHalZDLRowanWQX         260D:2019   "Rowan" (0x32)
//   qlm-rowan-t40grande  CHalQLMRowanT40GRANDE   36F9:D000   "Rowan" (0x32)
//   qlm-rowan-t40r       CHalQLMRowanT40R        0D8C:0326   "Rowan" (0x32)
//
// The UAC 1.0 devices (full speed) share one configuration, in the controllers'
// layout:
//   interface 0 audio control: IT 1 (USB streaming, 2 ch) → FU 2 (master mute,
//   volume per channel; FU 9 on sorrel and juniper, whose controllers convert that
//   unit's levels) → OT 3 (headphones, or speaker where the table says so);
//   IT 4 (microphone, 1 ch) → FU 5 (master mute and volume) → OT 6 (USB streaming);
//   interrupt status endpoint 0x83 (2 bytes).
//   interface 1 render: alt 1 = 2 ch, alt 2 = 8 ch, 16 bits at 44.1/48 kHz, adaptive
//   OUT 0x01.
//   interface 2 capture: alt 1 = 1 ch, 16 bits at 44.1/48 kHz, async IN 0x82.
// The vendor registers answer reads with bRequest 0 and 2 and take writes with 1.
// The Alder and KV-Maple devices' vendor block (GET_MEM on FU 2) declares the vendor
// effect control 140 on the master channel, which the device takes (SET_CUR, one
// byte): the driver makes its surround-headphone effect units for it (a plain effect
// unit on the Alder, the Maple DSP and Alder surround units on the KV-Maple). The
// Cedar and Olive editions' DSP effect units come with their headphone terminal.
// Maker effects (MakerFeatures): the equaliser and environment on every device; the
// headphone surround too where the driver makes effect units for the output (the
// Alder, every Olive and Cedar edition, Hazel, the Larch classes but A (whose plain
// two-channel render engine runs no effect unit), the three KV-Maple
// family classes and the Rowan family); the virtual speaker room only on the Alder,
// whose output terminal has the driver's virtual-speaker unit. The Birch, Sorrel,
// Juniper and Maple devices have no effect unit of the driver.
// With render feedback (the fault runs) the render endpoint is asynchronous and names
// a UAC 1.0 synch endpoint, IN 0x84, that reports the device's clock in 10.14.
// The Rowan family's devices have their explicit feedback in any case.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "usbdevices/audio_device.h"

namespace usbdevices {

namespace family {
inline constexpr std::uint8_t kRenderInterface = 1;
inline constexpr std::uint8_t kCaptureInterface = 2;
inline constexpr std::uint8_t kRenderEndpoint = 0x01;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
inline constexpr std::uint8_t kStatusEndpoint = 0x83;
inline constexpr std::uint8_t kOutputTerminal = 3;
inline constexpr std::uint8_t kRenderFeatureUnit = 2;
inline constexpr std::uint8_t kLevelScaleFeatureUnit = 9;
inline constexpr std::uint8_t kFeedbackEndpoint = 0x84;
}  // namespace family

struct FamilyDevice {
  const char* name;      // the name varen-host's --device takes
  const char* halClass;  // the hardware-abstraction class the selection must choose
  std::uint16_t vendorId;
  std::uint16_t productId;
  bool uac2;             // the Rowan family
  bool speakerOutput;    // OT 3 is a speaker (else headphones)
};

// Every family device, in the order of the table above.
const std::vector<FamilyDevice>& FamilyDevices();
// The entry of that name, or null.
const FamilyDevice* FindFamilyDevice(const std::string& name);

// The UAC 1.0 family configuration with OT 3 of the given USB terminal type, fed by
// the render feature unit of that id, with or without the render feedback.
Bytes FamilyUac1Configuration(std::uint16_t outputTerminalType,
                              std::uint8_t renderFeatureUnit = family::kRenderFeatureUnit, bool renderFeedback = false);
// The device of that name; null for an unknown name.
std::unique_ptr<AudioDevice> MakeFamilyDevice(const std::string& name, bool renderFeedback = false);

}  // namespace usbdevices
