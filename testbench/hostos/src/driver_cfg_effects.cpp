// The configuration library's effect routes: the driver's surround, virtual-speaker and
// equaliser units through its own property sets, and the bench's processing stage for
// the effects the driver leaves to the host.
#include "hostos/driver_cfg_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver_cfg_common.h"

namespace hostos {

namespace dc = testbench::devcfglink;
using namespace cfg_backend;

// The table is built once, on the first call, and the reference stays good for the life of the
// program. Both shift names lead to one handler, which tells them apart by the name it is passed.
const DriverCfgBackend::RouteTable& DriverCfgBackend::EffectRoutes() {
  static const RouteTable kRoutes = {
      {u"VirtualSurroundEffectControl", &DriverCfgBackend::VirtualSurround},
      {u"GetSpeakerShiftDistanceByDB", &DriverCfgBackend::SpeakerShift},
      {u"GetSpeakerShiftVolumeLevel", &DriverCfgBackend::SpeakerShift},
  };
  return kRoutes;
}

// Both helpers demand a name strictly longer than the pattern, so a bare "SS_" or "Enable_" is no
// match. The two tests on the next line may share a character: "Enable_LFX" passes, its one
// underscore serving both the prefix and the suffix.
bool DriverCfgBackend::IsEffectName(const std::u16string& name) {
  auto starts = [&](std::u16string_view p) { return name.size() > p.size() && name.compare(0, p.size(), p) == 0; };
  auto ends = [&](std::u16string_view p) {
    return name.size() > p.size() && name.compare(name.size() - p.size(), p.size(), p) == 0;
  };
  if (starts(u"Enable_") && (ends(u"_GFX") || ends(u"_LFX"))) return true;
  // The microphone effects' switches carry no suffix.
  if (name == u"Enable_MICECHO" || name == u"Enable_MAGICVOICE") return true;
  if (name == u"EXControl") return true;  // the main window's 3D EX switch
  if (name == u"GFSControl") return true;  // the virtualiser's companion value
  // Bands are matched by their whole name, not by prefix, and count from 1: "EQ_Slider1" passes,
  // "EQ_Slider0" and "EQ_Slider01" do not.
  for (int band = 0; band < ProcessingStage::kBands; ++band)
    if (name == BandName(band)) return true;
  if (starts(u"AA") || starts(u"SS_")) return true;
  // The maker effects' levels and modes: no unit of the driver serves them.
  for (std::u16string_view effect : {u"TARNEL_HPSPK_", u"KEYSHIFT_", u"VOCALCANCEL_", u"RFX_", u"BM_",
                                     u"AUDIOBRILLIANT_", u"VIRTUALBASS_", u"ADAPTIVEVOLUME_", u"VOICECLARITY_",
                                     u"MICECHO_", u"MagicVoice_", u"NoiseReduction_", u"NEOPC_", u"SURRSENS_",
                                     u"ENABLE_SURRSENS_", u"Enable_SURRSENS_", u"AI_NR_", u"AI_Playback_NR_"})
    if (starts(effect)) return true;
  return false;
}

NTSTATUS DriverCfgBackend::EffectRequest(ULONG node, ULONG id, ULONG verb, const std::vector<ULONG>& instance,
                                         void* value, ULONG* size) {
  return NodeSetRequest(kEffectParamSet, node, id, verb, instance, value, size);
}

// Builds one contiguous request: the node property header, then the instance words directly behind
// it. An instance of {0, 2} therefore adds 8 bytes to the header's size. The words' meaning
// belongs to the property set, so callers must lay them out as that set expects.
NTSTATUS DriverCfgBackend::NodeSetRequest(const GUID& set, ULONG node, ULONG id, ULONG verb,
                                          const std::vector<ULONG>& instance, void* value, ULONG* size) {
  std::vector<std::uint8_t> request(sizeof(KSNODEPROPERTY) + 4 * instance.size());
  KSNODEPROPERTY header{};
  header.Property.Set = set;
  header.Property.Id = id;
  // The topology flag marks the property as one of a node, which is what makes NodeId count.
  header.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  header.NodeId = node;
  std::memcpy(request.data(), &header, sizeof header);
  // An empty vector may hand out a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!instance.empty()) std::memcpy(request.data() + sizeof header, instance.data(), 4 * instance.size());
  return topology_.Property(request.data(), ULONG(request.size()), value, size);
}

// A return of 0 with handled still false means the name or the endpoint is not served here, and
// the caller goes on to the next unit. In that case got is left untouched, which Effect relies on
// to keep its stored value. An error comes only with handled set.
std::int32_t DriverCfgBackend::SurroundNode(const std::u16string& name, Request& r, std::int32_t v, bool* handled,
                                            std::int32_t* got) {
  *handled = false;
  const ULONG node = r.endpoint->surroundNode;
  if (node == ~0u) return 0;
  const int parameter = name == u"TARNEL_HPSPK_ROOMSIZE" ? 0 : name == u"TARNEL_HPSPK_MODE" ? 1 : -1;
  if (parameter >= 0) {
    *handled = true;
    if (!r.set) {
      ULONG reply[4] = {};
      ULONG size = sizeof reply;
      if (EffectRequest(node, kEffectParams, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size) != STATUS_SUCCESS)
        return dc::kErrorGenFailure;
      *got = std::int32_t(reply[2 + parameter]);
      return 0;
    }
    return SetSurroundParameter(*r.endpoint, ULONG(parameter), v);
  }
  return 0;
}

std::int32_t DriverCfgBackend::SetSurroundParameter(const CfgEndpoint& e, ULONG parameter, std::int32_t v) {
  // Every surround-headphone effect of the path holds the page's levels.
  for (ULONG node : e.surroundNodes) {
    ULONG dummy = 0;
    ULONG size = sizeof dummy;
    // The instance carries the first index, a count of one and the value. The cast keeps the bits
    // of a negative value, and the read side casts them back to signed.
    const NTSTATUS status = EffectRequest(node, kEffectParams, KSPROPERTY_TYPE_SET, {parameter, 1, ULONG(v)}, &dummy, &size);
    if (status == STATUS_INVALID_PARAMETER) return dc::kErrorInvalidParameter;
    if (status != STATUS_SUCCESS) return dc::kErrorGenFailure;
  }
  return 0;
}

std::int32_t DriverCfgBackend::SetEffectSwitch(const CfgEndpoint& e, ULONG on) {
  // The effects of the path switch together: the device's effect control and every
  // driver unit that serves it agree. A node that refuses leaves the path as it was:
  // the nodes switched before it go back to what they held.
  std::vector<std::pair<ULONG, ULONG>> switched;  // node, its value before
  for (ULONG node : e.effectSwitchNodes) {
    ULONG before = 0;
    ULONG size = sizeof before;
    // If the old value can't be read, the opposite of the new one is assumed, so that a rollback
    // still undoes the switch.
    if (NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, 0, &before, &size) != STATUS_SUCCESS)
      before = on ? 0 : 1;
    ULONG value = on;
    // The read was given a pointer to size and may have changed it, so it is set afresh before
    // each request.
    size = sizeof value;
    if (NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, 0, &value, &size) != STATUS_SUCCESS) {
      // Restores run from the last node switched back to the first. Their results are ignored,
      // since the call already reports a failure.
      for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
        ULONG back = it->second;
        size = sizeof back;
        NodeProperty(it->first, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, 0, &back, &size);
      }
      return dc::kErrorGenFailure;
    }
    // A node is recorded only after its write succeeded, so the one that refused is never written
    // back.
    switched.emplace_back(node, before);
  }
  return 0;
}

