// The KS side of port-class's dispatch: filters and pins are file objects. Opening a
// device interface creates a filter (the file name is "\" + the subdevice's reference
// string); opening "<KSSTRING_Pin>\" + KSPIN_CONNECT + data format relative to a filter
// creates a pin. Property, method and event requests arrive as the KS device controls
// (METHOD_NEITHER); cleanup drops the handle's event subscriptions and close destroys
// the filter or pin.
//
// The request and value buffers of a device control are the caller's own: they are
// copied into port-class's buffers before a miniport sees them and the answer is
// copied back, so a miniport never holds the caller's memory.
#include <algorithm>
#include <cstring>
#include <set>

#include "internal.h"

namespace portcls::detail {
namespace {

std::mutex g_objectsMu;
std::set<KsObject*> g_objects;

void Remember(KsObject* o) {
  std::lock_guard<std::mutex> lock(g_objectsMu);
  g_objects.insert(o);
}

void Forget(KsObject* o) {
  std::lock_guard<std::mutex> lock(g_objectsMu);
  g_objects.erase(o);
}

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return out;
}

// An 8-byte aligned copy of a caller's buffer (KS records hold 64-bit fields).
class Copy {
 public:
  Copy(const void* from, ULONG bytes) : words_((std::size_t(bytes) + 7) / 8 + 1, 0), bytes_(bytes) {
    if (from && bytes) std::memcpy(words_.data(), from, bytes);
  }
  void* data() { return bytes_ ? words_.data() : nullptr; }
  ULONG size() const { return bytes_; }

 private:
  std::vector<ULONGLONG> words_;
  ULONG bytes_;
};

bool SameIdentifier(const KSIDENTIFIER& a, const KSIDENTIFIER& b) { return IsEqualGUID(a.Set, b.Set) && a.Id == b.Id; }

// The interface and medium a connect request names must be among the pin's (the
// standard streaming interface and medium when the pin lists none).
bool ConnectionFits(const PCPIN_DESCRIPTOR& pin, const KSPIN_CONNECT& c) {
  const KSPIN_DESCRIPTOR& k = pin.KsPinDescriptor;
  auto listed = [](const KSIDENTIFIER& want, ULONG count, const KSIDENTIFIER* list, const GUID& standardSet,
                   ULONG standardId) {
    if (!count || !list) return IsEqualGUID(want.Set, standardSet) && want.Id == standardId;
    for (ULONG i = 0; i < count; ++i)
      if (SameIdentifier(want, list[i])) return true;
    return false;
  };
  return listed(c.Interface, k.InterfacesCount, k.Interfaces, KSINTERFACESETID_Standard,
                KSINTERFACE_STANDARD_STREAMING) &&
         listed(c.Medium, k.MediumsCount, k.Mediums, KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE);
}

NTSTATUS CreateFilter(AdapterDevice* d, PFILE_OBJECT file) {
  std::u16string_view name(file->FileName.Buffer ? file->FileName.Buffer : u"", file->FileName.Length / sizeof(WCHAR));
  if (!name.empty() && name[0] == u'\\') name.remove_prefix(1);
  if (name.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  Port* port = nullptr;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    if (d->surpriseRemoved) return STATUS_DEVICE_REMOVED;
    for (auto& s : d->subdevices)
      if (s.port && Lower(s.name) == Lower(name)) port = s.port;
    if (!port) return STATUS_OBJECT_NAME_NOT_FOUND;
    static_cast<IPortTopology*>(port)->AddRef();
  }
  auto* o = new KsObject();
  o->kind = KsObject::Kind::Filter;
  o->port = port;
  o->file = file;
  port->HandleOpened();
  Remember(o);
  file->FsContext = o;
  return STATUS_SUCCESS;
}

NTSTATUS CreatePin(AdapterDevice* d, PFILE_OBJECT file) {
  KsObject* filter = KsObjectOf(file->RelatedFileObject);
  if (!filter || filter->kind != KsObject::Kind::Filter) return STATUS_INVALID_DEVICE_REQUEST;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    if (d->surpriseRemoved) return STATUS_DEVICE_REMOVED;
  }
  // "<KSSTRING_Pin>\" and then the create parameters, as raw bytes.
  const std::u16string_view type = KSSTRING_Pin;
  const ULONG nameBytes = file->FileName.Length;
  const ULONG prefixBytes = ULONG((type.size() + 1) * sizeof(WCHAR));
  if (!file->FileName.Buffer || nameBytes < prefixBytes) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::u16string_view head(file->FileName.Buffer, type.size() + 1);
  if (Lower(head.substr(0, type.size())) != Lower(type) || head[type.size()] != u'\\')
    return STATUS_OBJECT_NAME_NOT_FOUND;
  const ULONG paramBytes = nameBytes - prefixBytes;
  if (paramBytes < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) return STATUS_INVALID_BUFFER_SIZE;
  Copy params(reinterpret_cast<const UCHAR*>(file->FileName.Buffer) + prefixBytes, paramBytes);
  auto* connect = static_cast<const KSPIN_CONNECT*>(params.data());
  auto* format = reinterpret_cast<const KSDATAFORMAT*>(connect + 1);
  const ULONG formatBytes = paramBytes - ULONG(sizeof(KSPIN_CONNECT));

