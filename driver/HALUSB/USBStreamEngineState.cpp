// The life of a USB stream engine: construction, Init (callback object, thread,
// limiter), the cyclic-control thread, the states closed / open / running with
// Open, Close, Start and Stop, recovery after a failed transfer, and destruction.
#include <ntstrsafe.h>

#include <cstring>

#include "AudioHal.h"
#include "KernelAlloc.h"
#include "USBStreamEngine.h"
#include "USBTrace.h"

namespace {

// The thread gets 31 and then 24, one straight after the other, so 24 is the priority it keeps;
// both lie in the real-time range (16 to 31).
constexpr KPRIORITY kThreadStartPriority = 31;
constexpr KPRIORITY kThreadPriority = 24;
// Recover pauses this long (100 ns units, relative) before the zero-bandwidth
// selection.
constexpr LONGLONG kRecoverPause = -1000000LL;
// Restart and the UAC 2.0 recovery start this many frames ahead of the bus.
constexpr ULONG kRestartLead = 2;
// Transfers a pipe-reset recovery sends at most.
constexpr ULONG kPipeResetRefill = 3;

// Rounds Bytes up to a whole multiple of Align (Align > 0).
ULONG RoundUp(ULONG Bytes, ULONG Align) { return (Bytes + Align - 1) / Align * Align; }

}  // namespace

CUSBStreamEngine::CUSBStreamEngine(PUNKNOWN UnknownOuter, ULONG InterfaceNumber)
    : CStreamEngine(UnknownOuter, InterfaceNumber),
      m_Ring(nullptr),
      m_RingSize(0),
      m_RingRead(0),
      m_RingWrite(0),
      m_Hal(nullptr),
      m_HalContext(nullptr),
      m_AlternateSettings{},
      m_PacketsPerMs(1),
      m_FramesPerUrb(10),
      m_UrbsInFlight(USB_STREAM_MAX_URBS_IN_FLIGHT),
      m_BaseSamplesPerPacket(0),
      m_DataBytes(0),
      m_UrbBytes(0),
      m_AlternateSetting(0),
      m_DeviceGone(FALSE),
      m_InterfaceInfo(nullptr),
      m_DataPipeIndex(USB_STREAM_NO_PIPE),
      m_FeedbackPipeIndex(USB_STREAM_NO_PIPE),
      m_HoldsIoReference(FALSE),
      m_NextStartFrame(0),
      m_ExplicitStart(FALSE),
      m_ResyncCountdown(0),
      m_SubmissionLock(0),
      m_PoolLock(0),
      m_CaptureLock(0),
      m_Outstanding(0),
      m_ErrorFlag(USB_STREAM_ERROR_NONE),
      m_StreamState(USB_STREAM_STATE_CLOSED),
      m_IdleEvent{},
      m_ThreadStopEvent{},
      m_ThreadExitedEvent{},
      m_WakeEvent{},
      m_RunningClient(nullptr),
      m_OpenedClient(nullptr),
      m_DataPool{},
      m_UrbLookaside{},
      m_ContextLookaside{},
      m_DataLookaside{},
      m_LookasideReady(FALSE),
      m_Thread(nullptr),
      m_CyclicCallback(nullptr),
      m_Limiter(nullptr) {
  InitializeListHead(&m_AlternateSettings);
  KeInitializeSpinLock(&m_SubmissionLock);
  KeInitializeSpinLock(&m_PoolLock);
  KeInitializeSpinLock(&m_CaptureLock);
  // Starts signalled because no transfer is in flight yet: a wait for idle before the first send
  // returns at once instead of hanging.
  KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
  KeInitializeEvent(&m_ThreadStopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_ThreadExitedEvent, NotificationEvent, FALSE);
  // The wake event resets itself when a wait takes it, so one signal gives one pass of the thread.
  // The stop and exited events are notification events and stay set until StartCyclicControlThread
  // clears them.
  KeInitializeEvent(&m_WakeEvent, SynchronizationEvent, FALSE);
}

