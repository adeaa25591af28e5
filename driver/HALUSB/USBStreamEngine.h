// CUSBStreamEngine: the stream engine of one USB audio-streaming interface. On top
// of CStreamEngine (formats, units, clients, packet buffers) it owns the interface's
// isochronous pipe: which alternate setting carries which format and the
// interface's own requests (USBStreamEngine.cpp), the pool of transfer contexts
// and the submission and completion machinery every engine shares
// (USBStreamTransfer.cpp), the states, the cyclic-control thread and its callback
// object (USBStreamEngineState.cpp), and the clients that share the pipe
// (USBStreamClients.cpp).
//
// Faces: IUsbStream (primary), IUsbStreamDrm, then the CStreamEngine part
// (IStreamEngine and the non-delegating IUnknown). The IUnknown slots of every
// face forward to the outer object.
//
// Every interface request is synchronous through the device object (IUSBDev slot 8)
// at PASSIVE_LEVEL. The hardware abstraction that created the engine is kept
// without a reference: it owns the engine and outlives it; IUSBDev is queried from
// it for each request and released afterwards.
//
// The concrete engines (render and capture, UAC 1.0 and 2.0, per controller)
// supply slots 15-17 (and 24) and the hooks below; the base answers those slots
// STATUS_NOT_IMPLEMENTED.
//
// Locks: the engine mutex (CStreamEngine) serialises every state change, the client
// operations and each pass of the cyclic-control thread. On the transfer path the
// submission lock is taken before the pool lock, never the other way round; the
// completion path takes the pool lock alone. The capture lock guards the capture
// ring and the feedback pool of the render engines.
#pragma once

#include <ntddk.h>
#include <usb.h>
#include <usbdi.h>

#include "GainLimiter.h"
#include "IUSBDev.h"
#include "IUsbStream.h"
#include "StreamEngine.h"

constexpr ULONG TAG_USBS = 'SBSU';  // "USBS": alternate-setting entries, client records, the limiter
constexpr ULONG TAG_URB = ' BRU';   // "URB ": select-interface requests, interface information, lookaside lists
constexpr ULONG TAG_PMET = 'temp';  // "pmet": vendor requests and probe buffers
constexpr ULONG TAG_US20 = '02SU';  // "US20": UAC 2.0 interface queries and rings
constexpr ULONG TAG_US10 = '01SU';  // "US10": UAC 1.0 rings

// Most bytes FindAlternateSetting compares: the whole WAVEFORMATEXTENSIBLE.
#define USB_STREAM_FORMAT_COMPARE_BYTES 40
// No pipe of that kind in the selected alternate setting.
#define USB_STREAM_NO_PIPE 0xFF

// Engine states (the stream state word).
#define USB_STREAM_STATE_CLOSED 0
#define USB_STREAM_STATE_OPEN 1
#define USB_STREAM_STATE_RUNNING 2

// Error flag of the completion path.
#define USB_STREAM_ERROR_NONE 0
#define USB_STREAM_ERROR_SUBMIT 1
#define USB_STREAM_ERROR_RECOVER 2

// Bytes of an isochronous URB with Packets packet descriptors.
#define USB_STREAM_URB_BYTES(Packets) (static_cast<ULONG>(sizeof(struct _URB_ISOCH_TRANSFER)) + 12u * (Packets))
// Wide characters of the cyclic-control callback object's name buffer.
#define USB_STREAM_CALLBACK_NAME_CHARS 98
// The ring holds 1/25 s of audio.
#define USB_STREAM_RING_DIVISOR 25
// The render data buffer takes feedback this far above the nominal rate.
#define USB_STREAM_FEEDBACK_WINDOW_HZ 1000

