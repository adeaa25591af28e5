// The clients of a USB stream engine: every WaveRT stream of its pin and the ASIO
// path. The device runs one format at a time, so the engine keeps its client
// records in three lists of the CStreamEngine part (registered, opened, started;
// the last two ordered by kind) and always runs the head of the started list; when
// that client stops, the next started client takes the pipe over, with a close and
// reopen at its own format. Reason-2 records on the cyclic-control callback object
// tell every client which one runs.
//
// Every operation runs at PASSIVE_LEVEL under the engine mutex, and changes states
// through the engine's own slots (19-22), which take the mutex again. A record is in the
// registered list or in the opened list, never both; a started record is also in
// the started list.
#include <cstring>

#include "USBStreamEngine.h"
#include "USBTrace.h"

namespace {

// Frames after the reopen frame at which a client that takes the pipe over starts.
constexpr ULONG kTakeOverLead = 5;
// Client-object kinds that choose one of the engine's two client-object lists.
constexpr ULONG kClientObjectFirst = 1;
constexpr ULONG kClientObjectSecond = 2;

// Bytes of the caller's format record: 18 + cbSize, at most the whole
// WAVEFORMATEXTENSIBLE (what the record keeps).
SIZE_T FormatBytesOf(const WAVEFORMATEX* Format) {
  SIZE_T bytes = sizeof(WAVEFORMATEX) + Format->cbSize;
  return bytes > sizeof(WAVEFORMATEXTENSIBLE) ? sizeof(WAVEFORMATEXTENSIBLE) : bytes;
}

}  // namespace

void CUSBStreamEngine::FreeClientRecords() {
  PAGED_CODE();
  // Started records are also opened: the started list only lets go of them.
  while (auto* record = static_cast<PUSB_STREAM_CLIENT>(GetHeadOfBoundStream())) {
    if (!RemoveStreamB(record->Registration)) break;
  }
  while (auto* record = static_cast<PUSB_STREAM_CLIENT>(GetHeadOfAcquiredStream())) {
    if (!RemoveAcquiredStream(record->Registration)) break;
    ExUnregisterCallback(record->Registration);
    ExFreePoolWithTag(record, TAG_USBS);
  }
  for (;;) {
    PVOID head = nullptr;
    if (!m_RegisteredList || !m_RegisteredList->GetAt(0, &head) || !head) break;
    auto* record =
        static_cast<PUSB_STREAM_CLIENT>(RemoveAppendedStream(static_cast<PUSB_STREAM_CLIENT>(head)->Registration));
    if (!record) break;
    ExUnregisterCallback(record->Registration);
    ExFreePoolWithTag(record, TAG_USBS);
  }
  SetRunningClient(nullptr);
  m_OpenedClient = nullptr;
}

