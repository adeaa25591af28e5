// The non-paged half of the stream engine: the client lists and the packet pass
// that runs on every packet at DISPATCH_LEVEL. Nothing here allocates except the
// list inserts, which run outside the packet pass.
#include <intrin.h>

#include <cstring>

#include "DspKit.h"
#include "StreamEngine.h"

namespace {

// Bit 15 of MXCSR. With it set, SSE results too small for a normal float become zero, so decaying
// signals do not run through slow denormal arithmetic.
constexpr unsigned kMxcsrFlushToZero = 0x8000;
// Bits 13 and 14 of MXCSR hold the rounding mode. Both clear means round to nearest, so clearing
// this mask is enough to select it.
constexpr unsigned kMxcsrRoundingMask = 0x6000;

// Flush-to-zero and rounding to nearest for the pass; the caller's mode comes back
// on every exit. The control register is written only when the caller's mode differs
// (a write costs several times a read and orders the floating-point work around it),
// and written back only when it was changed.
class FloatModeScope {
 public:
  FloatModeScope() : m_Saved(_mm_getcsr()) {
    // Only the flush and rounding bits can differ from the caller's value; exception masks and
    // flags are carried over. The usual default 0x1F80 becomes 0x9F80 and is written, while a
    // caller already at 0x9F80 gets the same value and costs no write.
    const unsigned pass = (m_Saved & ~kMxcsrRoundingMask) | kMxcsrFlushToZero;
    m_Changed = pass != m_Saved;
    if (m_Changed) _mm_setcsr(pass);
  }
  ~FloatModeScope() {
    if (m_Changed) _mm_setcsr(m_Saved);
  }
  // A copy would put the saved mode back a second time, possibly after other code had changed it.
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;

 private:
  unsigned m_Saved;
  bool m_Changed;
};

// A list that was never created counts as empty, so callers need no null check before deciding
// that there is nothing to run.
bool IsEmpty(CObjectList* list) { return !list || list->IsEmpty(); }

// The packet path's own guard: the format it would divide by and index with.
bool FormatUsable(const WAVEFORMATEXTENSIBLE& f) {
  // The product test ties the three fields together: 6 channels of 24 bits need a block align of 6
  // * 3 = 18. It also refuses sample sizes below 8 bits, since those give 0 bytes and cannot match
  // a nonzero align. The channel limit keeps indexes within the eight planar buffers.
  return f.Format.nBlockAlign != 0 && f.Format.nChannels != 0 && f.Format.nChannels <= STREAM_ENGINE_MAX_CHANNELS &&
         static_cast<ULONG>(f.Format.nChannels) * (f.Format.wBitsPerSample / 8) == f.Format.nBlockAlign;
}

// Bytes / align and its remainder. For the block aligns of up to 8 channels of up to
// 4 bytes each the divisor is a constant of its case, which the compiler turns into a
// multiply: a division takes some 26 cycles on the cores we measure on, and the
// packet pass makes one on every packet.
template <ULONG kAlign>
ULONG SplitByConstant(ULONG bytes, ULONG* rest) {
  *rest = bytes % kAlign;
  return bytes / kAlign;
}

// The caller must rule out an align of 0 first, because the default case divides by it. For
// example, 192 bytes at align 4 give 48 frames and rest 0, while 190 bytes give 47 frames and rest
// 2, which FillListedPacket rejects.
ULONG FramesOf(ULONG bytes, ULONG align, ULONG* rest) {
  switch (align) {
    case 1:
      return SplitByConstant<1>(bytes, rest);
    case 2:
      return SplitByConstant<2>(bytes, rest);
    case 3:
      return SplitByConstant<3>(bytes, rest);
    case 4:
      return SplitByConstant<4>(bytes, rest);
    case 5:
      return SplitByConstant<5>(bytes, rest);
    case 6:
      return SplitByConstant<6>(bytes, rest);
    case 7:
      return SplitByConstant<7>(bytes, rest);
    case 8:
      return SplitByConstant<8>(bytes, rest);
    case 9:
      return SplitByConstant<9>(bytes, rest);
    case 10:
      return SplitByConstant<10>(bytes, rest);
    case 12:
      return SplitByConstant<12>(bytes, rest);
    case 14:
      return SplitByConstant<14>(bytes, rest);
    case 15:
      return SplitByConstant<15>(bytes, rest);
    case 16:
      return SplitByConstant<16>(bytes, rest);
    case 18:
      return SplitByConstant<18>(bytes, rest);
    case 20:
      return SplitByConstant<20>(bytes, rest);
    case 21:
      return SplitByConstant<21>(bytes, rest);
    case 24:
      return SplitByConstant<24>(bytes, rest);
    case 28:
      return SplitByConstant<28>(bytes, rest);
    case 32:
      return SplitByConstant<32>(bytes, rest);
    // Reached by aligns outside the table, such as 64 for 8 channels of 64 bits. The result is the
    // same, at the price of a real division.
    default:
      *rest = bytes % align;
      return bytes / align;
  }
}

}  // namespace

