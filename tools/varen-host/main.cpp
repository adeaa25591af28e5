// varen-host: the main job of the driver side. It boots the kernel stand-in with the
// verifier on, plugs a simulated device into the USB host controller (the built-in
// UAC 2.0 reference device or UAC 1.0 reference headset, or a device recorded from
// real hardware), loads the driver through the plug-and-play manager, prints the
// filters, pins, formats and endpoints the audio engine sees, and plays a 997 Hz sine
// through a WaveRT stream of every render filter the driver registered while it
// captures through every capture filter (the audio engine's common case: a 20 ms
// buffer in two periods), each in its default format and then in its widest PCM one.
// It writes what reached the device and what was captured to WAV files, unplugs the
// device, unloads the driver and prints a summary line for each filter with the first
// difference between what the client wrote and what reached the device.
//
// The tone is 997 Hz because it fits no whole number of periods in any buffer or
// transfer length: data from the wrong place in the buffer is a different sample, so
// a splice or a repeat shows as a difference (a 1 kHz tone fits 20 ms exactly).
//
// Exit status: 0 when the device started, the driver registered a filter for every
// streaming interface the device declares, and every filter's stream opened and ran in
// its default and its widest PCM format, delivered at least 99 % and at most one
// buffer more than the frames its running time calls for, the device got exactly what
// the client wrote (on a device with fewer channels than the stream: the first
// channels of each frame, which are the ones it carries; on the Birch product with a
// button thread: what that thread makes of it), and the driver left nothing behind;
// 1 when the driver failed (load, start, a stream that did not open or run, too few
// or too many frames, what reached the device, a verifier stop, pool left at unload),
// with a one-line reason on stderr; 2 for a bad command line or a device that cannot
// be read. Formats other than PCM are listed as not played, with the reason.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Adapter.h"
#include "judge.h"
#include "SimulatedDevices.h"
#include "hostos/asio_client.h"
#include "hostos/audio_engine.h"
#include "hostos/content_check.h"
#include "hostos/pnp_manager.h"
#include "hostos/virtual_time.h"
#include "km/io_test.h"
#include "km/realtime.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/host_files.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "platform/stop.h"
#include "usbdevices/birch_device.h"
#include "usbdevices/config_view.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/recorded_devices.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

namespace fs = std::filesystem;
namespace io = km::io::test;
using platform::clock::kMillisecond;
using platform::clock::kSecond;

// The built-in devices: the UAC 2.0 reference device (the default) and the UAC 1.0
// reference headset, whose controller model is the one the driver offers for ASIO.
using simdevices::kBuiltIn;
using simdevices::kBuiltInHeadset;
constexpr int kPlaySeconds = 3;
constexpr double kToneHz = 997.0;
// The audio engine's usual buffer: 20 ms in two periods.
constexpr ULONG kBufferMs = 20;
constexpr ULONG kPeriods = 2;
// A stream passes when it delivered at least this share of the frames its running
// time calls for.
constexpr double kDeliveredShare = 0.99;

struct Options {
  std::string device;  // not given: the built-in default for the chosen path
  bool deviceGiven = false;
  fs::path out = ".";
  bool list = false;
  bool asio = false;  // stream through the ASIO interface instead of WaveRT
  bool virtualClock = false;  // --virtual-clock: time moves as varen-host advances it
  bool pressButton = false;   // --press-button: the Birch button report's bit 4 set
  bool help = false;
  std::optional<platform::usb::Speed> speed;  // --speed: overrides what a recording's descriptors say
};

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: varen-host [--device NAME|PATH] [--speed full|high] [--out FOLDER] [--virtual-clock] [--press-button]\n"
               "                  [--asio] [--list] [--help]\n"
               "  --device NAME  the simulated device to plug in (default %s, with --asio %s;\n"
               "                 --list shows the names)\n"
               "  --device PATH  a recorded device by the path of its files (PATH.dev.bin, PATH.cfg.bin,\n"
               "                 PATH.cfg2.bin and PATH.txt where present), or of any one of them\n"
               "  --speed SPEED  plugs a recorded device in at full or high speed (default: what its\n"
               "                 descriptors call for)\n"
               "  --out FOLDER   where the WAV files go (default: the current folder)\n"
               "  --virtual-clock  runs on a virtual clock that varen-host moves itself, so that\n"
               "                 what gets through does not depend on the machine's load (tests)\n"
               "  --press-button  holds the button of a Birch controller pressed (bit 4 of its button\n"
               "                 report set): on birch-1e7d-3750 the render stream then passes unprocessed\n"
               "  --asio         plays through the driver's ASIO interface as a user-mode ASIO driver does\n"
               "  --list         lists the devices and exits\n",
               kBuiltIn, kBuiltInHeadset);
}

// The maker's controllers carry their model text in string descriptor 0x32; --asio
// names the controller model whose engines the driver offers for ASIO.
constexpr std::uint8_t kModelStringIndex = 0x32;

const char* SpeedName(platform::usb::Speed speed) {
  return speed == platform::usb::Speed::kHigh ? "high" : "full";
}

// Parses the command line; a message in `error` for a bad one.
Options Parse(int argc, char** argv, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* option) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        *error = std::string(option) + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--device") {
      auto v = value("--device");
      if (!v) return o;
      o.device = *v;
      o.deviceGiven = true;
    } else if (a.rfind("--device=", 0) == 0) {
      o.device = a.substr(9);
      o.deviceGiven = true;
    } else if (a == "--speed" || a.rfind("--speed=", 0) == 0) {
      std::string v;
      if (a == "--speed") {
        auto given = value("--speed");
        if (!given) return o;
        v = *given;
      } else {
        v = a.substr(8);
      }
      if (v == "full") {
        o.speed = platform::usb::Speed::kFull;
      } else if (v == "high") {
        o.speed = platform::usb::Speed::kHigh;
      } else {
        *error = "--speed takes full or high, not '" + v + "'";
        return o;
      }
    } else if (a == "--out") {
      auto v = value("--out");
      if (!v) return o;
      o.out = *v;
    } else if (a.rfind("--out=", 0) == 0) {
      o.out = a.substr(6);
    } else if (a == "--virtual-clock") {
      o.virtualClock = true;
    } else if (a == "--press-button") {
      o.pressButton = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--asio") {
      o.asio = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return o;
    }
  }
  if (o.deviceGiven && o.device.empty()) *error = "--device needs a value";
  return o;
}

