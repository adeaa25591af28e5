// The KS client face: filters and pins opened as files of a user process, requests
// sent as the KS device controls on their handles.
#include <cstring>

#include "internal.h"

namespace portcls::test {

namespace io = km::io::test;

// Plays the part of a user process that opens filters and pins and talks to them by device
// control. Filter::Open finds a subdevice by name and opens its first interface, and CreatePin
// opens a pin relative to that handle with the connect data packed into the name. Filters, pins
// and events share ownership of the process, because each closes its own handle through it on
// destruction. Requests from all three pass through KsDeviceControl.
std::shared_ptr<io::Process> AudioEngineProcess() {
  // Never destroyed: handles it still has at exit belong to a kernel that is gone.
  static auto* process = new std::shared_ptr<io::Process>(std::make_shared<io::Process>("audiodg"));
  return *process;
}

// valueSize goes in as the buffer's capacity and comes back as the byte count of the reply, also
// when the request fails. A null valueSize means a capacity of 0.
NTSTATUS KsDeviceControl(io::Process& process, HANDLE handle, ULONG code, const void* request, ULONG requestSize,
                         void* value, ULONG* valueSize) {
  ULONG given = valueSize ? *valueSize : 0;
  io::IoResult r = process.DeviceIoControl(handle, code, request, requestSize, value, given);
  if (valueSize) *valueSize = ULONG(r.information);
  return r.status;
}

// Builds the name as KSSTRING_Pin, a backslash, then the connect structure and format as raw
// bytes. These may contain zero characters, so the string's length counts, not a terminator.
std::u16string PinCreateName(const KSPIN_CONNECT& connect, const KSDATAFORMAT* format, ULONG formatBytes) {
  std::vector<unsigned char> bytes(sizeof(KSPIN_CONNECT) + formatBytes);
  std::memcpy(bytes.data(), &connect, sizeof(KSPIN_CONNECT));
  if (format && formatBytes) std::memcpy(bytes.data() + sizeof(KSPIN_CONNECT), format, formatBytes);
  // For example, 137 bytes are padded to 138 and take 69 characters.
  if (bytes.size() % 2) bytes.push_back(0);  // a name is whole characters
  std::u16string name = KSSTRING_Pin;
  name += u'\\';
  std::size_t at = name.size();
  name.resize(at + bytes.size() / 2);
  std::memcpy(name.data() + at, bytes.data(), bytes.size());
  return name;
}

// ---- Events --------------------------------------------------------------------------

Event::~Event() {
  // Deliveries are looked up by the address of data_, which a later event could get again, so they
  // are forgotten before the memory is freed.
  if (data_) ForgetDeliveries(data_.get());
  if (event_ && process_) process_->Close(event_);
}

NTSTATUS Event::Enable(io::Process& process, HANDLE target, const void* request, ULONG requestSize) {
  // Data and event handle are made once and reused by later calls, so the address that identifies
  // the event to DisableEvent stays the same.
  if (!data_) data_ = std::make_unique<KSEVENTDATA>();
  if (!event_) event_ = process.CreateEvent(true, false);
  std::memset(data_.get(), 0, sizeof(KSEVENTDATA));
  data_->NotificationType = KSEVENTF_EVENT_HANDLE;
  data_->EventHandle.Event = event_;
  ULONG size = sizeof(KSEVENTDATA);
  NTSTATUS s = KsDeviceControl(process, target, IOCTL_KS_ENABLE_EVENT, request, requestSize, data_.get(), &size);
  // Remembered only on success; a failed call leaves the previous target.
  if (NT_SUCCESS(s)) target_ = target;
  return s;
}

// Counts deliveries, whereas IsSet reads the event's present state, which Reset clears. Before the
// first Enable it is 0.
unsigned Event::Signalled() const { return data_ ? Deliveries(data_.get()) : 0; }
bool Event::IsSet() const { return event_ && process_ && process_->ReadEvent(event_) > 0; }
PKEVENT Event::Object() const { return event_ && process_ ? process_->EventObject(event_) : nullptr; }
void Event::Reset() {
  if (event_ && process_) process_->ResetEvent(event_);
}

// ---- Filters ---------------------------------------------------------------------------

Filter::~Filter() { Close(); }

Filter::Filter(Filter&& other) noexcept
    : process_(std::move(other.process_)), handle_(other.handle_), pdo_(other.pdo_) {
  // The source loses its handle so that only one of the two closes it.
  other.handle_ = nullptr;
}

Filter& Filter::operator=(Filter&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed through its own process, before process_ is replaced.
    Close();
    process_ = std::move(other.process_);
    handle_ = other.handle_;
    pdo_ = other.pdo_;
    other.handle_ = nullptr;
  }
  return *this;
}

