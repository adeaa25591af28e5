// Fakes for the topology miniport's tests: a unit that answers any of the control
// interfaces the topology reads (chosen per unit) and records what it is told, a
// hardware abstraction that hands out a fixed unit list and keeps the callback the
// miniport registers, and a topology port that records the events it is asked for.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <functional>
#include <string>
#include <vector>

#include "AudioHal.h"
#include "TopoMiniport.h"
#include "TopoProperties.h"
#include "UnitTestSupport.h"

namespace topo_test {

// Surrounds the topology miniport with objects a test can set up and inspect. A test adds units to
// the hardware abstraction with a mask of these bits, and a unit answers a query only for
// interfaces whose bit is set, so the mask decides which controls the miniport finds. Getters read
// public fields and most setters change them and log a line, so a test can prepare a value or
// check one directly. The abstraction owns its units and passes notifications to the registered
// callback, while the port collects the resulting events. Bits combine: kTerminal | kTerminalType
// is 17.
enum Faces : unsigned {
  kTerminal = 1,         // ITerminalControl
  kOnOff = 2,            // IOnOffControl
  kVolume = 4,           // IVolumeControl
  kSelector = 8,         // ISelectorControl
  kTerminalType = 16,    // ITerminalTypeControl
  kValueArray = 32,      // IValueArrayControl
  kEffect = 64,          // IEffectControl
  kDevControl = 128,     // IDevSpecificControl (kind 15)
  kDevSwitch = 256,      // IDevSpecificControl under the switch identifier (kind 19)
  kOutSelector = 512,    // IOutputSelectorControl
  kEffectSwitch = 1024,  // IEffectSwitchControl
};

// Inherits all the control interfaces at once, whatever its mask says; the choice is made at query
// time. Several interfaces share the same fields: on/off, volume, value array and effect
// parameters all live in values, so a write through one can be read through another.
class FakeUnit : public ITerminalControl,
                 public IOnOffControl,
                 public IVolumeControl,
                 public ISelectorControl,
                 public ITerminalTypeControl,
                 public IValueArrayControl,
                 public IEffectControl,
                 public IDevSpecificControl,
                 public IOutputSelectorControl,
                 public IEffectSwitchControl,
                 public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  FakeUnit(PUNKNOWN outer, ULONG id, ULONG kind, unsigned faces) : CAudioUnit(outer, id, kind), faces(faces) {}

  // Read on each interface query, so a test may change it after the unit is created; interface
  // pointers already handed out keep working.
  unsigned faces;
  // Terminal.
  ULONG terminalType = 0;
  std::vector<JACK_RECORD> jacks;
  // Runs as a description is asked for, before the records are copied: a refresh
  // that changes the jacks between the count and the records.
  std::function<void()> beforeJackCopy;
  HAL_CAPS info = {};
  std::vector<ULONG> typeList = {1, 2};
  // Controls.
  ULONG channels = 2;
  std::vector<LONG> values = std::vector<LONG>(8, 0);  // per channel, or the value array / parameters
  // In the 1/65536 dB units of KS volume levels these are +12 dB, -96 dB and a step of 0.5 dB.
  // SetVolumeValue does not enforce the range.
  LONG maximum = 0x000C0000, minimum = LONG(0xFFA00000), resolution = 0x00008000;
  ULONG selection = 1;
  ULONG word = 0;  // the 32-bit value of the device-specific faces
  // Returned both as the value array's identifier and as the effect's.
  GUID effectId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  UCHAR enable = 0;
  // Independent of the size of values, which starts at 8. A test that raises this above 8 must
  // grow values too, or reads up to the reported count are refused.
  ULONG valueCount = 4;  // the value array's N, the effect's parameter count
  // One text line for each logged setter call, in call order, such as "level 1 -65536" or "select
  // 2".
  std::vector<std::string> calls;

