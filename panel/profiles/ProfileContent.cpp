// The profile panel's content side: reading a settings file into a record, applying
// a record to the device, comparing records with the device, and the factory-default
// reset.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DriverInstance.h"
#include "EndpointTypes.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "PanelProfileHandler.h"
#include "ProfilePropertyTable.h"
#include "ProfileSchemaNames.h"
#include "SkinCtrl.h"
#include "SkinRadioButton.h"
#include "win32/wcrt.h"

namespace {

constexpr char16_t kDefaultDeviceControl[] = u"DefaultDeviceControl";
constexpr char16_t kOutputTerminalControl[] = u"OutputTerminalTypeControl";
constexpr char16_t kChannelsControl[] = u"DevChannelNumControl";
constexpr char16_t kSampleRateControl[] = u"DevSampleRateControl";
constexpr char16_t kBitDepthControl[] = u"DevBitDepthControl";
constexpr char16_t kFormatControl[] = u"DevFormatControl";

// Slots of the property attributes, in the order of kPropertyNodeAttributes.
enum { kSlotName = 0, kSlotValue = 1, kSlotUIName = 2, kSlotArgs = 4 };

IDriverInstance* ContentDriver() { return GetDriverInstance(); }

// A decimal number after optional white space and sign, up to the first other
// character; 0 without a digit. Values beyond 32 bits saturate.
INT32 ReadInteger(const std::u16string& text) {
  // " -12dB" gives -12 and "abc" gives 0. The text is read by hand, so bad input cannot raise an
  // error.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Capping inside the loop keeps the 64-bit value from overflowing on a long run of digits.
    // "5000000000" is held at 4294967296 and then returned as INT32_MAX, or as INT32_MIN with a
    // minus sign.
    if (value > (std::int64_t{1} << 32)) value = std::int64_t{1} << 32;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<INT32>(value);
}

// Text without a number reads as 0, while "nan" and "inf" are accepted as such. Callers that store
// or apply the value therefore test it with std::isfinite.
float ReadFloat(const std::u16string& text) { return static_cast<float>(wcstod(text.c_str(), nullptr)); }

// Equal within 0.03, the difference taken in float.
bool FloatsEqual(float a, float b) {
  // The bound itself is excluded: 0.50 and 0.52 are equal, 0.50 and 0.55 are not. A NaN on either
  // side makes the comparison false, so it equals nothing.
  const float difference = std::fabs(a - b);
  return static_cast<double>(difference) < static_cast<double>(0.03f);
}

// Works by exclusion: a type that is not listed counts as playback, including 0 for an unknown
// endpoint.
bool IsPlayback(int type) {
  return type != 2 && type != 3 && type != 8 && type != 10 && type != 11 && type != 104;
}

// A name without a row in the table has no flags, so the answer is false.
bool RowHasFlag(const std::u16string& name, INT32 flag) {
  const int row = FindPropertyRow(name.c_str());
  return row >= 0 && (kProfilePropertyTable[row].flags & flag) != 0;
}

// The driver's word goes in front of property names in the record keys. Without a driver the
// schema table supplies it, and TypeFromKey falls back in the same way, so keys can still be built
// and read.
std::u16string EndpointWord(int type) {
  IDriverInstance* driver = ContentDriver();
  return driver != nullptr ? driver->EndpointNameFromType(type) : std::u16string(EndpointTypeName(type));
}

int TypeFromKey(const std::u16string& key) {
  IDriverInstance* driver = ContentDriver();
  return driver != nullptr ? driver->EndpointTypeFromPrefix(key.c_str()) : EndpointTypeByPrefix(key);
}

// The key after its first "."; the whole key when it has none or starts with one.
std::u16string NameOfKey(const std::u16string& key) {
  // "Speaker.MuteControl" gives "MuteControl", while ".MuteControl" is returned unchanged.
  const std::size_t dot = key.find(u'.');
  return dot == std::u16string::npos || dot == 0 ? key : key.substr(dot + 1);
}

// A failed read leaves 0 in *out, so callers that ignore the result still work with a defined
// value. record goes through to the driver: applying passes 1, which reads into the property-value
// cache, and comparing passes 0.
int ReadInt(int type, const std::u16string& name, INT32* out, int record) {
  *out = 0;
  IDriverInstance* driver = ContentDriver();
  if (driver == nullptr) return kPropertyUnavailable;
  void* buffer = out;
  const int r = driver->GetPropertyByType(type, name.c_str(), &buffer, 0, 0, nullptr, 0, 0, record, 0);
  if (r != 0) *out = 0;
  return r;
}

// The same contract as ReadInt, with 2 as the fourth argument to mark a float buffer.
int ReadFloatValue(int type, const std::u16string& name, float* out, int record) {
  *out = 0;
  IDriverInstance* driver = ContentDriver();
  if (driver == nullptr) return kPropertyUnavailable;
  void* buffer = out;
  const int r = driver->GetPropertyByType(type, name.c_str(), &buffer, 2, 0, nullptr, 0, 0, record, 0);
  if (r != 0) *out = 0;
  return r;
}

int WriteInt(int type, const std::u16string& name, INT32 value) {
  IDriverInstance* driver = ContentDriver();
  return driver != nullptr ? driver->SetPropertyByType(type, name.c_str(), &value, 0, 0, nullptr, 0, 0)
                           : kPropertyUnavailable;
}

// The type of the first endpoint row whose name occurs anywhere in `value`, 0 when none.
int TypeNamedIn(const std::u16string& value) {
  // Table order decides when several names occur in the text, for instance when one name is part
  // of another.
  for (const EndpointSchemaEntry& row : kEndpointTable) {
    if (value.find(row.name) != std::u16string::npos) return row.type;
  }
  return 0;
}

}  // namespace

