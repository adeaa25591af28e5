// Port-class's own objects: ports, filters, pin instances, the per-device record.
//
// These objects belong to the stand-in, not to the driver: they take their memory
// from the C++ heap through class operators, so the driver's pool ledger and its
// global operators never see them.
#pragma once

#include <portcls.h>
#include <wdm.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portcls/test.h"

namespace portcls::detail {

// Identifies port-class's own port objects behind an IUnknown.
DEFINE_GUID(IID_IPortClassPortObject, 0x5f1c7a31, 0x0c52, 0x4d8e, 0x9a, 0x61, 0x3e, 0x27, 0x8b, 0x44, 0xd0, 0x19);

class HeapObject {
 public:
  static void* operator new(std::size_t size) { return std::malloc(size); }
  static void operator delete(void* p) { std::free(p); }
};

class Port;
class PinInstance;
struct AdapterDevice;

// A KS event subscription, as port-class keeps it in a port's event list.
struct EventSubscription;

}  // namespace portcls::detail

struct _KSEVENT_ENTRY {
  portcls::detail::EventSubscription* Subscription;
};

namespace portcls::detail {

struct EventSubscription {
  KSEVENT_ENTRY entry{};
  GUID set{};
  ULONG id = 0;
  ULONG node = KSFILTER_NODE;
  ULONG pin = KSFILTER_NODE;  // the pin a pin-scoped event is about
  const PCEVENT_ITEM* item = nullptr;
  PUNKNOWN minorTarget = nullptr;  // the stream, for an event enabled on a pin handle
  PFILE_OBJECT file = nullptr;     // the filter or pin handle that enabled it
  const void* key = nullptr;       // the caller's KSEVENTDATA, which names it when disabling
  PKEVENT event = nullptr;
  bool referenced = false;  // `event` came from a handle and holds an object reference
  std::atomic<unsigned> signalled{0};
  bool listed = false;   // the miniport added it to the port's list
  bool oneShot = false;  // leaves the list after its first delivery
};

// One port: the KS filter of a subdevice with its miniport.
class Port : public HeapObject,
             public CUnknown,
             public IPortTopology,
             public IPortWaveRT,
             public IPortWaveCyclic,
             public IPortEvents,
             public IPortClsVersion,
             public IUnregisterSubdevice,
             public IUnregisterPhysicalConnection {
 public:
  enum class Kind { Topology, WaveRT, WaveCyclic };
  Port(Kind kind);
  ~Port() override;

  DECLARE_STD_UNKNOWN();

  // IPort
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                               PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) override;
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                            PVOID PropertyBuffer, PULONG ResultLength) override;
  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                         ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                         ULONG CreateOptions, PULONG Disposition) override;
  // IPortEvents
  STDMETHODIMP_(VOID) AddEventToEventList(PKSEVENT_ENTRY EventEntry) override;
  STDMETHODIMP_(VOID) GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                        ULONG NodeId) override;
  // IPortClsVersion
  STDMETHODIMP_(DWORD) GetVersion() override;
  // IUnregisterSubdevice
  STDMETHODIMP_(NTSTATUS) UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) override;
  // IUnregisterPhysicalConnection
  STDMETHODIMP_(NTSTATUS) UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                       ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) override;
  STDMETHODIMP_(NTSTATUS) UnregisterPhysicalConnectionToExternal(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                                 ULONG FromPin, PUNICODE_STRING ToString,
                                                                 ULONG ToPin) override;
  STDMETHODIMP_(NTSTATUS) UnregisterPhysicalConnectionFromExternal(PDEVICE_OBJECT DeviceObject,
                                                                   PUNICODE_STRING FromString, ULONG FromPin,
                                                                   PUNKNOWN ToUnknown, ULONG ToPin) override;

  // Closes every pin and releases the miniport, which in turn releases what it holds
  // of this port: the miniport and its port reference each other until then.
  void ReleaseChildren();
  bool TryAddRef() { return TryNonDelegatingAddRef(); }

  Kind kind() const { return kind_; }
  bool initialized() const { return descriptor_ != nullptr; }
  const PCFILTER_DESCRIPTOR* descriptor() const { return descriptor_; }
  PDEVICE_OBJECT device() const { return device_; }
  PUNKNOWN miniportUnknown() const { return miniportUnknown_; }
  PMINIPORT miniport() const { return miniport_; }
  PMINIPORTWAVERT waveRtMiniport() const { return waveRt_; }
  IPowerNotify* powerNotify() const { return powerNotify_; }
  const PCPIN_DESCRIPTOR* pin(ULONG id) const;
  const PCNODE_DESCRIPTOR* node(ULONG id) const;

  // KS requests of a filter handle (`instance` null) or a pin handle, as the KS
  // device controls carry them; `irp` is the request (its RequestorMode decides how
  // handles and buffers are taken).
  NTSTATUS Property(PinInstance* instance, const void* request, ULONG requestSize, void* value, ULONG* valueSize,
                    PIRP irp);
  NTSTATUS Method(PinInstance* instance, const void* request, ULONG requestSize, PIRP irp);
  // `key` is the caller's KSEVENTDATA address: DisableEvent finds the subscription by it.
  NTSTATUS EnableEvent(PinInstance* instance, PFILE_OBJECT file, const void* request, ULONG requestSize,
                       const KSEVENTDATA* data, const void* key, PIRP irp);
  NTSTATUS DisableEvent(PFILE_OBJECT file, const void* key);
  // Every subscription the handle made (its cleanup).
  void DisableEventsOf(PFILE_OBJECT file);
  NTSTATUS CreatePin(const KSPIN_CONNECT* connect, const KSDATAFORMAT* format, ULONG formatBytes,
                     PinInstance** out);
  void ClosePin(PinInstance* instance);
  std::vector<PinInstance*> pins() const;

  // Filter and pin handles open on this port. A port whose subdevice is unregistered
  // while handles are open keeps its miniport and streams until the last one closes.
  void HandleOpened();
  void HandleClosed();
  void SubdeviceGone();

  std::size_t eventListSize() const;

 private:
  NTSTATUS PortPinProperty(ULONG verb, ULONG id, const KSP_PIN* req, ULONG requestSize, void* value, ULONG* valueSize,
                           bool* handled);
  NTSTATUS PortTopologyProperty(ULONG verb, ULONG id, void* value, ULONG* valueSize, bool* handled);
  void DropSubscription(const std::shared_ptr<EventSubscription>& sub);
  NTSTATUS Intersect(ULONG pinId, const KSMULTIPLE_ITEM* ranges, ULONG rangesBytes, void* value, ULONG* valueSize);

  Kind kind_;
  PDEVICE_OBJECT device_ = nullptr;
  PUNKNOWN miniportUnknown_ = nullptr;
  PMINIPORT miniport_ = nullptr;
  PMINIPORTTOPOLOGY topology_ = nullptr;
  PMINIPORTWAVERT waveRt_ = nullptr;
  IPowerNotify* powerNotify_ = nullptr;
  PPCFILTER_DESCRIPTOR descriptor_ = nullptr;

  mutable std::mutex mu_;
  std::vector<EventSubscription*> events_;  // listed by the miniport
  std::vector<std::shared_ptr<EventSubscription>> subscriptions_;
  std::vector<PinInstance*> instances_;
  std::vector<ULONG> instanceCounts_;
  int openHandles_ = 0;
  bool releaseWhenClosed_ = false;
};