// One pool of transfer contexts: an idle context sits in Free[i] with Busy[i] null,
// one in flight in Busy[i] with Free[i] null. Free entries change only under the
// pool's lock; Busy entries with interlocked exchanges.
typedef struct _USB_STREAM_CONTEXT_POOL {
  PUSB_STREAM_TRANSFER Free[USB_STREAM_MAX_URBS_IN_FLIGHT];
  PUSB_STREAM_TRANSFER volatile Busy[USB_STREAM_MAX_URBS_IN_FLIGHT];
} USB_STREAM_CONTEXT_POOL, *PUSB_STREAM_CONTEXT_POOL;

class CUSBStreamEngine : public IUsbStream, public IUsbStreamDrm, public CStreamEngine {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBStreamEngine(PUNKNOWN UnknownOuter, ULONG InterfaceNumber);
  ~CUSBStreamEngine() override;
  using CStreamEngine::Init;

  // CStreamEngine::Init with the type and buffer count, then the cyclic-control
  // callback object and thread, the hardware abstraction (borrowed) and the limiter.
  // Fails only when the callback object or the thread cannot be made.
  NTSTATUS Init(ULONG EngineType, PUNKNOWN Hal, ULONG BufferCount);
  // Init with buffer count 0, then keeps Context (the creating HAL's context).
  NTSTATUS InitWithHal(ULONG EngineType, PUNKNOWN Hal, PVOID Context);

