// IUsbStream: what a USB stream engine offers to its clients (the WaveRT stream and
// the ASIO path), to its own cyclic-control thread and to the transfer path. The
// engine's IUnknown slots forward to the outer object.
//
// IUsbStreamDrm: the protected-content forwarding of the same engine.
//
// The records below cross between the engine and its clients:
//   - USB_STREAM_CLIENT, one per registered client; the client's handle in every
//     later call is its Registration (what ExRegisterCallback returned).
//   - USB_STREAM_NOTIFICATION, sent with ExNotifyCallback on the engine's
//     cyclic-control callback object (Argument1 the record, Argument2 null).
//   - USB_STREAM_TRANSFER, one per transfer context of the engine's pools; the
//     completion routine and the capture delivery receive it.
#pragma once

#include <ntddk.h>
#include <stdunk.h>
#include <mmreg.h>
#include <usb.h>

#include <cstddef>

#include "IStreamClient.h"

// {7C4D1930-875A-418C-A0A4-3A30456A8996}
DEFINE_GUID(IID_IUsbStream, 0x7C4D1930, 0x875A, 0x418C, 0xA0, 0xA4, 0x3A, 0x30, 0x45, 0x6A, 0x89, 0x96);
// {AA68946D-7D26-4137-9A5D-71E1EDB6C0CC}
DEFINE_GUID(IID_IUsbStreamDrm, 0xAA68946D, 0x7D26, 0x4137, 0x9A, 0x5D, 0x71, 0xE1, 0xED, 0xB6, 0xC0, 0xCC);

class CUSBStreamEngine;

// Client kinds.
#define USB_STREAM_CLIENT_WAVERT 3
#define USB_STREAM_CLIENT_ASIO 5

// Bounds of a client's geometry. A client asking for more than the pool holds,
// or for no frames at all, is refused at registration.
#define USB_STREAM_MAX_URBS_IN_FLIGHT 50
#define USB_STREAM_MIN_FRAMES_PER_URB 1

// A registered client. The first two fields are those of STREAM_CLIENT_RECORD, so
// that the engine's client lists (ordered by kind) hold these records.
typedef struct _USB_STREAM_CLIENT {
  ULONG Kind;
  PVOID Registration;
  ULONG FramesPerUrb;
  ULONG UrbsInFlight;
  WAVEFORMATEXTENSIBLE Format;
  ULONG EngineType;  // 0 render, 1 capture
  ULONG Started;     // 1 while in the started list
} USB_STREAM_CLIENT, *PUSB_STREAM_CLIENT;

// Notification reasons.
#define USB_STREAM_REASON_TRANSFER_COMPLETED 1
#define USB_STREAM_REASON_CLIENT_GEOMETRY 2
#define USB_STREAM_REASON_RENDER_BUFFER 3
#define USB_STREAM_REASON_CAPTURE_DATA 4
// Reason 2: set in FramesPerUrb when the engine was reopened or restarted for the
// client.
#define USB_STREAM_GEOMETRY_RESTARTED 0x80000000u

// Reason 1, Value1: the transfer failed (it was still counted as played: its frames
// went by on the bus).
#define USB_STREAM_TRANSFER_FAILED 1

typedef struct _USB_STREAM_NOTIFICATION {
  PUSB_STREAM_CLIENT Client;  // the running client, or null
  ULONG Reason;
  ULONG Zero;
  union {
    PVOID Data;  // reasons 3 and 4
    struct {
      ULONG Value0;  // reason 1: byte count; reason 2: frames per URB (| restarted bit)
      ULONG Value1;  // reason 1: USB_STREAM_TRANSFER_FAILED or 0; reason 2: URBs in flight
    } Values;
  };
  ULONG Bytes;  // reasons 3 and 4: byte count of Data; reason 1 from capture: the count again
} USB_STREAM_NOTIFICATION, *PUSB_STREAM_NOTIFICATION;
static_assert(offsetof(USB_STREAM_NOTIFICATION, Reason) == 8);
static_assert(offsetof(USB_STREAM_NOTIFICATION, Data) == 16);
static_assert(offsetof(USB_STREAM_NOTIFICATION, Bytes) == 24);