// The record owns the tree it was built from. ApplyProfile walks that tree again later, so it has
// to live as long as the record.
ProfileRecord::~ProfileRecord() {
  if (tree != nullptr) tree->Release();
}

// ---- Slots ----------------------------------------------------------------------------

void CPanelProfileHandler::ClearEndpointAttributes() {
  // The slots are the working memory of the tree walks: attributes are collected here and read
  // back by EndpointSlotType, StoreProperty and ApplyProperty.
  for (std::u16string& slot : m_endpointSlots) slot.clear();
}

void CPanelProfileHandler::ClearPropertyAttributes() {
  for (std::u16string& slot : m_propertySlots) slot.clear();
}

void CPanelProfileHandler::SetEndpointAttribute(const std::u16string& name, const std::u16string& value) {
  // An attribute name outside the table changes no slot, so unknown attributes in a file are
  // ignored.
  for (int i = 0; i < 2; ++i) {
    if (name == kEndpointNodeAttributes[i]) m_endpointSlots[i] = value;
  }
}

void CPanelProfileHandler::SetPropertyAttribute(const std::u16string& name, const std::u16string& value) {
  for (int i = 0; i < 6; ++i) {
    if (name == kPropertyNodeAttributes[i]) m_propertySlots[i] = value;
  }
}

// Name and data flow must both match one row. The result 0 stands for an endpoint that is unknown
// or whose attributes are not complete yet.
int CPanelProfileHandler::EndpointSlotType() const {
  for (const EndpointSchemaEntry& row : kEndpointTable) {
    if (row.name == m_endpointSlots[0] && row.dataFlow == m_endpointSlots[1]) return row.type;
  }
  return 0;
}

// The -1 returned without a driver differs from the 0 EndpointSlotType gives for an unknown
// endpoint, so the two are not mistaken for a match.
int CPanelProfileHandler::DefaultEndpointType() {
  IDriverInstance* driver = ContentDriver();
  if (driver == nullptr) return -1;
  return driver->EndpointTypeFromPrefix(driver->GetDefaultRenderName().c_str());
}

// An unknown name has kind 0. Callers test for kPropertyKindFloat and treat whatever is left as an
// INT32.
INT32 CPanelProfileHandler::GetPropertyKind(const std::u16string& name) const {
  auto it = m_propertyKinds.find(name);
  return it == m_propertyKinds.end() ? 0 : it->second;
}

// ---- Reading ---------------------------------------------------------------------------

void CPanelProfileHandler::OnProfileLoaded(IXmlObject* root) {
  if (root == nullptr) return;
  // A nonzero flag means that RestoreFactoryDefault started the load: the tree is applied to the
  // device at once and dropped, and no record is made.
  if (m_allEndpoints) {
    WalkProfileTree(root, kApply, nullptr);
    root->Release();
    m_allEndpoints = 0;
    return;
  }
  m_profiles.erase(m_pendingKey);
  // The record takes over the root, which is why this path does not release it.
  auto record = std::make_unique<ProfileRecord>(root);
  WalkProfileTree(root, kStore, record.get());
  // Has to follow the walk, because it needs the finished endpoint mask and must see which
  // switches the file already holds.
  AddSwitchDefaults(record.get());
  m_profiles[m_pendingKey] = std::move(record);
  m_pendingKey.clear();
}