CUSBStreamEngine::~CUSBStreamEngine() {
  PAGED_CODE();
  // The last release already did this while the whole object was alive; an engine
  // destroyed without it (a failed creation) still ends in order.
  Shutdown();
  // The list entry's own address is what goes back to the pool, so the entry has to stay the first
  // member of each allocated record.
  while (!IsListEmpty(&m_AlternateSettings)) {
    PLIST_ENTRY links = RemoveHeadList(&m_AlternateSettings);
    ExFreePoolWithTag(links, TAG_USBS);
  }
  FreeInterfaceInformation();
  ReleaseCyclicCallback();
  if (m_Limiter) {
    m_Limiter->FreeBuffers();
    delete m_Limiter;
    m_Limiter = nullptr;
  }
}

// The callback object is created permanent: it leaves the namespace before its last
// reference goes, or the name stays behind the driver.
void CUSBStreamEngine::ReleaseCyclicCallback() {
  // The null check and the reset below make this harmless to call twice or after an Init that made
  // no callback object.
  if (!m_CyclicCallback) return;
  ObMakeTemporaryObject(m_CyclicCallback);
  ObDereferenceObject(m_CyclicCallback);
  m_CyclicCallback = nullptr;
}

ULONG CUSBStreamEngine::NonDelegatingRelease() {
  // The thread and the transfers call this object's virtual slots: both end while
  // every class of the object still stands, before the destructors run.
  if (GetRefCount() == 1) Shutdown();
  return CStreamEngine::NonDelegatingRelease();
}

// The thread ends first, since it could otherwise send or recover while the stream is torn down.
// The two state tests are a chain: StopLocked turns running into open, and the next test then
// closes it, so one pass handles all three states. A second call, as from the destructor after the
// last release, finds no thread and a closed state and skips those steps.
void CUSBStreamEngine::Shutdown() {
  PAGED_CODE();
  StopCyclicControlThread();
  if (StreamState() == USB_STREAM_STATE_RUNNING) StopLocked();
  if (StreamState() == USB_STREAM_STATE_OPEN) CloseLocked();
  FreeClientRecords();
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(InterfaceId, IID_IUsbStream)) {
    *Interface = PVOID(static_cast<PUSBSTREAM>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUsbStreamDrm)) {
    *Interface = PVOID(static_cast<PUSBSTREAMDRM>(this));
  } else {
    // IUnknown and IStreamEngine are the CStreamEngine part's; anything else fails.
    return CStreamEngine::NonDelegatingQueryInterface(InterfaceId, Interface);
  }
  // Only the two interfaces matched above reach this AddRef; the base class path has already
  // returned with its own result.
  static_cast<PUNKNOWN>(static_cast<PUSBSTREAM>(this))->AddRef();
  return STATUS_SUCCESS;
}

// ---- Init and the thread ----------------------------------------------------------