// One transfer context: one IRP, one isochronous URB, one data buffer, all made
// when the engine is opened and reused until it is closed.
typedef struct _USB_STREAM_TRANSFER {
  PIRP Irp;
  PURB Urb;
  CUSBStreamEngine* Engine;
  ULONG ByteCount;  // render: bytes sent; capture: buffer capacity; feedback: length
  PUCHAR Data;
  ULONG SlotIndex;  // 0..49
} USB_STREAM_TRANSFER, *PUSB_STREAM_TRANSFER;

DECLARE_INTERFACE_(IUsbStream, IUnknown) {
  // Client operations: PASSIVE_LEVEL, under the engine mutex. Handles are the
  // records' Registration values.
  STDMETHOD_(NTSTATUS, RegisterClient)
  (ULONG Kind, PWAVEFORMATEX Format, ULONG FramesPerUrb, ULONG UrbsInFlight, PCALLBACK_FUNCTION Callback,
   PVOID CallbackContext, PUSB_STREAM_CLIENT * Record) PURE;                                           // 3
  STDMETHOD_(NTSTATUS, UnregisterClient)(PVOID Handle) PURE;                                           // 4
  STDMETHOD_(NTSTATUS, StartClient)
  (PVOID Handle, ULONG StartFrame, PULONG FramesPerUrb, PSTREAMCLIENT ClientObject) PURE;              // 5
  STDMETHOD_(NTSTATUS, StopClient)(PVOID Handle, PSTREAMCLIENT ClientObject) PURE;                     // 6
  STDMETHOD_(NTSTATUS, OpenClient)(PVOID Handle, PULONG FramesPerUrb, PULONG FrameNumber) PURE;        // 7
  STDMETHOD_(NTSTATUS, CloseClient)(PVOID Handle) PURE;                                                // 8
  // Interface and pipe requests.
  STDMETHOD_(NTSTATUS, SelectAlternateSetting)(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) PURE;  // 9
  STDMETHOD_(NTSTATUS, FreeTransferContexts)() PURE;                                                   // 10
  STDMETHOD_(NTSTATUS, AbortDataPipe)() PURE;                                                          // 11
  STDMETHOD_(NTSTATUS, Recover)() PURE;                                                                // 12
  STDMETHOD_(NTSTATUS, SelectZeroBandwidth)() PURE;                                                    // 13
  STDMETHOD_(NTSTATUS, Restart)() PURE;                                                                // 14
  // Transfer path.
  STDMETHOD_(NTSTATUS, SendStreamUrb)() PURE;                                                          // 15
  STDMETHOD_(NTSTATUS, SendStartUrb)() PURE;                                                           // 16
  STDMETHOD_(NTSTATUS, CompleteStreamUrb)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) PURE;  // 17
  STDMETHOD_(void, CyclicControlThread)() PURE;                                                        // 18
  // Engine states: 0 closed, 1 open, 2 running.
  STDMETHOD_(NTSTATUS, Open)(PUSB_STREAM_CLIENT Client, PULONG FrameNumber) PURE;                      // 19
  STDMETHOD_(NTSTATUS, Close)() PURE;                                                                  // 20
  STDMETHOD_(NTSTATUS, Start)(ULONG StartFrame, BOOLEAN ExplicitStart) PURE;                           // 21
  STDMETHOD_(NTSTATUS, Stop)() PURE;                                                                   // 22
  STDMETHOD_(BOOLEAN, IsAlternateSettingValid)(UCHAR AlternateSetting, ULONG Rate) PURE;               // 23
  // UAC 2.0 capture only; the others answer STATUS_NOT_IMPLEMENTED.
  STDMETHOD_(NTSTATUS, DeliverCapturedData)(PUSB_STREAM_TRANSFER Transfer) PURE;                       // 24

 protected:
  ~IUsbStream() = default;
};
typedef IUsbStream* PUSBSTREAM;

DECLARE_INTERFACE_(IUsbStreamDrm, IUnknown) {
  STDMETHOD_(NTSTATUS, SetContentId)(ULONG ContentId, PVOID DrmRights) PURE;  // 3

 protected:
  ~IUsbStreamDrm() = default;
};
typedef IUsbStreamDrm* PUSBSTREAMDRM;