// Goes through the tree depth first. The endpoint slots keep their values while the walk is below
// an "Endpoint" element, and that is how a nested property knows which endpoint it belongs to.
// With kStore the properties go into the record, with kApply to the device.
int CPanelProfileHandler::WalkProfileTree(IXmlObject* node, int mode, ProfileRecord* record) {
  if (node == nullptr) return 1;
  const int count = node->GetChildCount();
  for (int i = 0; i < count; ++i) {
    IXmlObject* child = node->GetChild(i);
    if (child == nullptr) continue;
    const std::u16string element = child->GetName();
    const bool endpoint = element == u"Endpoint";
    const bool property = element == u"Property";
    if (endpoint) {
      // Without this an attribute missing from the new endpoint would keep the value of the
      // previous one.
      ClearEndpointAttributes();
      ClearPropertyAttributes();
    }
    const int attributes = child->GetAttributeCount();
    for (int a = 0; a < attributes; ++a) {
      std::u16string name, value;
      if (!child->GetAttributeAt(name, value, a)) continue;
      if (endpoint) {
        SetEndpointAttribute(name, value);
        // The mask is built from the "Name" attribute alone; the data flow plays no part in it.
        if (mode == kStore && record != nullptr && name == u"Name") {
          const int type = TypeNamedIn(value);
          if (type != 0) record->endpointMask |= EndpointTypeToMask(type);
        }
      } else if (property) {
        SetPropertyAttribute(name, value);
        // A property is handled once its last attribute has been read, since the name, value and
        // arguments may come in any order.
        if (a == attributes - 1) {
          if (mode == kStore) {
            StoreProperty(record);
          } else {
            ApplyProperty();
          }
        }
      }
    }
    // Keeps the values of one property from leaking into a sibling that lacks some of the
    // attributes.
    ClearPropertyAttributes();
    if (child->GetChildCount() > 0) WalkProfileTree(child, mode, record);
  }
  return 1;
}

int CPanelProfileHandler::IsStoredProperty() {
  const std::u16string& name = m_propertySlots[kSlotName].empty() ? m_propertySlots[kSlotUIName]
                                                                  : m_propertySlots[kSlotName];
  return RowHasFlag(name, kPropertyFlagStored) ? 1 : 0;
}

void CPanelProfileHandler::StoreProperty(ProfileRecord* record) {
  // Rows without the stored flag are dropped from the record. The tree still holds them, so
  // ApplyProfile sends them to the device although they are not compared.
  if (record == nullptr || !IsStoredProperty()) return;
  const int type = EndpointSlotType();
  const std::u16string endpointName = EndpointWord(type);
  const std::u16string& name = m_propertySlots[kSlotName];
  const std::u16string key = endpointName + u"." + name;
  // A non-finite number is never applied: it is skipped here too, as if the element
  // were not in the file.
  if (GetPropertyKind(name) == kPropertyKindFloat && !std::isfinite(ReadFloat(m_propertySlots[kSlotValue]))) return;
  record->properties.erase(key);  // the later element of a file wins
  StoredProperty stored;
  // Looks up the parent switch among the properties stored so far, so the order of elements in the
  // file matters: a switch that follows its dependants is not yet seen here.
  stored.compared = IsComparedProperty(record, endpointName, name);
  stored.kind = GetPropertyKind(name);
  stored.value = m_propertySlots[kSlotValue];
  stored.endpointType = type;
  record->properties[key] = std::move(stored);
}

int CPanelProfileHandler::IsComparedProperty(ProfileRecord* record, const std::u16string& endpointName,
                                             const std::u16string& propertyName) {
  // Decides whether a property takes part in matching. Rows without a parent switch do. A
  // dependant row does not when its switch is stored as "0" for the same endpoint, because its
  // value has no effect while the switch is off. A switch not found in the record counts as on.
  const int row = FindPropertyRow(propertyName.c_str());
  if (row < 0) return 1;
  const ProfilePropertyInfo& info = kProfilePropertyTable[row];
  if (info.parentSwitch == nullptr || info.parentSwitch[0] == 0) return 1;
  if ((info.flags & kPropertyFlagStored) == 0) return 0;
  if (record == nullptr) return 1;
  auto it = record->properties.find(endpointName + u"." + info.parentSwitch);
  if (it == record->properties.end()) return 1;
  return it->second.value == u"0" ? 0 : 1;
}

