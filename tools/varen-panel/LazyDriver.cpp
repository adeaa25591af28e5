#include "LazyDriver.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "SimulatedDevices.h"
#include "hostos/driver_bench.h"
#include "platform/host_files.h"
#include "km/testapi.h"
#include "usbdevices/audio_device.h"

namespace varen_panel {

namespace dc = testbench::devcfglink;

namespace {

std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x20 || c > 0x7E) return std::string();  // a name the file cannot hold
    out += static_cast<char>(c);
  }
  return out;
}

// A property's answer (UTF-16 text in the value buffer) as a number.
std::optional<double> Answered(const std::vector<std::uint8_t>& value) {
  std::string text;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = char16_t(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    if (c > 0x7E) return std::nullopt;
    text += static_cast<char>(c);
  }
  double number = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (fault != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// The kept file refused at start is renamed with ".bad" added, after the copies kept
// before it move one number older (".bad" to ".bad1", ".bad1" to ".bad2"); three are
// kept and the oldest past them dropped, as the panel keeps a refused Profile.xml.
// Each step is a rename, undone when a later one fails, so a failure loses nothing.
// "" when it was set aside (`dropped` names a copy deleted to make room), else why not.
constexpr int kKeptRefusedCopies = 3;

std::string RefusedCopyName(const std::string& path, int age) {
  return path + ".bad" + (age == 0 ? std::string() : std::to_string(age));
}

std::string SetAside(const std::string& path, std::string* dropped) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> done;
  std::error_code why;
  auto move = [&](const std::string& from, const std::string& to) {
    fs::rename(from, to, why);
    if (!why) {
      done.emplace_back(from, to);
      return true;
    }
    std::error_code ignored;
    for (auto it = done.rbegin(); it != done.rend(); ++it) fs::rename(it->second, it->first, ignored);
    return false;
  };
  auto exists = [](const std::string& name) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(name, ignored));
  };
  const std::string oldest = RefusedCopyName(path, kKeptRefusedCopies - 1), dropping = oldest + ".dropped";
  const bool drop = exists(oldest);
  if (drop && !move(oldest, dropping)) return "'" + oldest + "' cannot be renamed: " + why.message();
  for (int age = kKeptRefusedCopies - 2; age >= 0; --age) {
    const std::string from = RefusedCopyName(path, age);
    if (exists(from) && !move(from, RefusedCopyName(path, age + 1)))
      return "'" + from + "' cannot be renamed: " + why.message();
  }
  if (!move(path, RefusedCopyName(path, 0))) return "it cannot be renamed: " + why.message();
  if (drop) {
    fs::remove(dropping, why);
    *dropped = oldest;
  }
  return "";
}

// At most `limit` + 1 bytes of the file: one more than the limit tells a file past it.
bool ReadAtMost(const std::string& path, std::size_t limit, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(limit + 1, '\0');
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

}  // namespace

// Each channel's level of the endpoint's volume as the driver holds it now, as the
// per-channel dB sets that give it back ("VolumeControl", the channel in the aux);
// none when a level cannot be read. The master moves every channel from where it
// stands, so its last value set again on a fresh driver (each channel back at its
// start level) would not give the channels back the levels they had: the levels are
// kept instead of the sets that led to them.
std::vector<KeptProperty> LazyDriver::ChannelLevels(dc::Backend* b, const dc::Key& key) {
  std::vector<std::uint8_t> value(dc::kPropertyBufferBytes, 0), aux(dc::kPropertyBufferBytes, 0);
  if (b->Property(key, u"GetVolumeChannelCount", value.data(), nullptr, false) != 0) return {};
  const std::optional<double> count = Answered(value);
  if (!count || *count < 1 || *count > 32) return {};
  std::vector<KeptProperty> levels;
  for (std::int32_t channel = 0; channel < std::int32_t(*count); ++channel) {
    std::fill(value.begin(), value.end(), 0);
    std::fill(aux.begin(), aux.end(), 0);
    std::memcpy(aux.data(), &channel, sizeof channel);
    if (b->Property(key, u"VolumeControl", value.data(), aux.data(), false) != 0) return {};
    const std::optional<double> dB = Answered(value);
    if (!dB) return {};
    const float level = float(*dB);
    KeptProperty p{key.id, key.type, key.flow, key.state, "VolumeControl", std::vector<std::uint8_t>(4), {}};
    std::memcpy(p.aux->data(), &channel, sizeof channel);
    p.value.resize(sizeof level);
    std::memcpy(p.value.data(), &level, sizeof level);
    levels.push_back(std::move(p));
  }
  return levels;
}