// The save area is part of the object, so it lives on the stack of the pass and needs no
// allocation. At a width of 128 nothing is saved and the constructor costs only the width query.
CWideStateScope::CWideStateScope() : m_Width(DspKernelWidth()), m_Saved(false) {
  if (m_Width > 128) {
    // The 512-bit case needs both masks: the AVX-512 state holds the mask registers and the parts
    // of the vector registers beyond YMM, while the upper YMM halves belong to the AVX state.
    const ULONG64 mask = m_Width > 256 ? XSTATE_MASK_AVX | XSTATE_MASK_AVX512 : XSTATE_MASK_AVX;
    m_Saved = NT_SUCCESS(KeSaveExtendedProcessorState(mask, &m_Save));
    // Without a save the wide registers must stay untouched, so the pass is narrowed here and
    // every kernel that receives Width() follows.
    if (!m_Saved) m_Width = 128;
  }
}

// Restores only after a successful save, since otherwise m_Save holds nothing valid. The object
// must therefore outlive the last wide kernel call of the pass.
CWideStateScope::~CWideStateScope() {
  if (m_Saved) KeRestoreExtendedProcessorState(&m_Save);
}

// SubFormat is read only when the tag says extensible; for other tags its contents do not matter.
USHORT CStreamEngine::FormatCodeOf(const WAVEFORMATEXTENSIBLE& Format) {
  if (Format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) return static_cast<USHORT>(Format.SubFormat.Data1 & 0xFFFF);
  return Format.Format.wFormatTag;
}

// Device samples to the planar buffers and back, each in one pass of the kit (the
// conversion fused with the transpose, the values those two steps give). The
// interleave buffer is only read for a sample size the pass does not convert: the
// planar buffers then get whatever it holds, as the two steps gave them.
void DeviceFormatToFloat(CStreamEngine*, const UCHAR* Packet, float* const* Channels, float* Interleave,
                         ULONG Frames, const WAVEFORMATEXTENSIBLE& Format, int Width) {
  const int channels = Format.Format.nChannels;
  const int frames = static_cast<int>(Frames);
  // The numbers 15, 23 and 31 are one less than the sample size, and FloatToDeviceFormat passes
  // the same numbers negated. Change the two functions together, or a packet no client touched
  // would come back at another level.
  switch (Format.Format.wBitsPerSample) {
    case 16:
      DspDeinterleaveInt16ToFloatScaled(reinterpret_cast<const SHORT*>(Packet), channels, frames, Channels, 15, Width);
      break;
    case 24:
      DspDeinterleaveInt24ToFloatScaled(Packet, channels, frames, Channels, 23, Width);
      break;
    case 32:
      DspDeinterleaveInt32ToFloatScaled(reinterpret_cast<const LONG*>(Packet), channels, frames, Channels, 31, Width);
      break;
    default:
      DspDeinterleave(Interleave, channels, frames, Channels);
      break;
  }
}

void FloatToDeviceFormat(CStreamEngine*, PUCHAR Packet, float* const* Channels, float*, ULONG Frames,
                         const WAVEFORMATEXTENSIBLE& Format, int Width) {
  const int channels = Format.Format.nChannels;
  const int frames = static_cast<int>(Frames);
  switch (Format.Format.wBitsPerSample) {
    case 16:
      DspInterleaveFloatToInt16Scaled(Channels, channels, frames, reinterpret_cast<SHORT*>(Packet), -15, Width);
      break;
    case 24:
      DspInterleaveFloatToInt24Scaled(Channels, channels, frames, Packet, -23, Width);
      break;
    case 32:
      DspInterleaveFloatToInt32Scaled(Channels, channels, frames, reinterpret_cast<LONG*>(Packet), -31, Width);
      break;
    // Other sample sizes leave the packet's bytes as they are, so whatever the clients did to the
    // planar buffers does not reach the packet.
    default:
      break;
  }
}