// Gives each effect switch the file leaves out an explicit "0". ApplyProfile turns switches off
// before it applies a file, so a missing switch means off, and the comparison has to expect
// exactly that.
void CPanelProfileHandler::AddSwitchDefaults(ProfileRecord* record) {
  if (record == nullptr) return;
  for (const ProfilePropertyInfo& row : kProfilePropertyTable) {
    const std::u16string name = row.name;
    // The three format controls and this one get no default: for them a missing element does not
    // stand for off.
    if (name == kChannelsControl || name == kBitDepthControl || name == kSampleRateControl ||
        name == u"DTSInteractiveControl" || (row.flags & kPropertyFlagSwitch) == 0)
      continue;
    for (INT32 bit : kProfileMaskVisitOrder) {
      // The switch must apply to an endpoint that the file mentions. A record with an empty mask
      // gets no defaults.
      if ((record->endpointMask & bit) == 0 || (row.deviceMask & bit) == 0) continue;
      const int type = MaskToEndpointType(bit);
      const std::u16string key = EndpointWord(type) + u"." + name;
      // A value from the file takes precedence over the default.
      if (record->properties.count(key) != 0) continue;
      StoredProperty stored;
      stored.kind = GetPropertyKind(name);
      stored.value = u"0";
      stored.endpointType = type;
      stored.compared = 1;
      record->properties[key] = std::move(stored);
    }
  }
}

// ---- Applying --------------------------------------------------------------------------

int CPanelProfileHandler::ApplyProfile(std::u16string key) {
  // Returns 0 when there is no such profile to apply and 1 when it is in force afterwards. A
  // profile that is already current returns 1 without touching the device.
  if (m_profiles.empty() || key == u"UserDefine") return 0;
  auto it = m_profiles.find(key);
  if (it == m_profiles.end() || it->second == nullptr) return 0;
  if (key == m_currentProfile) return 1;
  IMainHandler* owner = GetOwnerMainHandler();
  if (owner != nullptr) owner->RefreshVirtualHandlers();
  const int type = DefaultEndpointType();
  // The switches go off before the walk, so effects of the previous profile that the new file does
  // not mention cannot stay on.
  SwitchOffEffects(EndpointTypeToMask(type));
  WalkProfileTree(it->second->tree, kApply, nullptr);
  // The walk has only collected the channel count, sample rate and bit depth as a set, so the
  // combined format can be sent only once it is over.
  ApplyPendingFormat(type);
  m_currentProfile = key;
  if (IHandler* main = GetOwnerHandler()) main->Refresh();
  if (owner != nullptr) owner->RefreshContentPanel();
  return 1;
}

void CPanelProfileHandler::SwitchOffEffects(INT32 mask) {
  for (const ProfilePropertyInfo& row : kProfilePropertyTable) {
    if ((row.flags & kPropertyFlagSwitch) == 0) continue;
    for (INT32 bit : kProfileMaskVisitOrder) {
      if ((mask & bit) == 0 || (row.deviceMask & bit) == 0) continue;
      const int type = MaskToEndpointType(bit);
      INT32 value = 0;
      // Written only when the switch reads as nonzero, which spares the device needless writes. A
      // switch that cannot be read is left alone.
      if (ReadInt(type, row.name, &value, 1) == 0 && value != 0) WriteInt(type, row.name, 0);
    }
  }
}