std::unique_ptr<LazyDriver> LazyDriver::Make(const std::string& device, std::string systemRoot, std::string keptFile,
                                             std::string* error, std::string* warning) {
  auto model = simdevices::MakeDevice(device, std::nullopt, error);
  if (!model) return nullptr;
  std::unique_ptr<LazyDriver> driver(new LazyDriver(std::move(model), std::move(systemRoot), keptFile));
  std::error_code why;
  if (!std::filesystem::exists(keptFile, why)) return driver;
  // Read within the store's limit: a file past it is refused without being read whole.
  std::string text, fault;
  if (!std::filesystem::is_regular_file(keptFile, why) || !ReadAtMost(keptFile, kMaxKeptFileBytes, &text)) {
    fault = "it cannot be read";
  } else {
    driver->kept_.Parse(text, &fault);
  }
  if (fault.empty()) return driver;
  std::string dropped;
  const std::string unmoved = SetAside(keptFile, &dropped);
  if (!unmoved.empty()) {
    // Left where it is, and never written over at exit: the user's file stays.
    driver->keptFile_.clear();
    *warning = "the kept properties '" + keptFile + "' are refused (" + fault + ") and cannot be set aside (" + unmoved +
               "): the file is left as it is, and nothing is kept this time";
    return driver;
  }
  *warning = "the kept properties '" + keptFile + "' were set aside as '" + RefusedCopyName(keptFile, 0) + "': " + fault;
  if (!dropped.empty()) *warning += "; the oldest kept copy '" + dropped + "' was dropped";
  return driver;
}

void LazyDriver::PrintDevices() { simdevices::PrintList(stdout); }

LazyDriver::LazyDriver(std::unique_ptr<usbdevices::AudioDevice> model, std::string systemRoot, std::string keptFile)
    : keptFile_(std::move(keptFile)), model_(std::move(model)), systemRoot_(std::move(systemRoot)) {}

LazyDriver::~LazyDriver() { Close(); }

hostos::DriverBench* LazyDriver::Bench() {
  std::lock_guard lock(mu_);
  return bench_ && bench_->Started() ? bench_.get() : nullptr;
}

dc::Backend* LazyDriver::Started() {
  std::lock_guard lock(mu_);
  return bench_ && bench_->Started() ? bench_->backend() : nullptr;
}

bool LazyDriver::Pool(PoolUse* use) {
  if (!km::test::Booted()) return false;
  const km::test::PoolTypeUsage pool = km::test::PoolUsageByType();
  use->pagedBytes = pool.pagedBytes;
  use->nonPagedBytes = pool.nonPagedBytes;
  use->blocks = pool.pagedBlocks + pool.nonPagedBlocks;
  return true;
}

std::string LazyDriver::Close() {
  std::lock_guard lock(mu_);
  if (!bench_) return "";
  const bool started = bench_->Started();
  const std::string problem = bench_->Close();
  if (started && !keptFile_.empty()) {
    std::lock_guard keptLock(keptMu_);
    // Written whole or not at all: a full disk or a failed write leaves the properties
    // of the last start as they were.
    if (const std::error_code why = platform::ReplaceFileWhole(keptFile_, kept_.Text())) {
      const std::string failed = "the kept properties could not be written to '" + keptFile_ + "': " + why.message() +
                                 "; the earlier ones stay";
      keptFile_.clear();
      if (failure_.empty() && problem.empty()) return failed;
    }
  }
  keptFile_.clear();  // written once
  return !failure_.empty() ? failure_ : problem;
}

std::int32_t LazyDriver::Init(const std::uint8_t* interfaceClass16) {
  hostos::DriverBench* bench = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!bench_) {
      // Verifier stops end the program as a bug check does, as under varen-host.
      if (!km::test::Booted()) km::test::Boot(km::test::BootOptions{.verifier = true});
      bench_ = std::make_unique<hostos::DriverBench>(systemRoot_, std::move(model_));
      if (!bench_->Started()) {
        failure_ = bench_->Problem();  // said at the end, as the exit status's reason
      } else {
        if (resolver_) bench_->SetSoundResolver(resolver_);
        // The bench put its own backend behind the library: every call comes here
        // first, so that what the panel sets is kept.
        dc::SetBackend(this);
      }
    }
    if (bench_->Started()) bench = bench_.get();
  }
  return bench != nullptr ? bench->backend()->Init(interfaceClass16) : dc::kErrorDeviceNotConnected;
}

std::int32_t LazyDriver::UnInit() {
  dc::Backend* b = Started();
  return b != nullptr ? b->UnInit() : 0;
}

