// IASIOPrivateInterface: the device object's face towards the user-mode ASIO driver.
// Every operation takes the caller's file object (one open of the ASIO device
// interface) first, runs under the device object's ASIO lock and answers
// STATUS_INVALID_PARAMETER when no ASIO context belongs to that file object (close:
// STATUS_UNSUCCESSFUL). The adapter's create and close routines reach slots 3 and 5;
// PrivateDeviceControl (PrivateDeviceControl.cpp) maps each private device-control
// code onto one of the others. Buffers are the request's system buffer; lengths are
// checked here as well as by the dispatcher.
#pragma once

#include <ntddk.h>
#include <portcls.h>

// {DB4D55AC-CB0E-4611-8CEB-16E32336876D}
DEFINE_GUID(IID_IASIOPrivateInterface, 0xDB4D55AC, 0xCB0E, 0x4611, 0x8C, 0xEB, 0x16, 0xE3, 0x23, 0x36, 0x87, 0x6D);

// ASIO sample-type codes.
#define ASIO_SAMPLE_INT16 16
#define ASIO_SAMPLE_INT24 17
#define ASIO_SAMPLE_INT32 18
#define ASIO_SAMPLE_INT32_16 24
#define ASIO_SAMPLE_INT32_18 25
#define ASIO_SAMPLE_INT32_20 26
#define ASIO_SAMPLE_INT32_24 27
#define ASIO_SAMPLE_DSD_MSB 33

// I/O formats of a context.
#define ASIO_IO_FORMAT_PCM 0
#define ASIO_IO_FORMAT_DSD 1

// Latency table entries (milliseconds) and the default index.
#define ASIO_LATENCY_ENTRIES 8
#define ASIO_DEFAULT_LATENCY_INDEX 4

// Record sizes of the protocol.
#define ASIO_CHANNELS_RECORD_BYTES 16
#define ASIO_CHANNEL_INFO_RECORD_BYTES 52
#define ASIO_CHANNEL_NAME_CHARS 32
#define ASIO_LATENCY_TABLE_BYTES 40

// The shared block of one ASIO engine: this header, then the sample data. Every field
// is written by the driver only; the user-mode side reads it.
typedef struct _ASIO_BLOCK_HEADER {
  ULONG Active;           // 1 when the create request named a channel of this engine
  ULONG Direction;        // 1 capture (input), 0 render (output)
  ULONG Channels;         // channel count of the engine
  ULONG FirstChannel;     // first channel number of this engine within its direction
  ULONG DataSize;         // bytes of sample data
  ULONG RingPosition;     // byte offset of the next copy
  ULONG StartPosition;    // the ring position set at start
  ULONG PreRoll;          // bytes queued ahead at start (render)
  ULONG SwitchSource;     // 1 for the one block whose completions signal the buffer switch
  ULONG CompletionCount;  // completed packets of this engine
} ASIO_BLOCK_HEADER, *PASIO_BLOCK_HEADER;
static_assert(sizeof(ASIO_BLOCK_HEADER) == 40, "the shared block header is 40 bytes");

// The create-buffers input record: 12 bytes, then ChannelEntries entries.
typedef struct _ASIO_CREATE_BUFFERS_INPUT {
  ULONG Reserved;
  ULONG ChannelEntries;
  ULONG BufferFrames;
} ASIO_CREATE_BUFFERS_INPUT;
typedef struct _ASIO_CHANNEL_ENTRY {
  ULONG IsInput;
  ULONG Channel;
} ASIO_CHANNEL_ENTRY;
static_assert(sizeof(ASIO_CREATE_BUFFERS_INPUT) == 12 && sizeof(ASIO_CHANNEL_ENTRY) == 8);
// More channel entries than this are refused (no device has that many channels).
#define ASIO_MAX_CHANNEL_ENTRIES 256

