// The KS client face: open a registered filter, send it property and event requests,
// create pin instances.
#include <algorithm>

#include "internal.h"

namespace portcls::test {

using detail::Port;

unsigned Event::Signalled() const { return sub_ ? sub_->signalled.load() : 0; }

Filter::~Filter() { Close(); }

Filter::Filter(Filter&& other) noexcept : port_(other.port_) { other.port_ = nullptr; }

Filter& Filter::operator=(Filter&& other) noexcept {
  if (this != &other) {
    Close();
    port_ = other.port_;
    other.port_ = nullptr;
  }
  return *this;
}

NTSTATUS Filter::Open(PDEVICE_OBJECT device, std::u16string_view name, Filter* out) {
  if (!out) return STATUS_INVALID_PARAMETER;
  out->Close();
  for (detail::AdapterDevice* d : detail::Devices()) {
    if (device && d->fdo != device) continue;
    std::lock_guard<std::mutex> lock(d->mu);
    for (auto& s : d->subdevices) {
      if (s.name != name) continue;
      static_cast<IPortTopology*>(s.port)->AddRef();
      out->port_ = s.port;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

void Filter::Close() {
  if (!port_) return;
  Port* p = port_;
  port_ = nullptr;
  static_cast<IPortTopology*>(p)->Release();
}

NTSTATUS Filter::Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize) {
  if (!port_) return STATUS_INVALID_DEVICE_STATE;
  return port_->Property(nullptr, request, requestSize, value, valueSize);
}

NTSTATUS Filter::EnableEvent(const void* request, ULONG requestSize, const KSEVENTDATA* data,
                             std::function<void()> callback, Event* out) {
  if (!port_ || !out) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<detail::EventSubscription> sub;
  NTSTATUS s = port_->EnableEvent(request, requestSize, data, std::move(callback), &sub);
  if (NT_SUCCESS(s)) out->sub_ = sub;
  return s;
}

NTSTATUS Filter::DisableEvent(Event* event) {
  if (!port_ || !event || !event->sub_) return STATUS_INVALID_PARAMETER;
  NTSTATUS s = port_->DisableEvent(event->sub_.get());
  return s;
}

NTSTATUS Filter::CreatePin(const KSPIN_CONNECT& connect, const KSDATAFORMAT* format, ULONG formatBytes,
                           std::unique_ptr<Pin>* out) {
  if (!port_ || !out) return STATUS_INVALID_PARAMETER;
  detail::PinInstance* inst = nullptr;
  NTSTATUS s = port_->CreatePin(&connect, format, formatBytes, &inst);
  if (!NT_SUCCESS(s)) return s;
  // The pin keeps its filter alive.
  static_cast<IPortTopology*>(port_)->AddRef();
  out->reset(new Pin(port_, inst));
  return STATUS_SUCCESS;
}

Pin::~Pin() { Close(); }

// The port closes its pins itself when its subdevice goes away; a pin handle the
// client still holds then answers as closed.
bool Pin::Live() const {
  if (!instance_) return false;
  auto live = port_->pins();
  return std::find(live.begin(), live.end(), instance_) != live.end();
}

void Pin::Close() {
  if (!port_) return;
  if (instance_) port_->ClosePin(instance_);
  instance_ = nullptr;
  static_cast<IPortTopology*>(port_)->Release();
  port_ = nullptr;
}

NTSTATUS Pin::Property(const void* request, ULONG requestSize, void* value, ULONG* valueSize) {
  if (!Live()) return STATUS_INVALID_DEVICE_STATE;
  return port_->Property(instance_, request, requestSize, value, valueSize);
}

void* Pin::Buffer() const { return Live() ? instance_->clientView : nullptr; }
ULONG Pin::BufferSize() const { return Live() ? instance_->bufferSize : 0; }
KSSTATE Pin::State() const { return Live() ? instance_->state : KSSTATE_STOP; }
PMINIPORTWAVERTSTREAM Pin::Stream() const { return Live() ? instance_->stream : nullptr; }

}  // namespace portcls::test