NTSTATUS Filter::Open(PDEVICE_OBJECT device, std::u16string_view name, Filter* out,
                      std::shared_ptr<io::Process> process) {
  if (!out) return STATUS_INVALID_PARAMETER;
  // Whatever the filter had open is closed first, so it ends up closed if the open fails.
  out->Close();
  if (!process) process = AudioEngineProcess();
  for (const SubdeviceInfo& s : Subdevices(device)) {
    // The match is exact, including case, unlike the collision check at registration. A subdevice
    // without interfaces has no path to open and is passed over.
    if (s.name != name || s.interfaces.empty()) continue;
    HANDLE h = nullptr;
    NTSTATUS status = process->Open(s.interfaces[0], &h);
    // A failed open ends the search.
    if (!NT_SUCCESS(status)) return status;
    out->process_ = std::move(process);
    out->handle_ = h;
    detail::AdapterDevice* d = detail::AdapterFromDevice(s.device);
    // Left null if the device's record is gone by now.
    out->pdo_ = d ? d->pdo : nullptr;
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

void Filter::Close() {
  if (!handle_) return;
  process_->Close(handle_);
  handle_ = nullptr;
}

NTSTATUS Filter::Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize) {
  if (!handle_) return STATUS_INVALID_HANDLE;
  return KsDeviceControl(*process_, handle_, IOCTL_KS_PROPERTY, request, requestSize, value, valueSize);
}

NTSTATUS Filter::Method(const void* request, ULONG requestSize) {
  if (!handle_) return STATUS_INVALID_HANDLE;
  return KsDeviceControl(*process_, handle_, IOCTL_KS_METHOD, request, requestSize, nullptr, nullptr);
}

NTSTATUS Filter::EnableEvent(const void* request, ULONG requestSize, Event* out) {
  if (!handle_ || !out) return STATUS_INVALID_PARAMETER;
  // The event shares the process so that its destructor can close the event handle even after the
  // filter is gone.
  out->process_ = process_;
  return out->Enable(*process_, handle_, request, requestSize);
}

NTSTATUS Filter::DisableEvent(Event* event) {
  if (!handle_ || !event || !event->data_) return STATUS_INVALID_PARAMETER;
  // Passes the same KSEVENTDATA that was given to Enable, as this is how KS finds the event to
  // disable.
  return KsDeviceControl(*process_, handle_, IOCTL_KS_DISABLE_EVENT, event->data_.get(), sizeof(KSEVENTDATA),
                         nullptr, nullptr);
}

NTSTATUS Filter::CreatePin(const KSPIN_CONNECT& connect, const KSDATAFORMAT* format, ULONG formatBytes,
                           std::unique_ptr<Pin>* out) {
  if (!handle_ || !out) return STATUS_INVALID_PARAMETER;
  HANDLE h = nullptr;
  NTSTATUS s = process_->OpenRelative(handle_, PinCreateName(connect, format, formatBytes), &h);
  if (!NT_SUCCESS(s)) return s;
  // The pin holds its own share of the process and can therefore close its handle after the filter
  // object is gone.
  out->reset(new Pin(process_, h));
  return STATUS_SUCCESS;
}

// ---- Pins ----------------------------------------------------------------------------

Pin::~Pin() { Close(); }

// Clearing the handle makes a second call, such as the one from the destructor, do nothing.
void Pin::Close() {
  if (!handle_) return;
  process_->Close(handle_);
  handle_ = nullptr;
}

NTSTATUS Pin::Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize) {
  if (!handle_) return STATUS_INVALID_HANDLE;
  return KsDeviceControl(*process_, handle_, IOCTL_KS_PROPERTY, request, requestSize, value, valueSize);
}

NTSTATUS Pin::EnableEvent(const void* request, ULONG requestSize, Event* out) {
  if (!handle_ || !out) return STATUS_INVALID_PARAMETER;
  out->process_ = process_;
  return out->Enable(*process_, handle_, request, requestSize);
}

NTSTATUS Pin::DisableEvent(Event* event) {
  if (!handle_ || !event || !event->data_) return STATUS_INVALID_PARAMETER;
  return KsDeviceControl(*process_, handle_, IOCTL_KS_DISABLE_EVENT, event->data_.get(), sizeof(KSEVENTDATA),
                         nullptr, nullptr);
}

// Turns an address of the client process into one that can be used here; length is the extent of
// the range wanted.
void* Pin::View(const void* address, ULONG length) const {
  return process_->Translate(reinterpret_cast<ULONG_PTR>(address), length);
}

KSSTATE Pin::State() {
  KSPROPERTY r{};
  r.Set = KSPROPSETID_Connection;
  r.Id = KSPROPERTY_CONNECTION_STATE;
  r.Flags = KSPROPERTY_TYPE_GET;
  KSSTATE state = KSSTATE_STOP;
  ULONG size = sizeof(state);
  // A closed pin or a failed request reads as KSSTATE_STOP, so the caller can't tell it from a
  // stopped pin.
  if (!handle_ || !NT_SUCCESS(Property(&r, sizeof(r), &state, &size))) return KSSTATE_STOP;
  return state;
}

}  // namespace portcls::test
