// Hands arbitrary property requests to the configuration library's driver backend, as
// the panel's PropertyControl calls reach it: any routed name (or a name from the
// input), get or set, any key id, any value and aux bytes, with or without either
// buffer. The backend turns them into KS requests on our driver running on the
// simulated UAC 2.0 reference device. Every request must be answered; nothing may
// crash or raise a verifier stop, a successful get's answer ends with a terminator
// inside the 1024-byte value buffer, and neither buffer is written past its end.
//
// Input: byte 0 picks the name (below 0xF0: the table entry; from 0xF0: the name is
// the next bytes up to a zero, as UTF-16 pairs), byte 1 the flags (bit 0 set, bit 1
// no value buffer, bit 2 no aux buffer, bits 3-7 the key id), then the value's bytes
// up to a 0xFF 0xFF pair, then the aux's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devcfglink/backend.h"
#include "hostos/driver_bench.h"
#include "platform/testing.h"

namespace {

namespace dc = testbench::devcfglink;

const char16_t* const kNames[] = {
    u"GetDeviceID",          u"GetDeviceFriendlyName", u"GetSupportFeature", u"GetDirectXVer",
    u"VolumeControl",        u"VolumeScalarControl",   u"MuteControl",       u"IsSupportFormat",
    u"DevSampleRateControl", u"DevBitDepthControl",    u"DevChannelNumControl", u"DefaultDeviceControl",
    u"Enable_EQ_GFX",        u"EQ_Slider6",            u"SS_Level",          u"AAPath",
    u"Enable_X_LFX",         u"BoostControl",          u"OutputTerminalTypeControl", u"NoSuchControl",
    u"DevFormatControl",
};

struct Bench {
  Bench() : root("cfgbridgefuzz") {
    bench = std::make_unique<hostos::DriverBench>(root.Path());
    if (!bench->Started()) std::abort();
    if (bench->backend()->Init(hostos::DriverBench::InterfaceClass()) != 0) std::abort();
    if (bench->backend()->CreateDeviceList() != 0) std::abort();
  }
  platform::testing::ScratchFolder root;
  std::unique_ptr<hostos::DriverBench> bench;
};

Bench* g_bench = nullptr;

Bench& TheBench() {
  if (g_bench == nullptr) {
    g_bench = new Bench();  // lives for the whole run
    // The backend's watcher thread stops before the process's static objects go.
    std::atexit([] { g_bench->bench->StopWatcher(); });
  }
  return *g_bench;
}

constexpr std::size_t kGuard = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  Bench& b = TheBench();
  const std::uint8_t pick = data[0];
  const std::uint8_t flags = data[1];
  data += 2;
  size -= 2;
  std::u16string name;
  if (pick < 0xF0) {
    name = kNames[pick % (sizeof(kNames) / sizeof(kNames[0]))];
  } else {
    while (size >= 2 && (data[0] | data[1]) != 0) {
      name.push_back(char16_t(data[0] | (data[1] << 8)));
      data += 2;
      size -= 2;
    }
    if (size >= 2) {
      data += 2;
      size -= 2;
    }
  }
  std::vector<std::uint8_t> value(dc::kPropertyBufferBytes + kGuard, 0xCD), aux(value);
  std::fill(value.begin(), value.begin() + dc::kPropertyBufferBytes, 0);
  std::fill(aux.begin(), aux.begin() + dc::kPropertyBufferBytes, 0);
  std::size_t i = 0;
  for (; i + 1 < size && !(data[i] == 0xFF && data[i + 1] == 0xFF) && i < dc::kPropertyBufferBytes; ++i)
    value[i] = data[i];
  i = i + 2 <= size ? i + 2 : size;
  for (std::size_t k = 0; i < size && k < dc::kPropertyBufferBytes; ++i, ++k) aux[k] = data[i];

  const dc::Key key{flags >> 3, 1, 0, 1};
  const bool set = flags & 1;
  const std::int32_t result = b.bench->backend()->Property(key, name, flags & 2 ? nullptr : value.data(),
                                                           flags & 4 ? nullptr : aux.data(), set);
  for (std::size_t g = dc::kPropertyBufferBytes; g < value.size(); ++g)
    if (value[g] != 0xCD || aux[g] != 0xCD) std::abort();
  if (result == 0 && !set && !(flags & 2)) {
    const auto* text = reinterpret_cast<const char16_t*>(value.data());
    bool ended = false;
    for (std::size_t c = 0; c < dc::kPropertyBufferBytes / 2 && !ended; ++c) ended = text[c] == 0;
    if (!ended) std::abort();
  }
  return 0;
}