STDMETHODIMP_(NTSTATUS)
CUSBStreamEngine::RegisterClient(ULONG Kind, PWAVEFORMATEX Format, ULONG FramesPerUrb, ULONG UrbsInFlight,
                                 PCALLBACK_FUNCTION Callback, PVOID CallbackContext, PUSB_STREAM_CLIENT* Record) {
  PAGED_CODE();
  if (!Record) return STATUS_INVALID_PARAMETER;
  *Record = nullptr;
  if (!Format || !Callback) return STATUS_INVALID_PARAMETER;
  // The geometry may come from user mode (the ASIO path): the pool has 50 slots, a
  // transfer covers at least one frame, and one transfer must stay smaller than the
  // ring it passes through.
  if (UrbsInFlight < 1 || UrbsInFlight > USB_STREAM_MAX_URBS_IN_FLIGHT ||
      FramesPerUrb < USB_STREAM_MIN_FRAMES_PER_URB) {
    USB_TRACE("CUSBStreamEngine::RegisterClient interface %u refused %u frames per URB, %u URBs", m_EngineId,
              FramesPerUrb, UrbsInFlight);
    return STATUS_INVALID_PARAMETER;
  }
  m_EngineMutex.Lock();
  NTSTATUS status = ValidateFormat(Format);
  if (NT_SUCCESS(status)) {
    const ULONGLONG ring =
        static_cast<ULONGLONG>(Format->nSamplesPerSec) * Format->nBlockAlign / USB_STREAM_RING_DIVISOR;
    const ULONGLONG perMs =
        (static_cast<ULONGLONG>(Format->nSamplesPerSec) + USB_STREAM_FEEDBACK_WINDOW_HZ) / 1000u + 1;
    const ULONGLONG transfer = perMs * Format->nBlockAlign * FramesPerUrb;
    if (Format->nBlockAlign == 0 || transfer >= ring) {
      USB_TRACE("CUSBStreamEngine::RegisterClient interface %u transfer of %llu bytes for a ring of %llu", m_EngineId,
                transfer, ring);
      status = STATUS_INVALID_PARAMETER;
    }
  }
  PUSB_STREAM_CLIENT record = nullptr;
  if (NT_SUCCESS(status)) {
    record =
        static_cast<PUSB_STREAM_CLIENT>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(USB_STREAM_CLIENT), TAG_USBS));
    if (!record) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    std::memset(record, 0, sizeof(*record));
    record->Kind = Kind;
    record->FramesPerUrb = FramesPerUrb;
    record->UrbsInFlight = UrbsInFlight;
    // Only what the caller's record holds; the rest of the copy stays zero.
    std::memcpy(&record->Format, Format, FormatBytesOf(Format));
    record->EngineType = m_EngineType;
    record->Registration = m_CyclicCallback ? ExRegisterCallback(m_CyclicCallback, Callback, CallbackContext) : nullptr;
    if (!record->Registration) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      status = AppendStream(record);
      if (!NT_SUCCESS(status)) ExUnregisterCallback(record->Registration);
    }
    if (!NT_SUCCESS(status)) {
      ExFreePoolWithTag(record, TAG_USBS);
      record = nullptr;
    }
  }
  m_EngineMutex.Unlock();
  if (NT_SUCCESS(status)) *Record = record;
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::UnregisterClient(PVOID Handle) {
  PAGED_CODE();
  m_EngineMutex.Lock();
  auto* record = Handle ? static_cast<PUSB_STREAM_CLIENT>(RemoveAppendedStream(Handle)) : nullptr;
  if (record) {
    ExUnregisterCallback(record->Registration);
    ExFreePoolWithTag(record, TAG_USBS);
  }
  m_EngineMutex.Unlock();
  return record ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::OpenClient(PVOID Handle, PULONG FramesPerUrb, PULONG FrameNumber) {
  PAGED_CODE();
  m_EngineMutex.Lock();
  NTSTATUS status = STATUS_SUCCESS;
  auto* record = Handle ? static_cast<PUSB_STREAM_CLIENT>(FindAcquiredStream(Handle)) : nullptr;
  if (!record) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    status = InsertAcquiredStream(record);
  }
  ULONG frame = 0;
  if (NT_SUCCESS(status)) {
    auto* head = static_cast<PUSB_STREAM_CLIENT>(GetHeadOfAcquiredStream());
    if (head != m_OpenedClient) {
      if (m_OpenedClient) {
        if (StreamState() == USB_STREAM_STATE_RUNNING) Stop();
        Close();
        m_OpenedClient = nullptr;
      }
      status = Open(head, &frame);
      if (!NT_SUCCESS(status)) {
        // The record that was to be opened stays registered, so that the caller can
        // try again or unregister it; the clients that had the pipe get it back.
        RemoveAcquiredStream(record->Registration);
        GivePipeToFirstOpened();
      } else {
        m_OpenedClient = head;
        SetCurrentFormat(&head->Format);
      }
    }
  }
  if (NT_SUCCESS(status)) {
    if (FramesPerUrb) *FramesPerUrb = m_OpenedClient ? m_OpenedClient->FramesPerUrb : record->FramesPerUrb;
    if (FrameNumber) *FrameNumber = frame;
    RemoveAppendedStream(record->Registration);
  }
  m_EngineMutex.Unlock();
  return status;
}