// Follows the same handled convention as SurroundNode. The name picks the index in the unit's
// value array: "SS_RF_ANGLE" is speaker 1, so 2 + 2 * 1 = 4. Reads and writes move one value at a
// time, and a single value read back sits at reply[2].
std::int32_t DriverCfgBackend::VirtualSpeakerNode(const std::u16string& name, Request& r, std::int32_t v,
                                                  bool* handled, std::int32_t* got) {
  *handled = false;
  const ULONG node = r.endpoint->virtualSpeakerNode;
  const int index = VirtualSpeakerValue(name);
  if (node == ~0u || index < 0) return 0;
  *handled = true;
  if (!r.set) {
    ULONG reply[3] = {};
    ULONG size = sizeof reply;
    if (NodeSetRequest(kValueArraySet, node, kValueArrayGetValues, KSPROPERTY_TYPE_GET, {ULONG(index), 1}, reply,
                       &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
    *got = std::int32_t(reply[2]);
    return 0;
  }
  ULONG dummy = 0;
  ULONG size = sizeof dummy;
  const NTSTATUS status = NodeSetRequest(kValueArraySet, node, kValueArraySetValues, KSPROPERTY_TYPE_SET,
                                         {ULONG(index), 1, ULONG(v)}, &dummy, &size);
  if (status == STATUS_INVALID_PARAMETER) return dc::kErrorInvalidParameter;
  return status == STATUS_SUCCESS ? 0 : dc::kErrorGenFailure;
}

std::vector<LONG> DriverCfgBackend::VirtualSpeakerValues(int keyId) {
  ULONG node = ~0u;
  {
    // The lock covers only the search of the endpoints. The node id is copied out, so the driver
    // is asked without mu_ held.
    std::lock_guard lk(mu_);
    for (const auto& e : endpoints_)
      if (e->key.id == keyId) node = e->virtualSpeakerNode;
  }
  if (node == ~0u) return {};
  // One switch plus a distance and an angle for each of eight speakers: 1 + 8 * 2 = 17. Element i
  // of the result is the value whose name VirtualSpeakerValue maps to i; the last, 16, is
  // "SS_LFE_ANGLE".
  constexpr ULONG kValues = 17;
  ULONG reply[2 + kValues] = {};
  ULONG size = sizeof reply;
  if (NodeSetRequest(kValueArraySet, node, kValueArrayGetValues, KSPROPERTY_TYPE_GET, {0, kValues}, reply, &size) !=
      STATUS_SUCCESS)
    return {};
  std::vector<LONG> values;
  for (ULONG i = 0; i < kValues; ++i) values.push_back(LONG(reply[2 + i]));
  return values;
}

std::int32_t DriverCfgBackend::VirtualSurround(const std::u16string&, Request& r) {
  const ULONG node = r.endpoint->surroundNode;
  if (node == ~0u) return dc::kErrorNotSupported;
  if (r.aux == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t words[3];
  // The caller's aux must hold three 32-bit words; the third is copied but not looked at.
  std::memcpy(words, r.aux, sizeof words);
  if (words[0] == kSurroundQueryId) {
    if (r.set) return dc::kErrorInvalidParameter;
    GUID id{};
    ULONG size = sizeof id;
    if (EffectRequest(node, kEffectParamId, KSPROPERTY_TYPE_GET, {}, &id, &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
    char buf[40];
    // The braced text takes 38 characters and its terminator one more, which fits the 40-byte
    // buffer. It is plain ASCII, so widening it character by character below is enough.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(id.Data1),
                  unsigned(id.Data2), unsigned(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return Text(r, std::u16string(buf, buf + std::strlen(buf)));
  }
  const std::int32_t parameter = words[1];
  // This range check also bounds the reply index further down: parameter 1 reads reply[3], the
  // last of its four words.
  if (words[0] != kSurroundQueryValue || parameter < -1 || parameter > 1) return dc::kErrorInvalidParameter;
  if (parameter < 0) {
    // The effect's switch.
    ULONG on = 0;
    ULONG size = sizeof on;
    if (!r.set) {
      if (NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, 0, &on, &size) != STATUS_SUCCESS)
        return dc::kErrorGenFailure;
      return Number(r, on != 0 ? 1 : 0, false);
    }
    if (r.value == nullptr) return dc::kErrorInvalidParameter;
    std::int32_t v;
    std::memcpy(&v, r.value, 4);
    // Any non-zero value counts as on. The write goes to every switch node of the path, while the
    // read above asks the surround node alone.
    return SetEffectSwitch(*r.endpoint, v != 0 ? 1 : 0);
  }
  if (!r.set) {
    ULONG reply[4] = {};
    ULONG size = sizeof reply;
    if (EffectRequest(node, kEffectParams, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size) != STATUS_SUCCESS)
      return dc::kErrorGenFailure;
    return Number(r, double(std::int32_t(reply[2 + parameter])), false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t v;
  std::memcpy(&v, r.value, 4);
  return SetSurroundParameter(*r.endpoint, ULONG(parameter), v);
}

// Reads take the stored value first and let a driver unit that serves the name overwrite it.
// Writes go the other way: the driver gets the value first, and it is stored only once nothing has
// refused it. The mutex is held around the map accesses but not across the driver requests.
std::int32_t DriverCfgBackend::Effect(const std::u16string& name, Request& r) {
  const int id = r.endpoint->key.id;
  if (!r.set) {
    std::int32_t v = 0;
    bool held = false;
    {
      std::lock_guard lk(mu_);
      auto& values = effects_[id];
      auto it = values.find(name);
      if (it != values.end()) {
        v = it->second;
        held = true;
      }
    }
    bool handled = false;
    if (const std::int32_t error = SurroundNode(name, r, 0, &handled, &v); error != 0) return error;
    if (!handled) {
      if (const std::int32_t error = VirtualSpeakerNode(name, r, 0, &handled, &v); error != 0) return error;
    }
    // A value never set is not held: the page writes its own default.
    if (!held && !handled) return dc::kErrorNotFound;
    return Number(r, v, false);
  }
  if (r.value == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t v;
  std::memcpy(&v, r.value, 4);
  bool handled = false;
  std::int32_t unused = 0;
  if (const std::int32_t error = SurroundNode(name, r, v, &handled, &unused); error != 0) return error;
  if (!handled) {
    if (const std::int32_t error = VirtualSpeakerNode(name, r, v, &handled, &unused); error != 0) return error;
  }
  // The effects are on while the virtualiser is, for headphones. A value that switches
  // them is kept only when the switch took: a
  // refused one is answered as refused and reads back as it was.
  if (!r.endpoint->effectSwitchNodes.empty() && (name == kVirtualiser || name == kVirtualiserTarget)) {
    ULONG on = 0;
    {
      std::lock_guard lk(mu_);
      // The new value is tried on a copy, so a refused switch leaves the stored map as it was. A
      // name not yet stored reads as 0 here: the virtualiser at 1 with no target stored gives off,
      // and a target of 1 then turns it on.
      std::map<std::u16string, std::int32_t> values = effects_[id];
      values[name] = v;
      on = values[kVirtualiser] != 0 && values[kVirtualiserTarget] == 1 ? 1 : 0;
    }
    if (const std::int32_t error = SetEffectSwitch(*r.endpoint, on); error != 0) return error;
  }
  bool changed;
  {
    std::lock_guard lk(mu_);
    auto& values = effects_[id];
    auto it = values.find(name);
    // A missing value counts as 0, so a first write of 0 is stored but raises no notice.
    changed = it == values.end() ? v != 0 : it->second != v;
    values[name] = v;
    if (r.endpoint->key.flow == 0 && (name == u"Enable_EQ_GFX" || name.compare(0, 9, u"EQ_Slider") == 0)) {
      // The equaliser is handed all its bands at once, rebuilt from the stored values with 0 for
      // those never set. Sliders moved while the switch is off are passed on too, with the switch
      // as false.
      std::array<int, ProcessingStage::kBands> bands{};
      for (int b = 0; b < ProcessingStage::kBands; ++b) {
        auto band = values.find(BandName(b));
        if (band != values.end()) bands[b] = band->second;
      }
      auto on = values.find(u"Enable_EQ_GFX");
      Stage(id).SetEqualizer(on != values.end() && on->second != 0, bands);
    }
  }
  // The notice goes out after mu_ is released, so whatever it sets off can take the lock to read
  // the new value.
  if (changed) dc::Notify(kEventOtherControl, 0);
  return 0;
}

std::int32_t DriverCfgBackend::SpeakerShift(const std::u16string& name, Request& r) {
  if (r.set || r.aux == nullptr) return dc::kErrorInvalidParameter;
  std::int32_t record[2];
  std::memcpy(record, r.aux, sizeof record);
  if (record[0] != kSpeakerShiftQuery) return dc::kErrorInvalidParameter;
  // Distance 38 + 2 dB: -13 dB lies at 12, 4 dB at 46, inside the room's edge (50).
  const std::int64_t argument = record[1];
  if (name == u"GetSpeakerShiftDistanceByDB") return Number(r, double(std::clamp<std::int64_t>(argument, -13, 4) * 2 + 38), false);
  // The inverse of the distance formula, with the division truncating toward zero: 40 gives 1 dB,
  // 41 also 1, and 37 gives 0. The argument is 64 bits wide so that subtracting 38 can't overflow
  // for a very low input.
  return Number(r, double(std::clamp<std::int64_t>((argument - 38) / 2, -13, 4)), false);
}

// Creates the endpoint's stage on first use and returns the same one afterwards. Effect calls it
// with mu_ held, which covers the insertion into the map.
ProcessingStage& DriverCfgBackend::Stage(int keyId) {
  auto& stage = stages_[keyId];
  if (!stage) stage = std::make_shared<ProcessingStage>();
  return *stage;
}

}  // namespace hostos
