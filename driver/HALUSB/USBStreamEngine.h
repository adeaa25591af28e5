// CUSBStreamEngine: the stream engine of one USB audio-streaming interface. On top
// of CStreamEngine (formats, units, clients, packet buffers) it keeps which
// alternate setting of its interface carries which format, and sends the
// interface's own requests: select an alternate setting (and with it the pipes),
// the UAC 1.0 sampling-frequency request, the UAC 2.0 valid-alternate-settings
// query and vendor raw-format request, abort and reset of a pipe.
//
// Every request is synchronous through the device object (IUSBDev slot 8) at
// PASSIVE_LEVEL. The hardware abstraction that created the engine is kept without
// a reference: it owns the engine and outlives it; IUSBDev is queried from it for
// each request and released afterwards.
//
// The isochronous transfer machinery, the cyclic-control thread and the stream
// clients are built on this class elsewhere; this class holds what the descriptor
// walk and the interface requests need.
#pragma once

#include <ntddk.h>
#include <usb.h>
#include <usbdi.h>

#include "IUSBDev.h"
#include "StreamEngine.h"

constexpr ULONG TAG_USBS = 'SBSU';  // "USBS": alternate-setting entries
constexpr ULONG TAG_URB = ' BRU';   // "URB ": select-interface requests and interface information
constexpr ULONG TAG_PMET = 'temp';  // "pmet": vendor requests and probe buffers
constexpr ULONG TAG_US20 = '02SU';  // "US20": UAC 2.0 interface queries

// Most bytes FindAlternateSetting compares: the whole WAVEFORMATEXTENSIBLE.
#define USB_STREAM_FORMAT_COMPARE_BYTES 40
// No pipe of that kind in the selected alternate setting.
#define USB_STREAM_NO_PIPE 0xFF

class CUSBStreamEngine : public CStreamEngine {
 public:
  CUSBStreamEngine(PUNKNOWN UnknownOuter, ULONG InterfaceNumber);
  ~CUSBStreamEngine() override;
  using CStreamEngine::Init;

  // CStreamEngine::Init with the type and buffer count, then keeps the hardware
  // abstraction (borrowed).
  NTSTATUS Init(ULONG EngineType, PUNKNOWN Hal, ULONG BufferCount);

  // Adds the format to the engine's formats (refused ones are not added: the status
  // of CStreamEngine::AddSupportFormat) and remembers the alternate setting that
  // carries it.
  NTSTATUS AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting);

  // The alternate setting of the first entry that matches Format; FormatBytes is
  // the size of the caller's record. WAVE_FORMAT_EXTENSIBLE requests match on
  // cbSize, then the first 18 + cbSize bytes (at most 40; the caller's record must be
  // that long); any other tag matches an entry with the same channels, rate and
  // sample size whose SubFormat begins with the tag. No match, a short record or a
  // null argument: STATUS_INVALID_PARAMETER.
  NTSTATUS FindAlternateSetting(const WAVEFORMATEX* Format, ULONG FormatBytes, PUCHAR AlternateSetting);

  // Isochronous packets per millisecond of the alternate setting's data endpoint: 1
  // at full speed, 8 >> (bInterval - 1) at high speed. An interval outside 1..4
  // counts as 1 packet per millisecond (traced); 1 when the device or the endpoint
  // cannot be found.
  ULONG GetPacketsPerMillisecond(UCHAR AlternateSetting);
  ULONG QueryCurrentFrame();

  // Selects the alternate setting and takes its pipes. ClientFormat is the format
  // of the client the selection is for (null when none, as for setting 0). A
  // nonzero setting holds one I/O reference of the device object, setting 0 drops
  // it. The base class answers STATUS_NOT_IMPLEMENTED.
  virtual NTSTATUS SelectAlternateSetting(UCHAR AlternateSetting, const WAVEFORMATEX* ClientFormat);
  NTSTATUS SelectZeroBandwidth() { return SelectAlternateSetting(0, nullptr); }
  NTSTATUS AbortDataPipe();
  // The base answers TRUE; the UAC 2.0 engines ask the interface.
  virtual BOOLEAN IsAlternateSettingValid(UCHAR AlternateSetting, ULONG Rate);

  ULONG InterfaceNumber() const { return m_EngineId; }
  PUNKNOWN Hal() const { return m_Hal; }
  UCHAR DataPipeIndex() const { return m_DataPipeIndex; }
  UCHAR FeedbackPipeIndex() const { return m_FeedbackPipeIndex; }
  const USBD_INTERFACE_INFORMATION* InterfaceInformation() const { return m_InterfaceInfo; }
  ULONG AlternateSettingCount() const;

 protected:
  // The parts of a selection every engine shares: parse the alternate setting,
  // send the select-interface request, keep a copy of the interface information
  // (falling back to setting 0 when the copy cannot be kept), then the I/O
  // reference. Pipe indices and the sampling frequency are the classes' own.
  NTSTATUS SelectInterface(PUSBDEV Device, UCHAR AlternateSetting);
  void UpdateIoReference(PUSBDEV Device, UCHAR AlternateSetting);
  // UAC 1.0 SET_CUR of the sampling-frequency control of the data endpoint.
  NTSTATUS SetSamplingFrequency(PUSBDEV Device, ULONG Rate);
  // UAC 2.0: bit AlternateSetting of the valid-alternate-settings bitmap; setting 0
  // is always valid; any failure answers FALSE.
  BOOLEAN QueryValidAlternateSetting(UCHAR AlternateSetting);
  // UAC 2.0 render: the vendor request 0x10 that announces a raw-data format, sent
  // only for the maker's raw-data SubFormat.
  NTSTATUS PrepareVendorFormat(const WAVEFORMATEXTENSIBLE* ClientFormat);
  // SYNC_RESET_PIPE_AND_CLEAR_STALL of the pipe at PipeIndex of the selection.
  NTSTATUS ResetPipe(UCHAR PipeIndex);
  NTSTATUS SendPipeRequest(USHORT Function, UCHAR PipeIndex);
  NTSTATUS QueryDevice(PUSBDEV* Device);
  PUSB_INTERFACE_DESCRIPTOR FindAlternateSettingDescriptor(PUSBDEV Device, UCHAR AlternateSetting);
  void FreeInterfaceInformation();

  PUNKNOWN m_Hal;
  LIST_ENTRY m_AlternateSettings;
  PUSBD_INTERFACE_INFORMATION m_InterfaceInfo;  // NonPagedPoolNx, "URB "
  UCHAR m_DataPipeIndex;
  UCHAR m_FeedbackPipeIndex;
  BOOLEAN m_HoldsIoReference;
};
typedef CUSBStreamEngine* PUSBSTREAMENGINE;