NTSTATUS CUSBStreamEngine::Init(ULONG EngineType, PUNKNOWN Hal, ULONG BufferCount) {
  PAGED_CODE();
  NTSTATUS status = CStreamEngine::Init(EngineType, BufferCount);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Remembers whether this call made the callback object. Init may run again on the same engine
  // and keeps what exists, so a thread failure below takes back only an object made here, not one
  // left by an earlier success.
  const bool madeCallback = m_CyclicCallback == nullptr;
  if (madeCallback) {
    // The name carries the address of the IUsbStream part, which tells engines apart. Code that
    // opens the callback by name has to format that same interface pointer, because a cast to
    // another base can give a different address.
    WCHAR nameBuffer[USB_STREAM_CALLBACK_NAME_CHARS] = {};
    status = RtlStringCbPrintfW(nameBuffer, sizeof(nameBuffer), u"\\Callback\\CyclicControlAddr%p",
                                static_cast<PUSBSTREAM>(this));
    if (NT_SUCCESS(status)) {
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, nameBuffer);
      OBJECT_ATTRIBUTES attributes;
      InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
      status = ExCreateCallback(&m_CyclicCallback, &attributes, TRUE, TRUE);
    }
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSBStreamEngine::Init interface %u callback object %x", m_EngineId, status);
      // Left null so that a later Init tries the creation again and ReleaseCyclicCallback has
      // nothing to release.
      m_CyclicCallback = nullptr;
      return status;
    }
  }
  if (!m_Thread) {
    status = StartCyclicControlThread();
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSBStreamEngine::Init interface %u thread %x", m_EngineId, status);
      if (madeCallback) ReleaseCyclicCallback();
      return status;
    }
  }
  m_Hal = Hal;
  WriteRelease(&m_DeviceGone, static_cast<BOOLEAN>(FALSE));
  // A limiter object that could not be created leaves the pointer null, and the next Init tries
  // again. One that exists but failed to allocate is not retried, because this test sees a
  // non-null pointer.
  if (!m_Limiter) {
    m_Limiter = new (NonPagedPoolNx, TAG_USBS) CDspGainLimiter();
    if (m_Limiter && m_Limiter->Allocate()) {
      m_Limiter->SetEnable(0);
      m_Limiter->SetGain(1.0f);
      m_Limiter->SetCeiling(1.0f);
    } else {
      // An engine whose limiter has no buffers keeps it; LimiterReady() says it
      // must not run.
      USB_TRACE("CUSBStreamEngine::Init interface %u limiter %p not allocated", m_EngineId, m_Limiter);
    }
  }
  // Limiter trouble does not reach the status: Init still succeeds at this point, with or without
  // a usable limiter.
  return status;
}

NTSTATUS CUSBStreamEngine::InitWithHal(ULONG EngineType, PUNKNOWN Hal, PVOID Context) {
  PAGED_CODE();
  NTSTATUS status = Init(EngineType, Hal, 0);
  // The context is stored only after Init succeeds; a failed call leaves the previous value in
  // place.
  if (NT_SUCCESS(status)) m_HalContext = Context;
  return status;
}

NTSTATUS CUSBStreamEngine::StartCyclicControlThread() {
  PAGED_CODE();
  // Both events must be clear before the thread exists. A stop event left set from an earlier run
  // would end the new thread at once, and a stale exited event would let StopCyclicControlThread
  // return while the thread still runs.
  KeClearEvent(&m_ThreadStopEvent);
  KeClearEvent(&m_ThreadExitedEvent);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, CyclicControlThreadStart, this);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PVOID thread = nullptr;
  // The handle is exchanged for an object reference, which StopCyclicControlThread drops later.
  // The handle itself is closed below on both paths.
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  if (NT_SUCCESS(status)) {
    m_Thread = static_cast<PKTHREAD>(thread);
    KeSetPriorityThread(m_Thread, kThreadStartPriority);
    KeSetPriorityThread(m_Thread, kThreadPriority);
  } else {
    // The thread runs but cannot be kept by object: end it through its events.
    KeSetEvent(&m_ThreadStopEvent, IO_NO_INCREMENT, FALSE);
    // The wait keeps the object valid for a thread that already holds a pointer to it; m_Thread
    // stays null, so a later stop does nothing.
    KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, nullptr);
  }
  ZwClose(handle);
  return status;
}

// Must not be called with m_EngineMutex held or from the control thread itself. The thread takes
// that mutex once more after it sees the stop event, before it reports its exit, so either case
// would wait for good.
void CUSBStreamEngine::StopCyclicControlThread() {
  PAGED_CODE();
  if (!m_Thread) return;
  KeSetEvent(&m_ThreadStopEvent, IO_NO_INCREMENT, FALSE);
  // A thread that ended itself (the device went) has set this already.
  KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(m_Thread);
  m_Thread = nullptr;
}

VOID CUSBStreamEngine::CyclicControlThreadStart(PVOID Context) {
  static_cast<PUSBSTREAM>(static_cast<CUSBStreamEngine*>(Context))->CyclicControlThread();
}