int CPanelProfileHandler::ApplyProperty() {
  const int type = EndpointSlotType();
  // A normal apply touches the default endpoint only. During a factory reset m_allEndpoints is set
  // and the properties of other endpoints go through as well.
  if (type != DefaultEndpointType() && m_allEndpoints == 0) return -1;
  IDriverInstance* driver = ContentDriver();
  if (driver == nullptr) return kPropertyUnavailable;
  const std::u16string name = m_propertySlots[kSlotName].empty() ? m_propertySlots[kSlotUIName]
                                                                 : m_propertySlots[kSlotName];
  const INT32 kind = GetPropertyKind(name);
  if (kind == kPropertyKindFloat) {
    float v = ReadFloat(m_propertySlots[kSlotValue]);
    // "nan", "inf" or a number beyond a float is no value for the device: the entry
    // is skipped.
    if (!std::isfinite(v)) return -1;
    float device = 0;
    if (name == u"VolumeControl" || name == u"AAVolumeControl") {
      // Volume is kept per channel, so the channel from "Args" goes to the read and to the write.
      // The read gets its own copy in aux, and the write uses the untouched channel.
      INT32 channel = ReadInteger(m_propertySlots[kSlotArgs]);
      INT32 aux = channel;
      void* buffer = &device;
      void* auxBuffer = &aux;
      const int r = driver->GetPropertyByType(type, name.c_str(), &buffer, 2, 0, &auxBuffer, 0, 4, 0, 0);
      if (r == 0 && FloatsEqual(device, v)) return 0;
      return driver->SetPropertyByType(type, name.c_str(), &v, 2, 0, &channel, 0, 4);
    }
    // A device value within the tolerance is left as it is and reported as success.
    if (ReadFloatValue(type, name, &device, 1) == 0 && FloatsEqual(device, v)) return 0;
    return driver->SetPropertyByType(type, name.c_str(), &v, 2, 0, nullptr, 0, 0);
  }

  const INT32 v = ReadInteger(m_propertySlots[kSlotValue]);
  // Noted before the equality test below, so the endpoint is remembered even when its value needs
  // no write. RestoreFactoryDefault later picks the output terminal from this list.
  if (IsPlayback(type) && name == kDefaultDeviceControl) m_defaultDevices.push_back(type);
  FormatPair* pair = name == kChannelsControl     ? &m_channels
                     : name == kSampleRateControl ? &m_sampleRate
                     : name == kBitDepthControl   ? &m_bitDepth
                                                  : nullptr;
  INT32 device = 0;
  if (ReadInt(type, name, &device, 1) == 0 && device == v) {
    // The value is kept with pending 0: it needs no write of its own, but a combined format write
    // still needs it.
    if (pair != nullptr) *pair = FormatPair{0, v};
    return 0;
  }
  if (name == kDefaultDeviceControl) {
    // Recording endpoints use role 0. Playback endpoints use 2 when "Args" says 2, and 1 for
    // anything else.
    INT32 role = 0;
    if (IsPlayback(type)) {
      INT32 terminal = 0;
      INT32 aux = 0;
      void* buffer = &terminal;
      void* auxBuffer = &aux;
      // A device with a switchable output terminal gets its default device from the
      // factory-default reset, which switches the terminal itself.
      if (driver->GetProperty(kOutputTerminalControl, &buffer, 0, 0, &auxBuffer, 0, 4, 1, 0) == 0) return -1;
      role = ReadInteger(m_propertySlots[kSlotArgs]) == 2 ? 2 : 1;
    }
    const int r = driver->SetPropertyByType(type, kDefaultDeviceControl, &v, 0, 0, &role, 1, 4);
    // Tells the host that the default endpoints may have changed; it is posted whatever the write
    // returned.
    if (m_panel != nullptr) m_panel->PostMessageToHost(kDefaultEndpointsMessage, 0, 0);
    return r;
  }
  if (name == u"DeviceSpecificControl") {
    INT32 aux = 0;
    return driver->SetPropertyByType(type, name.c_str(), &v, 0, 0, &aux, 1, 4);
  }
  if (pair != nullptr) {
    *pair = FormatPair{1, v};
    // The value is sent at once and also marked pending, so ApplyPendingFormat can send it again,
    // alone or with the others.
    return driver->SetPropertyByType(type, name.c_str(), &pair->value, 0, 4, nullptr, 0, 0);
  }
  return driver->SetPropertyByType(type, name.c_str(), &v, 0, 0, nullptr, 0, 0);
}

void CPanelProfileHandler::ApplyPendingFormat(int endpointType) {
  // Each flag is 0 or 1, so the sum is the number of format parts that differed from the device.
  // With two or more, all three go out in one write; a single one is sent by itself.
  const int pending = m_channels.pending + m_sampleRate.pending + m_bitDepth.pending;
  if (endpointType == 4) m_channels.value = 2;  // S/PDIF carries two channels
  IDriverInstance* driver = ContentDriver();
  if (driver != nullptr) {
    if (pending >= 2) {
      // The order is sample rate, bit depth, channels, each as four bytes with the lowest first. A
      // rate of 48000 (0xBB80) becomes 80 BB 00 00, a depth of 24 becomes 18 00 00 00 and two
      // channels become 02 00 00 00.
      INT32 format[3] = {m_sampleRate.value, m_bitDepth.value, m_channels.value};
      BYTE bytes[12];
      for (int i = 0; i < 3; ++i) {
        const UINT32 v = static_cast<UINT32>(format[i]);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<BYTE>(v >> (8 * b));
      }
      driver->SetPropertyByType(endpointType, kFormatControl, bytes, 4, 12, nullptr, 0, 0);
    } else {
      const struct {
        FormatPair* pair;
        const char16_t* name;
      } rows[] = {{&m_channels, kChannelsControl}, {&m_sampleRate, kSampleRateControl}, {&m_bitDepth, kBitDepthControl}};
      for (const auto& row : rows) {
        if (row.pair->pending) driver->SetPropertyByType(endpointType, row.name, &row.pair->value, 0, 4, nullptr, 0, 0);
      }
    }
  }
  // Cleared even without a driver, so the next profile does not inherit parts of this one's
  // format.
  m_channels = m_sampleRate = m_bitDepth = FormatPair{};
}

