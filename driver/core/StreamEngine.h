// CStreamEngine: the base of every stream engine (one audio stream direction of the
// device). It keeps the engine's formats, units, stream-control objects, client
// lists and the fixed buffers of the packet path, and implements IStreamEngine.
#pragma once

#include <portcls.h>
#include <wpptrace.h>

#include "AudioUnit.h"
#include "IStreamClient.h"
#include "IStreamEngine.h"
#include "KernelMutex.h"
#include "ObjectList.h"
#include "PoolTags.h"
#include "SubdeviceInfo.h"
#include "UnitControls.h"

// Trace flag of the stream engines; messages start with the function's name, then
// the values they name.
enum : unsigned { TRACE_STREAM_ENGINE = 2 };
#define ENGINE_TRACE(...) DoTraceMessage(TRACE_STREAM_ENGINE, __VA_ARGS__)

// Limits of the packet path's fixed buffers.
#define STREAM_ENGINE_MAX_CHANNELS 8
#define STREAM_ENGINE_CHUNK_FRAMES 512
#define STREAM_ENGINE_INTERLEAVE_FLOATS 4096

// Client record kinds order the opened and started lists (descending).
typedef struct _STREAM_CLIENT_RECORD {
  ULONG Kind;
  PVOID Registration;
} STREAM_CLIENT_RECORD, *PSTREAM_CLIENT_RECORD;

class CStreamEngine : public IStreamEngine, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CStreamEngine(PUNKNOWN UnknownOuter, ULONG EngineId);
  ~CStreamEngine() override;

  // IStreamEngine
  STDMETHODIMP_(ULONG) GetEngineType() override;
  STDMETHODIMP_(ULONG) GetTerminalType() override;
  STDMETHODIMP_(NTSTATUS) SetName(PCWSTR Name) override;
  STDMETHODIMP_(NTSTATUS) GetName(PWSTR Name) override;
  STDMETHODIMP_(ULONG) GetNumOfSupportFormat() override;
  STDMETHODIMP_(NTSTATUS) GetSupportFormat(ULONG Index, PWAVEFORMATEXTENSIBLE Format) override;
  STDMETHODIMP_(ULONG) GetUnitCount() override;
  STDMETHODIMP_(NTSTATUS) GetUnit(ULONG Index, PAUDIOUNIT* Unit) override;
  STDMETHODIMP_(NTSTATUS) SetPortInfo(PFNCREATEMINIPORT CreateMiniport, const GUID* PortClass) override;
  STDMETHODIMP_(NTSTATUS) SetSubdevice(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) override;
  STDMETHODIMP_(NTSTATUS) UpdateMiniport(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) override;
  STDMETHODIMP_(NTSTATUS) RemoveMiniport(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) override;
  STDMETHODIMP_(NTSTATUS) ValidateFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) RegisterStreamCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                                 PVOID* Registration) override;
  STDMETHODIMP_(NTSTATUS) UnregisterStreamCallback(PVOID Registration) override;
  STDMETHODIMP_(NTSTATUS) PowerStateChanged(ULONG DevicePowerState) override;
  STDMETHODIMP_(ULONG) GetBufferCount() override;
  STDMETHODIMP_(NTSTATUS) FillPacket(PUCHAR Packet, ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) ProcessPacketStreamControls(PUCHAR Packet, ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) RunStreamControls(PVOID Buffer, ULONG Frames, ULONG Mode) override;
  STDMETHODIMP_(NTSTATUS) RunSecondClientsOn(float* const* Channels, ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) RunSecondClients(ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) RunFirstClientsOn(float* const* Channels, ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) RunFirstClients(ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG EngineType, ULONG BufferCount) override;

  // Set-up helpers of the descriptor walk and the USB engines.
  // A format is refused (STATUS_INVALID_PARAMETER) unless it has 1 to 8 channels, a
  // whole-byte sample size and a block alignment and byte rate that follow from its
  // rate, channels and sample size, so that the packet path never divides by 0.
  NTSTATUS AddSupportFormat(const WAVEFORMATEXTENSIBLE* Format);
  NTSTATUS AddUnit(PAUDIOUNIT Unit);
  NTSTATUS AddStreamControl(PUNKNOWN StreamControl);
  NTSTATUS AllocateBuffers();
  bool JackPluged();
  // Creates the engine's WaveRT port and miniport and registers the subdevice; on
  // success the wave port and the topology pin are kept. Any failure keeps no wave
  // port, so that a later UpdateMiniport tries again.
  NTSTATUS CreateSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter);
  // The format the packet path runs, written when a client opens the engine; refused
  // like AddSupportFormat.
  NTSTATUS SetCurrentFormat(const WAVEFORMATEXTENSIBLE* Format);
  static bool IsProcessableFormat(const WAVEFORMATEX* Format);
  // wFormatTag, or for WAVE_FORMAT_EXTENSIBLE the first 16 bits of the sub-format
  // (1 PCM, 3 IEEE float). Non-paged: the packet path reads it.
  static USHORT FormatCodeOf(const WAVEFORMATEXTENSIBLE& Format);

  // Client lists (spin lock, raise to DISPATCH_LEVEL).
  NTSTATUS AppendStream(PVOID Record);
  PVOID FindAcquiredStream(PVOID Registration);
  PVOID RemoveAppendedStream(PVOID Registration);
  NTSTATUS InsertAcquiredStream(PVOID Record);
  PVOID GetHeadOfAcquiredStream();
  PVOID FindStreamInList(PVOID Registration);
  PVOID RemoveAcquiredStream(PVOID Registration);
  NTSTATUS InsertStreamB(PVOID Record);
  PVOID GetHeadOfBoundStream();
  PVOID RemoveStreamB(PVOID Registration);
  NTSTATUS AddClient(PSTREAMCLIENT Client);
  NTSTATUS AddClientB(PSTREAMCLIENT Client);
  NTSTATUS RemoveClient(PSTREAMCLIENT Client);
  NTSTATUS RemoveClientB(PSTREAMCLIENT Client);
  void ReleaseAllClients();
  void ReleaseAllClientsB();

 protected:
  ULONG m_EngineId;
  ULONG m_EngineType;
  ULONG m_BufferCount;
  PWSTR m_Name;
  PUNKNOWN m_WavePort;
  GUID m_PortClass;
  PFNCREATEMINIPORT m_CreateMiniport;
  PUNKNOWN m_TopologyPort;
  PSUBDEVICEINFO m_TopologyInfo;  // no reference held: the topology port keeps its miniport
  ULONG m_TopologyPin;
  CObjectList* m_StreamControlList;
  CObjectList* m_UnitList;
  CObjectList* m_FormatList;
  CObjectList* m_RegisteredList;
  CObjectList* m_OpenedList;
  CObjectList* m_StartedList;
  CObjectList* m_SecondClientList;
  CObjectList* m_FirstClientList;
  CObjectList* m_TwoChannelList;
  float* m_Interleave;
  // The planar buffers of the packet path: entries 0 to 7 each start on a 64-byte
  // line; entries 8 to 15 are the pool blocks they lie in (freed by the destructor).
  float** m_Channels;
  CKernelMutex m_EngineMutex;
  KSPIN_LOCK m_SpinLock;
  // Nonzero while a stream control or a client is listed: FillPacket takes the spin
  // lock only then. Written under the spin lock after every list change, read
  // without it (a client added in the meantime joins at the next packet).
  volatile LONG m_PacketWork;
  void UpdatePacketWork();
  // A render engine's own step on the planar buffers of each PCM chunk of FillPacket,
  // after the clients and before the conversion back (its limiter), so that the
  // packet is converted once. It runs while m_RunPlanarHook is set by the caller of
  // FillPacket (on the send path, under the submission lock); m_PlanarHookRan tells
  // the caller it did. Under the engine spin lock, at DISPATCH_LEVEL.
  virtual void ProcessPlanarChunk(ULONG Frames) { UNREFERENCED_PARAMETER(Frames); }
  BOOLEAN m_RunPlanarHook;
  BOOLEAN m_PlanarHookRan;
  PCALLBACK_OBJECT m_StreamCallback;
  WAVEFORMATEXTENSIBLE m_CurrentFormat;

 private:
  // Makes the stream callback object temporary and drops the engine's reference.
  void ReleaseStreamCallback();
  // FillPacket past its check that something is listed: a call of its own, so that the
  // early return of a plain device saves and restores no registers.
  NTSTATUS FillListedPacket(PUCHAR Packet, ULONG Bytes);
  NTSTATUS RunPacket(PUCHAR Packet, ULONG Frames, bool StreamControlsOnly, int Width);
  // The interleave buffer, the pointer array and a buffer for every channel of the
  // current format exist.
  bool ChannelBuffersReady() const;
  typedef NTSTATUS (STDMETHODCALLTYPE IStreamClient::*ClientEntry)(const WAVEFORMATEXTENSIBLE*, float* const*, ULONG);
  NTSTATUS RunClients(CObjectList* List, ClientEntry Entry, float* const* Channels, ULONG Frames);
  NTSTATUS RunClientsOn(CObjectList* List, ClientEntry Entry, float* const* Channels, ULONG Bytes);
  CObjectList* OfferedFormats();
  NTSTATUS RegisterConnection(PDEVICE_OBJECT DeviceObject);
  void UndoSubdevice(PDEVICE_OBJECT DeviceObject);
  NTSTATUS InsertOrdered(CObjectList* List, PVOID Record, const char* Name);
  PVOID FindIn(CObjectList* List, PVOID Registration, bool Unlink, const char* Name);
  PVOID HeadOf(CObjectList* List, const char* Name);
};