STDMETHODIMP_(void) CUSBStreamEngine::CyclicControlThread() {
  // The order fixes the wait results: index 0 is a wake, index 1 is the stop that ends the loop.
  // The stop event stays set, so a stop that arrives while a wake is being handled is picked up by
  // the next wait.
  PVOID objects[2] = {&m_WakeEvent, &m_ThreadStopEvent};
  NTSTATUS fired = STATUS_WAIT_0;
  do {
    fired = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    // Holding the mutex keeps Open, Close, Start and Stop out while the thread sends or recovers.
    // The running test comes after the lock because Stop may have finished between the wake and
    // this point.
    m_EngineMutex.Lock();
    if (fired == STATUS_WAIT_0 && IsRunning()) {
      // Takes a submit request and clears it in one atomic step. Any other value is returned but
      // left in place, so a recover request stays visible until Recover has waited for the pipe to
      // go idle and clears it.
      const LONG flag = InterlockedCompareExchange(&m_ErrorFlag, USB_STREAM_ERROR_NONE, USB_STREAM_ERROR_SUBMIT);
      if (flag == USB_STREAM_ERROR_SUBMIT) {
        // Sends until the pipe takes no more: SendStreamUrb then returns a failure status, such as
        // the STATUS_BUFFER_TOO_SMALL that FillPipe treats as a full pipe.
        while (IsRunning() && NT_SUCCESS(SendStreamUrb())) {
        }
      } else if (flag == USB_STREAM_ERROR_RECOVER) {
        USB_TRACE("CUSBStreamEngine::CyclicControlThread interface %u recovering", m_EngineId);
        if (IsRunning()) {
          const NTSTATUS result = Recover();
          if (result == STATUS_DEVICE_NOT_CONNECTED) {
            // The loop condition still sees a wake here, so the thread goes round once more, finds
            // the stop event set and leaves. m_Thread keeps its reference until
            // StopCyclicControlThread drops it.
            KeSetEvent(&m_ThreadStopEvent, IO_NO_INCREMENT, FALSE);
          }
          USB_TRACE("CUSBStreamEngine::CyclicControlThread interface %u recovery %x", m_EngineId, result);
        }
      }
    }
    m_EngineMutex.Unlock();
  } while (fired != STATUS_WAIT_1);
  // The thread's last use of the object: once this is set, a waiter may go on to destroy the
  // engine.
  KeSetEvent(&m_ThreadExitedEvent, IO_SOUND_INCREMENT, FALSE);
}

// ---- Hooks ------------------------------------------------------------------------------

ULONG CUSBStreamEngine::ComputeDataBufferBytes(const WAVEFORMATEX* Format) {
  // The feedback may raise the rate up to the window above nominal, and each packet
  // may carry one frame of the accumulator's carry: size every packet for that.
  const ULONG ppm = m_PacketsPerMs ? m_PacketsPerMs : 1;
  // At 48000 Hz with 8 packets per ms the nominal packet is 48000 / 8000 = 6 frames, so this gives
  // at least 7. With 10 frames per URB and 4-byte blocks the buffer is then at least 7 * 8 * 10 *
  // 4 = 2240 bytes.
  const ULONG perPacket = (Format->nSamplesPerSec + USB_STREAM_FEEDBACK_WINDOW_HZ) / (ppm * 1000u) + 1;
  return perPacket * ppm * m_FramesPerUrb * Format->nBlockAlign;
}

void CUSBStreamEngine::AdjustClientGeometry(PUSB_STREAM_CLIENT) {}

ULONG CUSBStreamEngine::UrbPacketCapacity() { return m_PacketsPerMs * m_FramesPerUrb; }

ULONG CUSBStreamEngine::ComputeBaseSamplesPerPacket(const WAVEFORMATEX* Format) {
  const ULONG ppm = m_PacketsPerMs ? m_PacketsPerMs : 1;
  // The division drops the remainder: 44100 Hz gives 44 at 1 packet per ms and 44100 / 8000 = 5 at
  // 8. This is a base count, and the fraction has to be carried separately.
  return Format->nSamplesPerSec / (ppm * 1000u);
}

