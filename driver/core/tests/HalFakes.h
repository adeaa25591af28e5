// Small fakes for the hardware-abstraction tests: a unit that records what the
// framework does to it, a stream engine with a unit list, and a hardware
// abstraction whose probe builds a scripted device.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "AudioHal.h"
#include "UnitTestSupport.h"

namespace hal_test {

using Log = std::vector<std::string>;

// Which optional interfaces a fake unit answers.
enum FakeFaces : unsigned {
  // Each value is its own bit, so one unit can answer several interfaces: kListener | kRenderPath
  // is 9, and the interface query tests the bits one by one. A new value must be the next free
  // power of two.
  kNoFaces = 0,
  kListener = 1,        // ISelectionListener
  kDevControl = 2,      // IDevSpecificControl under its own identifier
  kDevSwitch = 4,       // IDevSpecificControl under the switch identifier
  kRenderPath = 8,      // IRenderPathControl
  kSelector = 16,       // ISelectorControl (a real selector's behaviour, recorded)
};

// The class implements the four optional interfaces in any case; faces_ only decides which of them
// a query reveals. A caller that goes through QueryInterface therefore sees a unit without the
// interface, while a test holding a FakeUnit pointer can still call the method directly.
class FakeUnit : public ISelectionListener,
                 public IDevSpecificControl,
                 public IRenderPathControl,
                 public ISelectorControl,
                 public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  FakeUnit(PUNKNOWN outer, ULONG id, ULONG kind, unsigned faces, Log* log)
      : CAudioUnit(outer, id, kind), faces_(faces), log_(log) {}

  // Restore writes its log entry before it returns this, so a restore that is made to fail still
  // shows in the log.
  NTSTATUS restoreAnswer = STATUS_SUCCESS;
  // Shared by GetSelection and SetSelection. Neither of them writes to the log, so a test checks a
  // selector's position by reading this field.
  ULONG selection = 1;
  // Owns one reference per entry. A listener added twice is listed twice and holds two references,
  // which the destructor gives back one by one.
  std::vector<PSELECTIONLISTENER> listeners;

  ~FakeUnit() override {
    for (auto* l : listeners) l->Release();
  }

  // IAudioUnit: recorded.
  STDMETHODIMP_(NTSTATUS) Restore(ULONG index, PVOID) override {
    Record("restore " + std::to_string(index));
    return restoreAnswer;
  }
  // A caller that gave up on this failing status would leave the entries of the later units out of
  // the log.
  STDMETHODIMP_(NTSTATUS) Start(ULONG index, PVOID) override {
    Record("start " + std::to_string(index));
    return STATUS_UNSUCCESSFUL;  // results of start and stop are ignored
  }
  STDMETHODIMP_(NTSTATUS) Stop(ULONG index, PVOID) override {
    Record("stop " + std::to_string(index));
    return STATUS_UNSUCCESSFUL;
  }