  Port* port = filter->port;
  const PCPIN_DESCRIPTOR* pin = port->pin(connect->PinId);
  if (!pin) return STATUS_INVALID_PARAMETER;
  if (!ConnectionFits(*pin, *connect)) return STATUS_NO_MATCH;
  PinInstance* instance = nullptr;
  NTSTATUS status = port->CreatePin(connect, format, formatBytes, &instance);
  if (!NT_SUCCESS(status)) return status;
  static_cast<IPortTopology*>(port)->AddRef();
  auto* o = new KsObject();
  o->kind = KsObject::Kind::Pin;
  o->port = port;
  o->pin = instance;
  o->file = file;
  port->HandleOpened();
  Remember(o);
  file->FsContext = o;
  return STATUS_SUCCESS;
}

NTSTATUS Property(KsObject* o, PIRP irp, PIO_STACK_LOCATION sp) {
  const ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  const void* in = sp->Parameters.DeviceIoControl.Type3InputBuffer;
  void* out = irp->UserBuffer;
  if ((inLen && !in) || (outLen && !out)) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  Copy request(in, inLen);
  Copy value(out, outLen);  // a set's value and a get's input both come in this buffer
  ULONG size = outLen;
  NTSTATUS status = o->port->Property(o->pin, request.data(), inLen, value.data(), &size, irp);
  if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && size && out)
    std::memcpy(out, value.data(), std::min(size, outLen));
  return CompleteIrp(irp, status, size);
}

NTSTATUS Method(KsObject* o, PIRP irp, PIO_STACK_LOCATION sp) {
  const ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  const void* in = sp->Parameters.DeviceIoControl.Type3InputBuffer;
  if (inLen && !in) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  if (inLen < sizeof(KSMETHOD)) return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
  Copy request(in, inLen);
  return CompleteIrp(irp, o->port->Method(o->pin, request.data(), inLen, irp));
}

NTSTATUS EnableEvent(KsObject* o, PIRP irp, PIO_STACK_LOCATION sp) {
  const ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  const void* in = sp->Parameters.DeviceIoControl.Type3InputBuffer;
  void* out = irp->UserBuffer;
  if ((inLen && !in) || (outLen && !out)) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  if (inLen < sizeof(KSEVENT)) return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
  Copy request(in, inLen);
  auto* ev = static_cast<const KSEVENT*>(request.data());
  const bool support = (ev->Flags & ~KSEVENT_TYPE_TOPOLOGY) == KSEVENT_TYPE_BASICSUPPORT;
  // The event data says how to signal; basic support asks without any.
  if (!support && outLen < sizeof(KSEVENTDATA)) return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
  KSEVENTDATA data{};
  if (!support) std::memcpy(&data, out, sizeof(data));
  NTSTATUS status =
      o->port->EnableEvent(o->pin, o->file, request.data(), inLen, support ? nullptr : &data, out, irp);
  return CompleteIrp(irp, status);
}

NTSTATUS DisableEvent(KsObject* o, PIRP irp, PIO_STACK_LOCATION sp) {
  const ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  const void* in = sp->Parameters.DeviceIoControl.Type3InputBuffer;
  // No event data: every subscription of this handle goes.
  if (!in && inLen == 0) {
    o->port->DisableEventsOf(o->file);
    return CompleteIrp(irp, STATUS_SUCCESS);
  }
  if (!in || inLen < sizeof(KSEVENTDATA)) return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
  return CompleteIrp(irp, o->port->DisableEvent(o->file, in));
}

}  // namespace

KsObject* KsObjectOf(PFILE_OBJECT file) {
  if (!file || !file->FsContext) return nullptr;
  auto* o = static_cast<KsObject*>(file->FsContext);
  std::lock_guard<std::mutex> lock(g_objectsMu);
  return g_objects.count(o) && o->file == file ? o : nullptr;
}

NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchKsCreate(AdapterDevice* d, PIRP irp) {
  PAGED_CODE();
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // A create without a file object opens nothing of KS.
  if (!file) return CompleteIrp(irp, STATUS_SUCCESS);
  NTSTATUS status = file->RelatedFileObject ? CreatePin(d, file) : CreateFilter(d, file);
  return CompleteIrp(irp, status);
}

NTSTATUS DispatchKsCleanup(PIRP irp) {
  PAGED_CODE();
  if (KsObject* o = KsObjectOf(IoGetCurrentIrpStackLocation(irp)->FileObject)) o->port->DisableEventsOf(o->file);
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchKsClose(PIRP irp) {
  PAGED_CODE();
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  KsObject* o = KsObjectOf(file);
  if (o) {
    Forget(o);
    file->FsContext = nullptr;
    Port* port = o->port;
    port->DisableEventsOf(file);
    if (o->pin) port->ClosePin(o->pin);
    port->HandleClosed();
    static_cast<IPortTopology*>(port)->Release();
    delete o;
  }
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchKsDeviceControl(PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  KsObject* o = KsObjectOf(sp->FileObject);
  if (!o) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY:
      return Property(o, irp, sp);
    case IOCTL_KS_METHOD:
      return Method(o, irp, sp);
    case IOCTL_KS_ENABLE_EVENT:
      return EnableEvent(o, irp, sp);
    case IOCTL_KS_DISABLE_EVENT:
      return DisableEvent(o, irp, sp);
    default:
      return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

}  // namespace portcls::detail

namespace portcls::test {

std::size_t OpenKsObjects() {
  std::lock_guard<std::mutex> lock(detail::g_objectsMu);
  return detail::g_objects.size();
}

}  // namespace portcls::test