// These defaults succeed or do nothing, so the state code can call the hooks without asking which
// engine it has. A failure from an override of CreateFeedbackContexts, PrepareClock or
// AfterSelection makes OpenLocked unwind through UndoOpen.
NTSTATUS CUSBStreamEngine::CreateFeedbackContexts() { return STATUS_SUCCESS; }
void CUSBStreamEngine::ReleaseFeedbackContexts() {}
NTSTATUS CUSBStreamEngine::PrepareClock(const WAVEFORMATEX*) { return STATUS_SUCCESS; }
NTSTATUS CUSBStreamEngine::AfterSelection(PUSB_STREAM_CLIENT) { return STATUS_SUCCESS; }
// Asked for again when the ring is freed, so an override must return the same tag for as long as
// the ring lives.
ULONG CUSBStreamEngine::RingTag() const { return TAG_US10; }
void CUSBStreamEngine::OnOpened(const WAVEFORMATEX*) {}
void CUSBStreamEngine::OnRestarting() {}

// ---- States -----------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::Open(PUSB_STREAM_CLIENT Client, PULONG FrameNumber) {
  PAGED_CODE();
  if (!Client) return STATUS_INVALID_PARAMETER;
  m_EngineMutex.Lock();
  NTSTATUS status = OpenLocked(Client, FrameNumber);
  m_EngineMutex.Unlock();
  return status;
}

NTSTATUS CUSBStreamEngine::OpenLocked(PUSB_STREAM_CLIENT Client, PULONG FrameNumber) {
  PAGED_CODE();
  WAVEFORMATEX* format = &Client->Format.Format;
  NTSTATUS status = ValidateFormat(format);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // An engine serves one open at a time; an open or running one refuses before any of its geometry
  // is touched.
  if (StreamState() != USB_STREAM_STATE_CLOSED) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (format->nBlockAlign == 0 || format->nSamplesPerSec == 0 || Client->FramesPerUrb == 0 ||
      Client->UrbsInFlight == 0 || Client->UrbsInFlight > USB_STREAM_MAX_URBS_IN_FLIGHT) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR alternate = 0;
  if (!NT_SUCCESS(FindAlternateSetting(format, sizeof(WAVEFORMATEXTENSIBLE), &alternate))) {
    alternate = 0;
  }
  // An override may change the client's counts here. The range checks have already run, so it must
  // leave both counts nonzero and UrbsInFlight within the maximum.
  AdjustClientGeometry(Client);
  // The geometry of an open engine; nothing of it is used before state 1.
  m_FramesPerUrb = Client->FramesPerUrb;
  m_UrbsInFlight = Client->UrbsInFlight;
  // 1/25 s of whole frames, from the rate and the block alignment the format checks
  // hold consistent (never 0).
  m_RingSize = RoundUp((format->nSamplesPerSec * format->nBlockAlign) / USB_STREAM_RING_DIVISOR, format->nBlockAlign);
  // At 48000 Hz with 4-byte blocks the ring is 192000 / 25 = 7680 bytes, already a multiple of 4.
  // A format with less than one byte per 1/25 s would give 0, and gets one block instead.
  if (m_RingSize == 0) m_RingSize = format->nBlockAlign;
  // Has to come before the three sizes below, which are all computed from the packets per
  // millisecond of the chosen setting.
  m_PacketsPerMs = GetPacketsPerMillisecond(alternate);
  m_AlternateSetting = alternate;
  m_BaseSamplesPerPacket = ComputeBaseSamplesPerPacket(format);
  m_DataBytes = ComputeDataBufferBytes(format);
  m_UrbBytes = USB_STREAM_URB_BYTES(UrbPacketCapacity());
  USB_TRACE("CUSBStreamEngine::Open interface %u alt %u buffer %u bytes, %u channels, %u Hz, %u bits", m_EngineId,
            alternate, m_DataBytes, format->nChannels, format->nSamplesPerSec, format->wBitsPerSample);

  InterlockedExchange(&m_StreamState, USB_STREAM_STATE_OPEN);
  InitializeLookasideLists();
  // From here each step runs only if the ones before it succeeded, so the first failure skips the
  // rest and reaches the one exit that undoes them.
  status = CreatePool(&m_DataPool);
  if (NT_SUCCESS(status)) status = CreateFeedbackContexts();
  if (NT_SUCCESS(status)) {
    m_Ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, m_RingSize, RingTag()));
    if (m_Ring) {
      std::memset(m_Ring, 0, m_RingSize);
    } else {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (NT_SUCCESS(status)) status = PrepareClock(format);
  if (NT_SUCCESS(status)) status = SelectAlternateSetting(alternate, Client);
  if (NT_SUCCESS(status)) status = AfterSelection(Client);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBStreamEngine::Open interface %u alt %u failed %x", m_EngineId, alternate, status);
    UndoOpen();
    InterlockedExchange(&m_StreamState, USB_STREAM_STATE_CLOSED);
    return status;
  }
  OnOpened(format);
  m_RingRead = 0;
  m_RingWrite = 0;
  InterlockedExchange(&m_Outstanding, 0);
  if (FrameNumber) *FrameNumber = QueryCurrentFrame();
  return STATUS_SUCCESS;
}