// Lets `d` of time go by: on the real clock by sleeping; on the virtual clock by
// moving it, which fires every timer due and waits for the work they hand on.
void Pass(platform::clock::Nanos d) {
  if (platform::clock::IsVirtual()) {
    platform::clock::Advance(d);
  } else {
    platform::clock::SleepFor(d);
  }
}

using hostos::WhileTimePasses;

std::string Hex(const std::string& what, NTSTATUS status) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", unsigned(status));
  return what + " (" + b + ")";
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::string GuidText(const GUID& g) {
  char b[40];
  std::snprintf(b, sizeof(b), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(g.Data1), unsigned(g.Data2),
                unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return b;
}

// The names Windows shows for the categories and node types a filter of this driver
// uses; others print as their identifier.
std::string GuidName(const GUID& g) {
  struct Known {
    const GUID* guid;
    const char* name;
  } const known[] = {
      {&KSCATEGORY_AUDIO, "audio"},
      {&KSCATEGORY_TOPOLOGY, "topology"},
      {&KSCATEGORY_RENDER, "render"},
      {&KSCATEGORY_CAPTURE, "capture"},
      {&KSCATEGORY_REALTIME, "realtime"},
      {&KSNODETYPE_SPEAKER, "speaker"},
      {&KSNODETYPE_HEADPHONES, "headphones"},
      {&KSNODETYPE_MICROPHONE, "microphone"},
      {&KSNODETYPE_LINE_CONNECTOR, "line connector"},
      {&KSNODETYPE_VOLUME, "volume"},
      {&KSNODETYPE_MUTE, "mute"},
      {&KSNODETYPE_DAC, "DAC"},
      {&KSNODETYPE_ADC, "ADC"},
      {&KSNODETYPE_SUM, "sum"},
      {&KSNODETYPE_MUX, "mux"},
      {&KSNODETYPE_ANALOG_CONNECTOR, "analog connector"},
      {&KSNODETYPE_SPDIF_INTERFACE, "S/PDIF interface"},
      {&KSNODETYPE_HEADSET, "headset"},
      {&GUID_KVEnumPrivateInterface, "the driver's enumeration interface"},
  };
  for (const auto& k : known)
    if (IsEqualGUID(g, *k.guid)) return k.name;
  return "{" + GuidText(g) + "}";
}

// A subformat made of a wave format tag (the tag in the first 32 bits of the base
// identifier), or -1.
long WaveFormatTag(const GUID& g) {
  GUID base = KSDATAFORMAT_SUBTYPE_PCM;
  base.Data1 = g.Data1;
  return g.Data1 <= 0xFFFF && IsEqualGUID(g, base) ? long(g.Data1) : -1;
}

std::string SubFormatName(const GUID& g) {
  if (IsEqualGUID(g, KSDATAFORMAT_SUBTYPE_PCM)) return "PCM";
  if (IsEqualGUID(g, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) return "float";
  switch (WaveFormatTag(g)) {
    case 0x0092:
      return "AC-3 over S/PDIF";
    case 0x0164:
      return "WMA Pro over S/PDIF";
    default:
      return "{" + GuidText(g) + "}";
  }
}

// Why the host does not play a subformat other than PCM.
const char* WhyNotPlayed(const GUID& g) {
  if (IsEqualGUID(g, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) return "the host's tone and its comparison are integer PCM";
  return "a compressed stream, which the host has no encoder for";
}

void PrintFilters(const std::vector<hostos::FilterInfo>& filters) {
  std::printf("\nfilters the audio engine sees: %zu\n", filters.size());
  for (const auto& f : filters) {
    std::printf("  filter \"%s\" (", Narrow(f.name).c_str());
    for (std::size_t i = 0; i < f.categories.size(); ++i)
      std::printf("%s%s", i ? ", " : "", GuidName(f.categories[i]).c_str());
    std::printf("): %zu pins, %zu nodes, %zu connections\n", f.pins.size(), f.nodes.size(), f.connections.size());
    for (const auto& p : f.pins) {
      std::printf("    pin %u %s %s", unsigned(p.id), p.dataFlow == KSPIN_DATAFLOW_IN ? "in " : "out",
                  p.communication == KSPIN_COMMUNICATION_SINK     ? "streaming"
                  : p.communication == KSPIN_COMMUNICATION_BRIDGE ? "bridge"
                  : p.communication == KSPIN_COMMUNICATION_NONE   ? "physical"
                                                                  : "other");
      if (p.category) std::printf(" [%s]", GuidName(*p.category).c_str());
      if (p.connectedTo) std::printf(" -> %s pin %u", Narrow(*p.connectedTo).c_str(), unsigned(p.connectedPin));
      std::printf("\n");
      for (const auto& r : p.audioRanges) {
        std::printf("      format %s, up to %u channels, %u-%u bits, %u-%u Hz\n",
                    SubFormatName(r.DataRange.SubFormat).c_str(), unsigned(r.MaximumChannels),
                    unsigned(r.MinimumBitsPerSample), unsigned(r.MaximumBitsPerSample),
                    unsigned(r.MinimumSampleFrequency), unsigned(r.MaximumSampleFrequency));
      }
    }
    for (std::size_t i = 0; i < f.nodes.size(); ++i) std::printf("    node %zu %s\n", i, GuidName(f.nodes[i]).c_str());
  }
}

// A RIFF/WAVE file of interleaved 16- or 24-bit PCM, written whole or not at all.
bool WriteWav(const fs::path& path, const std::vector<std::uint8_t>& data, const WAVEFORMATEX& f) {
  std::string out;
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(data.size() - data.size() % f.nBlockAlign);
  out.append("RIFF", 4);
  u32(36 + bytes);
  out.append("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(f.nChannels);
  u32(f.nSamplesPerSec);
  u32(f.nAvgBytesPerSec);
  u16(f.nBlockAlign);
  u16(f.wBitsPerSample);
  out.append("data", 4);
  u32(bytes);
  out.append(reinterpret_cast<const char*>(data.data()), bytes);
  return !platform::ReplaceFileWhole(path, out);
}

// What reached the device as a WAV file of the device's own frames, at the rate it
// ran at: the rate of the stream that fed it (Rate, when known). A device endpoint
// without a sampling-frequency control keeps the rate the bench gave it at the start
// (for a continuous range, its lower end), while its packets come at the stream's.
bool WriteDeviceWav(const fs::path& path, const usbdevices::IsoOutSink& sink, ULONG Rate) {
  std::vector<std::uint8_t> wav = sink.WavFile();
  if (Rate && wav.size() >= 44) {
    const std::uint32_t block = std::uint32_t(wav[32] | (wav[33] << 8));
    const std::uint32_t bytesPerSecond = Rate * block;
    for (int i = 0; i < 4; ++i) {
      wav[24 + i] = std::uint8_t(Rate >> (8 * i));
      wav[28 + i] = std::uint8_t(bytesPerSecond >> (8 * i));
    }
  }
  return !platform::ReplaceFileWhole(path, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

// The endpoints of a filter: a wave filter's streaming pin and the ranges it takes.
struct Endpoint {
  std::u16string filter;
  ULONG pin = 0;
  bool capture = false;
  std::vector<KSDATARANGE_AUDIO> ranges;
};

std::vector<Endpoint> Endpoints(const std::vector<hostos::FilterInfo>& filters) {
  std::vector<Endpoint> out;
  for (const auto& f : filters)
    for (const auto& p : f.pins)
      if (p.communication == KSPIN_COMMUNICATION_SINK && !p.audioRanges.empty()) {
        // A sink pin the engine writes into renders; one it reads from captures.
        out.push_back({f.name, p.id, p.dataFlow == KSPIN_DATAFLOW_OUT, p.audioRanges});
      }
  return out;
}

// The audio-streaming interfaces a device declares in its first configuration, by
// direction: those with an alternate setting whose isochronous data endpoint carries
// audio (not an explicit feedback endpoint, nor a UAC 1.0 synch endpoint, which a
// data endpoint names in bSynchAddress); capture where the data endpoint points in.
struct DeclaredStreams {
  std::set<unsigned> render, capture;
};

DeclaredStreams Declared(const usbdevices::AudioDevice& model) {
  DeclaredStreams out;
  const usbdevices::ConfigView view(model.ConfigurationBytes(0));
  std::set<std::uint8_t> synch;
  for (const auto& i : view.interfaces())
    for (const auto& e : i.endpoints)
      if (e.descriptor.length >= 9 && e.descriptor.at(8) != 0) synch.insert(e.descriptor.at(8));
  for (const auto& i : view.interfaces()) {
    if (i.interfaceClass() != usbdevices::kClassAudio || i.subClass() != usbdevices::kSubclassAudioStreaming) continue;
    for (const auto& e : i.endpoints) {
      if ((e.attributes() & 3) != usbdevices::kEpIsochronous || (e.attributes() & 0x30) != 0 ||
          synch.count(e.address()))
        continue;
      (e.address() & 0x80 ? out.capture : out.render).insert(i.number());
    }
  }
  return out;
}

std::string InterfaceList(const std::set<unsigned>& numbers) {
  std::string out;
  for (unsigned n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

// A format a stream of the host plays: a KSDATAFORMAT with its WAVEFORMATEX from the
// driver's intersection.
struct PlayFormat {
  const char* kind;  // "default" or "widest"
  std::vector<UCHAR> format;
  const WAVEFORMATEX& wave() const {
    return *reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
  }
};

std::string FormatText(const WAVEFORMATEX& f) {
  return std::to_string(f.nSamplesPerSec) + " Hz, " + std::to_string(f.nChannels) + " ch, " +
         std::to_string(f.wBitsPerSample) + " bits";
}

// The rate a range plays at: 48 kHz where it takes it, else its top rate.
ULONG RangeRate(const KSDATARANGE_AUDIO& r) {
  return r.MinimumSampleFrequency <= 48000 && r.MaximumSampleFrequency >= 48000 ? 48000 : r.MaximumSampleFrequency;
}

// The formats the host plays on an endpoint: the default one (the audio engine's
// usual pick: its first PCM range at 48 kHz or the range's top rate, two channels or
// the range's count, 16 bits or the range's largest size) and the widest PCM one (the
// most channels of any PCM range, then the most bits, at that range's rate) where it
// differs. A range of another subformat is not played: the host's tone is PCM; each
// gets a line in `notPlayed`. A format the driver refuses goes to `failures`.
std::vector<PlayFormat> ChooseFormats(hostos::AudioEngine& engine, const Endpoint& e,
                                      std::vector<std::string>* notPlayed, std::vector<std::string>* failures) {
  std::vector<const KSDATARANGE_AUDIO*> pcm;
  for (const auto& r : e.ranges) {
    if (IsEqualGUID(r.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
      pcm.push_back(&r);
    } else {
      notPlayed->push_back(SubFormatName(r.DataRange.SubFormat) + " up to " + std::to_string(r.MaximumChannels) +
                           " ch, " + std::to_string(r.MaximumBitsPerSample) + " bits (not PCM: " +
                           WhyNotPlayed(r.DataRange.SubFormat) + ")");
    }
  }
  std::vector<PlayFormat> out;
  if (pcm.empty()) {
    failures->push_back("no PCM format");
    return out;
  }
  const KSDATARANGE_AUDIO& first = *pcm.front();
  const ULONG rate = RangeRate(first);
  const ULONG channelChoices[] = {std::min<ULONG>(2, first.MaximumChannels), first.MaximumChannels};
  const ULONG bitChoices[] = {16, first.MaximumBitsPerSample};
  PlayFormat chosen{"default", {}};
  NTSTATUS status = STATUS_NO_MATCH;
  for (ULONG channels : channelChoices) {
    for (ULONG bits : bitChoices) {
      status = engine.Intersect(e.filter, e.pin, rate, channels, bits, &chosen.format);
      if (NT_SUCCESS(status)) break;
    }
    if (NT_SUCCESS(status)) break;
  }
  if (NT_SUCCESS(status)) {
    out.push_back(std::move(chosen));
  } else {
    failures->push_back(Hex("no default format at " + std::to_string(rate) + " Hz", status));
  }
  const KSDATARANGE_AUDIO* widest = pcm.front();
  for (const auto* r : pcm)
    if (std::pair(r->MaximumChannels, r->MaximumBitsPerSample) >
        std::pair(widest->MaximumChannels, widest->MaximumBitsPerSample))
      widest = r;
  PlayFormat wide{"widest", {}};
  status = engine.Intersect(e.filter, e.pin, RangeRate(*widest), widest->MaximumChannels,
                            widest->MaximumBitsPerSample, &wide.format);
  if (!NT_SUCCESS(status)) {
    failures->push_back(Hex("the widest format (" + std::to_string(RangeRate(*widest)) + " Hz, " +
                                std::to_string(widest->MaximumChannels) + " ch, " +
                                std::to_string(widest->MaximumBitsPerSample) + " bits) did not intersect",
                            status));
  } else if (out.empty() || wide.format != out.front().format) {
    out.push_back(std::move(wide));
  }
  return out;
}

// Opens a stream of `format` on an endpoint: the audio engine's usual buffer.
std::unique_ptr<hostos::Stream> OpenStream(hostos::AudioEngine& engine, const Endpoint& e, const PlayFormat& format,
                                           NTSTATUS* status) {
  const WAVEFORMATEX& wave = format.wave();
  const hostos::StreamOptions options{hostos::StreamMode::Event, wave.nAvgBytesPerSec / 1000 * kBufferMs, kPeriods};
  std::unique_ptr<hostos::Stream> stream;
  *status = engine.Open(e.filter, e.pin, format.format, options, &stream);
  if (!NT_SUCCESS(*status)) return nullptr;
  return stream;
}

// A 997 Hz sine at half scale on every channel of a stereo or mono stream; a stream
// of more channels carries it on the front pair with the others silent, as the audio
// engine plays stereo content on a multichannel endpoint. (The controllers' render
// engines announce eight channels, fold them to the device's two and limit the sum:
// the front pair reaches the device unchanged only while the others are silent.)
struct Sine {
  WAVEFORMATEX format;
  double phase = 0;
  void Fill(void* out, ULONG frames) {
    auto* p = static_cast<std::uint8_t*>(out);
    const unsigned bytes = format.wBitsPerSample / 8;
    const double step = 2 * M_PI * kToneHz / format.nSamplesPerSec;
    for (ULONG i = 0; i < frames; ++i) {
      const double full = std::ldexp(1.0, format.wBitsPerSample - 1) - 1;
      const std::int32_t v = std::int32_t(std::lrint(0.5 * full * std::sin(phase)));
      phase += step;
      for (unsigned c = 0; c < format.nChannels; ++c) {
        const std::uint32_t sample = c < 2 ? std::uint32_t(v) : 0;
        for (unsigned b = 0; b < bytes; ++b) *p++ = std::uint8_t(sample >> (8 * b));
      }
    }
  }
};

// What reached the device: the payload of its first OUT endpoint that got any.
std::shared_ptr<usbdevices::IsoOutSink> DeviceSink(usbdevices::AudioDevice& model) {
  for (std::uint8_t address = 1; address < 16; ++address) {
    if (auto sink = model.Endpoint<usbdevices::IsoOutSink>(address)) {
      if (!sink->Payload().empty()) return sink;
    }
  }
  return nullptr;
}

// The bytes of one frame at the device: its interface's frame when it carries fewer
// channels of the same sample size than the client's frames of `blockAlign` bytes
// (a controller's render engine announces eight channels and sends the device the
// first two), else the client's frame.
ULONG DeviceBlock(const usbdevices::IsoOutSink& sink, ULONG blockAlign, ULONG channels) {
  const usbdevices::PcmFormat device = sink.Format();
  if (!channels || blockAlign % channels) return blockAlign;
  const ULONG sampleBytes = blockAlign / channels;
  return device.channels && device.channels < channels && device.subslotBytes == sampleBytes ? device.frameBytes()
                                                                                                : blockAlign;
}

// The summary's content line: the first difference between what the client wrote
// (frames of `channels` channels in `blockAlign` bytes) and what reached the device,
// or none. A device that carries fewer channels is compared on its channels, the
// first ones of each frame the client wrote. False when there is a difference.
bool ReportContent(const std::vector<std::uint8_t>& wrote, const usbdevices::IsoOutSink* sink, ULONG blockAlign,
                   ULONG channels, std::string* line) {
  if (wrote.empty()) return true;
  if (!sink) {
    *line = "nothing reached the device";
    return false;
  }
  const ULONG block = DeviceBlock(*sink, blockAlign, channels);
  const hostos::ContentMatch m = hostos::CompareContent(
      sink->Payload(), block != blockAlign ? hostos::FirstChannelsOf(wrote, blockAlign, block) : wrote, block);
  *line = "first difference between what the client wrote and what reached the device";
  if (block != blockAlign) *line += " (its " + std::to_string(sink->Format().channels) + " channels)";
  *line += ": " + m.Describe(block);
  return m.ok();
}

// The ASIO path: a 64-bit user process opens the ASIO interface, negotiates, creates
// blocks for every output channel, plays a 997 Hz sine for the same time as the WaveRT
// path and stops. Returns the frames written and whether it ran; `wrote` gets the
// interleaved 16-bit frames handed to the driver.
bool RunAsio(PDEVICE_OBJECT pdo, unsigned long long* frames, std::vector<std::uint8_t>* wrote, ULONG* streamRate) {
  io::Process process("asio64", false);
  hostos::AsioClient client(process);
  NTSTATUS status = client.Open(hostos::AsioClient::FindInterface(pdo));
  std::printf("\nASIO interface %s (0x%08X)\n", NT_SUCCESS(status) ? "opened" : "did not open", unsigned(status));
  if (!NT_SUCCESS(status)) return false;
  std::string name;
  ULONG engines = 0, outputs = 0, inputs = 0, rate = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  client.GetDriverName(&name);
  client.GetChannels(&engines, &outputs, &inputs);
  client.GetSampleRate(&rate);
  *streamRate = rate;
  client.GetBufferSize(&minimum, &maximum, &preferred, &granularity);
  std::printf("  \"%s\": %u engines, %u outputs, %u inputs, %u Hz, buffer %u frames (%u to %u)\n", name.c_str(),
              unsigned(engines), unsigned(outputs), unsigned(inputs), unsigned(rate), unsigned(preferred),
              unsigned(minimum), unsigned(maximum));
  std::vector<hostos::AsioClient::Channel> channels;
  for (ULONG c = 0; c < outputs; ++c) channels.push_back({false, c});
  status = client.SetSampleType(16);
  if (NT_SUCCESS(status)) status = outputs && rate ? client.CreateBuffers(channels, preferred) : STATUS_UNSUCCESSFUL;
  double phase = 0;
  const double step = 2 * M_PI * kToneHz / (rate ? rate : 48000);
  client.SetSource([&](void* out, ULONG count, ULONG channelCount, ULONG) {
    auto* p = static_cast<std::int16_t*>(out);
    for (ULONG i = 0; i < count; ++i, phase += step)
      for (ULONG c = 0; c < channelCount; ++c) *p++ = std::int16_t(std::lrint(16383 * std::sin(phase)));
    const auto* bytes = static_cast<const std::uint8_t*>(out);
    wrote->insert(wrote->end(), bytes, bytes + std::size_t(count) * channelCount * 2);
  });
  if (NT_SUCCESS(status)) status = client.Start();
  std::printf("ASIO streaming %s (0x%08X)\n", NT_SUCCESS(status) ? "started" : "did not start", unsigned(status));
  if (!NT_SUCCESS(status)) return false;
  std::printf("playing a 997 Hz sine for %d s through ASIO\n", kPlaySeconds);
  const platform::clock::Nanos start = platform::clock::Now();
  while (platform::clock::Now() - start < kPlaySeconds * kSecond) {
    Pass(1 * kMillisecond);
    client.Service();
  }
  *frames = client.framesRendered();
  status = WhileTimePasses([&] { return client.Stop(); });
  std::printf("ASIO streaming stopped (0x%08X), %llu buffer switches\n", unsigned(status),
              static_cast<unsigned long long>(client.switches()));
  client.Close();
  return NT_SUCCESS(status);
}

// The maker's control program turns the device's idle value on through the
// enumeration interface before audio plays: the Olive editions send silence until it
// is set. The other controllers refuse it, which changes nothing.
void TurnIdleValueOn(PDEVICE_OBJECT pdo) {
  std::u16string path;
  for (const auto& info : io::ListInterfaces(GUID_KVEnumPrivateInterface))
    if (info.pdo == pdo && info.enabled) path = info.userPath;
  if (path.empty()) return;
  io::Process process("panel", false);
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(process.Open(path, &handle))) return;
  ULONG on = 1;
  const NTSTATUS status =
      process.DeviceIoControl(handle, hostos::asio::kSetIdleState, &on, sizeof(on), nullptr, 0).status;
  process.Close(handle);
  if (NT_SUCCESS(status)) std::printf("varen-host: idle value turned on through the enumeration interface\n");
}

// The Birch product whose hardware abstraction runs the button thread (the one row of
// its device table that makes stream control objects).
constexpr std::uint16_t kButtonThreadVendor = 0x1E7D, kButtonThreadProduct = 0x3750;
bool HasButtonThread(const usbdevices::AudioDevice& model) {
  return dynamic_cast<const usbdevices::BirchDevice*>(&model) && model.VendorId() == kButtonThreadVendor &&
         model.ProductId() == kButtonThreadProduct;
}

// The processing a device's own controller applies to the render stream, which the
// content check models: none, or the Birch button thread of the one product that has
// it, with the button as the device reports it.
struct DeviceProcessing {
  bool buttonThread = false;
  bool buttonPressed = false;
  // When the thread read the button first (it arms its 50 ms poll then); -1 before.
  std::atomic<platform::clock::Nanos> firstPoll{-1};
};

// One stream of a round: an endpoint in one format, and what came of it.
struct StreamRun {
  const Endpoint* endpoint = nullptr;
  const PlayFormat* format = nullptr;
  std::unique_ptr<hostos::Stream> stream;
  Sine sine{};
  std::vector<std::uint8_t> captured;
  platform::clock::Nanos ranAt = 0;
  std::vector<std::string> failures;
  std::string line;  // the summary's words on it
};

// Every OUT endpoint's record of what reached it starts empty, so that after a round
// the one that got payload is the round's render stream's.
void ClearSinks(usbdevices::AudioDevice& model) {
  for (std::uint8_t address = 1; address < 16; ++address)
    if (auto sink = model.Endpoint<usbdevices::IsoOutSink>(address)) sink->Clear();
}

std::string FileSafe(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) out += (c < 0x80 && std::isalnum(int(c))) ? char(c) : '_';
  return out;
}

// Plays one round: a render endpoint and a capture endpoint (either may be absent),
// each in the format given, for kPlaySeconds, and judges each stream: it opened and
// ran, delivered at least kDeliveredShare and at most one buffer more than its
// running time calls for, and (render) the device got what the client wrote as the
// device's processing makes it. `first` names the WAV files as the host always has;
// later rounds' files carry the filter and the format.
void PlayRound(hostos::AudioEngine& engine, usbdevices::AudioDevice& model, const Options& options,
               const DeviceProcessing& processing, StreamRun* render, StreamRun* capture, bool first,
               std::size_t* glitches) {
  ClearSinks(model);
  for (StreamRun* run : {render, capture}) {
    if (!run) continue;
    NTSTATUS status = STATUS_SUCCESS;
    run->stream = OpenStream(engine, *run->endpoint, *run->format, &status);
    if (!run->stream) run->failures.push_back(Hex("the stream did not open", status));
  }
  if (render && render->stream) {
    render->sine.format = render->stream->format();
    render->stream->SetSource([render](void* out, ULONG frames) { render->sine.Fill(out, frames); });
  }
  if (capture && capture->stream) {
    const ULONG block = capture->stream->format().nBlockAlign;
    capture->stream->SetSink([capture, block](const void* in, ULONG frames) {
      auto* p = static_cast<const std::uint8_t*>(in);
      capture->captured.insert(capture->captured.end(), p, p + std::size_t(frames) * block);
    });
  }
  // Each stream runs on its own: one that does not run leaves the other playing.
  for (StreamRun* run : {render, capture}) {
    if (!run || !run->stream) continue;
    const NTSTATUS status = run->stream->Run();
    run->ranAt = platform::clock::Now();
    if (!NT_SUCCESS(status)) {
      run->failures.push_back(Hex("the stream did not run", status));
      run->stream.reset();
    }
  }
  const bool renders = render && render->stream, captures = capture && capture->stream;
  std::printf("\nplaying a 997 Hz sine for %d s", kPlaySeconds);
  if (render) std::printf(" to \"%s\" (%s)", Narrow(render->endpoint->filter).c_str(), FormatText(render->format->wave()).c_str());
  if (capture) std::printf("%s capturing from \"%s\" (%s)", render ? " and" : "", Narrow(capture->endpoint->filter).c_str(),
                           FormatText(capture->format->wave()).c_str());
  std::printf("%s\n", renders || captures ? "" : ": no stream runs");
  if (!renders && !captures) return;
  const platform::clock::Nanos start = platform::clock::Now();
  while (platform::clock::Now() - start < kPlaySeconds * kSecond) {
    Pass(5 * kMillisecond);
    if (renders) render->stream->Service();
    if (captures) capture->stream->Service();
  }
  const platform::clock::Nanos elapsed = platform::clock::Now() - start;
  unsigned long long renderDue = 0, captureFrames = 0, captureDue = 0;
  long long drift = 0;
  if (renders) {
    const auto& f = render->stream->format();
    renderDue = static_cast<unsigned long long>(elapsed * f.nSamplesPerSec / kSecond);
    drift = (long long)(render->stream->bytesPlayed() / f.nBlockAlign) - (long long)renderDue;
    *glitches += render->stream->glitches().size();
  }
  if (captures) {
    const auto& f = capture->stream->format();
    captureFrames = capture->stream->bytesRead() / f.nBlockAlign;
    captureDue = static_cast<unsigned long long>(elapsed * f.nSamplesPerSec / kSecond);
    *glitches += capture->stream->glitches().size();
  }
  if (renders) WhileTimePasses([&] { return render->stream->Stop(); });
  if (captures) WhileTimePasses([&] { return capture->stream->Stop(); });

  const auto name = [&](const StreamRun& run, const char* what) {
    if (first) return std::string("varen-host-") + what + ".wav";
    const WAVEFORMATEX& w = run.format->wave();
    return std::string("varen-host-") + what + "-" + FileSafe(run.endpoint->filter) + "-" +
           std::to_string(w.nChannels) + "ch-" + std::to_string(w.wBitsPerSample) + "bit.wav";
  };
  if (renders) {
    hostos::Stream& s = *render->stream;
    const auto& f = s.format();
    auto sink = DeviceSink(model);
    const ULONG block = sink ? DeviceBlock(*sink, f.nBlockAlign, f.nChannels) : f.nBlockAlign;
    const unsigned long long delivered = sink ? sink->Payload().size() / block : 0;
    const fs::path file = options.out / name(*render, "device");
    if (sink && WriteDeviceWav(file, *sink, f.nSamplesPerSec))
      std::printf("what reached the device: %s\n", file.string().c_str());
    std::string content;
    bool same = true;
    if (processing.buttonThread && !processing.buttonPressed && sink) {
      const std::vector<std::uint8_t> wrote =
          block != f.nBlockAlign ? hostos::FirstChannelsOf(s.content(), f.nBlockAlign, block) : s.content();
      const long long toleranceMs = platform::clock::IsVirtual() ? 100 : 300;
      const platform::clock::Nanos firstPoll = processing.firstPoll.load();
      if (firstPoll < 0) {
        same = false;
        content = "the button thread never read the button";
      } else {
        same = varenhost::CheckButtonThreadOutput(
            wrote, sink->Payload(), block, f.wBitsPerSample / 8,
            varenhost::ButtonThreadFrames(render->ranAt - firstPoll, f.nSamplesPerSec, toleranceMs), &content);
      }
    } else {
      same = ReportContent(s.content(), sink.get(), f.nBlockAlign, f.nChannels, &content);
    }
    if (!same) {
      render->failures.push_back(content);
      ++*glitches;
    }
    if (auto verdict = varenhost::JudgeFrames("the device got", delivered, renderDue,
                                              f.nSamplesPerSec * kBufferMs / 1000, kDeliveredShare))
      render->failures.push_back(*verdict);
    render->line = "reached the device: " + std::to_string(delivered) + " of " + std::to_string(renderDue) +
                   " frames, " + std::to_string(s.glitches().size()) + " glitches, position drift " +
                   std::to_string(drift) + " frames; " + content;
  }
  if (captures) {
    const auto& f = capture->stream->format();
    if (!capture->captured.empty()) {
      const fs::path file = options.out / name(*capture, "capture");
      if (WriteWav(file, capture->captured, f)) std::printf("what was captured: %s\n", file.string().c_str());
    }
    if (auto verdict = varenhost::JudgeFrames("capture delivered", captureFrames, captureDue,
                                              f.nSamplesPerSec * kBufferMs / 1000, kDeliveredShare))
      capture->failures.push_back(*verdict);
    capture->line = "captured: " + std::to_string(captureFrames) + " of " + std::to_string(captureDue) + " frames, " +
                    std::to_string(capture->stream->glitches().size()) + " glitches";
  }
  for (StreamRun* run : {render, capture})
    if (run) run->stream.reset();
}

// Every filter the driver registered, each in its default and its widest PCM format:
// round by round, the n-th render endpoint beside the n-th capture endpoint, first all
// in their default formats, then in their widest where those differ. Prints one
// summary line per filter and hands each failure to `fail`.
void PlayEveryFilter(hostos::AudioEngine& engine, usbdevices::AudioDevice& model, const Options& options,
                     const DeviceProcessing& processing, const std::vector<Endpoint>& endpoints,
                     const std::function<void(std::string)>& fail, std::vector<std::string>* summary,
                     std::size_t* glitches) {
  struct Planned {
    const Endpoint* endpoint;
    std::vector<PlayFormat> formats;
    std::vector<std::string> notPlayed, failures;
    std::vector<StreamRun> runs;
  };
  std::vector<Planned> plans;
  std::printf("\nformats played:\n");
  for (const auto& e : endpoints) {
    Planned p{&e, {}, {}, {}, {}};
    p.formats = ChooseFormats(engine, e, &p.notPlayed, &p.failures);
    std::printf("  %s \"%s\":", e.capture ? "capture" : "render ", Narrow(e.filter).c_str());
    for (const auto& f : p.formats) std::printf(" %s %s;", f.kind, FormatText(f.wave()).c_str());
    for (const auto& n : p.notPlayed) std::printf(" not played: %s;", n.c_str());
    for (const auto& n : p.failures) std::printf(" %s;", n.c_str());
    std::printf("\n");
    p.runs.reserve(p.formats.size());
    plans.push_back(std::move(p));
  }
  std::vector<Planned*> renders, captures;
  for (auto& p : plans) (p.endpoint->capture ? captures : renders).push_back(&p);
  bool first = true;
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::max(renders.size(), captures.size()); ++i) {
      StreamRun* pair[2] = {nullptr, nullptr};
      for (int side = 0; side < 2; ++side) {
        const auto& list = side ? captures : renders;
        if (i >= list.size() || round >= list[i]->formats.size()) continue;
        Planned& p = *list[i];
        p.runs.push_back(StreamRun{});
        p.runs.back().endpoint = p.endpoint;
        p.runs.back().format = &p.formats[round];
        pair[side] = &p.runs.back();
      }
      if (!pair[0] && !pair[1]) continue;
      PlayRound(engine, model, options, processing, pair[0], pair[1], first, glitches);
      first = false;
    }
  }
  for (const auto& p : plans) {
    std::string line = std::string(p.endpoint->capture ? "capture" : "render") + " \"" + Narrow(p.endpoint->filter) + "\"";
    bool ok = p.failures.empty();
    for (const auto& run : p.runs) {
      line += "; " + std::string(run.format->kind) + " " + FormatText(run.format->wave()) + ": " +
              (run.failures.empty() ? "passed" : "FAILED") + (run.line.empty() ? "" : ", " + run.line);
      for (const auto& f : run.failures)
        fail("\"" + Narrow(p.endpoint->filter) + "\" " + FormatText(run.format->wave()) + ": " + f);
      ok = ok && run.failures.empty();
    }
    for (const auto& f : p.failures) {
      line += "; FAILED: " + f;
      fail("\"" + Narrow(p.endpoint->filter) + "\": " + f);
    }
    for (const auto& n : p.notPlayed) line += "; not played: " + n;
    summary->push_back(line.insert(line.find('"', line.find('"') + 1) + 1, ok ? ": passed" : ": FAILED"));
  }
}

int Run(const Options& options) {
  const std::string name = !options.device.empty() ? options.device : options.asio ? kBuiltInHeadset : kBuiltIn;
  std::string why;
  auto model = simdevices::MakeDevice(name, options.speed, &why);
  if (!model) {
    std::fprintf(stderr, "varen-host: %s\n", why.c_str());
    return 2;
  }
  if (options.pressButton) {
    auto* birch = dynamic_cast<usbdevices::BirchDevice*>(model.get());
    if (!birch) {
      std::fprintf(stderr, "varen-host: --press-button needs a Birch controller (a birch device of --list)\n");
      return 2;
    }
    birch->ScriptButton({true});
  }
  // The controller model whose engines the driver offers for ASIO.
  if (options.asio) model->SetString(kModelStringIndex, u"KVC300 USB Audio");
  std::error_code error;
  fs::create_directories(options.out, error);
  if (!fs::is_directory(options.out)) {
    std::fprintf(stderr, "varen-host: cannot write to '%s'\n", options.out.string().c_str());
    return 2;
  }

  if (!options.virtualClock) {
    platform::clock::UseRealTime();
    // On the real clock the timers, DPCs, completions, the stream engines' real-time
    // threads and this thread (the render client) keep time against whatever else
    // the machine runs: real-time priority where the process may have it.
    std::printf("varen-host: %s\n", km::test::UseRealTimePriorities().c_str());
  } else {
    std::printf("varen-host: virtual clock: the threads run at normal priority\n");
  }
  km::test::Boot(km::test::BootOptions{.verifier = true});
  const fs::path root =
      fs::temp_directory_path() /
      ("varen-host-" +
       std::to_string(std::hash<std::string>()(options.out.string() + std::to_string(platform::clock::WallNow()))));
  fs::create_directories(root, error);
  io::SetSystemRoot(root);
  std::printf("varen-host: kernel stand-in booted, verifier on\n");

  // What went wrong, in order; the first is the one-line reason of a failed run.
  std::vector<std::string> failures;
  auto fail = [&](std::string reason) { failures.push_back(std::move(reason)); };
  {
    platform::usb::HostController host;
    PDEVICE_OBJECT pdo = host.Plug(model.get());
    std::printf("varen-host: plugged %s (VID %04X PID %04X) at %s speed\n", name.c_str(), model->VendorId(),
                model->ProductId(), SpeedName(model->GetSpeed()));

    hostos::PnpManager pnp;
    pnp.OnSurpriseRemoval(hostos::AudioEngine::DeviceRemoved);
    PDRIVER_OBJECT driver = nullptr;
    NTSTATUS status = pnp.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver);
    std::printf("varen-host: driver VAREN_A7_CREST loaded (0x%08X)\n", unsigned(status));
    bool installed = false;
    DeviceProcessing processing;
    processing.buttonThread = HasButtonThread(*model);
    processing.buttonPressed = options.pressButton;
    if (processing.buttonThread) {
      static_cast<usbdevices::BirchDevice&>(*model).OnPoll([&processing](std::size_t poll) {
        if (poll == 1) processing.firstPoll = platform::clock::Now();
      });
    }
    if (NT_SUCCESS(status)) {
      // A start may pause on the clock (the Birch controller's register restore, 1 ms,
      // its control transfers): on the virtual clock the time moves while the start
      // waits, and only then, so that the threads it starts see the same clock on
      // every run.
      status = WhileTimePasses([&] { return pnp.Install(driver, pdo); });
      installed = NT_SUCCESS(status);
      std::printf("varen-host: device %s (0x%08X)\n", installed ? "started" : "did not start", unsigned(status));
      if (installed) TurnIdleValueOn(pdo);
      if (!installed) {
        // Why, in the driver's own words: what it traced before its start failed.
        const auto records = km::test::TraceRecords();
        std::size_t end = 0;
        while (end < records.size() &&
               !(records[end].function == "StartDevice" && records[end].message.find(" 0xC") != std::string::npos))
          ++end;
        end = end < records.size() ? end + 1 : records.size();
        const std::size_t first = end > 12 ? end - 12 : 0;
        if (end) std::printf("what the driver traced before its start failed:\n");
        for (std::size_t i = first; i < end; ++i)
          std::printf("  %s: %s\n", records[i].function.c_str(), records[i].message.c_str());
        fail(Hex("the device did not start", status));
      }
    } else {
      fail(Hex("the driver did not load", status));
    }

    unsigned long long renderFrames = 0;
    std::size_t glitches = 0;
    std::string content;
    std::vector<std::string> filterLines;  // the summary's line for each filter
    if (installed && options.asio) {
      std::vector<std::uint8_t> wrote;
      ULONG asioRate = 0;
      if (!RunAsio(pdo, &renderFrames, &wrote, &asioRate)) fail("the ASIO stream did not run");
      auto sink = DeviceSink(*model);
      const fs::path file = options.out / "varen-host-device.wav";
      if (sink && WriteDeviceWav(file, *sink, asioRate)) std::printf("what reached the device: %s\n", file.string().c_str());
      // The ASIO client writes 16-bit samples for every output channel, one frame
      // of the device's render format each.
      const ULONG block = renderFrames && !wrote.empty() ? ULONG(wrote.size() / renderFrames) : 0;
      if (block && !ReportContent(wrote, sink.get(), block, block / 2, &content)) {
        fail(content);
        ++glitches;
      }
    } else if (installed) {
      hostos::AudioEngine engine(hostos::PnpManager::Stack(pdo).front());
      auto filters = engine.Enumerate();
      PrintFilters(filters);
      auto endpoints = Endpoints(filters);
      std::printf("\nendpoints:\n");
      for (const auto& e : endpoints)
        std::printf("  %s %s\n", e.capture ? "capture" : "render ", Narrow(e.filter).c_str());
      // Every streaming interface the device declares is one wave filter: a function
      // of the device that got none is missing, however well the others run.
      {
        const DeclaredStreams declared = Declared(*model);
        std::set<std::u16string> renderFilters, captureFilters;
        for (const auto& e : endpoints) (e.capture ? captureFilters : renderFilters).insert(e.filter);
        const auto check = [&](const std::set<unsigned>& interfaces, std::size_t filtersFound, const char* kind) {
          if (filtersFound >= interfaces.size()) return;
          const std::string line = "the device declares " + std::to_string(interfaces.size()) + " " + kind +
                                   " streaming interface" + (interfaces.size() == 1 ? "" : "s") + " (" +
                                   InterfaceList(interfaces) + ") but the driver registered " +
                                   std::to_string(filtersFound) + " " + kind + " filter" +
                                   (filtersFound == 1 ? "" : "s");
          std::printf("  %s\n", line.c_str());
          fail(line);
        };
        check(declared.render, renderFilters.size(), "render");
        check(declared.capture, captureFilters.size(), "capture");
      }

      if (endpoints.empty()) {
        std::printf("\nno stream opened\n");
        fail("the device offers no stream");
      }
      PlayEveryFilter(engine, *model, options, processing, endpoints, fail, &filterLines, &glitches);
    }

    std::string left;
    if (driver) {
      if (installed) {
        status = pnp.Unplug(pdo);
        std::printf("\nvaren-host: device unplugged (0x%08X)\n", unsigned(status));
      }
      left = pnp.UnloadDriver(driver);
    }
    if (host.Connected()) host.Unplug();
    if (processing.buttonThread) static_cast<usbdevices::BirchDevice&>(*model).OnPoll(nullptr);
    if (options.asio) {
      std::printf("\nsummary: %s, rendered %llu frames, %zu glitches, pool at unplug: %s\n", name.c_str(), renderFrames,
                  glitches, left.empty() ? "empty" : left.c_str());
      if (!content.empty()) std::printf("         %s\n", content.c_str());
    } else {
      std::printf("\nsummary: %s, %zu filter%s, %zu glitches, pool at unplug: %s\n", name.c_str(), filterLines.size(),
                  filterLines.size() == 1 ? "" : "s", glitches, left.empty() ? "empty" : left.c_str());
      for (const auto& line : filterLines) std::printf("  %s\n", line.c_str());
    }
    if (!left.empty()) fail("pool left at unplug: " + left);
  }
  const auto stops = platform::StopsSeen();
  if (!stops.empty()) fail("verifier stop: " + stops.front().rule + " (" + stops.front().detail + ")");
  km::test::Shutdown();
  fs::remove_all(root, error);
  std::printf("varen-host: kernel shut down\n");
  if (failures.empty()) return 0;
  std::string reason = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) reason += "; " + failures[i];
  std::printf("varen-host: FAILED: %s\n", reason.c_str());
  std::fprintf(stderr, "varen-host: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  Options options = Parse(argc, argv, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "varen-host: %s (--help shows the options)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    Usage(stdout);
    return 0;
  }
  if (options.list) {
    simdevices::PrintList(stdout);
    return 0;
  }
  return Run(options);
}