// ---- Comparing -------------------------------------------------------------------------

int CPanelProfileHandler::DeviceAgrees(int type, const std::u16string& name, const StoredProperty& stored) {
  if (stored.kind == kPropertyKindFloat) {
    float device = 0;
    // A value the device cannot report counts as agreement, so a property this hardware lacks does
    // not rule a profile out.
    if (ReadFloatValue(type, name, &device, 0) != 0) return 1;
    return FloatsEqual(device, ReadFloat(stored.value)) ? 1 : 0;
  }
  const INT32 x = ReadInteger(stored.value);
  INT32 device = 0;
  if (ReadInt(type, name, &device, 0) != 0) {
    // A switch the profile wants on that the device cannot report is a difference.
    return RowHasFlag(name, kPropertyFlagSwitch) && x == 1 ? 0 : 1;
  }
  return device == x ? 1 : 0;
}

// Only compared properties of the default endpoint are tested, and the first difference ends the
// search. A record with none for that endpoint matches.
int CPanelProfileHandler::ProfileMatchesDevice(ProfileRecord* record) {
  if (record == nullptr || record->shown == 0 || record->applicable == 0) return 0;
  const int type = DefaultEndpointType();
  for (const auto& [key, stored] : record->properties) {
    if (TypeFromKey(key) != type || stored.compared != 1) continue;
    if (!DeviceAgrees(type, NameOfKey(key), stored)) return 0;
  }
  return 1;
}

// The first match in the order of m_profiles wins; if none matches, the settings count as
// user-defined.
std::u16string CPanelProfileHandler::FindMatchingProfile() {
  for (const auto& [key, record] : m_profiles) {
    if (record != nullptr && ProfileMatchesDevice(record.get())) return key;
  }
  return kUserDefinedProfileName;
}

// Returns 0 as soon as one shown and applicable profile agrees with the device, and 1 when none
// does, which means the current settings are not held by any of them.
int CPanelProfileHandler::IsUnsavedSetting() {
  IDriverInstance* driver = ContentDriver();
  const std::u16string word = driver != nullptr ? driver->GetDefaultRenderName() : std::u16string();
  const INT32 bit = EndpointTypeToMask(DefaultEndpointType());
  for (const auto& [key, record] : m_profiles) {
    if (record == nullptr || record->shown == 0 || record->applicable == 0) continue;
    // A record with an empty mask names no endpoint and stays in the running; one that names only
    // other endpoints is passed over.
    if (record->endpointMask != 0 && (record->endpointMask & bit) == 0) continue;
    // Nothing stored means nothing can differ, so such a profile already counts as a match.
    if (record->properties.empty()) return 0;
    bool differs = false;
    for (const auto& [propertyKey, stored] : record->properties) {
      if (propertyKey.find(word) == std::u16string::npos || stored.compared == 0) continue;
      if (!DeviceAgrees(TypeFromKey(propertyKey), NameOfKey(propertyKey), stored)) {
        differs = true;
        break;
      }
    }
    if (!differs) return 0;
  }
  return 1;
}

// Returns 0 when an effect group below an active endpoint names a feature the driver does not
// support. An endpoint that is not active has its whole subtree skipped and so does not make the
// profile inapplicable.
int CPanelProfileHandler::IsApplicableWalk(IXmlObject* node, const std::u16string& key) {
  IDriverInstance* driver = ContentDriver();
  const int count = node->GetChildCount();
  for (int i = 0; i < count; ++i) {
    IXmlObject* child = node->GetChild(i);
    if (child == nullptr) continue;
    const std::u16string element = child->GetName();
    const bool endpoint = element == u"Endpoint";
    const bool effect = element == u"ApoEffect";
    if (endpoint) ClearEndpointAttributes();
    bool descend = true;
    const int attributes = child->GetAttributeCount();
    for (int a = 0; a < attributes; ++a) {
      std::u16string name, value;
      if (!child->GetAttributeAt(name, value, a)) continue;
      if (endpoint) {
        SetEndpointAttribute(name, value);
        // The type depends on both attributes, so the state is asked for only when both slots are
        // filled, in whichever order they came.
        if (!m_endpointSlots[0].empty() && !m_endpointSlots[1].empty()) {
          int type = EndpointSlotType();
          if (type == 0) type = -1;
          const std::u16string word = EndpointWord(type);
          if (driver == nullptr || driver->GetEndpointState(word.c_str()) != 1) {
            descend = false;
            break;
          }
        }
      } else if (effect && !key.empty()) {
        // Each attribute value of an "ApoEffect" element is taken as a feature name; the capture
        // writes only "Name" there. With an empty key this test is left out.
        if (driver == nullptr || driver->IsFeatureSupported(value.c_str()) == 0) return 0;
      }
    }
    if (descend && child->GetChildCount() > 0 && IsApplicableWalk(child, key) == 0) return 0;
  }
  return 1;
}