// Called after a failure at any step of OpenLocked, so each release here has to cope with
// something that was not created. The ring pointer is cleared so a later close or undo does not
// free it twice.
void CUSBStreamEngine::UndoOpen() {
  if (m_Ring) ExFreePoolWithTag(m_Ring, RingTag());
  m_Ring = nullptr;
  // Contexts go before the lists they came from.
  ReleasePool(&m_DataPool);
  ReleaseFeedbackContexts();
  DeleteLookasideLists();
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::Close() {
  PAGED_CODE();
  m_EngineMutex.Lock();
  NTSTATUS status = CloseLocked();
  m_EngineMutex.Unlock();
  return status;
}

// Accepts only the open state: a running engine has to be stopped first, so that no transfer still
// uses the contexts and the ring freed here.
NTSTATUS CUSBStreamEngine::CloseLocked() {
  PAGED_CODE();
  if (StreamState() != USB_STREAM_STATE_OPEN) {
    return STATUS_INVALID_PARAMETER;
  }
  // Setting 0 gives the bus bandwidth back. Its result is kept for the end instead of returned at
  // once, because the memory has to go even if the device no longer answers.
  const NTSTATUS selected = SelectAlternateSetting(0, nullptr);
  FreeTransferContexts();
  InterlockedExchange(&m_StreamState, USB_STREAM_STATE_CLOSED);
  DeleteLookasideLists();
  if (m_Ring) ExFreePoolWithTag(m_Ring, RingTag());
  m_Ring = nullptr;
  FreeInterfaceInformation();
  // A failed selection counts only while the device is present; for a device that has gone, the
  // close is a success.
  return NT_SUCCESS(selected) || DeviceGone() ? STATUS_SUCCESS : selected;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::Start(ULONG StartFrame, BOOLEAN ExplicitStart) {
  PAGED_CODE();
  m_EngineMutex.Lock();
  NTSTATUS status = StartLocked(StartFrame, ExplicitStart);
  m_EngineMutex.Unlock();
  return status;
}

NTSTATUS CUSBStreamEngine::StartLocked(ULONG StartFrame, BOOLEAN ExplicitStart) {
  PAGED_CODE();
  if (StreamState() != USB_STREAM_STATE_OPEN) {
    // A running pipe is never idle: waiting for it here would hold the mutex for
    // good. Only a pipe that is not running is waited for.
    if (StreamState() != USB_STREAM_STATE_RUNNING) {
      KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
    }
    return STATUS_UNSUCCESSFUL;
  }
  if (m_Limiter) m_Limiter->SetFormat(&m_CurrentFormat);
  InterlockedExchange(&m_ErrorFlag, USB_STREAM_ERROR_NONE);
  // The start values go in before FillPipe, since the first transfers are sent from inside this
  // call.
  m_NextStartFrame = StartFrame;
  m_ExplicitStart = ExplicitStart;
  KeClearEvent(&m_WakeEvent);
  InterlockedExchange(&m_StreamState, USB_STREAM_STATE_RUNNING);
  NTSTATUS status = STATUS_SUCCESS;
  // The controls learn the format before any data is sent. The first one that fails ends the walk,
  // and then no transfer is sent.
  if (m_StreamControlList) {
    PVOID pos = m_StreamControlList->GetHeadPosition();
    while (pos && NT_SUCCESS(status)) {
      PVOID element = nullptr;
      if (!m_StreamControlList->GetNext(&pos, &element)) break;
      if (element) status = static_cast<PSTREAMCONTROL>(element)->SetFormat(&m_CurrentFormat);
    }
  }
  if (NT_SUCCESS(status)) {
    m_ResyncCountdown = m_UrbsInFlight;
    status = FillPipe(m_UrbsInFlight);
  }
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBStreamEngine::Start interface %u failed %x", m_EngineId, status);
    // FillPipe may have sent some transfers before it failed. Waiting for them hands back an open
    // engine with an idle pipe, which can be closed or started again.
    InterlockedExchange(&m_StreamState, USB_STREAM_STATE_OPEN);
    KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::Stop() {
  PAGED_CODE();
  m_EngineMutex.Lock();
  NTSTATUS status = StopLocked();
  m_EngineMutex.Unlock();
  return status;
}

NTSTATUS CUSBStreamEngine::StopLocked() {
  PAGED_CODE();
  if (StreamState() != USB_STREAM_STATE_RUNNING) {
    return STATUS_UNSUCCESSFUL;
  }
  InterlockedExchange(&m_StreamState, USB_STREAM_STATE_OPEN);
  // The mutex is held during this wait, so the completion path must not take it, or the idle event
  // would never be set.
  KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  if (m_StreamControlList) {
    PVOID pos = m_StreamControlList->GetHeadPosition();
    // A control that fails its reset ends the walk and sets the result, but the engine is already
    // open and the limiter is still reset. A failure from here does not mean the stream is still
    // running.
    while (pos && NT_SUCCESS(status)) {
      PVOID element = nullptr;
      if (!m_StreamControlList->GetNext(&pos, &element)) break;
      if (element) status = static_cast<PSTREAMCONTROL>(element)->Reset();
    }
  }
  if (m_Limiter) m_Limiter->Reset();
  return status;
}

// Success does not promise that Count transfers were sent: a full pipe ends the loop early and
// counts as success, even on the first try. On a real failure the transfers already sent stay in
// flight, and the caller deals with them.
NTSTATUS CUSBStreamEngine::FillPipe(ULONG Count) {
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < Count; ++i) {
    status = SendStreamUrb();
    if (!NT_SUCCESS(status)) break;
  }
  // A full pipe is what the loop wanted; a pending send is a sent one.
  return status == STATUS_BUFFER_TOO_SMALL || NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::FreeTransferContexts() {
  ReleasePool(&m_DataPool);
  ReleaseFeedbackContexts();
  return STATUS_SUCCESS;
}

// ---- Recovery ------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::Recover() {
  PAGED_CODE();
  PAUDIOHAL hal = nullptr;
  // An engine without a HAL fails here, before the pipe or the error flag is touched. The
  // reference taken is held until the recovery ends.
  if (!m_Hal || !NT_SUCCESS(m_Hal->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal))) || !hal) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    hal->Release();
    // A query that succeeds without giving a device is turned into a failure, so the caller does
    // not take it for a finished recovery.
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // The old transfers must all be back before the flag is cleared and the interface is selected
  // again; otherwise they would overlap the new run.
  KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
  InterlockedExchange(&m_ErrorFlag, USB_STREAM_ERROR_NONE);
  WriteRelease(&m_DeviceGone, device->CheckPortStatus());
  if (DeviceGone()) {
    status = STATUS_DEVICE_NOT_CONNECTED;
  } else {
    LARGE_INTEGER pause;
    // 1,000,000 units of 100 ns are 100 ms; the negative sign makes the time relative to now.
    pause.QuadPart = kRecoverPause;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    status = SelectZeroBandwidth();
    // Cycling the port is the last resort after a failed selection or restart. The failure is
    // still returned, so the caller does not take the stream for running.
    if (!NT_SUCCESS(status)) {
      device->CyclePort();
    } else {
      NotifyGeometry(RunningClient(), TRUE);
      status = Restart();
      if (!NT_SUCCESS(status)) device->CyclePort();
    }
  }
  USB_TRACE("CUSBStreamEngine::Recover interface %u %x", m_EngineId, status);
  device->Release();
  hal->Release();
  return status;
}