// The first endpoint list of the run: the properties kept from earlier runs are set
// again before the panel reads any.
std::int32_t LazyDriver::CreateDeviceList() {
  dc::Backend* b = Started();
  if (b == nullptr) return dc::kErrorDeviceNotConnected;
  const std::int32_t result = b->CreateDeviceList();
  std::vector<KeptProperty> again;
  {
    std::lock_guard lock(keptMu_);
    if (result == 0 && !replayed_) {
      replayed_ = true;
      again = kept_.Properties();
    }
  }
  // What shapes the endpoints and their streams first (the output's terminal type,
  // the default endpoints, the sample rate), as the device comes up so; then every
  // level and switch, in the order they were set.
  std::stable_partition(again.begin(), again.end(), [](const KeptProperty& p) {
    return p.name == "OutputTerminalTypeControl" || p.name == "DefaultDeviceControl" ||
           p.name == "DevSampleRateControl";
  });
  for (const KeptProperty& p : again) {
    std::vector<std::uint8_t> value(dc::kPropertyBufferBytes, 0), aux(dc::kPropertyBufferBytes, 0);
    std::copy(p.value.begin(), p.value.end(), value.begin());
    if (p.aux) std::copy(p.aux->begin(), p.aux->end(), aux.begin());
    const dc::Key key{p.id, p.type, p.flow, p.state};
    b->Property(key, std::u16string(p.name.begin(), p.name.end()), value.data(), p.aux ? aux.data() : nullptr, true);
  }
  return result;
}
std::int32_t LazyDriver::DeviceCount(std::int32_t flow, std::int32_t* count) {
  if (dc::Backend* b = Started()) return b->DeviceCount(flow, count);
  if (count != nullptr) *count = 0;
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::DeviceById(std::int32_t flow, std::int32_t index, dc::Key* key) {
  if (dc::Backend* b = Started()) return b->DeviceById(flow, index, key);
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::Property(const dc::Key& key, const std::u16string& name, std::uint8_t* value,
                                  std::uint8_t* aux, bool set) {
  dc::Backend* b = Started();
  if (b == nullptr) return dc::kErrorDeviceNotConnected;
  // The buffers as they were handed in: a get may rewrite the aux.
  KeptProperty kept;
  if (set) {
    kept = KeptProperty{key.id, key.type, key.flow, key.state, Ascii(name), std::nullopt, {}};
    if (value != nullptr) kept.value.assign(value, value + dc::kPropertyBufferBytes);
    if (aux != nullptr) kept.aux.emplace(aux, aux + dc::kPropertyBufferBytes);
  }
  const std::int32_t result = b->Property(key, name, value, aux, set);
  // A set the driver refused leaves the device as it was; the page shows what the
  // device holds, and the refusal is traced so that a script sees why.
  if (set && result != 0) {
    char bytes[16] = "";
    if (!kept.value.empty())
      std::snprintf(bytes, sizeof bytes, " %02x%02x%02x%02x", kept.value[0], kept.value[1], kept.value[2], kept.value[3]);
    std::fprintf(stderr, "varen-panel: the driver refused %s%s on endpoint %d/%d (error %d)\n",
                 kept.name.empty() ? "a property" : kept.name.c_str(), bytes, int(key.type), int(key.flow), int(result));
  }
  if (set && result == 0 && value != nullptr) {
    std::vector<KeptProperty> levels;
    const bool volume = name == u"VolumeControl" || name == u"VolumeScalarControl";
    if (volume) levels = ChannelLevels(b, key);
    std::lock_guard lock(keptMu_);
    if (levels.empty()) {
      kept_.Set(kept);
    } else {
      kept_.Forget(key.id, key.type, key.flow, "VolumeScalarControl");
      kept_.Forget(key.id, key.type, key.flow, "VolumeControl");
      for (const KeptProperty& level : levels) kept_.Set(level);
    }
  }
  return result;
}
std::int32_t LazyDriver::PlayTestSound(const std::u16string& path, std::int32_t mask, const dc::Key& key) {
  if (dc::Backend* b = Started()) return b->PlayTestSound(path, mask, key);
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::StopTestSound() {
  if (dc::Backend* b = Started()) return b->StopTestSound();
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::CloseTestSound() {
  if (dc::Backend* b = Started()) return b->CloseTestSound();
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::RunListen(const dc::Key& key) {
  if (dc::Backend* b = Started()) return b->RunListen(key);
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::StopListen(const dc::Key& key) {
  if (dc::Backend* b = Started()) return b->StopListen(key);
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::ShowAsioPanel(const std::uint8_t* clsid16) {
  dc::Backend* b = Started();
  const std::int32_t result = b != nullptr ? b->ShowAsioPanel(clsid16) : dc::kErrorNotSupported;
  // The panel shows no word when the library opens no ASIO panel: the refusal is
  // traced so that a script sees why nothing came.
  if (result != 0) std::fprintf(stderr, "varen-panel: the library opened no ASIO panel (error %d)\n", int(result));
  return result;
}

}  // namespace varen_panel