DECLARE_INTERFACE_(IASIOPrivateInterface, IUnknown) {
  // A new open: makes the caller's context (STATUS_UNSUCCESSFUL when it cannot).
  STDMETHOD_(NTSTATUS, ASIOOpen)(PFILE_OBJECT FileObject) PURE;      // 3
  STDMETHOD_(NTSTATUS, ASIOReserved)(PFILE_OBJECT FileObject) PURE;  // 4, answers STATUS_UNSUCCESSFUL
  // The last close: ends the caller's streaming and drops its context.
  STDMETHOD_(NTSTATUS, ASIOClose)(PFILE_OBJECT FileObject) PURE;  // 5
  // Narrow text; *Length: the buffer's size in, the text's length + 1 out.
  STDMETHOD_(NTSTATUS, ASIOGetDriverName)(PFILE_OBJECT FileObject, PCHAR Buffer, PULONG Length) PURE;  // 6
  STDMETHOD_(NTSTATUS, ASIOGetChannels)(PFILE_OBJECT FileObject, PVOID Record, ULONG Length) PURE;     // 7
  // The record carries the channel and its direction in and the whole record out.
  STDMETHOD_(NTSTATUS, ASIOGetChannelInfo)(PFILE_OBJECT FileObject, PVOID Record, ULONG Length) PURE;  // 8
  STDMETHOD_(NTSTATUS, ASIOSetNotifyEvent)(PFILE_OBJECT FileObject, ULONG64 EventHandle) PURE;         // 9
  STDMETHOD_(NTSTATUS, ASIOReleaseNotifyEvent)(PFILE_OBJECT FileObject) PURE;                          // 10
  STDMETHOD_(NTSTATUS, ASIOGetInUse)(PFILE_OBJECT FileObject, PULONG InUse) PURE;                      // 11
  // Record buffer or null; *Length: the buffer's size in, the record's length out.
  STDMETHOD_(NTSTATUS, ASIOGetFormatMask)(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) PURE;    // 12
  STDMETHOD_(NTSTATUS, ASIOGetLatencyTable)(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) PURE;  // 13
  STDMETHOD_(NTSTATUS, ASIOSetSampleType)(PFILE_OBJECT FileObject, ULONG SampleType) PURE;               // 14
  STDMETHOD_(NTSTATUS, ASIOSetLatencyIndex)(PFILE_OBJECT FileObject, ULONG Index) PURE;                  // 15
  // Two 32-bit values: input and output latency in samples.
  STDMETHOD_(NTSTATUS, ASIOGetLatencies)(PFILE_OBJECT FileObject, PULONG Latencies) PURE;  // 16
  STDMETHOD_(NTSTATUS, ASIOGetSampleRate)(PFILE_OBJECT FileObject, PULONG Rate) PURE;      // 17
  STDMETHOD_(NTSTATUS, ASIOCanSampleRate)(PFILE_OBJECT FileObject, const ULONG* Rate) PURE;  // 18
  STDMETHOD_(NTSTATUS, ASIOSetSampleRate)(PFILE_OBJECT FileObject, const ULONG* Rate) PURE;  // 19
  // Four 32-bit values: minimum, maximum, preferred, granularity.
  STDMETHOD_(NTSTATUS, ASIOGetBufferSize)(PFILE_OBJECT FileObject, PULONG Sizes) PURE;  // 20
  // Input: the create record of InputLength bytes (read whole before anything is
  // written: it may share its memory with Addresses). Addresses: one 64-bit user
  // address per ASIO engine; *OutputLength: its size in, the bytes written out.
  STDMETHOD_(NTSTATUS, ASIOCreateBuffers)
  (PFILE_OBJECT FileObject, const VOID* Input, ULONG InputLength, PULONG64 Addresses, PULONG OutputLength) PURE;  // 21
  STDMETHOD_(NTSTATUS, ASIODisposeBuffers)(PFILE_OBJECT FileObject) PURE;                // 22
  STDMETHOD_(NTSTATUS, ASIOStart)(PFILE_OBJECT FileObject, ULONG64 EventHandle) PURE;    // 23
  // STATUS_PENDING: the request is held (with a cancel routine) until the device is
  // back in D0, the caller's file is cleaned up or the device goes.
  STDMETHOD_(NTSTATUS, ASIOStop)(PFILE_OBJECT FileObject, PIRP Irp) PURE;                 // 24
  STDMETHOD_(NTSTATUS, ASIOCanDoIoFormat)(PFILE_OBJECT FileObject, const ULONG* Format) PURE;  // 25
  STDMETHOD_(NTSTATUS, ASIOSetIoFormat)(PFILE_OBJECT FileObject, const ULONG* Format) PURE;    // 26
  STDMETHOD_(NTSTATUS, ASIOGetIoFormat)(PFILE_OBJECT FileObject, PULONG Format) PURE;          // 27
  // The caller's file is being cleaned up: a stop request it left held is completed
  // with STATUS_CANCELLED. Needs no context.
  STDMETHOD_(NTSTATUS, ASIOCleanup)(PFILE_OBJECT FileObject) PURE;  // 28

 protected:
  ~IASIOPrivateInterface() = default;
};
typedef IASIOPrivateInterface* PASIOPRIVATEINTERFACE;