// A lighter way than Recover: the interface selection and the ring positions stay as they are, the
// pipes are reset and a few transfers are sent. It does not cycle the port on failure but leaves
// the next step to the caller.
NTSTATUS CUSBStreamEngine::RecoverByPipeReset() {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
  InterlockedExchange(&m_ErrorFlag, USB_STREAM_ERROR_NONE);
  WriteRelease(&m_DeviceGone, device->CheckPortStatus());
  if (DeviceGone()) {
    status = STATUS_DEVICE_NOT_CONNECTED;
  } else {
    status = ResetPipe(m_DataPipeIndex);
    // The feedback pipe is reset only where the interface has a second pipe.
    if (NT_SUCCESS(status) && m_InterfaceInfo && m_InterfaceInfo->NumberOfPipes >= 2) {
      status = ResetPipe(m_FeedbackPipeIndex);
    }
    ULONG frame = 0;
    // Read after the resets, which take time, so the start is counted from the present frame: at
    // frame 1000 the next transfer is set for 1002.
    device->GetCurrentFrameNumber(&frame);
    m_NextStartFrame = frame + kRestartLead;
    if (NT_SUCCESS(status)) status = FillPipe(kPipeResetRefill);
  }
  USB_TRACE("CUSBStreamEngine::RecoverByPipeReset interface %u %x", m_EngineId, status);
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::Restart() {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // Used as it stands when no client is running; with one, the setting is looked up again from its
  // format and falls back to 0 if none matches.
  UCHAR alternate = m_AlternateSetting;
  PUSB_STREAM_CLIENT running = RunningClient();
  if (running) {
    if (!NT_SUCCESS(FindAlternateSetting(&running->Format.Format, sizeof(WAVEFORMATEXTENSIBLE), &alternate))) {
      alternate = 0;
    }
  }
  status = SelectAlternateSetting(alternate, running);
  if (NT_SUCCESS(status)) {
    // The ring, the count, the start frame and the flag are all reset before FillPipe, whose
    // transfers build on them. The stream state is not changed here and stays the caller's
    // business.
    m_RingRead = 0;
    m_RingWrite = 0;
    InterlockedExchange(&m_Outstanding, 0);
    KeClearEvent(&m_WakeEvent);
    ULONG frame = 0;
    device->GetCurrentFrameNumber(&frame);
    m_NextStartFrame = frame + kRestartLead;
    InterlockedExchange(&m_ErrorFlag, USB_STREAM_ERROR_NONE);
    OnRestarting();
    status = FillPipe(m_UrbsInFlight);
  }
  device->Release();
  return status;
}

// ---- Transfer-path slots of the concrete engines -------------------------------------------

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::SendStreamUrb() { return STATUS_NOT_IMPLEMENTED; }
// A plain engine cannot stream: with SendStreamUrb not implemented, FillPipe fails and StartLocked
// falls back to open.
STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::SendStartUrb() { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::CompleteStreamUrb(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  // Not an engine that sends: give the context back and count the transfer done.
  auto* transfer = static_cast<PUSB_STREAM_TRANSFER>(Context);
  if (transfer && Irp) RecycleContext(transfer);
  // Comes after the recycling because a thread waiting for idle may free the pool as soon as the
  // last transfer is counted done.
  TransferFinished();
  // Tells the I/O manager to leave the IRP alone, since it belongs to the engine and not to a
  // caller above.
  return STATUS_MORE_PROCESSING_REQUIRED;
}
STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::DeliverCapturedData(PUSB_STREAM_TRANSFER) { return STATUS_NOT_IMPLEMENTED; }