Port* PortFromUnknown(PUNKNOWN unknown);
// Releases the children of every port initialised on `fdo`, registered or not, so
// that no miniport and port keep each other alive past the device's removal.
void ReleasePortsOf(PDEVICE_OBJECT fdo);

// The per-device record behind the port-class part of the device extension.
struct AdapterDevice : HeapObject {
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  PCPFNSTARTDEVICE start = nullptr;
  ULONG maxObjects = 0;
  bool started = false;
  bool surpriseRemoved = false;
  DEVICE_POWER_STATE power = PowerDeviceD0;
  IAdapterPowerManagement* powerManagement = nullptr;

  struct Subdevice {
    std::u16string name;
    Port* port = nullptr;  // one reference
    std::vector<UNICODE_STRING> links;
    bool enabled = false;  // the links are enabled (until the device is surprise-removed)
  };
  struct Connection {
    Port* from;
    ULONG fromPin;
    Port* to;
    ULONG toPin;
  };
  std::mutex mu;
  std::vector<Subdevice> subdevices;
  std::vector<Connection> connections;
};

AdapterDevice* AdapterFromDevice(PDEVICE_OBJECT fdo);
void ForgetDevice(AdapterDevice* device);
std::vector<AdapterDevice*> Devices();

// The pin instance of a port: for WaveRT pins, the miniport stream and its buffer.
class PinInstance : public HeapObject {
 public:
  Port* port = nullptr;
  ULONG pinId = 0;
  bool capture = false;
  KSSTATE state = KSSTATE_STOP;
  std::vector<unsigned char> format;  // the data format the pin was created with
  PUNKNOWN portStream = nullptr;      // IPortWaveRTStream object (one reference)
  PMINIPORTWAVERTSTREAM stream = nullptr;
  PMINIPORTWAVERTSTREAMNOTIFICATION notification = nullptr;
  PMDL bufferMdl = nullptr;
  ULONG bufferSize = 0;
  bool bufferWithNotification = false;
  PVOID clientView = nullptr;  // the requestor's view of the cyclic buffer
  bool ownView = false;        // the view is a mapping of port-class's own
  std::vector<PKEVENT> notificationEvents;  // registered with the stream; one reference each

  NTSTATUS Property(ULONG verb, const GUID& set, ULONG id, const void* request, ULONG requestSize, void* value,
                    ULONG* valueSize, KPROCESSOR_MODE mode, bool* handled);
  NTSTATUS SetState(KSSTATE target);
  void FreeBuffer();
  void DropNotificationEvents();
};

// A filter or pin opened with IRP_MJ_CREATE: what its file object's FsContext holds.
struct KsObject : HeapObject {
  enum class Kind { Filter, Pin } kind = Kind::Filter;
  Port* port = nullptr;  // one reference
  PinInstance* pin = nullptr;
  PFILE_OBJECT file = nullptr;
};
// The KS object behind a file object, or null when the file is not one of port-class's.
KsObject* KsObjectOf(PFILE_OBJECT file);

// The KS requests of port-class's dispatch (create, cleanup, close, device control).
NTSTATUS DispatchKsCreate(AdapterDevice* d, PIRP irp);
NTSTATUS DispatchKsCleanup(PIRP irp);
NTSTATUS DispatchKsClose(PIRP irp);
NTSTATUS DispatchKsDeviceControl(PIRP irp);
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

NTSTATUS NewPortWaveRTStream(PUNKNOWN* out);

// Size rules for values the port answers itself.
inline NTSTATUS CheckValueSize(ULONG needed, ULONG* valueSize) {
  if (*valueSize == 0) {
    *valueSize = needed;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*valueSize < needed) return STATUS_BUFFER_TOO_SMALL;
  return STATUS_SUCCESS;
}

DWORD PortClsVersion();
void Unload(PDRIVER_OBJECT driver);
void RecordForward(ULONG contentId, const DRMFORWARD* forward);

}  // namespace portcls::detail