  // ISelectionListener
  STDMETHODIMP_(NTSTATUS) OnSelectionChanging(ULONG next, ULONG old) override {
    // The new index comes first, then the old one: unit 5 going from source 1 to source 3 logs
    // "5:changing 3 1".
    Record("changing " + std::to_string(next) + " " + std::to_string(old));
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) OnSelectionChanged(ULONG next) override {
    Record("changed " + std::to_string(next));
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetSelectionIndex(ULONG index) override {
    Record("index " + std::to_string(index));
    return STATUS_SUCCESS;
  }

  // IDevSpecificControl
  STDMETHODIMP_(NTSTATUS) SetValue(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetValue(PULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved5() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved6() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved7() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved8() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetStreamEngine(IStreamEngine* engine) override {
    boundEngine = engine;
    Record("bound");
    return STATUS_SUCCESS;
  }
  // Borrowed: SetStreamEngine takes no reference, so the pointer is good for comparison but must
  // not be used once the engine is gone.
  IStreamEngine* boundEngine = nullptr;

  // IRenderPathControl
  STDMETHODIMP_(NTSTATUS) ResetPath(ULONG reason) override {
    Record("reset " + std::to_string(reason));
    return STATUS_SUCCESS;
  }

  // ISelectorControl
  STDMETHODIMP_(NTSTATUS) GetSelection(PULONG s) override {
    *s = selection;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG s) override {
    selection = s;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetNumOfSources(PULONG count) override {
    *count = m_SourceCount;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddSelectionListener(PSELECTIONLISTENER listener) override {
    listener->AddRef();
    listeners.push_back(listener);
    // The downcast is valid only when the listener is itself a FakeUnit, so no other listener type
    // may be added here. Unit 4 receiving unit 7 logs "4:listener 7".
    Record("listener " + std::to_string(static_cast<FakeUnit*>(listener)->GetUnitId()));
    return STATUS_SUCCESS;
  }

 private:
  // Units, engines and the hardware abstraction of a test write to the same log, so it also shows
  // the order of calls between objects. The prefix tells the units apart: unit 2 started with
  // index 0 gives "2:start 0".
  void Record(const std::string& what) { log_->push_back(std::to_string(m_UnitId) + ":" + what); }

  unsigned faces_;
  // Borrowed from the test, which must keep the log alive longer than the unit.
  Log* log_;
};

// The base class answers first, so the face bits matter only for identifiers it refuses. Each
// branch casts to the exact interface before the pointer becomes a PVOID, because with several
// base classes each interface has its own address inside the object.
inline NTSTATUS FakeUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(iid, object);
  if (NT_SUCCESS(status)) return status;
  // The two device-specific identifiers lead to the same interface pointer but to different bits:
  // a unit with only kDevSwitch refuses IID_IDevSpecificControl.
  if ((faces_ & kListener) && IsEqualGUID(iid, IID_ISelectionListener)) {
    *object = PVOID(static_cast<PSELECTIONLISTENER>(this));
  } else if (((faces_ & kDevControl) && IsEqualGUID(iid, IID_IDevSpecificControl)) ||
             ((faces_ & kDevSwitch) && IsEqualGUID(iid, IID_IDevSpecificSwitch))) {
    *object = PVOID(static_cast<PDEVSPECIFICCONTROL>(this));
  } else if ((faces_ & kRenderPath) && IsEqualGUID(iid, IID_IRenderPathControl)) {
    *object = PVOID(static_cast<PRENDERPATHCONTROL>(this));
  } else if ((faces_ & kSelector) && IsEqualGUID(iid, IID_ISelectorControl)) {
    *object = PVOID(static_cast<PSELECTORCONTROL>(this));
  } else {
    return status;
  }
  // The stored address starts with the methods of IUnknown whichever interface was chosen, so it
  // can be read back as PUNKNOWN. The caller owns this reference and must release it.
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// A stream engine that only knows its type and its units and records the power
// and miniport calls the hardware abstraction makes.
class FakeEngine : public IStreamEngine, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  FakeEngine(PUNKNOWN outer, ULONG type, std::string name, Log* log)
      : CUnknown(outer), type_(type), name_(std::move(name)), log_(log) {}
  ~FakeEngine() override {
    for (auto* u : units) u->Release();
  }

  // Holds a reference to each unit from AddUnit until the destructor. Pushing a unit in directly,
  // without AddRef, would make that destructor release a reference nobody took.
  std::vector<PAUDIOUNIT> units;
  NTSTATUS powerAnswer = STATUS_SUCCESS;

  void AddUnit(PAUDIOUNIT unit) {
    unit->AddRef();
    units.push_back(unit);
  }

  STDMETHODIMP_(ULONG) GetEngineType() override { return type_; }
  STDMETHODIMP_(ULONG) GetTerminalType() override { return 0; }
  STDMETHODIMP_(NTSTATUS) SetName(PCWSTR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetName(PWSTR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(ULONG) GetNumOfSupportFormat() override { return 0; }
  STDMETHODIMP_(NTSTATUS) GetSupportFormat(ULONG, PWAVEFORMATEXTENSIBLE) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(ULONG) GetUnitCount() override { return ULONG(units.size()); }
  STDMETHODIMP_(NTSTATUS) GetUnit(ULONG index, PAUDIOUNIT* unit) override {
    // With two units, 0 and 1 are valid and 2 is refused, leaving the caller's pointer untouched.
    // A unit that is found is handed out borrowed, without AddRef.
    if (index >= units.size()) return STATUS_INVALID_PARAMETER;
    *unit = units[index];
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetPortInfo(PFNCREATEMINIPORT, const GUID*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetSubdevice(PUNKNOWN, PUNKNOWN) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) UpdateMiniport(PDEVICE_OBJECT device, PIRP irp, PUNKNOWN adapter) override {
    // Only the arguments of the latest call are kept; the log tells how many calls there were.
    lastDevice = device;
    lastIrp = irp;
    lastAdapter = adapter;
    Record("update miniport");
    return STATUS_UNSUCCESSFUL;  // ignored by the power handling
  }
  STDMETHODIMP_(NTSTATUS) RemoveMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ValidateFormat(PWAVEFORMATEX) override { return STATUS_NO_MATCH; }
  STDMETHODIMP_(NTSTATUS) RegisterStreamCallback(PCALLBACK_FUNCTION, PVOID, PVOID*) override {
    return STATUS_UNSUCCESSFUL;
  }
  STDMETHODIMP_(NTSTATUS) UnregisterStreamCallback(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) PowerStateChanged(ULONG state) override {
    // Recorded before the answer is returned, so a state change the engine refuses through
    // powerAnswer is still in the log.
    Record("power " + std::to_string(state));
    return powerAnswer;
  }
  STDMETHODIMP_(ULONG) GetBufferCount() override { return 0; }
  STDMETHODIMP_(NTSTATUS) FillPacket(PUCHAR, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ProcessPacketStreamControls(PUCHAR, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RunStreamControls(PVOID, ULONG, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RunSecondClientsOn(float* const*, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RunSecondClients(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RunFirstClientsOn(float* const*, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RunFirstClients(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Init(ULONG, ULONG) override { return STATUS_SUCCESS; }

  PDEVICE_OBJECT lastDevice = nullptr;
  // Starts as a non-null marker, so a call that passes a null IRP can be told from no call at all.
  // It must not be dereferenced.
  PIRP lastIrp = reinterpret_cast<PIRP>(1);
  PUNKNOWN lastAdapter = nullptr;

 private:
  void Record(const std::string& what) { log_->push_back(name_ + ":" + what); }

  ULONG type_;
  std::string name_;
  Log* log_;
};

inline NTSTATUS FakeEngine::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // Both identifiers give the same IStreamEngine pointer. For other identifiers the output is set
  // to null, so a caller never keeps a stale pointer after a failure.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamEngine)) {
    *object = PVOID(static_cast<PSTREAMENGINE>(this));
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// A hardware abstraction whose probe runs a script that adds units and engines.
// With usbPower it takes the power handling of the USB Audio Class HALs.
class FakeHal : public CAudioHal {
 public:
  using Probe = std::function<NTSTATUS(FakeHal*)>;
  FakeHal(PUNKNOWN outer, Probe probe, Log* log, bool usbPower)
      : CAudioHal(outer), probe_(std::move(probe)), log_(log), usbPower_(usbPower) {}

  STDMETHODIMP_(NTSTATUS) ProbHW() override {
    // Logged before the script runs, so this entry comes before those the script causes.
    log_->push_back("hal:probe");
    // Calling an empty std::function would throw, so a HAL without a script reports success and
    // adds no units or engines.
    return probe_ ? probe_(this) : STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Start() override {
    // Logged before the base class acts, so the entries of the units it starts follow this one.
    log_->push_back("hal:start");
    return CAudioHal::Start();
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    log_->push_back("hal:stop");
    return CAudioHal::Stop();
  }
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE state) override {
    // Fixed at construction, so one HAL follows the same power path for its whole life.
    if (usbPower_) {
      UsbAudioPowerChangeState(state);
    } else {
      CAudioHal::PowerChangeState(state);
    }
  }
  void OnUsbPowerUp() override { log_->push_back("hal:init hardware"); }

  ULONG PowerState() const { return m_PowerState; }
  PCALLBACK_OBJECT CallbackObject() const { return m_HalCallback; }
  void SetCaps(const HAL_CAPS& caps) { m_Caps = caps; }

  // Creates a fake unit with its sources, adds it to the unit list and keeps no
  // reference of its own; the unit is returned borrowed.
  FakeUnit* AddFakeUnit(ULONG id, ULONG kind, std::vector<ULONG> sources, unsigned faces = kNoFaces) {
    auto* unit = unit_test::Create<FakeUnit>(id, kind, faces, log_);
    EXPECT_EQ(static_cast<PAUDIOUNIT>(unit)->Init(ULONG(sources.size()), sources.data()), STATUS_SUCCESS);
    EXPECT_EQ(AddUnit(unit), STATUS_SUCCESS);
    // Dropped only after AddUnit: from here the unit lives on the reference of the unit list, and
    // the returned pointer is good only as long as the list keeps it.
    unit_test::Drop(unit);
    return unit;
  }
  // The engine is returned borrowed, like a unit, and starts with no units; the script attaches
  // them through the engine's own AddUnit.
  FakeEngine* AddFakeEngine(ULONG type, const std::string& name) {
    auto* engine = unit_test::Create<FakeEngine>(type, name, log_);
    EXPECT_EQ(AddStreamEngine(engine), STATUS_SUCCESS);
    unit_test::Drop(engine);
    return engine;
  }

 private:
  Probe probe_;
  Log* log_;
  bool usbPower_;
};

// POWER_STATE is a union, so only its device view is filled here: 1 gives PowerDeviceD0, fully on,
// and 4 gives PowerDeviceD3, off.
inline POWER_STATE DeviceState(ULONG state) {
  POWER_STATE s;
  s.DeviceState = DEVICE_POWER_STATE(state);
  return s;
}

}  // namespace hal_test