// After the record that had the pipe went (closed, or its open or start failed and
// left the engine closed under the clients that were there before it): the first
// opened client gets the pipe back, and its transfers when it was started, rather
// than being left started with nothing in flight. Caller holds the engine mutex.
NTSTATUS CUSBStreamEngine::GivePipeToFirstOpened() {
  NTSTATUS status = STATUS_SUCCESS;
  auto* head = static_cast<PUSB_STREAM_CLIENT>(GetHeadOfAcquiredStream());
  if (!head) {
    if (StreamState() == USB_STREAM_STATE_OPEN) Close();
  } else if (head != m_OpenedClient && StreamState() != USB_STREAM_STATE_RUNNING) {
    if (StreamState() == USB_STREAM_STATE_OPEN) Close();
    m_OpenedClient = head;
    ULONG frame = 0;
    status = Open(head, &frame);
    if (!NT_SUCCESS(status)) {
      Close();
      head = nullptr;
    } else {
      SetCurrentFormat(&head->Format);
      if (head == GetHeadOfBoundStream()) {
        SetRunningClient(head);
        NotifyGeometry(head, TRUE);
        if (!NT_SUCCESS(Start(frame + kTakeOverLead, TRUE))) Close();
      }
    }
  }
  m_OpenedClient = head;
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::CloseClient(PVOID Handle) {
  PAGED_CODE();
  m_EngineMutex.Lock();
  auto* record = Handle ? static_cast<PUSB_STREAM_CLIENT>(FindStreamInList(Handle)) : nullptr;
  if (!record) {
    m_EngineMutex.Unlock();
    return STATUS_INVALID_PARAMETER;
  }
  if (record->Started) {
    // A started record would be left in the started list and freed from there.
    m_EngineMutex.Unlock();
    return STATUS_INVALID_DEVICE_STATE;
  }
  RemoveAcquiredStream(Handle);
  const NTSTATUS status = GivePipeToFirstOpened();
  // Registered again whatever happened, so that the caller can unregister it.
  if (!NT_SUCCESS(AppendStream(record))) {
    ExUnregisterCallback(record->Registration);
    ExFreePoolWithTag(record, TAG_USBS);
  }
  m_EngineMutex.Unlock();
  return status;
}

NTSTATUS CUSBStreamEngine::ChangeClientObject(PUSB_STREAM_CLIENT Record, PSTREAMCLIENT ClientObject, bool Add) {
  const bool capture = m_EngineType == STREAM_ENGINE_CAPTURE;
  bool first = false;
  if (Record->Kind == kClientObjectFirst) {
    first = !capture;
  } else if (Record->Kind == kClientObjectSecond) {
    first = capture;
  } else {
    return Add ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  if (Add) return first ? AddClient(ClientObject) : AddClientB(ClientObject);
  return first ? RemoveClient(ClientObject) : RemoveClientB(ClientObject);
}

STDMETHODIMP_(NTSTATUS)
CUSBStreamEngine::StartClient(PVOID Handle, ULONG StartFrame, PULONG FramesPerUrb, PSTREAMCLIENT ClientObject) {
  PAGED_CODE();
  m_EngineMutex.Lock();
  auto* record = Handle ? static_cast<PUSB_STREAM_CLIENT>(FindStreamInList(Handle)) : nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  if (StreamState() == USB_STREAM_STATE_CLOSED || !record) {
    status = STATUS_INVALID_PARAMETER;
  } else if (!record->Started) {
    // A second start of a started record leaves it once in the list.
    status = InsertStreamB(record);
  }
  if (!NT_SUCCESS(status)) {
    m_EngineMutex.Unlock();
    return status;
  }
  auto* head = static_cast<PUSB_STREAM_CLIENT>(GetHeadOfBoundStream());
  PUSB_STREAM_CLIENT running = RunningClient();
  if (head == running) {
    NotifyGeometry(running, FALSE);
    record->Started = 1;
  } else {
    SetRunningClient(head);
    NotifyGeometry(head, TRUE);
    record->Started = 1;
    status = Start(StartFrame, TRUE);
    if (!NT_SUCCESS(status)) {
      Close();
      RemoveStreamB(record->Registration);
      record->Started = 0;
      SetRunningClient(running);
      if (running) NotifyGeometry(running, FALSE);
      m_EngineMutex.Unlock();
      return status;
    }
  }
  SetRunningClient(head);
  if (ClientObject) status = ChangeClientObject(record, ClientObject, true);
  if (NT_SUCCESS(status) && FramesPerUrb) *FramesPerUrb = RunningClient()->FramesPerUrb;
  m_EngineMutex.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::StopClient(PVOID Handle, PSTREAMCLIENT ClientObject) {
  PAGED_CODE();
  m_EngineMutex.Lock();
  // A started record is also in the opened list: check it and the client object's
  // kind before anything changes.
  auto* record = Handle ? static_cast<PUSB_STREAM_CLIENT>(FindStreamInList(Handle)) : nullptr;
  if (!record || !record->Started ||
      (ClientObject && record->Kind != kClientObjectFirst && record->Kind != kClientObjectSecond) ||
      !RemoveStreamB(Handle)) {
    m_EngineMutex.Unlock();
    return STATUS_INVALID_PARAMETER;
  }
  // The stop goes on when the object was not listed; its failure is still returned.
  NTSTATUS objectStatus = ClientObject ? ChangeClientObject(record, ClientObject, false) : STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  auto* head = static_cast<PUSB_STREAM_CLIENT>(GetHeadOfBoundStream());
  if (!head) {
    Stop();
    record->Started = 0;
  } else if (head == RunningClient()) {
    record->Started = 0;
  } else {
    Stop();
    record->Started = 0;
    Close();
    SetRunningClient(head);
    ULONG frame = 0;
    status = Open(head, &frame);
    if (!NT_SUCCESS(status)) {
      Close();
      m_EngineMutex.Unlock();
      return status;
    }
    SetCurrentFormat(&head->Format);
    NotifyGeometry(head, TRUE);
    if (!NT_SUCCESS(Start(frame + kTakeOverLead, TRUE))) Close();
  }
  SetRunningClient(head);
  m_EngineMutex.Unlock();
  return NT_SUCCESS(objectStatus) ? status : objectStatus;
}
