// Our driver on a simulated device in this process, with the configuration library's
// driver backend put behind the library's entry points: what a panel test starts
// from. The header carries no platform type, so that a test of the panel (which
// includes the user-mode platform headers) can use it beside them.
//
// Construction plugs the UAC 2.0 reference device (vendor 0x1209, product 0xA702:
// clock 10 with 44.1, 48 and 96 kHz, render feature unit 2 with master mute and volume
// per channel of its 8 channels, the line input's feature unit 5, the maker's HID
// function), loads the driver
// through the plug-and-play manager and installs it; the destructor takes the backend
// away again, unplugs, unloads and reports what was left. The HID library's backend is
// put behind that library too: HidLinkInit opens the plugged device's HID interface
// (when it has one) through the bench's HID class driver (hid_transport.h), and the
// library's entries travel as the reports hidcfglink/backend.h lays out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testbench::devcfglink {
class Backend;
}
namespace usbdevices {
class AudioDevice;
}

namespace hostos {

class DriverBench {
 public:
  struct State;
  enum class Device {
    Reference,  // the UAC 2.0 reference device (above)
    Pages,      // the pages' test device (usbdevices/page_device.h, VID 0x1209 PID 0xA745)
    Rowan,      // the Rowan controller's device with its surround-headphone effect
                // (usbdevices/rowan_device.h), its own model text kept
  };
  // `systemRoot`: a host folder of the test's own for the kernel's system root.
  explicit DriverBench(const std::string& systemRoot, Device device = Device::Reference);
  // The same on any simulated device (a built-in one, a controller family's, a
  // recording), plugged as it is given.
  DriverBench(const std::string& systemRoot, std::unique_ptr<usbdevices::AudioDevice> device);
  ~DriverBench();
  DriverBench(const DriverBench&) = delete;
  DriverBench& operator=(const DriverBench&) = delete;

  // The device is running with the driver on it and the backend behind the library.
  bool Started() const;
  std::string Problem() const;  // why not, or what tear-down found ("" when fine)

  // Takes the backend away, unplugs and unloads the driver (what the destructor does,
  // once): "" when nothing was left, else what was (Problem() says it from then on).
  std::string Close();

  // The render path's volume on the device: the first feature unit fed from the
  // USB streaming input terminal (through other units) that has a volume control,
  // each channel's own control, else the master's (as the driver's volume node
  // drives them). The level in dB of the first of them (in the device's own scale,
  // AudioDevice::LevelDb), and a level set on all of
  // them from the device side (with
  // the device's status interrupt) at `fraction` of its range, linear in dB as the
  // driver maps the scalar. False when the device has no such control.
  bool DeviceVolumeDb(double* dB) const;
  bool TurnVolumeKnob(double fraction);
  // The first playback endpoint's master level as the driver reports it (the
  // configuration library's "VolumeScalarControl", 0..1). False when there is none.
  bool DriverVolumeScalar(double* scalar);
  // One channel of the first active endpoint of `flow` (0 playback, 1 capture; -1
  // either) and of endpoint `type` (-1 any) as the driver reports it ("VolumeScalarControl" and "VolumeControl"; channel -1 the
  // master), and the device's own level behind it (in dB by the device's scale): the feature unit on that
  // endpoint's path that has a volume control (for capture, the one nearest the USB
  // streaming output terminal), its control of the channel (channel + 1), else its
  // master's (0), or for the driver's master the first channel's. `deviceChannel`
  // names the control read; false for `device` when the device has none. False when
  // the driver has no such endpoint or channel.
  struct ChannelVolume {
    double scalar = 0, dB = 0;
    bool device = false;
    double deviceDb = 0;
    int deviceUnit = 0, deviceChannel = 0;
  };
  bool EndpointVolume(int flow, int type, int channel, ChannelVolume* out);
  // Any property of that endpoint as the configuration library's driver backend
  // answers it (the value's text, `aux` as the request's aux integer), read at the
  // driver on every call: `result` the backend's answer (0 read). False when the
  // driver has no such endpoint.
  bool EndpointProperty(int flow, int type, const std::u16string& name, int aux, std::string* text,
                        std::int32_t* result);