  // ITerminalControl / ITerminalTypeControl
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG type) override {
    *type = terminalType;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG count) override {
    *count = ULONG(typeList.size());
    return STATUS_SUCCESS;
  }
  // Takes no buffer length and writes the whole list, so the caller must have sized its buffer
  // from GetTerminalTypeCount: two entries by default.
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG types) override {
    for (size_t i = 0; i < typeList.size(); ++i) types[i] = typeList[i];
    return STATUS_SUCCESS;
  }
  // Accepts a type that is not in typeList; the log shows what was asked for.
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG type) override {
    calls.push_back("type " + std::to_string(type));
    terminalType = type;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG count, ULONG) override {
    *count = ULONG(jacks.size());
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG bytes, PJACK_RECORD out, ULONG) override {
    // Runs before the size check so that the check sees the changed list. If the caller counted
    // one jack and the hook adds a second, the buffer is one record short and the answer is
    // STATUS_BUFFER_TOO_SMALL.
    if (beforeJackCopy) beforeJackCopy();
    if (bytes < jacks.size() * sizeof(JACK_RECORD)) return STATUS_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < jacks.size(); ++i) out[i] = jacks[i];
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS out) override {
    *out = info;
    return STATUS_SUCCESS;
  }
  // Accepted but not stored: GetTerminalInfo goes on returning info as the test set it.
  STDMETHODIMP_(NTSTATUS) SetTerminalInfo(PCHAL_CAPS) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(ULONG) IsTypeChanged() override { return 0; }
  STDMETHODIMP_(NTSTATUS) ClearTypeChanged() override { return STATUS_SUCCESS; }
  // The sink is not kept, so changing the type on this unit notifies nobody.
  STDMETHODIMP_(NTSTATUS) AddTypeChangeSink(PTYPECHANGESINK) override { return STATUS_SUCCESS; }
  // The Init overloads of the control interfaces do nothing. They would hide the base unit's own
  // Init, which takes the source list, so the using-declaration at the end of the class brings
  // that one back.
  STDMETHODIMP_(NTSTATUS) Init(ULONG, ULONG, const ULONG*) override { return STATUS_SUCCESS; }

  // IOnOffControl
  STDMETHODIMP_(NTSTATUS) GetChannelValue(ULONG channel, PUCHAR value) override {
    // The bound is the storage, not channels. The value is then cut to its low byte, so a stored
    // 0x100 reads as 0.
    if (channel >= values.size()) return STATUS_INVALID_PARAMETER;
    *value = UCHAR(values[channel]);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetChannelValue(ULONG channel, UCHAR value) override {
    // Returns before the store and the log, so a refused write leaves no trace in calls.
    if (channel >= values.size()) return STATUS_INVALID_PARAMETER;
    values[channel] = value;
    calls.push_back("onoff " + std::to_string(channel) + " " + std::to_string(value));
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportOnOffChannel(PULONG count) override {
    *count = channels;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Init(ULONG, ULONG) override { return STATUS_SUCCESS; }

  // IVolumeControl
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG channel, PLONG value) override {
    if (channel >= values.size()) return STATUS_INVALID_PARAMETER;
    *value = values[channel];
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG channel, LONG value) override {
    if (channel >= values.size()) return STATUS_INVALID_PARAMETER;
    values[channel] = value;
    calls.push_back("level " + std::to_string(channel) + " " + std::to_string(value));
    return STATUS_SUCCESS;
  }
  // The order is maximum, minimum, resolution.
  STDMETHODIMP_(NTSTATUS) GetVolumeRange(PLONG max, PLONG min, PLONG res) override {
    *max = maximum;
    *min = minimum;
    *res = resolution;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportVolumeChannel(PULONG count) override {
    *count = channels;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Init(ULONG, ULONG, LONG, LONG, LONG) override { return STATUS_SUCCESS; }

  // ISelectorControl
  STDMETHODIMP_(NTSTATUS) GetSelection(PULONG out) override {
    *out = selection;
    return STATUS_SUCCESS;
  }
  // Any input number is taken, even one beyond the number of sources, so that a test sees exactly
  // what the miniport passed down.
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG input) override {
    calls.push_back("select " + std::to_string(input));
    selection = input;
    return STATUS_SUCCESS;
  }
  // Asks the base unit rather than a field of this class, so there is nothing to set here for a
  // selector.
  STDMETHODIMP_(NTSTATUS) GetNumOfSources(PULONG count) override {
    *count = GetNumOfSource();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddSelectionListener(PSELECTIONLISTENER) override { return STATUS_SUCCESS; }

  // IValueArrayControl / IEffectControl
  STDMETHODIMP_(NTSTATUS) GetArrayId(GUID* id) override {
    *id = effectId;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetValueCount(PULONG count) override {
    *count = valueCount;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetValues(ULONG first, ULONG count, PLONG out) override {
    // The sum is made in 64 bits because 32 would wrap: first 0xFFFFFFFF with count 2 would come
    // out as 1 and pass. The expectation fails the test, and the check after it still keeps the
    // copy inside values.
    EXPECT_LE(uint64_t(first) + count, values.size()) << "a read past the unit's values reached the unit";
    if (uint64_t(first) + count > values.size()) return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) out[i] = values[first + i];
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetValues(ULONG first, ULONG count, const LONG* in) override {
    EXPECT_LE(uint64_t(first) + count, values.size()) << "a write past the unit's values reached the unit";
    if (uint64_t(first) + count > values.size()) return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) values[first + i] = in[i];
    // Logs only the position and the count; the written numbers are to be read from values.
    calls.push_back("values " + std::to_string(first) + " " + std::to_string(count));
    return STATUS_SUCCESS;
  }
  // Three different numbers for each index, so that swapped outputs are noticed: index 3 gives 3,
  // 4 and 5.
  STDMETHODIMP_(NTSTATUS) GetValueInfo(ULONG index, PULONG a, PULONG b, PULONG c) override {
    *a = index;
    *b = index + 1;
    *c = index + 2;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Init(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetEffectId(GUID* id) override {
    *id = effectId;
    return STATUS_SUCCESS;
  }
  // The byte is kept as given, not reduced to 0 or 1, so a test can tell 1 from any other non-zero
  // value.
  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR on) override {
    enable = on;
    calls.push_back("enable " + std::to_string(on));
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectEnable(PUCHAR on) override {
    *on = enable;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetParamCount(PULONG count) override { return GetValueCount(count); }
  // Effect parameters are the value array under another name: same storage, same bounds check, and
  // a SetParamValue is logged as "values", not as a line of its own.
  STDMETHODIMP_(NTSTATUS) GetParamValue(ULONG first, ULONG count, PLONG out) override {
    return GetValues(first, count, out);
  }
  STDMETHODIMP_(NTSTATUS) SetParamValue(ULONG first, ULONG count, const LONG* in) override {
    return SetValues(first, count, in);
  }
  STDMETHODIMP_(NTSTATUS) GetParamInfo(ULONG index, PULONG a, PULONG b, PULONG c) override {
    return GetValueInfo(index, a, b, c);
  }

  // IDevSpecificControl / IOutputSelectorControl / IEffectSwitchControl
  STDMETHODIMP_(NTSTATUS) SetValue(ULONG value) override {
    calls.push_back("word " + std::to_string(value));
    word = value;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetValue(PULONG value) override {
    *value = word;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reserved4() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved5() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved6() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved7() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved8() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetStreamEngine(IStreamEngine*) override { return STATUS_SUCCESS; }
  // A fixed range of 1 to 7, maximum first. SetValue does not check against it.
  STDMETHODIMP_(NTSTATUS) GetRange(PULONG max, PULONG min) override {
    *max = 7;
    *min = 1;
    return STATUS_SUCCESS;
  }

  using CAudioUnit::Init;
};

// Defined outside the class in a header, hence inline: otherwise two sources of one program that
// include it would both define it.
inline NTSTATUS FakeUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  struct Face {
    unsigned bit;
    const GUID* iid;
    PVOID face;
  };
  // Each interface is a separate base with its own address inside the object, so each entry is
  // cast to its own interface before it becomes a PVOID; a plain this would give callers the wrong
  // method table. The table holds addresses within this object and is therefore built on each
  // call.
  const Face table[] = {
      {kTerminal, &IID_ITerminalControl, PVOID(static_cast<PTERMINALCONTROL>(this))},
      {kOnOff, &IID_IOnOffControl, PVOID(static_cast<PONOFFCONTROL>(this))},
      {kVolume, &IID_IVolumeControl, PVOID(static_cast<PVOLUMECONTROL>(this))},
      {kSelector, &IID_ISelectorControl, PVOID(static_cast<PSELECTORCONTROL>(this))},
      {kTerminalType, &IID_ITerminalTypeControl, PVOID(static_cast<PTERMINALTYPECONTROL>(this))},
      {kValueArray, &IID_IValueArrayControl, PVOID(static_cast<PVALUEARRAYCONTROL>(this))},
      {kEffect, &IID_IEffectControl, PVOID(static_cast<PEFFECTCONTROL>(this))},
      {kDevControl, &IID_IDevSpecificControl, PVOID(static_cast<PDEVSPECIFICCONTROL>(this))},
      {kDevSwitch, &IID_IDevSpecificSwitch, PVOID(static_cast<PDEVSPECIFICCONTROL>(this))},
      {kOutSelector, &IID_IOutputSelectorControl, PVOID(static_cast<POUTPUTSELECTORCONTROL>(this))},
      {kEffectSwitch, &IID_IEffectSwitchControl, PVOID(static_cast<PEFFECTSWITCHCONTROL>(this))},
  };
  for (const Face& f : table) {
    // Both conditions are needed: an interface whose bit is clear is left to the base unit, as if
    // this class did not implement it.
    if ((faces & f.bit) && IsEqualGUID(iid, *f.iid)) {
      *object = f.face;
      // The caller receives a reference of its own and must release it.
      static_cast<PUNKNOWN>(f.face)->AddRef();
      return STATUS_SUCCESS;
    }
  }
  return CAudioUnit::NonDelegatingQueryInterface(iid, object);
}

// A hardware abstraction with a fixed unit list. The callback the miniport registers
// is kept so that a test can send records through it.
class FakeHal : public IAudioHal, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit FakeHal(PUNKNOWN outer) : CUnknown(outer) {}
  ~FakeHal() override {
    // Gives up the units created by Add, so pointers to them that a test kept are not to be used
    // after the abstraction is gone.
    for (FakeUnit* u : units) unit_test::Drop(u);
  }

  std::vector<FakeUnit*> units;
  PCALLBACK_FUNCTION callback = nullptr;
  PVOID callbackContext = nullptr;
  // Registrations less unregistrations: 0 at the end shows that the miniport gave back each one it
  // took.
  int registrations = 0;
  // Set to a failure status before the miniport starts, it makes registration fail and leaves
  // callback untouched.
  NTSTATUS registerAnswer = STATUS_SUCCESS;
  PDEVICE_OBJECT device = nullptr;

  // The returned pointer is for setting up and inspecting the unit; the abstraction keeps
  // ownership. The order of calls is the index order GetUnit uses.
  FakeUnit* Add(ULONG id, ULONG kind, unsigned faces, std::vector<ULONG> sources = {}) {
    FakeUnit* u = unit_test::Create<FakeUnit>(id, kind, faces);
    EXPECT_EQ(static_cast<PAUDIOUNIT>(u)->Init(ULONG(sources.size()), sources.data()), STATUS_SUCCESS);
    units.push_back(u);
    return u;
  }
  void Notify(ULONG a, ULONG b, ULONG id) {
    // The callback gets six ULONGs of which the first three are chosen: Notify(1, 2, 9) sends 1,
    // 2, 9, 0, 0, 0. The record is on the stack, so it is valid only during the call.
    ULONG record[6] = {a, b, id, 0, 0, 0};
    // With nothing registered this fails the test and leaves Notify instead of calling through a
    // null pointer.
    ASSERT_NE(callback, nullptr);
    callback(callbackContext, record, nullptr);
  }

  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG, PHAL_CAPS) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetComponentId(PKSCOMPONENTID) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(ULONG) GetStreamEngineCount() override { return 0; }
  // Agrees with the count of 0 above: no index is valid.
  STDMETHODIMP_(NTSTATUS) GetStreamEngine(ULONG, PSTREAMENGINE*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) GetUnitCount() override { return ULONG(units.size()); }
  // The pointer is lent without an added reference, so it is good only as long as this object
  // holds the unit.
  STDMETHODIMP_(NTSTATUS) GetUnit(ULONG index, PAUDIOUNIT* unit) override {
    if (index >= units.size()) return STATUS_INVALID_PARAMETER;
    *unit = static_cast<PAUDIOUNIT>(units[index]);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(PVOID) GetDeviceContext() override { return device; }
  STDMETHODIMP_(NTSTATUS) Init(PVOID, PDEVICE_OBJECT, PVOID, PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Start() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Stop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RegisterHalCallback(PCALLBACK_FUNCTION fn, PVOID context, PVOID* registration) override {
    if (!NT_SUCCESS(registerAnswer)) return registerAnswer;
    callback = fn;
    callbackContext = context;
    ++registrations;
    *registration = this;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) UnregisterHalCallback(PVOID registration) override {
    // The registration handed out is this object's own address, so any other value means the
    // miniport mixed up what it was given.
    EXPECT_EQ(registration, this);
    --registrations;
    // Cleared so that a Notify after unregistration stops at its assertion rather than reaching a
    // miniport that has signed off.
    callback = nullptr;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) PreDispatchIrp(PIRP) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetIdleState(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(ULONG) GetIdleState() override { return 0; }
  STDMETHODIMP_(NTSTATUS) ProbHW() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved19() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) InstallSubdevices() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG, ULONG, PHAL_CAPS) override { return STATUS_NOT_IMPLEMENTED; }
};

inline NTSTATUS FakeHal::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IAudioHal)) {
    *object = PVOID(static_cast<PAUDIOHAL>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// One GenerateEventList call, with fields in the order of its arguments because the record is
// filled by position. pin counts only when pinEvent is set, and node only when nodeEvent is.
struct RaisedEvent {
  GUID set;
  ULONG id;
  BOOL pinEvent;
  ULONG pin;
  BOOL nodeEvent;
  ULONG node;
};

// A topology port that answers IPortEvents (or not) and records what it is told.
class FakePort : public IPortTopology, public IPortEvents, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit FakePort(PUNKNOWN outer) : CUnknown(outer) {}

  // Looked at when the interface is queried: clear it before the miniport is given the port to see
  // how it does without IPortEvents.
  bool answersEvents = true;
  std::vector<RaisedEvent> raised;
  // The entries themselves, not copies; they still belong to whoever added them.
  std::vector<PKSEVENT_ENTRY> added;

  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override {
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS)
  NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(VOID) AddEventToEventList(PKSEVENT_ENTRY entry) override { added.push_back(entry); }
  STDMETHODIMP_(VOID)
  GenerateEventList(GUID* set, ULONG id, BOOL pinEvent, ULONG pin, BOOL nodeEvent, ULONG node) override {
    // The set is copied out of the caller's GUID, so the record stays good after the call returns.
    raised.push_back({*set, id, pinEvent, pin, nodeEvent, node});
  }
};

inline NTSTATUS FakePort::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // IPortTopology derives from IPort, so one pointer answers both identifiers.
  if (IsEqualGUID(iid, IID_IPortTopology) || IsEqualGUID(iid, IID_IPort)) {
    *object = PVOID(static_cast<PPORTTOPOLOGY>(this));
  } else if (answersEvents && IsEqualGUID(iid, IID_IPortEvents)) {
    *object = PVOID(static_cast<PPORTEVENTS>(this));
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  // Reached only by the two branches that set the pointer; the base class takes care of the
  // reference for what it answers itself.
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

}  // namespace topo_test
