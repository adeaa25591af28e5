// Port-class test API: what the test bench reads of port-class, and the KS client
// face through which the audio engine (and tests) talk to filters and pins.
#pragma once

#include <portcls.h>

#include <km/io_test.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace portcls::test {

// ---- What port-class holds ---------------------------------------------------------

struct SubdeviceInfo {
  PDEVICE_OBJECT device;  // the adapter's functional device object
  std::u16string name;
  PUNKNOWN port;
  std::vector<GUID> categories;
  std::vector<std::u16string> interfaces;  // symbolic links, one per category
};
struct ConnectionInfo {
  PDEVICE_OBJECT device;
  std::u16string fromName;  // empty when the port is not (or no longer) registered
  ULONG fromPin;
  std::u16string toName;
  ULONG toPin;
  PUNKNOWN from;
  PUNKNOWN to;
};

// Subdevices and physical connections of one adapter device, or of all when null.
std::vector<SubdeviceInfo> Subdevices(PDEVICE_OBJECT device = nullptr);
std::vector<ConnectionInfo> Connections(PDEVICE_OBJECT device = nullptr);
// Adapter devices port-class has created and not yet deleted.
std::size_t AdapterDevices();
// Port objects alive (created by PcNewPort and not yet released).
std::size_t LivePorts();

// The version IPortClsVersion::GetVersion answers (default 13).
void SetPortClsVersion(DWORD version);

struct ForwardRecord {
  ULONG contentId;
  DRMFORWARD forward;
};
std::vector<ForwardRecord> ForwardedContent();
void ClearForwardedContent();

// Filter and pin file objects port-class holds open (created and not yet closed).
std::size_t OpenKsObjects();
// Times events were delivered to the subscription named by `eventData` (the
// subscriber's KSEVENTDATA); kept after the subscription goes, until ForgetDeliveries.
unsigned Deliveries(const void* eventData);
void ForgetDeliveries(const void* eventData);

// ---- KS client face ---------------------------------------------------------------
//
// A thin C++ layer over the requests a user-mode KS client sends: a filter is a file
// opened on a subdevice's device interface, a pin a file opened relative to its filter
// with the KS create parameters in the name, and every request a KS device control
// (METHOD_NEITHER) on the handle. Everything travels as IRPs through the adapter
// driver's dispatch table, exactly as a client process's requests do on Windows.

// The process the audio engine of the bench runs in ("audiodg"); made on first use and
// kept for the life of the program.
std::shared_ptr<km::io::test::Process> AudioEngineProcess();

class Pin;

// An event subscription made through a filter or pin handle: the subscriber's event
// handle and the KSEVENTDATA that names the subscription.
class Event {
 public:
  Event() = default;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Deliveries so far; the count stays readable after the subscription is gone.
  unsigned Signalled() const;
  // The subscriber's event is set (and stays so until Reset).
  bool IsSet() const;
  void Reset();
  // The kernel event behind the subscriber's handle, to wait on (null before Enable).
  PKEVENT Object() const;
  const KSEVENTDATA* Data() const { return data_.get(); }

 private:
  friend class Filter;
  friend class Pin;
  NTSTATUS Enable(km::io::test::Process& process, HANDLE target, const void* request, ULONG requestSize);
  std::shared_ptr<km::io::test::Process> process_;
  std::unique_ptr<KSEVENTDATA> data_;
  HANDLE event_ = nullptr;
  HANDLE target_ = nullptr;
};

// An open filter handle. Requests take the raw KS request records (KSPROPERTY, KSP_PIN,
// KSNODEPROPERTY..., KSEVENT, KSE_NODE, KSE_PIN) exactly as the device control carries
// them; `valueSize` is the caller's buffer size on entry and the request's Information
// (the bytes answered, or needed) on return.
class Filter {
 public:
  Filter() = default;
  ~Filter();
  Filter(Filter&& other) noexcept;
  Filter& operator=(Filter&& other) noexcept;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Opens the subdevice registered under `name` on `device` (any device when null)
  // through its device interface, in `process` (the audio engine's when null).
  static NTSTATUS Open(PDEVICE_OBJECT device, std::u16string_view name, Filter* out,
                       std::shared_ptr<km::io::test::Process> process = nullptr);
  bool valid() const { return handle_ != nullptr; }

  NTSTATUS Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize);
  NTSTATUS Method(const void* request, ULONG requestSize);
  // Subscribes with a new event handle of the process (KSEVENTF_EVENT_HANDLE).
  NTSTATUS EnableEvent(const void* request, ULONG requestSize, Event* out);
  NTSTATUS DisableEvent(Event* event);
  // Creates a pin instance: `connect` names the pin, `format` (with any attributes
  // that follow it) is the data format, `formatBytes` its whole length.
  NTSTATUS CreatePin(const KSPIN_CONNECT& connect, const KSDATAFORMAT* format, ULONG formatBytes,
                     std::unique_ptr<Pin>* out);
  void Close();

  HANDLE handle() const { return handle_; }
  km::io::test::Process& process() const { return *process_; }
  PDEVICE_OBJECT pdo() const { return pdo_; }  // the physical device of the interface

 private:
  std::shared_ptr<km::io::test::Process> process_;
  HANDLE handle_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
};

// An open pin handle. Closing it steps the stream down to STOP, frees the buffer and
// releases the miniport stream (port-class does so at IRP_MJ_CLOSE).
class Pin {
 public:
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  NTSTATUS Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize);
  NTSTATUS EnableEvent(const void* request, ULONG requestSize, Event* out);
  NTSTATUS DisableEvent(Event* event);
  // The memory behind an address the pin answered (a cyclic buffer mapped into the
  // process), as this program reads and writes it.
  void* View(const void* address, ULONG length) const;
  // The state read back through KSPROPERTY_CONNECTION_STATE; STOP once closed.
  KSSTATE State();
  bool valid() const { return handle_ != nullptr; }
  void Close();

  HANDLE handle() const { return handle_; }
  km::io::test::Process& process() const { return *process_; }

 private:
  friend class Filter;
  Pin(std::shared_ptr<km::io::test::Process> process, HANDLE handle) : process_(std::move(process)), handle_(handle) {}
  std::shared_ptr<km::io::test::Process> process_;
  HANDLE handle_;
};

// One KS device control on an open handle of `process`: the request in, the value
// (or event data) out, as IOCTL_KS_PROPERTY and its kin carry them.
NTSTATUS KsDeviceControl(km::io::test::Process& process, HANDLE handle, ULONG code, const void* request,
                         ULONG requestSize, void* value, ULONG* valueSize);
// The name a pin is created under relative to its filter: KSSTRING_Pin, a backslash,
// then the bytes of `connect` and of the format.
std::u16string PinCreateName(const KSPIN_CONNECT& connect, const KSDATAFORMAT* format, ULONG formatBytes);

}  // namespace portcls::test