  // The device side. UAC 2.0 control selectors: 1 mute, 2 volume (channel 0 master).
  std::vector<std::uint8_t> ControlValue(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel) const;
  void ChangeFromDevice(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel,
                        std::vector<std::uint8_t> value);
  std::uint32_t ClockRate() const;
  // The alternate setting the device has selected on an interface (0: none streams).
  std::uint8_t AlternateSetting(std::uint8_t interfaceNumber) const;
  std::uint16_t TerminalType(std::uint8_t terminal) const;
  // The maker's HID function of the device (usbdevices/maker_hid.h, interface 3): the
  // feature report it answers for `id` (what the last push left), one set from the
  // device's side, and its button pressed.
  std::vector<std::uint8_t> HidFeatureReport(std::uint8_t id);
  std::vector<std::uint8_t> HidOutputReport(std::uint8_t id);  // an LED report as last sent
  void SetHidFeatureReport(std::uint8_t id, std::vector<std::uint8_t> report);
  void PressHidButton();
  // The channels of a terminal's jacks that sense a plug (with the device's interrupt
  // while it is plugged in).
  void SetJackConnectedMask(std::uint8_t terminal, std::uint32_t mask);
  static constexpr std::uint8_t kRenderFeatureUnit = 2;
  static constexpr std::uint8_t kCaptureFeatureUnit = 5;

  // Pulls the device out (removal notice) and plugs it in again (arrival notice).
  // Each answers false and changes nothing when the device is already out (Unplug)
  // or still in (Replug); Replug also when the driver did not start on it.
  bool Unplug();
  bool Replug();

  // The engine's shared-mode stream on a playback endpoint (by key id), fed silence;
  // reopened by the backend when the endpoint's device format changes.
  bool StartEngineStream(int keyId);
  void StopEngineStreams();
  // The same with a sine of `hz` at `amplitude` (16-bit) on every channel.
  bool StartEngineTone(int keyId, double hz, double amplitude);
  // What reached the device's render endpoint, one channel, sign-extended; and a fresh
  // start. The device's stream endpoints keep their most recent few seconds only (the
  // last 16 MiB in 65,536 packets, the last 8,192 feedback values), so that a long run
  // that streams stays flat.
  std::vector<std::int32_t> SinkSamples(std::uint16_t channel) const;
  void ClearSink();
  // The rate the engine's stream of the endpoint runs at (0: none), and the glitches
  // that stream has noted since it was opened (or reopened at a new format).
  std::uint32_t EngineStreamRate(int keyId);
  std::size_t EngineStreamGlitches(int keyId);
  // Moves the virtual clock in 10 ms steps, servicing the engine's streams.
  void RunFor(int milliseconds);

  // The KS mute GET that "MuteControl" becomes, sent directly on the topology filter
  // to the endpoint's mute node (a benchmark's reference): the mute state, or -1 when
  // the request failed.
  unsigned MuteNode(int keyId);
  int DirectMuteGet(unsigned node);

  // The driver's surround-headphone effect node on an endpoint's path (the backend's
  // choice), read directly: its switch (-1 when there is none or the request failed)
  // and its two parameters (empty likewise).
  int SurroundEnable(int keyId);
  std::vector<long> SurroundParams(int keyId);
  // The two parameters of every surround-headphone effect on the path, in path order.
  std::vector<std::vector<long>> EverySurroundParams(int keyId);
  // Every effect the backend switches with the endpoint's headphone surround (its
  // surround-headphone effects and a device's plain effect switch), in path order:
  // each one's switch (-1 where the request failed).
  std::vector<int> EffectSwitches(int keyId);
  // The driver's virtual-speaker unit on the endpoint's path, read directly: its
  // values (the switch, then each speaker's distance and angle), empty when there is
  // none or the request failed.
  std::vector<long> VirtualSpeakerValues(int keyId);

  // The name of the driver's enumeration interface class, as the panel passes it.
  static const std::uint8_t* InterfaceClass();

  testbench::devcfglink::Backend* backend();
  // The configuration library's "GetSupportFeature" text for every endpoint of the
  // device from now on (kept across a replug), instead of the maker effects the device
  // declares (usbdevices::MakerFeatures): the effects the panel may offer pages for.
  void SetSupportFeature(const std::u16string& text);
  // Where the files of test-sound paths are on this machine ("" when nowhere).
  void SetSoundResolver(std::function<std::string(const std::u16string& path)> resolver);
  // Stops the backend's watcher thread without a request to the driver (at exit).
  void StopWatcher();
  // The property names the backend was asked for and has no route for, in order of
  // first asking.
  std::vector<std::u16string> UnroutedNames();

 private:
  std::unique_ptr<State> s_;
};

}  // namespace hostos