int CPanelProfileHandler::IsProfileApplicable(IXmlObject* root, const std::u16string& key) {
  if (root == nullptr) return 1;
  return IsApplicableWalk(root, key);
}

void CPanelProfileHandler::RefreshApplicability() {
  // The check runs only while the flag is set and clears it at the end, so repeated calls cost
  // nothing until it is set again.
  if (m_compareAll == 0) return;
  for (const auto& [key, record] : m_profiles) {
    if (record == nullptr) continue;
    record->applicable = IsProfileApplicable(record->tree, key);
    auto button = m_buttons.find(key);
    // The button follows the result, so a profile this device cannot take is not selectable.
    if (button != m_buttons.end() && button->second != nullptr) button->second->SetEnabled(record->applicable, 0);
    if (record->applicable == 1) UpdateProfileOrder(key, 0);
  }
  m_compareAll = 0;
}

// Keeps m_currentProfile in step with a single changed property, given as "endpoint.name". Returns
// 1 when the current profile changed and 0 when it stayed the same or the key does not concern the
// default endpoint.
int CPanelProfileHandler::OnPropertyChanged(const std::u16string& key) {
  if (key.empty()) return 0;
  const std::size_t dot = key.find(u'.');
  if (dot == std::u16string::npos || dot == 0) return 0;
  const std::u16string name = key.substr(dot + 1);
  const int type = TypeFromKey(key);
  if (type != DefaultEndpointType()) return 0;
  const INT32 kind = GetPropertyKind(name);
  // These stay 0 when the read fails, and the comparisons below then use 0.
  float deviceFloat = 0;
  INT32 deviceInt = 0;
  if (kind == kPropertyKindFloat) {
    ReadFloatValue(type, name, &deviceFloat, 0);
  } else {
    ReadInt(type, name, &deviceInt, 0);
  }
  auto equalsDevice = [&](const StoredProperty& stored) {
    return kind == kPropertyKindFloat ? FloatsEqual(ReadFloat(stored.value), deviceFloat)
                                      : ReadInteger(stored.value) == deviceInt;
  };

  if (m_currentProfile != kUserDefinedProfileName) {
    auto current = m_profiles.find(m_currentProfile);
    if (current != m_profiles.end() && current->second != nullptr) {
      auto stored = current->second->properties.find(key);
      // A property that the current profile does not hold or does not compare cannot end the
      // match, and neither can one that still has the stored value.
      if (stored == current->second->properties.end() || stored->second.compared == 0) return 0;
      if (equalsDevice(stored->second)) return 0;
    }
  }

  bool found = false;
  for (const auto& [candidate, record] : m_profiles) {
    if (candidate == m_currentProfile || record == nullptr) continue;
    auto stored = record->properties.find(key);
    // Comparing the changed property first weeds out most candidates before ProfileMatchesDevice
    // reads all their properties from the device.
    if (stored == record->properties.end() || stored->second.compared != 1 || !equalsDevice(stored->second)) continue;
    if (ProfileMatchesDevice(record.get())) {
      m_currentProfile = candidate;
      found = true;
      break;
    }
  }
  // Read once more into the property-value cache.
  if (kind == kPropertyKindFloat) {
    ReadFloatValue(type, name, &deviceFloat, 1);
  } else {
    ReadInt(type, name, &deviceInt, 1);
  }
  if (found) return 1;
  // Leaving a named profile is a change; staying with user-defined settings is not.
  const bool changed = m_currentProfile != kUserDefinedProfileName;
  m_currentProfile = kUserDefinedProfileName;
  return changed ? 1 : 0;
}