// The kit's wide kernels use the YMM (and ZMM and mask) registers, whose contents the
// kernel does not keep for the thread a DPC interrupted: a packet pass saves their
// state once and runs the wide kernels only under that save. Without it (a processor
// without the wide forms, or a failed save) the pass keeps to the SSE kernels, which
// give the same bits. Made and ended at one IRQL, on one thread.
class CWideStateScope {
 public:
  CWideStateScope();
  ~CWideStateScope();
  CWideStateScope(const CWideStateScope&) = delete;
  CWideStateScope& operator=(const CWideStateScope&) = delete;

  // The widest vector registers, in bits, that the pass may use (128, 256 or 512).
  int Width() const { return m_Width; }

 private:
  int m_Width;
  bool m_Saved;
  XSTATE_SAVE m_Save;
};

// Device samples to planar float and back (16, 24 packed, 32 bits), with vector
// registers of at most Width bits (a CWideStateScope's); the engine argument is not
// read. At most 512 frames of at most 8 channels.
void DeviceFormatToFloat(CStreamEngine* Engine, const UCHAR* Packet, float* const* Channels, float* Interleave,
                         ULONG Frames, const WAVEFORMATEXTENSIBLE& Format, int Width);
void FloatToDeviceFormat(CStreamEngine* Engine, PUCHAR Packet, float* const* Channels, float* Interleave,
                         ULONG Frames, const WAVEFORMATEXTENSIBLE& Format, int Width);
