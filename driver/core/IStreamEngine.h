// IStreamEngine: one audio stream direction of the device (a USB streaming
// interface, rendering or capturing). The hardware abstraction lists its engines,
// the adapter names them and installs their WaveRT subdevices, and the transfer
// path runs their packet operations. CStreamEngine implements it.
#pragma once

#include <portcls.h>

#include "AudioUnit.h"
#include "SubdeviceInfo.h"

// {3D64C291-9F42-43E5-A468-2C5DC9BB2353}
DEFINE_GUID(IID_IStreamEngine, 0x3D64C291, 0x9F42, 0x43E5, 0xA4, 0x68, 0x2C, 0x5D, 0xC9, 0xBB, 0x23, 0x53);

// Engine types.
#define STREAM_ENGINE_RENDER 0
// The same coding as Direction in ASIO_BLOCK_HEADER: 1 captures, 0 renders.
#define STREAM_ENGINE_CAPTURE 1


// IUnknown takes slots 0 to 2, so the numbering starts at 3. The order is a binary contract:
// inserting or moving a method shifts the slots after it, and callers built against the old order
// would reach the wrong method.
DECLARE_INTERFACE_(IStreamEngine, IUnknown) {
  STDMETHOD_(ULONG, GetEngineType)() PURE;                                          // 3
  STDMETHOD_(ULONG, GetTerminalType)() PURE;                                        // 4
  STDMETHOD_(NTSTATUS, SetName)(PCWSTR Name) PURE;                                  // 5
  STDMETHOD_(NTSTATUS, GetName)(PWSTR Name) PURE;                                   // 6
  STDMETHOD_(ULONG, GetNumOfSupportFormat)() PURE;                                  // 7
  STDMETHOD_(NTSTATUS, GetSupportFormat)(ULONG Index, PWAVEFORMATEXTENSIBLE Format) PURE;  // 8
  STDMETHOD_(ULONG, GetUnitCount)() PURE;                                           // 9
  STDMETHOD_(NTSTATUS, GetUnit)(ULONG Index, PAUDIOUNIT* Unit) PURE;                // 10
  STDMETHOD_(NTSTATUS, SetPortInfo)(PFNCREATEMINIPORT CreateMiniport, const GUID* PortClass) PURE;  // 11
  STDMETHOD_(NTSTATUS, SetSubdevice)(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) PURE;        // 12
  STDMETHOD_(NTSTATUS, UpdateMiniport)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) PURE;  // 13
  STDMETHOD_(NTSTATUS, RemoveMiniport)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) PURE;  // 14
  // The pointer may lead to a plain WAVEFORMATEX, so an implementer has to check wFormatTag and
  // cbSize before reading the fields that WAVEFORMATEXTENSIBLE adds.
  STDMETHOD_(NTSTATUS, ValidateFormat)(PWAVEFORMATEX Format) PURE;                  // 15
  STDMETHOD_(NTSTATUS, RegisterStreamCallback)(PCALLBACK_FUNCTION Callback, PVOID Context,
                                               PVOID* Registration) PURE;          // 16
  // Takes the value RegisterStreamCallback wrote to *Registration, not the callback or its
  // context, so the caller must keep it until this call.
  STDMETHOD_(NTSTATUS, UnregisterStreamCallback)(PVOID Registration) PURE;          // 17
  STDMETHOD_(NTSTATUS, PowerStateChanged)(ULONG DevicePowerState) PURE;             // 18
  STDMETHOD_(ULONG, GetBufferCount)() PURE;                                         // 19
  STDMETHOD_(NTSTATUS, FillPacket)(PUCHAR Packet, ULONG Bytes) PURE;                // 20
  STDMETHOD_(NTSTATUS, ProcessPacketStreamControls)(PUCHAR Packet, ULONG Bytes) PURE;  // 21
  STDMETHOD_(NTSTATUS, RunStreamControls)(PVOID Buffer, ULONG Frames, ULONG Mode) PURE;  // 22
  // The length is in bytes here but in frames in RunSecondClients; the two are not
  // interchangeable: 48 frames of 16-bit stereo are 192 bytes.
  STDMETHOD_(NTSTATUS, RunSecondClientsOn)(float* const* Channels, ULONG Bytes) PURE;    // 23
  STDMETHOD_(NTSTATUS, RunSecondClients)(ULONG Frames) PURE;                        // 24
  // On each packet the first clients run after the second ones, and both work in place, so a first
  // client gets samples the second ones may already have changed.
  STDMETHOD_(NTSTATUS, RunFirstClientsOn)(float* const* Channels, ULONG Bytes) PURE;     // 25
  STDMETHOD_(NTSTATUS, RunFirstClients)(ULONG Frames) PURE;                         // 26
  STDMETHOD_(NTSTATUS, Init)(ULONG EngineType, ULONG BufferCount) PURE;             // 27

 protected:
  // Protected and non-virtual: deleting through an IStreamEngine pointer does not compile, so
  // holders let go with Release, and the destructor takes no slot in the table.
  ~IStreamEngine() = default;
};
typedef IStreamEngine* PSTREAMENGINE;