// Checks the pointers on each PCM pass instead of relying on AllocateBuffers having succeeded.
bool CStreamEngine::ChannelBuffersReady() const {
  if (!m_Interleave || !m_Channels) return false;
  // The second bound keeps the loop within entries 0 to 7; the entries after those are pool
  // blocks, not channel buffers.
  for (ULONG ch = 0; ch < m_CurrentFormat.Format.nChannels && ch < STREAM_ENGINE_MAX_CHANNELS; ++ch) {
    if (!m_Channels[ch]) return false;
  }
  return true;
}

// Runs one packet in place, in chunks that fit the planar buffers. Each PCM chunk is converted to
// float, passed through the stream controls, the second clients, the first clients and the planar
// hook, then converted back. Other formats only get the stream controls, directly on the packet
// bytes. The caller has already checked the format and the whole frame count, and has set the
// float mode and saved the wide state that Width depends on.
NTSTATUS CStreamEngine::RunPacket(PUCHAR Packet, ULONG Frames, bool StreamControlsOnly, int Width) {
  const USHORT code = FormatCodeOf(m_CurrentFormat);
  const ULONG align = m_CurrentFormat.Format.nBlockAlign;
  // What runs is settled once for the whole packet, so all its chunks take the same steps.
  const bool controls = !IsEmpty(m_StreamControlList);
  const bool second = !StreamControlsOnly && !IsEmpty(m_SecondClientList);
  const bool first = !StreamControlsOnly && !IsEmpty(m_FirstClientList);
  // The hook works on planar floats, which only the PCM branch fills, so it is off for every other
  // format code.
  const bool hook = !StreamControlsOnly && m_RunPlanarHook && code == WAVE_FORMAT_PCM;
  // Leaving here avoids a conversion to float and back that would change nothing on purpose.
  if ((!controls && !second && !first && !hook) || Frames == 0) return STATUS_SUCCESS;
  // A partial AllocateBuffers failure can leave channel buffers missing; the pass
  // never writes through one the format needs.
  if (code == WAVE_FORMAT_PCM && !ChannelBuffersReady()) {
    ENGINE_TRACE("CStreamEngine::RunPacket engine %u channel buffers missing for %u channels", m_EngineId,
                 m_CurrentFormat.Format.nChannels);
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status = STATUS_SUCCESS;
  ULONG left = Frames;
  while (left > 0) {
    // A packet of 1200 frames runs as chunks of 512, 512 and 176.
    const ULONG n = left < STREAM_ENGINE_CHUNK_FRAMES ? left : STREAM_ENGINE_CHUNK_FRAMES;
    if (code == WAVE_FORMAT_PCM) {
      DeviceFormatToFloat(this, Packet, m_Channels, m_Interleave, n, m_CurrentFormat, Width);
      // Mode 1 makes the controls work on m_Channels; the Packet argument is then ignored.
      if (controls) status = RunStreamControls(Packet, n, 1);
      if (NT_SUCCESS(status) && second) status = RunSecondClients(n);
      if (NT_SUCCESS(status) && first) status = RunFirstClients(n);
      // Leaving before the conversion back keeps this chunk's packet bytes and all later ones as
      // they came in. Chunks already finished stay processed, so a failed packet can be partly
      // changed.
      if (!NT_SUCCESS(status)) break;
      if (hook) {
        ProcessPlanarChunk(n);
        // Only ever set here, not cleared, so the caller has to reset it before a packet to learn
        // whether the hook ran for that one.
        m_PlanarHookRan = TRUE;
      }
      FloatToDeviceFormat(this, Packet, m_Channels, m_Interleave, n, m_CurrentFormat, Width);
    } else if (controls) {
      // The format code is not 1 in this branch, so the controls receive the packet itself and
      // change it in place. There is no conversion to undo on failure.
      status = RunStreamControls(Packet, n, code);
      if (!NT_SUCCESS(status)) break;
    }
    Packet += static_cast<SIZE_T>(n) * align;
    left -= n;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::FillPacket(PUCHAR Packet, ULONG Bytes) {
  // Nothing listed to run: the packet stays as it is, without the lock or the float
  // mode change (the common case of a plain device).
  if (ReadAcquire(&m_PacketWork) == 0 && !m_RunPlanarHook) return STATUS_SUCCESS;
  return FillListedPacket(Packet, Bytes);
}

// Must be entered at DISPATCH_LEVEL: the lock call used here does not raise the IRQL.
DECLSPEC_NOINLINE NTSTATUS CStreamEngine::FillListedPacket(PUCHAR Packet, ULONG Bytes) {
  // Both scopes are made before the lock is taken and end after it is released, so saving and
  // restoring processor state does not lengthen the time the lock is held.
  FloatModeScope floatMode;
  CWideStateScope wide;
  KeAcquireSpinLockAtDpcLevel(&m_SpinLock);
  // The format is read under the lock that guards its writer. A format the pass
  // cannot divide by or index with never touches the packet.
  NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
  const ULONG align = m_CurrentFormat.Format.nBlockAlign;
  ULONG rest = 0;
  if (!FormatUsable(m_CurrentFormat)) {
    ENGINE_TRACE("CStreamEngine::FillPacket engine %u no usable format: channels %u block align %u", m_EngineId,
                 m_CurrentFormat.Format.nChannels, align);
  } else if (const ULONG frames = FramesOf(Bytes, align, &rest); rest != 0) {
    ENGINE_TRACE("CStreamEngine::FillPacket engine %u bytes %u not whole frames of block align %u", m_EngineId,
                 Bytes, align);
    status = STATUS_UNSUCCESSFUL;
  } else {
    status = RunPacket(Packet, frames, false, wide.Width());
  }
  KeReleaseSpinLockFromDpcLevel(&m_SpinLock);
  return status;
}

// Runs the stream controls alone; the clients and the planar hook are left out of this pass.
STDMETHODIMP_(NTSTATUS) CStreamEngine::ProcessPacketStreamControls(PUCHAR Packet, ULONG Bytes) {
  // Tested before the format, so an engine without controls reports success even while it has no
  // usable format.
  if (IsEmpty(m_StreamControlList)) return STATUS_SUCCESS;
  const ULONG align = m_CurrentFormat.Format.nBlockAlign;
  if (!FormatUsable(m_CurrentFormat)) {
    ENGINE_TRACE("CStreamEngine::ProcessPacketStreamControls engine %u no usable format: channels %u block align %u",
                 m_EngineId, m_CurrentFormat.Format.nChannels, align);
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (Bytes % align != 0) {
    ENGINE_TRACE("CStreamEngine::ProcessPacketStreamControls engine %u bytes %u not whole frames of block align %u",
                 m_EngineId, Bytes, align);
    return STATUS_UNSUCCESSFUL;
  }
  FloatModeScope floatMode;
  CWideStateScope wide;
  return RunPacket(Packet, Bytes / align, true, wide.Width());
}

// Calls each control in list order on the same buffers, so each one sees the result of those
// before it. The first failure ends the walk and its status goes back to RunPacket, which then
// stops the packet.
STDMETHODIMP_(NTSTATUS) CStreamEngine::RunStreamControls(PVOID Buffer, ULONG Frames, ULONG Mode) {
  if (IsEmpty(m_StreamControlList)) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  PVOID pos = m_StreamControlList->GetHeadPosition();
  PVOID element = nullptr;
  // Process gets either the array of channel pointers or the raw device samples through the same
  // parameter; which of the two it is follows from the format passed beside it.
  PVOID buffers = Mode == 1 ? static_cast<PVOID>(m_Channels) : Buffer;
  while (m_StreamControlList->GetNext(&pos, &element)) {
    status = static_cast<PSTREAMCONTROL>(element)->Process(&m_CurrentFormat, buffers, Frames);
    if (!NT_SUCCESS(status)) break;
  }
  return status;
}

// One walk serves both client lists: Entry selects the interface method to call on every element.
// Clients run in the order they were added, each on the output of the one before, until one fails.
NTSTATUS CStreamEngine::RunClients(CObjectList* List, ClientEntry Entry, float* const* Channels, ULONG Frames) {
  if (IsEmpty(List)) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  PVOID pos = List->GetHeadPosition();
  PVOID element = nullptr;
  while (List->GetNext(&pos, &element)) {
    status = (static_cast<PSTREAMCLIENT>(element)->*Entry)(&m_CurrentFormat, Channels, Frames);
    if (!NT_SUCCESS(status)) break;
  }
  return status;
}

// Runs a client list on buffers of the caller instead of m_Channels. Bytes counts device-format
// bytes, not float bytes: 1920 bytes of 16-bit stereo are 480 frames, so each channel holds 480
// floats. The frames go to the clients in one call without chunking, so the caller's buffers must
// hold them all.
NTSTATUS CStreamEngine::RunClientsOn(CObjectList* List, ClientEntry Entry, float* const* Channels, ULONG Bytes) {
  const ULONG align = m_CurrentFormat.Format.nBlockAlign;
  if (!FormatUsable(m_CurrentFormat)) {
    ENGINE_TRACE("CStreamEngine::RunClientsOn engine %u no usable format: channels %u block align %u", m_EngineId,
                 m_CurrentFormat.Format.nChannels, align);
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (Bytes % align != 0) {
    ENGINE_TRACE("CStreamEngine::RunClientsOn engine %u bytes %u not whole frames of block align %u", m_EngineId,
                 Bytes, align);
    return STATUS_UNSUCCESSFUL;
  }
  // This test comes after the format checks, so a bad format or byte count is reported even when
  // no client is listed. Formats other than PCM succeed without running anything, as in RunPacket.
  if (IsEmpty(List) || FormatCodeOf(m_CurrentFormat) != WAVE_FORMAT_PCM) return STATUS_SUCCESS;
  FloatModeScope floatMode;
  CWideStateScope wide;
  return RunClients(List, Entry, Channels, Bytes / align);
}

STDMETHODIMP_(NTSTATUS) CStreamEngine::RunSecondClientsOn(float* const* Channels, ULONG Bytes) {
  return RunClientsOn(m_SecondClientList, &IStreamClient::RunSecond, Channels, Bytes);
}
STDMETHODIMP_(NTSTATUS) CStreamEngine::RunSecondClients(ULONG Frames) {
  return RunClients(m_SecondClientList, &IStreamClient::RunSecond, m_Channels, Frames);
}
STDMETHODIMP_(NTSTATUS) CStreamEngine::RunFirstClientsOn(float* const* Channels, ULONG Bytes) {
  return RunClientsOn(m_FirstClientList, &IStreamClient::RunFirst, Channels, Bytes);
}
STDMETHODIMP_(NTSTATUS) CStreamEngine::RunFirstClients(ULONG Frames) {
  return RunClients(m_FirstClientList, &IStreamClient::RunFirst, m_Channels, Frames);
}

// ---- Client lists -------------------------------------------------------------------

NTSTATUS CStreamEngine::AppendStream(PVOID Record) {
  if (!m_RegisteredList) return STATUS_INSUFFICIENT_RESOURCES;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
  // The counts are read under the lock so that the trace shows exactly this change, while the
  // trace itself is written after the lock is released.
  const ULONG before = m_RegisteredList->GetCount();
  const bool added = m_RegisteredList->AddTail(Record) != nullptr;
  const ULONG after = m_RegisteredList->GetCount();
  KeReleaseSpinLock(&m_SpinLock, irql);
  const NTSTATUS status = added ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  ENGINE_TRACE("CStreamEngine::AppendStream engine %u count %u -> %u record %p %!STATUS!", m_EngineId, before, after,
               Record, status);
  return status;
}

// Shared search of the three record lists, by the Registration field of each record. It returns
// null when the list does not exist or nothing matches. With Unlink the record is only taken off
// the list, not freed, and belongs to the caller from then on.
PVOID CStreamEngine::FindIn(CObjectList* List, PVOID Registration, bool Unlink, const char* Name) {
  if (!List) return nullptr;
  PVOID result = nullptr;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
  const ULONG before = List->GetCount();
  PVOID pos = List->GetHeadPosition();
  while (pos) {
    // GetNext moves pos on to the following node, so the current position is kept for RemoveAt.
    PVOID node = pos;
    PVOID element = nullptr;
    if (!List->GetNext(&pos, &element)) break;
    if (element && static_cast<PSTREAM_CLIENT_RECORD>(element)->Registration == Registration) {
      result = element;
      if (Unlink) List->RemoveAt(node);
      break;
    }
  }
  const ULONG after = List->GetCount();
  KeReleaseSpinLock(&m_SpinLock, irql);
  ENGINE_TRACE("%s engine %u count %u -> %u registration %p record %p", Name, m_EngineId, before, after,
               Registration, result);
  return result;
}

NTSTATUS CStreamEngine::InsertOrdered(CObjectList* List, PVOID Record, const char* Name) {
  // A missing list and a null record give the same status as a failed allocation.
  if (!List || !Record) return STATUS_INSUFFICIENT_RESOURCES;
  const ULONG kind = static_cast<PSTREAM_CLIENT_RECORD>(Record)->Kind;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
  // In front of the first record whose kind is not higher, else at the tail. One node
  // is allocated and nothing else moves, so a failure leaves the list as it was: the
  // head of the started list runs the pipe, and a reordered list would hand it over.
  const ULONG count = List->GetCount();
  PVOID pos = List->GetHeadPosition();
  PVOID before = nullptr;
  while (pos) {
    PVOID node = pos;
    PVOID element = nullptr;
    if (!List->GetNext(&pos, &element)) break;
    // Equal kinds also stop the search, so the newest record goes in front of its equals: kind 2
    // put into 3, 2, 1 gives 3, new 2, 2, 1. On the started list, a record of the highest kind
    // therefore becomes the new head.
    if (static_cast<PSTREAM_CLIENT_RECORD>(element)->Kind <= kind) {
      before = node;
      break;
    }
  }
  // When the list is empty or holds only higher kinds, before is still null and the record goes to
  // the tail.
  const bool inserted = List->InsertBefore(before, Record) != nullptr;
  const ULONG after = List->GetCount();
  KeReleaseSpinLock(&m_SpinLock, irql);
  const NTSTATUS status = inserted ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  ENGINE_TRACE("%s engine %u count %u -> %u record %p kind %u %!STATUS!", Name, m_EngineId, count, after, Record, kind,
               status);
  return status;
}

NTSTATUS CStreamEngine::InsertAcquiredStream(PVOID Record) {
  return InsertOrdered(m_OpenedList, Record, "CStreamEngine::InsertAcquiredStream");
}
NTSTATUS CStreamEngine::InsertStreamB(PVOID Record) {
  return InsertOrdered(m_StartedList, Record, "CStreamEngine::InsertStreamB");
}
// Searches the registered list, which AppendStream fills, not the opened list that
// InsertAcquiredStream fills. The record stays listed.
PVOID CStreamEngine::FindAcquiredStream(PVOID Registration) {
  return FindIn(m_RegisteredList, Registration, false, "CStreamEngine::FindAcquiredStream");
}
PVOID CStreamEngine::RemoveAppendedStream(PVOID Registration) {
  return FindIn(m_RegisteredList, Registration, true, "CStreamEngine::RemoveAppendedStream");
}
// Searches the opened list and leaves the record there; RemoveAcquiredStream is the form that
// unlinks it.
PVOID CStreamEngine::FindStreamInList(PVOID Registration) {
  return FindIn(m_OpenedList, Registration, false, "CStreamEngine::FindStreamInList");
}
PVOID CStreamEngine::RemoveAcquiredStream(PVOID Registration) {
  return FindIn(m_OpenedList, Registration, true, "CStreamEngine::RemoveAcquiredStream");
}
PVOID CStreamEngine::RemoveStreamB(PVOID Registration) {
  return FindIn(m_StartedList, Registration, true, "CStreamEngine::RemoveStreamB");
}

// The order kept by InsertOrdered makes this the record of the highest kind and, among equals, the
// one inserted last. It stays on the list; an empty or missing list gives null.
PVOID CStreamEngine::HeadOf(CObjectList* List, const char* Name) {
  if (!List) return nullptr;
  PVOID element = nullptr;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
  const ULONG count = List->GetCount();
  if (!List->GetAt(0, &element)) element = nullptr;
  KeReleaseSpinLock(&m_SpinLock, irql);
  ENGINE_TRACE("%s engine %u count %u record %p", Name, m_EngineId, count, element);
  return element;
}

PVOID CStreamEngine::GetHeadOfAcquiredStream() { return HeadOf(m_OpenedList, "CStreamEngine::GetHeadOfAcquiredStream"); }
PVOID CStreamEngine::GetHeadOfBoundStream() { return HeadOf(m_StartedList, "CStreamEngine::GetHeadOfBoundStream"); }

static NTSTATUS AddTo(PKSPIN_LOCK Lock, CObjectList* List, PSTREAMCLIENT Client) {
  if (!Client || !List) return STATUS_INVALID_PARAMETER;
  // The list's reference is taken before the client becomes visible, since another processor may
  // find and remove it as soon as the lock is released. Duplicates are not filtered: a client
  // added twice holds two references and runs twice per chunk.
  Client->AddRef();
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(Lock);
  const bool added = List->AddTail(Client) != nullptr;
  KeReleaseSpinLock(Lock, irql);
  if (!added) {
    // Gives back the reference taken above, so a failed add leaves the client's count as it was.
    Client->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

static NTSTATUS RemoveFrom(PKSPIN_LOCK Lock, CObjectList* List, PSTREAMCLIENT Client) {
  if (!List) return STATUS_UNSUCCESSFUL;
  bool found = false;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(Lock);
  PVOID pos = List->GetHeadPosition();
  while (pos) {
    PVOID node = pos;
    PVOID element = nullptr;
    if (!List->GetNext(&pos, &element)) break;
    // Only the first match is unlinked, so a client added twice needs two removals. A null client
    // never matches, because AddTo refuses null.
    if (element == Client) {
      List->RemoveAt(node);
      found = true;
      break;
    }
  }
  KeReleaseSpinLock(Lock, irql);
  if (!found) return STATUS_UNSUCCESSFUL;
  // Released outside the spin lock because this may be the last reference, and the client's
  // destruction should not run with the lock held. FillPacket holds the same lock for its whole
  // walk, so its pass is no longer using this entry by now.
  Client->Release();
  return STATUS_SUCCESS;
}

static void ReleaseAll(PKSPIN_LOCK Lock, CObjectList* List) {
  if (!List) return;
  // The lock is taken anew for each client, so that every Release runs without it. Packets may run
  // between two rounds and then see the clients that are still listed.
  for (;;) {
    PVOID element = nullptr;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(Lock);
    const bool got = List->RemoveHead(&element);
    KeReleaseSpinLock(Lock, irql);
    if (!got) break;
    if (element) static_cast<PSTREAMCLIENT>(element)->Release();
  }
}

// Call this after the list change has dropped the spin lock; taking the lock again while holding
// it would deadlock. The flag is worked out from the lists themselves rather than counted up and
// down, so when two changes overlap, the later call still leaves the right value.
void CStreamEngine::UpdatePacketWork() {
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_SpinLock);
  const bool busy = !IsEmpty(m_StreamControlList) || !IsEmpty(m_FirstClientList) || !IsEmpty(m_SecondClientList);
  InterlockedExchange(&m_PacketWork, busy ? 1 : 0);
  KeReleaseSpinLock(&m_SpinLock, irql);
}

// Adds to the first-client list, which RunPacket runs after the second-client list that AddClientB
// fills. The flag is refreshed after a failed add too, which only writes its current state again.
NTSTATUS CStreamEngine::AddClient(PSTREAMCLIENT Client) {
  const NTSTATUS status = AddTo(&m_SpinLock, m_FirstClientList, Client);
  UpdatePacketWork();
  return status;
}
NTSTATUS CStreamEngine::AddClientB(PSTREAMCLIENT Client) {
  const NTSTATUS status = AddTo(&m_SpinLock, m_SecondClientList, Client);
  UpdatePacketWork();
  return status;
}
NTSTATUS CStreamEngine::RemoveClient(PSTREAMCLIENT Client) {
  const NTSTATUS status = RemoveFrom(&m_SpinLock, m_FirstClientList, Client);
  UpdatePacketWork();
  return status;
}
NTSTATUS CStreamEngine::RemoveClientB(PSTREAMCLIENT Client) {
  const NTSTATUS status = RemoveFrom(&m_SpinLock, m_SecondClientList, Client);
  UpdatePacketWork();
  return status;
}
// The flag can stay set afterwards, because stream controls or second clients may still be listed.
void CStreamEngine::ReleaseAllClients() {
  ReleaseAll(&m_SpinLock, m_FirstClientList);
  UpdatePacketWork();
}
void CStreamEngine::ReleaseAllClientsB() {
  ReleaseAll(&m_SpinLock, m_SecondClientList);
  UpdatePacketWork();
}