  // ---- IUsbStream ----------------------------------------------------------------
  // Clients (USBStreamClients.cpp).
  STDMETHODIMP_(NTSTATUS)
  RegisterClient(ULONG Kind, PWAVEFORMATEX Format, ULONG FramesPerUrb, ULONG UrbsInFlight, PCALLBACK_FUNCTION Callback,
                 PVOID CallbackContext, PUSB_STREAM_CLIENT* Record) override;
  STDMETHODIMP_(NTSTATUS) UnregisterClient(PVOID Handle) override;
  STDMETHODIMP_(NTSTATUS)
  StartClient(PVOID Handle, ULONG StartFrame, PULONG FramesPerUrb, PSTREAMCLIENT ClientObject) override;
  STDMETHODIMP_(NTSTATUS) StopClient(PVOID Handle, PSTREAMCLIENT ClientObject) override;
  STDMETHODIMP_(NTSTATUS) OpenClient(PVOID Handle, PULONG FramesPerUrb, PULONG FrameNumber) override;
  STDMETHODIMP_(NTSTATUS) CloseClient(PVOID Handle) override;
  // Interface and pipe requests (USBStreamEngine.cpp). Slot 9 selects the
  // alternate setting and takes its pipes for Client (null when none, as for
  // setting 0); a nonzero setting holds one I/O reference of the device object,
  // setting 0 drops it. The base answers STATUS_NOT_IMPLEMENTED.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  STDMETHODIMP_(NTSTATUS) FreeTransferContexts() override;
  STDMETHODIMP_(NTSTATUS) AbortDataPipe() override;
  STDMETHODIMP_(NTSTATUS) Recover() override;
  STDMETHODIMP_(NTSTATUS) SelectZeroBandwidth() override;
  STDMETHODIMP_(NTSTATUS) Restart() override;
  // Transfer path: the concrete engines' (the base answers STATUS_NOT_IMPLEMENTED).
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override;
  STDMETHODIMP_(NTSTATUS) SendStartUrb() override;
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) override;
  STDMETHODIMP_(void) CyclicControlThread() override;
  // States (USBStreamEngineState.cpp).
  STDMETHODIMP_(NTSTATUS) Open(PUSB_STREAM_CLIENT Client, PULONG FrameNumber) override;
  STDMETHODIMP_(NTSTATUS) Close() override;
  STDMETHODIMP_(NTSTATUS) Start(ULONG StartFrame, BOOLEAN ExplicitStart) override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  // The base answers TRUE; the UAC 2.0 engines ask the interface.
  STDMETHODIMP_(BOOLEAN) IsAlternateSettingValid(UCHAR AlternateSetting, ULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) DeliverCapturedData(PUSB_STREAM_TRANSFER Transfer) override;

  // ---- IUsbStreamDrm -------------------------------------------------------------
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG ContentId, PVOID DrmRights) override;

  // ---- Set-up by the descriptor walk ---------------------------------------------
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

  // ---- Observers (tests, the stress test, the clients) ---------------------------
  ULONG InterfaceNumber() const { return m_EngineId; }
  PUNKNOWN Hal() const { return m_Hal; }
  UCHAR DataPipeIndex() const { return m_DataPipeIndex; }
  UCHAR FeedbackPipeIndex() const { return m_FeedbackPipeIndex; }
  const USBD_INTERFACE_INFORMATION* InterfaceInformation() const { return m_InterfaceInfo; }
  ULONG AlternateSettingCount() const;
  LONG StreamState() const { return ReadAcquire(&m_StreamState); }
  LONG OutstandingTransfers() const { return ReadAcquire(&m_Outstanding); }
  LONG ErrorFlag() const { return ReadAcquire(&m_ErrorFlag); }
  BOOLEAN DeviceGone() const { return ReadAcquire(&m_DeviceGone); }
  BOOLEAN IsIdle() { return KeReadStateEvent(&m_IdleEvent) != 0; }
  ULONG PacketsPerMillisecond() const { return m_PacketsPerMs; }
  ULONG FramesPerUrb() const { return m_FramesPerUrb; }
  ULONG UrbsInFlight() const { return m_UrbsInFlight; }
  ULONG BaseSamplesPerPacket() const { return m_BaseSamplesPerPacket; }
  ULONG DataBufferBytes() const { return m_DataBytes; }
  ULONG UrbBufferBytes() const { return m_UrbBytes; }
  ULONG RingBytes() const { return m_RingSize; }
  ULONG NextStartFrame() const { return m_NextStartFrame; }
  PUSB_STREAM_CLIENT RunningClient() const { return ReadAcquire(&m_RunningClient); }
  PUSB_STREAM_CLIENT OpenedClient() const { return m_OpenedClient; }
  PCALLBACK_OBJECT CyclicControlCallback() const { return m_CyclicCallback; }
  const WAVEFORMATEXTENSIBLE& CurrentFormat() const { return m_CurrentFormat; }
  // The limiter exists and its buffers were allocated: only then may a packet hook
  // run it (a limiter whose Allocate failed stays attached but must not run).
  BOOLEAN LimiterReady() const { return m_Limiter && m_Limiter->Allocated() ? TRUE : FALSE; }
  CDspGainLimiter* Limiter() const { return m_Limiter; }

 protected:
  // ---- Interface requests (USBStreamEngine.cpp) -----------------------------------
  // The parts of a selection every engine shares: parse the alternate setting,
  // send the select-interface request, keep a copy of the interface information
  // (falling back to setting 0 when the copy cannot be kept), then the I/O
  // reference. Pipe indices and the sampling frequency are the classes' own.
  NTSTATUS SelectInterface(PUSBDEV Device, UCHAR AlternateSetting);
  void UpdateIoReference(PUSBDEV Device, UCHAR AlternateSetting);
  // UAC 1.0 SET_CUR of the sampling-frequency control of the data endpoint, sent
  // only when the endpoint's class-specific descriptor declares the control. A
  // refusal selects setting 0 again, frees the interface information and the I/O
  // reference, and is returned: the stream cannot open.
  NTSTATUS SetSamplingFrequency(PUSBDEV Device, UCHAR AlternateSetting, ULONG Rate);
  BOOLEAN DeclaresSamplingFrequencyControl(PUSBDEV Device, UCHAR AlternateSetting, UCHAR EndpointAddress);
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
  // The client's format, or null without a client.
  static const WAVEFORMATEX* ClientFormat(PUSB_STREAM_CLIENT Client) {
    return Client ? &Client->Format.Format : nullptr;
  }

  // ---- Transfer machinery (USBStreamTransfer.cpp) ---------------------------------
  // Builds one context: a zeroed context, a data buffer, a URB buffer and an IRP
  // (status preset to STATUS_NOT_SUPPORTED). Any piece missing: everything obtained
  // goes back, *Slot is null and STATUS_INSUFFICIENT_RESOURCES.
  NTSTATUS CreateContext(PUSB_STREAM_TRANSFER* Slot);
  // Buffers back to their lookaside lists, the IRP freed, the context back.
  void ReleaseContext(PUSB_STREAM_TRANSFER Context);
  // The 50 contexts of a pool, slot indices set, all idle. On a failure the contexts
  // made so far stay in the pool (ReleasePool frees them).
  NTSTATUS CreatePool(USB_STREAM_CONTEXT_POOL* Pool);
  // Releases every idle context of the pool and clears the busy entries.
  void ReleasePool(USB_STREAM_CONTEXT_POOL* Pool);
  // An idle context of slots 0..URBs in flight - 1, or null (DISPATCH_LEVEL allowed).
  PUSB_STREAM_TRANSFER AcquireContext() { return AcquirePoolContext(&m_DataPool, &m_PoolLock); }
  // A completed transfer's context back to the pool, its IRP reused.
  void RecycleContext(PUSB_STREAM_TRANSFER Context) { RecyclePoolContext(&m_DataPool, &m_PoolLock, Context); }
  PUSB_STREAM_TRANSFER AcquirePoolContext(USB_STREAM_CONTEXT_POOL* Pool, PKSPIN_LOCK Lock);
  void RecyclePoolContext(USB_STREAM_CONTEXT_POOL* Pool, PKSPIN_LOCK Lock, PUSB_STREAM_TRANSFER Context);

  // The three lookaside lists of an open engine, sized from m_UrbBytes and m_DataBytes.
  void InitializeLookasideLists();
  void DeleteLookasideLists();

  // Zeroes the URB buffer for Packets packets and fills the fields every stream
  // URB shares: length, function, pipe, flags, the context's data buffer; the
  // packets, the transfer length and the start frame are the caller's.
  void FillIsochUrb(PUSB_STREAM_TRANSFER Context, USBD_PIPE_HANDLE Pipe, ULONG TransferFlags, ULONG Packets);
  // The data pipe's handle of the current selection (null when none).
  USBD_PIPE_HANDLE DataPipeHandle() const;
  USBD_PIPE_HANDLE PipeHandle(UCHAR PipeIndex) const;
  // Render packet sizing of ppm x frames-per-URB packets from Rate and the
  // accumulator (carried from transfer to transfer). Offsets and lengths are written
  // into the URB's packets; the sum is returned. No packet reaches past Capacity
  // bytes (a feedback rate above what the buffer was sized for is cut there).
  ULONG SizeRenderPackets(PURB Urb, LONG Rate, PLONG Accumulator, ULONG BlockAlign, ULONG Capacity);
  // The same arithmetic on a packet array, for the sizing alone.
  static ULONG SizeRenderPacketArray(USBD_ISO_PACKET_DESCRIPTOR* Packets, ULONG Count, ULONG PacketsPerMs,
                                     ULONG BaseSamples, LONG Rate, PLONG Accumulator, ULONG BlockAlign, ULONG Capacity);
  // Explicit start: resync while the countdown runs (when UseResync), then the next
  // start frame into the URB and advance it by frames per URB. Otherwise ASAP.
  void SetStartFrame(PURB Urb, BOOLEAN UseResync);
  // Moves the next start frame to at least the current bus frame + 10.
  void ResyncStartFrame();
  // Prepares the IRP's next stack location for the context's URB with Routine
  // (control 0xE0), raises the outstanding count and sends the IRP. A failed send
  // still completes through Routine.
  NTSTATUS SendTransferIrp(PUSBDEV Device, PUSB_STREAM_TRANSFER Context, PIO_COMPLETION_ROUTINE Routine);
  // The IoCompletion routine of every stream transfer: the owning engine's slot 17.
  static NTSTATUS UrbCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  // Outstanding count: up before each send (clears the idle event from 0), down as
  // the last step of each completion (sets it at 0).
  void TransferSent();
  void TransferFinished();
  // Error flag 2, the wake event set when the flag was not 2 already.
  void ReportTransferFailure();
  // The error flag moved 0 -> 1 -> 0: the completion may send one new transfer.
  BOOLEAN TakeResubmitTurn();
  // The building conditions of a transfer: device present and engine running.
  BOOLEAN CanBuildTransfer() const { return !DeviceGone() && StreamState() == USB_STREAM_STATE_RUNNING; }
  BOOLEAN IsRunning() const { return StreamState() == USB_STREAM_STATE_RUNNING; }
  static BOOLEAN IsDeviceGoneStatus(NTSTATUS Status) {
    return Status == STATUS_DEVICE_NOT_CONNECTED || Status == STATUS_NO_SUCH_DEVICE;
  }
  void SetDeviceGone() { WriteRelease(&m_DeviceGone, static_cast<BOOLEAN>(TRUE)); }
  // The running client changes under the engine mutex; the transfer path reads it
  // for its records.
  void SetRunningClient(PUSB_STREAM_CLIENT Client) { WriteRelease(&m_RunningClient, Client); }
  // Notification records on the cyclic-control callback object.
  void SendNotification(PUSB_STREAM_NOTIFICATION Record);
  void NotifyTransferCompleted(ULONG Bytes, ULONG BytesAgain, ULONG Failed = 0);  // reason 1
  void NotifyGeometry(PUSB_STREAM_CLIENT Client, BOOLEAN Restarted);  // reason 2
  void NotifyData(ULONG Reason, PVOID Data, ULONG Bytes);             // reasons 3 and 4
  // Forwards the content id to the lower driver with the data pipe's handle.
  NTSTATUS ForwardContent(ULONG ContentId);
  // Sends up to m_UrbsInFlight transfers, stopping at the first failure; a final
  // STATUS_BUFFER_TOO_SMALL (full pipe) counts as success.
  NTSTATUS FillPipe(ULONG Count);

  // ---- Per-class hooks of Open and Restart (USBStreamEngineState.cpp) -------------
  // Data-buffer bytes per context for the opened format. Base (render): room for the
  // nominal rate + the feedback window + one frame per packet, for every packet.
  virtual ULONG ComputeDataBufferBytes(const WAVEFORMATEX* Format);
  // Packets one URB of the engine's pools holds. Base: ppm x frames per URB.
  virtual ULONG UrbPacketCapacity();
  // Capture raises the client's URBs in flight (written back into the record).
  virtual void AdjustClientGeometry(PUSB_STREAM_CLIENT Client);
  // Render: nSamplesPerSec / (ppm x 1000); capture: the maximum samples per packet.
  virtual ULONG ComputeBaseSamplesPerPacket(const WAVEFORMATEX* Format);
  // Render engines with a feedback pool make and release it.
  virtual NTSTATUS CreateFeedbackContexts();
  virtual void ReleaseFeedbackContexts();
  // UAC 2.0: the clock's rate before the selection. Base: success.
  virtual NTSTATUS PrepareClock(const WAVEFORMATEX* Format);
  // After a successful selection in Open (the Birch chip register). Base: success.
  virtual NTSTATUS AfterSelection(PUSB_STREAM_CLIENT Client);
  // Pool tag of the ring: "US10", UAC 2.0 engines "US20".
  virtual ULONG RingTag() const;
  // Open succeeded for Format (render: rate = nSamplesPerSec, accumulator 0).
  virtual void OnOpened(const WAVEFORMATEX* Format);
  // Restart reselected the pipe and is about to refill it (UAC 1.0 render:
  // accumulator 0).
  virtual void OnRestarting();

  // The recovery of the UAC 2.0 render engines (their slot 12): after the pipe is
  // idle and the device still there, the data pipe and (with two pipes) the
  // feedback pipe are reset and up to 3 transfers sent from the bus frame + 2. No
  // reselection; the ring and the accumulator stay.
  NTSTATUS RecoverByPipeReset();
  // Undoes Open from any step: ring, contexts of both pools, lookaside lists.
  void UndoOpen();
  // The bodies of slots 19-22, with the engine mutex held.
  NTSTATUS OpenLocked(PUSB_STREAM_CLIENT Client, PULONG FrameNumber);
  NTSTATUS CloseLocked();
  NTSTATUS StartLocked(ULONG StartFrame, BOOLEAN ExplicitStart);
  NTSTATUS StopLocked();
  static VOID CyclicControlThreadStart(PVOID Context);
  NTSTATUS StartCyclicControlThread();
  // Ends the thread and waits for it; nothing when it never started.
  void StopCyclicControlThread();
  // Before destruction: the thread ended, the engine stopped and closed, every
  // client record unregistered and freed.
  void Shutdown();
  void FreeClientRecords();
  // Makes the cyclic-control callback object temporary and drops the engine's reference.
  void ReleaseCyclicCallback();
  // Adds or removes the client object on the list the record's kind chooses.
  NTSTATUS ChangeClientObject(PUSB_STREAM_CLIENT Record, PSTREAMCLIENT ClientObject, bool Add);
  NTSTATUS GivePipeToFirstOpened();
  ULONG NonDelegatingRelease() override;

  // ---- Fields ----------------------------------------------------------------------
  // Capture ring of 1/25 s (allocated by every Open).
  PUCHAR m_Ring;
  ULONG m_RingSize;
  ULONG m_RingRead;
  ULONG m_RingWrite;
  PUNKNOWN m_Hal;
  PVOID m_HalContext;
  LIST_ENTRY m_AlternateSettings;
  // Geometry.
  ULONG m_PacketsPerMs;
  ULONG m_FramesPerUrb;
  ULONG m_UrbsInFlight;
  ULONG m_BaseSamplesPerPacket;
  ULONG m_DataBytes;
  ULONG m_UrbBytes;
  UCHAR m_AlternateSetting;  // of the last Open
  volatile BOOLEAN m_DeviceGone;
  PUSBD_INTERFACE_INFORMATION m_InterfaceInfo;  // NonPagedPoolNx, "URB "
  UCHAR m_DataPipeIndex;
  UCHAR m_FeedbackPipeIndex;
  BOOLEAN m_HoldsIoReference;
  ULONG m_NextStartFrame;
  BOOLEAN m_ExplicitStart;
  ULONG m_ResyncCountdown;
  KSPIN_LOCK m_SubmissionLock;
  KSPIN_LOCK m_PoolLock;
  KSPIN_LOCK m_CaptureLock;
  volatile LONG m_Outstanding;
  volatile LONG m_ErrorFlag;
  volatile LONG m_StreamState;
  KEVENT m_IdleEvent;          // notification, signalled while nothing is in flight
  KEVENT m_ThreadStopEvent;    // notification
  KEVENT m_ThreadExitedEvent;  // notification
  KEVENT m_WakeEvent;          // synchronization
  PUSB_STREAM_CLIENT volatile m_RunningClient;
  PUSB_STREAM_CLIENT m_OpenedClient;
  USB_STREAM_CONTEXT_POOL m_DataPool;
  NPAGED_LOOKASIDE_LIST m_UrbLookaside;
  NPAGED_LOOKASIDE_LIST m_ContextLookaside;
  NPAGED_LOOKASIDE_LIST m_DataLookaside;
  BOOLEAN m_LookasideReady;
  PKTHREAD m_Thread;
  PCALLBACK_OBJECT m_CyclicCallback;
  CDspGainLimiter* m_Limiter;
};
typedef CUSBStreamEngine* PUSBSTREAMENGINE;
