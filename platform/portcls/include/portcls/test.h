// Port-class test API: what the test bench reads of port-class, and the KS client
// face through which the audio engine (and tests) talk to filters and pins.
#pragma once

#include <portcls.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace portcls::detail {
class Port;
class PinInstance;
struct EventSubscription;
}  // namespace portcls::detail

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

// ---- KS client face ---------------------------------------------------------------

class Pin;

// An event subscription made through a filter; it counts deliveries.
class Event {
 public:
  // Deliveries so far; the count stays readable after the filter is gone.
  unsigned Signalled() const;

 private:
  friend class Filter;
  std::shared_ptr<detail::EventSubscription> sub_;
};

// An open handle on a registered subdevice's filter. Requests take the raw KS
// request records (KSPROPERTY, KSP_PIN, KSNODEPROPERTY..., KSEVENT, KSE_NODE) exactly
// as a device-control call would carry them; `valueSize` is the caller's buffer size
// on entry and the bytes answered (or needed) on return.
class Filter {
 public:
  Filter() = default;
  ~Filter();
  Filter(Filter&& other) noexcept;
  Filter& operator=(Filter&& other) noexcept;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Opens the subdevice registered under `name` on `device` (any device when null).
  static NTSTATUS Open(PDEVICE_OBJECT device, std::u16string_view name, Filter* out);
  bool valid() const { return port_ != nullptr; }

  NTSTATUS Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize);
  NTSTATUS EnableEvent(const void* request, ULONG requestSize, const KSEVENTDATA* data,
                       std::function<void()> callback, Event* out);
  NTSTATUS DisableEvent(Event* event);
  // Creates a pin instance: `connect` names the pin, `format` (with any attributes
  // that follow it) is the data format, `formatBytes` its whole length.
  NTSTATUS CreatePin(const KSPIN_CONNECT& connect, const KSDATAFORMAT* format, ULONG formatBytes,
                     std::unique_ptr<Pin>* out);
  void Close();

 private:
  detail::Port* port_ = nullptr;
};

// A pin instance. Closing it steps the stream down to STOP, frees the buffer and
// releases the miniport stream.
class Pin {
 public:
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  NTSTATUS Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize);
  // The audio engine's view of the cyclic buffer, once a buffer property allocated one.
  void* Buffer() const;
  ULONG BufferSize() const;
  KSSTATE State() const;
  PMINIPORTWAVERTSTREAM Stream() const;
  void Close();

 private:
  friend class Filter;
  Pin(detail::Port* port, detail::PinInstance* instance) : port_(port), instance_(instance) {}
  bool Live() const;
  detail::Port* port_;
  detail::PinInstance* instance_;
};

}  // namespace portcls::test
