// PrivateDeviceControl: the driver's IRP_MJ_DEVICE_CONTROL routine. The idle-state
// request is served on every file object; every other request on a file object that
// is not an open of the ASIO interface goes to port-class; a request on an ASIO open
// becomes one operation of the device object's IASIOPrivateInterface.
//
// Every request here is METHOD_BUFFERED: input and output share the system buffer,
// so each handler reads all of its input before anything is written. A reply never
// claims more bytes than the caller's output buffer holds, and the bytes it claims
// beyond what the operation wrote are zero.
#include "PrivateDeviceControl.h"

#include <portcls.h>
#include <wpptrace.h>

#include "Adapter.h"
#include "IASIOPrivateInterface.h"

enum : unsigned { TRACE_DEVICE_CONTROL = 6 };
#define DEVICE_CONTROL_TRACE(...) DoTraceMessage(TRACE_DEVICE_CONTROL, __VA_ARGS__)

namespace {

constexpr ULONG kTagTemporaryArray = 'pada';  // "adap": the 32-bit caller's address array

struct Request {
  PIRP irp;
  PFILE_OBJECT file;
  PUCHAR buffer;  // the system buffer, or null
  ULONG in;
  ULONG out;
  BOOLEAN is32bit;
  ULONG_PTR information;
};

// Input of at least `bytes` in the system buffer.
bool HasInput(const Request& r, ULONG bytes) { return r.buffer && r.in >= bytes; }
bool HasOutput(const Request& r, ULONG bytes) { return r.buffer && r.out >= bytes; }

ULONG FirstValue(const Request& r) { return *reinterpret_cast<const ULONG*>(r.buffer); }

// A 32-bit caller's handle, widened as the system widens handles (sign extension);
// a 64-bit caller's as it is. The input must be exactly one handle of the caller's width.
bool ReadHandle(const Request& r, ULONG64* handle) {
  const ULONG size = r.is32bit ? sizeof(ULONG) : sizeof(ULONG64);
  if (!r.buffer || r.in != size) return false;
  if (r.is32bit) {
    *handle = static_cast<ULONG64>(static_cast<LONG64>(static_cast<LONG>(FirstValue(r))));
  } else {
    *handle = *reinterpret_cast<const ULONG64*>(r.buffer);
  }
  return true;
}

// Information = the whole output buffer: what the operation did not write is zeroed.
void ReplyWholeOutput(Request& r, ULONG written) {
  if (r.out > written) RtlZeroMemory(r.buffer + written, r.out - written);
  r.information = r.out;
}

NTSTATUS CreateBuffers(PASIOPRIVATEINTERFACE asio, Request& r) {
  // The create record's 12-byte head; the device object checks its entries.
  if (!HasInput(r, sizeof(ASIO_CREATE_BUFFERS_INPUT))) return STATUS_INVALID_PARAMETER;
  if (!r.is32bit) {
    ULONG length = r.out;
    NTSTATUS status = asio->ASIOCreateBuffers(r.file, r.buffer, r.in, reinterpret_cast<PULONG64>(r.buffer), &length);
    if (NT_SUCCESS(status)) r.information = length <= r.out ? length : 0;
    return status;
  }
  // A 32-bit caller's array holds 32-bit addresses: the device object fills a
  // temporary array of 64-bit ones, whose low halves go back.
  if (r.out == 0 || r.out > ASIO_MAX_ADDRESS_BYTES) return STATUS_INVALID_PARAMETER;
  const ULONG doubled = r.out * 2;
  auto addresses = static_cast<PULONG64>(ExAllocatePoolWithTag(PagedPool, doubled, kTagTemporaryArray));
  if (!addresses) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(addresses, doubled);
  ULONG length = doubled;
  NTSTATUS status = asio->ASIOCreateBuffers(r.file, r.buffer, r.in, addresses, &length);
  if (NT_SUCCESS(status)) {
    const ULONG count = (length <= doubled ? length : 0) / sizeof(ULONG64);
    auto narrow = reinterpret_cast<PULONG>(r.buffer);
    for (ULONG i = 0; i < count; ++i) narrow[i] = static_cast<ULONG>(addresses[i]);
    r.information = count * sizeof(ULONG);
  }
  ExFreePoolWithTag(addresses, kTagTemporaryArray);
  return status;
}

NTSTATUS Dispatch(PASIOPRIVATEINTERFACE asio, ULONG code, Request& r) {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG64 handle = 0;
  switch (code) {
    case IOCTL_ASIO_GET_DRIVER_NAME: {
      ULONG length = r.out;
      status = asio->ASIOGetDriverName(r.file, r.out ? reinterpret_cast<PCHAR>(r.buffer) : nullptr, &length);
      if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) r.information = length;
      return status;
    }
    case IOCTL_ASIO_GET_CHANNELS:
      if (!HasOutput(r, 1)) return STATUS_BUFFER_TOO_SMALL;
      status = asio->ASIOGetChannels(r.file, r.buffer, r.out);
      if (NT_SUCCESS(status)) r.information = r.out;
      return status;
    case IOCTL_ASIO_GET_CHANNEL_INFO:
      // The channel and its direction come in at the start of the record.
      if (!HasInput(r, 2 * sizeof(ULONG))) return STATUS_INVALID_PARAMETER;
      status = asio->ASIOGetChannelInfo(r.file, r.buffer, r.out);
      if (NT_SUCCESS(status)) r.information = r.out;
      return status;
    case IOCTL_ASIO_GET_FORMAT_MASK:
    case IOCTL_ASIO_GET_LATENCY_TABLE: {
      ULONG length = r.out;
      PVOID buffer = r.out ? r.buffer : nullptr;
      status = code == IOCTL_ASIO_GET_FORMAT_MASK ? asio->ASIOGetFormatMask(r.file, buffer, &length)
                                                  : asio->ASIOGetLatencyTable(r.file, buffer, &length);
      if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) r.information = length;
      return status;
    }
    case IOCTL_ASIO_SET_NOTIFY_EVENT:
      if (!ReadHandle(r, &handle)) return STATUS_INVALID_PARAMETER;
      return asio->ASIOSetNotifyEvent(r.file, handle);
    case IOCTL_ASIO_GET_IN_USE:
      // No output buffer: a query of the length.
      if (r.out == 0) {
        r.information = sizeof(ULONG);
        return STATUS_BUFFER_OVERFLOW;
      }
      if (!HasOutput(r, sizeof(ULONG))) return STATUS_BUFFER_TOO_SMALL;
      status = asio->ASIOGetInUse(r.file, reinterpret_cast<PULONG>(r.buffer));
      if (NT_SUCCESS(status)) r.information = sizeof(ULONG);
      return status;
    case IOCTL_ASIO_SET_SAMPLE_TYPE:
      if (!HasInput(r, sizeof(ULONG))) return STATUS_INVALID_PARAMETER;
      return asio->ASIOSetSampleType(r.file, FirstValue(r));
    case IOCTL_ASIO_SET_LATENCY_INDEX: {
      if (!HasInput(r, sizeof(ULONG))) return STATUS_INVALID_PARAMETER;
      status = asio->ASIOSetLatencyIndex(r.file, FirstValue(r));
      // The new latencies come back when there is room; a refused index reports
      // its refusal, not the latencies of the index that stays.
      if (NT_SUCCESS(status) && HasOutput(r, 2 * sizeof(ULONG))) {
        status = asio->ASIOGetLatencies(r.file, reinterpret_cast<PULONG>(r.buffer));
        if (NT_SUCCESS(status)) ReplyWholeOutput(r, 2 * sizeof(ULONG));
      }
      return status;
    }
    case IOCTL_ASIO_GET_LATENCIES:
      if (!HasOutput(r, 2 * sizeof(ULONG))) return STATUS_BUFFER_TOO_SMALL;
      status = asio->ASIOGetLatencies(r.file, reinterpret_cast<PULONG>(r.buffer));
      if (NT_SUCCESS(status)) ReplyWholeOutput(r, 2 * sizeof(ULONG));
      return status;
    case IOCTL_ASIO_GET_SAMPLE_RATE:
      if (!HasOutput(r, sizeof(ULONG))) return STATUS_BUFFER_TOO_SMALL;
      status = asio->ASIOGetSampleRate(r.file, reinterpret_cast<PULONG>(r.buffer));
      if (NT_SUCCESS(status)) ReplyWholeOutput(r, sizeof(ULONG));
      return status;
    case IOCTL_ASIO_CAN_SAMPLE_RATE:
    case IOCTL_ASIO_SET_SAMPLE_RATE: {
      if (!HasInput(r, sizeof(ULONG))) return STATUS_INVALID_PARAMETER;
      const ULONG rate = FirstValue(r);
      return code == IOCTL_ASIO_CAN_SAMPLE_RATE ? asio->ASIOCanSampleRate(r.file, &rate)
                                                : asio->ASIOSetSampleRate(r.file, &rate);
    }
    case IOCTL_ASIO_GET_BUFFER_SIZE:
      if (!HasOutput(r, 4 * sizeof(ULONG))) return STATUS_BUFFER_TOO_SMALL;
      status = asio->ASIOGetBufferSize(r.file, reinterpret_cast<PULONG>(r.buffer));
      if (NT_SUCCESS(status)) ReplyWholeOutput(r, 4 * sizeof(ULONG));
      return status;
    case IOCTL_ASIO_CREATE_BUFFERS:
      return CreateBuffers(asio, r);
    case IOCTL_ASIO_DISPOSE_BUFFERS:
      return asio->ASIODisposeBuffers(r.file);
    case IOCTL_ASIO_START:
      if (!ReadHandle(r, &handle)) return STATUS_INVALID_PARAMETER;
      return asio->ASIOStart(r.file, handle);
    case IOCTL_ASIO_STOP:
      if (r.in != 0) return STATUS_INVALID_PARAMETER;
      return asio->ASIOStop(r.file, r.irp);
    case IOCTL_ASIO_RELEASE_NOTIFY_EVENT:
      if (r.in != 0) return STATUS_INVALID_PARAMETER;
      return asio->ASIOReleaseNotifyEvent(r.file);
    case IOCTL_ASIO_CAN_DO_IO_FORMAT:
    case IOCTL_ASIO_SET_IO_FORMAT: {
      if (!HasInput(r, sizeof(ULONG))) return STATUS_INVALID_PARAMETER;
      const ULONG format = FirstValue(r);
      // The question also switches the caller to the format when it can.
      if (code == IOCTL_ASIO_CAN_DO_IO_FORMAT) asio->ASIOCanDoIoFormat(r.file, &format);
      return asio->ASIOSetIoFormat(r.file, &format);
    }
    case IOCTL_ASIO_GET_IO_FORMAT:
      if (!HasOutput(r, sizeof(ULONG))) return STATUS_BUFFER_TOO_SMALL;
      status = asio->ASIOGetIoFormat(r.file, reinterpret_cast<PULONG>(r.buffer));
      if (NT_SUCCESS(status)) r.information = sizeof(ULONG);
      return status;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS Complete(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

}  // namespace

NTSTATUS PrivateDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (!stack) return PcDispatchIrp(DeviceObject, Irp);
  PADAPTER_EXTENSION extension = AdapterExtensionOf(DeviceObject);
  PAUDIOHAL device = extension ? extension->DeviceObject : nullptr;
  if (device) device->PreDispatchIrp(Irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;

  Request r{};
  r.irp = Irp;
  r.file = stack->FileObject;
  r.buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  r.in = stack->Parameters.DeviceIoControl.InputBufferLength;
  r.out = stack->Parameters.DeviceIoControl.OutputBufferLength;

  if (code == IOCTL_DEVICE_SET_IDLE_STATE) {
    NTSTATUS status = STATUS_SUCCESS;
    if (!HasInput(r, sizeof(ULONG))) {
      status = STATUS_INVALID_PARAMETER;
    } else if (!device) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      if (device->SetIdleState(FirstValue(r) ? 1 : 0) != STATUS_SUCCESS) status = STATUS_UNSUCCESSFUL;
      device->GetIdleState();
    }
    Irp->IoStatus.Information = 0;
    return Complete(Irp, status);
  }
  if (!AdapterIsAsioFile(stack->FileObject)) return PcDispatchIrp(DeviceObject, Irp);

  Irp->IoStatus.Information = 0;
  r.is32bit = IoIs32bitProcess(Irp);
  PASIOPRIVATEINTERFACE asio = nullptr;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (device && NT_SUCCESS(device->QueryInterface(IID_IASIOPrivateInterface, reinterpret_cast<PVOID*>(&asio))) &&
      asio) {
    status = Dispatch(asio, code, r);
    asio->Release();
  }
  DEVICE_CONTROL_TRACE("PrivateDeviceControl code %x in %u out %u %!STATUS!", code, r.in, r.out, status);
  if (status == STATUS_PENDING) return status;
  // What the caller's buffer cannot hold is never claimed; an error claims nothing.
  Irp->IoStatus.Information = NT_ERROR(status) || r.information > r.out ? 0 : r.information;
  if (status == STATUS_BUFFER_OVERFLOW && r.out == 0) Irp->IoStatus.Information = r.information;
  return Complete(Irp, status);
}
