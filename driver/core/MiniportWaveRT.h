// CMiniportWaveRT: the WaveRT miniport of one stream engine. The engine creates it
// through CreateMiniportWaveRT when it installs its subdevice; the WaveRT port
// initialises it with the adapter's hardware abstraction. It describes a two-pin
// filter (pin 0 streams, pin 1 bridges to the topology filter) with one node,
// offers the engine's formats as one data range per sub-format, intersects client
// ranges with them and creates the one CMiniWaveRTStream that may exist at a time.
//
// Ownership: the miniport holds references on the port, the hardware abstraction
// and the engine. Its stream holds none on it: the miniport's destructor waits,
// without time-out and under the adapter mutex, until the last stream is gone.
#pragma once

#include <ks.h>
#include <ksmedia.h>
#include <portcls.h>
#include <stdunk.h>

#include "AudioHal.h"
#include "IStreamEngine.h"
#include "SubdeviceInfo.h"
#include <wpptrace.h>

// Trace flag of the WaveRT miniport and stream; messages start with the function's
// name, then the values they name.
enum : unsigned { TRACE_WAVERT = 4 };
#define WAVERT_TRACE(...) DoTraceMessage(TRACE_WAVERT, __VA_ARGS__)

// Pool tags of the WaveRT miniport and stream, written reversed.
constexpr ULONG TAG_WAVERT = 'CVAW';        // "WAVC": descriptors, ranges, name, the stream object
constexpr ULONG TAG_WAVERT_EVENT = 'TSCC';  // "CCST": notification-event entries

// The subdevice name is "<engine name>Wave" in a buffer of this many bytes.
#define WAVERT_NAME_BYTES 102

// The private property set of the filter; id 1 answers the engine's capability
// record (HAL_CAPS, 32 bytes).
#define WAVERT_PROPERTY_CAPS 1

// Sizes of the formats NewStream and SetFormat take: KSDATAFORMAT followed by a
// WAVEFORMATEX (82), a WAVEFORMATEXTENSIBLE (104), or with an 8-byte gap before the
// WAVEFORMATEX (90).
#define WAVERT_FORMAT_SIZE_WAVEFORMATEX 82
#define WAVERT_FORMAT_SIZE_GAPPED 90
#define WAVERT_FORMAT_SIZE_EXTENSIBLE 104

class CMiniWaveRTStream;

// Creation function handed to CStreamEngine::SetPortInfo (PFNCREATEMINIPORT): the
// miniport of the engine at EngineIndex of the hardware abstraction's engine list;
// out its non-delegating IUnknown with one reference.
NTSTATUS CreateMiniportWaveRT(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter, POOL_TYPE PoolType,
                              ULONG EngineIndex);

class CMiniportWaveRT : public IMiniportWaveRT,
                        public IMiniportAudioSignalProcessing,
                        public ISubdeviceInfo,
                        public IPowerNotify,
                        public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CMiniportWaveRT(PUNKNOWN UnknownOuter, ULONG EngineIndex);
  ~CMiniportWaveRT() override;

  // IMiniport
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
  STDMETHODIMP_(NTSTATUS)
  DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                        PVOID ResultantFormat, PULONG ResultantFormatLength) override;
  // IMiniportWaveRT
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVERT Port) override;
  STDMETHODIMP_(NTSTATUS)
  NewStream(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream, ULONG Pin, BOOLEAN Capture,
            PKSDATAFORMAT DataFormat) override;
  STDMETHODIMP_(NTSTATUS) GetDeviceDescription(PDEVICE_DESCRIPTION DeviceDescription) override;
  // IMiniportAudioSignalProcessing
  STDMETHODIMP_(NTSTATUS) GetModes(ULONG Pin, GUID* SignalProcessingModes, ULONG* NumSignalProcessingModes) override;
  // ISubdeviceInfo
  STDMETHODIMP_(NTSTATUS) GetConnectionId(PULONG Id) override;
  STDMETHODIMP_(NTSTATUS) GetSubdeviceName(PWSTR* Name) override;
  // IPowerNotify
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE PowerState) override;

  // Stream accounting: the no-stream event is cleared while streams exist.
  void StreamCreated();
  void StreamDestroyed();
  void SetStreamOpen(bool Open) { m_StreamOpen = Open ? 1 : 0; }
  bool IsStreamOpen() const { return m_StreamOpen != 0; }
  LONG StreamCount() const { return m_StreamCount; }
  ULONG PowerState() const { return m_PowerState; }

  // The format checks NewStream, the stream's initialisation and SetFormat share:
  // STATUS_INVALID_PARAMETER unless the format is one of the three sizes above with
  // major format audio and a WAVEFORMATEX the engine accepts. Out: the WAVEFORMATEX
  // inside the caller's format.
  static NTSTATUS LocateWaveFormat(PKSDATAFORMAT DataFormat, PSTREAMENGINE Engine, PWAVEFORMATEX* WaveFormat);

  // The attribute list that follows a format flagged with attributes: only
  // signal-processing-mode attributes of 40 bytes, all inside the size the list
  // states.
  static NTSTATUS CheckAttributes(const KSMULTIPLE_ITEM* List);

  // Handler of the capability property (the filter's automation table).
  static NTSTATUS PropertyHandlerCaps(PPCPROPERTY_REQUEST PropertyRequest);

 private:
  NTSTATUS BuildDataRanges();
  NTSTATUS BuildDescriptor();
  void FreeDescriptor();
  NTSTATUS FindEngineFormat(ULONG Channels, ULONG Rate, ULONG ValidBits, const GUID& SubFormat,
                            PWAVEFORMATEXTENSIBLE Format);
  bool EngineHasSubFormat(const GUID& SubFormat);

  ULONG m_EngineIndex;
  PPORTWAVERT m_Port;
  PAUDIOHAL m_Hal;
  PSTREAMENGINE m_Engine;
  PWSTR m_SubdeviceName;
  volatile LONG m_StreamOpen;
  ULONG m_PowerState;
  KEVENT m_NoStreamEvent;
  volatile LONG m_StreamCount;

  PPCFILTER_DESCRIPTOR m_FilterDescriptor;
  PPCPIN_DESCRIPTOR m_PinDescriptors;
  PPCNODE_DESCRIPTOR m_NodeDescriptor;
  PPCCONNECTION_DESCRIPTOR m_Connections;
  PKSDATARANGE_AUDIO m_DataRanges;
  ULONG m_DataRangeCount;
  PKSDATARANGE* m_DataRangePointers;
};