void CPanelProfileHandler::UpdateUserDefineEntry(int redraw) {
  auto* userDefine = dynamic_cast<CxSkinRadioButton*>(FindControl(kUserDefineProfileKey));
  if (userDefine != nullptr) userDefine->SetCheckOnClick(0);
  auto current = m_profiles.find(m_currentProfile);
  // A current profile that is no longer shown is treated like having none, and a new match is
  // looked for.
  const bool hidden = current != m_profiles.end() && current->second != nullptr && current->second->shown == 0;
  if (m_currentProfile.empty() || hidden) {
    // Must run before the search, because ProfileMatchesDevice rejects records whose applicable
    // flag is 0.
    RefreshApplicability();
    m_currentProfile = FindMatchingProfile();
  }
  if (IsUserDefined()) {
    if (userDefine != nullptr) userDefine->Select(1);
  } else {
    auto button = m_buttons.find(m_currentProfile);
    if (button != m_buttons.end()) {
      if (auto* radio = dynamic_cast<CxSkinRadioButton*>(button->second)) radio->Select(1);
    }
  }
  if (redraw && m_panel != nullptr) m_panel->Invalidate(0);
}

// ---- Factory defaults ------------------------------------------------------------------

int CPanelProfileHandler::RestoreFactoryDefault() {
  CPanelShell* app = ThePanelShell();
  const std::u16string path = (app != nullptr ? app->ProgramFolder() : std::u16string()) + u"FactoryDefault.xml";
  CProfileControl* controller = CProfileControl::GetInstance();
  IDriverInstance* driver = ContentDriver();
  if (controller == nullptr || driver == nullptr) {
    m_allEndpoints = 0;
    return 0;
  }
  controller->SetListener(this);
  auto readTerminal = [&](INT32 aux, INT32* value) {
    *value = 0;
    void* buffer = value;
    void* auxBuffer = &aux;
    return driver->GetPrimaryPlaybackProperty(kOutputTerminalControl, &buffer, 0, 0, &auxBuffer, 0, 4, 1, 0);
  };
  auto write = [&](const char16_t* name, INT32 value) {
    INT32 aux = 0;
    return driver->SetPrimaryPlaybackProperty(name, &value, 0, 0, &aux, 0, 4);
  };

  INT32 original = 0;
  int result = 0;
  // The terminal control cannot be read, so there is nothing to switch and one load is enough.
  if (readTerminal(0, &original) != 0) {
    m_allEndpoints = 1;
    result = controller->Load(path.c_str());
    m_allEndpoints = 0;
    return result;
  }
  // Emptied first because ApplyProperty adds to it during the loads below, and entries from an
  // earlier run would sway the choice of terminal.
  m_defaultDevices.clear();
  INT32 offered = 0;
  // With 2 as the auxiliary value the same control reports which terminals exist, with 0 the one
  // in use. An answer of 3 offers both, so the loop loads the file twice.
  readTerminal(2, &offered);
  for (INT32 terminal : {1, 2}) {
    if ((offered & terminal) == 0) continue;  // bit 0 the speaker output, bit 1 the headphone output
    write(kOutputTerminalControl, terminal);
    // The endpoints change with the terminal. The wait and the refresh come before the load so
    // that the file is applied to the endpoints of the new terminal.
    Sleep(300);
    driver->RefreshEndpoints();
    driver->PrepareFeaturePanels();
    write(kDefaultDeviceControl, 1);
    controller->SetListener(this);
    m_allEndpoints = 1;
    result = controller->Load(path.c_str());
    m_allEndpoints = 0;
  }

  if (m_defaultDevices.empty()) {
    // The file named no default playback device, so the terminal in use before the reset is put
    // back.
    write(kOutputTerminalControl, original);
  } else {
    INT32 value = 1;
    // The endpoint noted last is tried first. With types 1 and 7 in the list, 7 asks for terminal
    // 2; if that fails twice, 1 asks for terminal 1. A type without a terminal of its own keeps
    // the value of the round before, at first 1.
    while (!m_defaultDevices.empty()) {
      const int type = m_defaultDevices.back();
      m_defaultDevices.pop_back();
      if (type == 1 || type == 12) {
        value = 1;
      } else if (type == 7) {
        value = 2;
      } else if (type == 4) {
        value = 3;
      }
      if (write(kOutputTerminalControl, value) == 0) break;
      // A failed switch gets one more try after the endpoints have been refreshed.
      driver->RefreshEndpoints();
      if (write(kOutputTerminalControl, value) == 0) break;
      // The last candidate has failed as well, so terminal 1 is the fallback.
      if (m_defaultDevices.empty()) {
        write(kOutputTerminalControl, 1);
        break;
      }
    }
  }
  Sleep(300);
  Sleep(300);
  driver->RefreshEndpoints();
  // Posted after the last refresh, so the host reacts to the final set of endpoints.
  if (m_panel != nullptr) m_panel->PostMessageToHost(kDefaultEndpointsMessage, 0, 0);
  m_allEndpoints = 0;
  return result;
}
