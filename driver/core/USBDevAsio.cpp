// The device object's ASIO interface: one context per open, the queries and settings
// of the private protocol, the shared blocks' creation and disposal, start and stop
// (a stop while the device is not in D0 is held until it is), and the events through
// which the user-mode ASIO driver learns of buffer switches and setting changes.
//
// Every operation runs at PASSIVE_LEVEL in the caller's thread and holds the ASIO
// lock for its whole duration; a held stop is completed by PowerChangeState, by the
// caller's cleanup, by its cancellation or by the device's stop at removal.
#include <ntstrsafe.h>

#include "PoolTags.h"
#include "Settings.h"
#include "USBDev.h"
#include "UnitTrace.h"

namespace {

constexpr char kDefaultAsioName[] = "Kelvane USB ASIO Device";
constexpr USHORT kAsioLanguageEnglish = 0x0409;
// This also sizes the narrow name in ASIOGetDriverName, which is half of it, 128 characters. A
// 256-byte string descriptor holds at most (256 - 2) / 2 = 127 code units, so the converted text
// and its terminator fit.
constexpr ULONG kAsioNameRequestBytes = 256;
constexpr ULONG kAsioNameBufferBytes = 260;
// The engine name is read into this many characters.
constexpr ULONG kEngineNameChars = 51;
// Priority increment of the events the driver sets.
constexpr KPRIORITY kEventIncrement = 8;
// ASIOGetFormatMask reports the sample types in this order, and the array's length sizes its
// record, so a type added here lengthens the longest answer by four bytes.
constexpr ULONG kFormatMaskTypes[] = {ASIO_SAMPLE_INT16, ASIO_SAMPLE_INT24, ASIO_SAMPLE_INT32_16,
                                      ASIO_SAMPLE_INT32_24, ASIO_SAMPLE_INT32};

// The channel-info record.
typedef struct _ASIO_CHANNEL_INFO {
  // Channel and IsInput are the caller's question; ASIOGetChannelInfo fills in the other fields.
  // Channel counts from 0 through all ASIO engines of one direction, not within a single engine.
  ULONG Channel;
  ULONG IsInput;
  // Set while any open owns the blocks, not just the caller's, and whether or not this particular
  // channel was asked for.
  ULONG IsActive;
  ULONG ChannelGroup;
  ULONG Type;
  CHAR Name[ASIO_CHANNEL_NAME_CHARS];
} ASIO_CHANNEL_INFO;
// ASIOGetChannelInfo checks the caller's length against ASIO_CHANNEL_INFO_RECORD_BYTES and then
// copies sizeof(ASIO_CHANNEL_INFO) in and out, so the two have to stay equal.
static_assert(sizeof(ASIO_CHANNEL_INFO) == ASIO_CHANNEL_INFO_RECORD_BYTES);

// A user handle as the caller's process gave it.
HANDLE UserHandle(ULONG64 Value) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(Value)); }

// A rate and a format fit when both are DSD or neither is. Every format other than
// ASIO_IO_FORMAT_DSD counts as PCM here.
bool DsdRateFits(ULONG Rate, ULONG IoFormat) {
  return IoFormat == ASIO_IO_FORMAT_DSD ? AsioIsDsdRate(Rate) : !AsioIsDsdRate(Rate);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

PASIO_CLIENT_CONTEXT CUSBDev::FindAsioContext(PFILE_OBJECT FileObject) {
  // The list is walked without locking here, so the callers hold m_AsioLock. The pointer returned
  // is good only while they keep it, because ASIOClose frees the context under that lock. Null
  // tells them that the file has no open.
  if (!FileObject) return nullptr;
  for (PLIST_ENTRY entry = m_AsioContexts.Flink; entry != &m_AsioContexts; entry = entry->Flink) {
    auto context = CONTAINING_RECORD(entry, ASIO_CLIENT_CONTEXT, Links);
    if (context->FileObject == FileObject) return context;
  }
  return nullptr;
}

// An engine whose capabilities cannot be read counts as not being an ASIO engine, so the loops
// over engines pass over it instead of failing.
BOOLEAN CUSBDev::IsAsioEngine(ULONG Index) {
  HAL_CAPS caps;
  RtlZeroMemory(&caps, sizeof(caps));
  return NT_SUCCESS(GetHalCaps(Index, &caps)) && HalCapsAllowAsio(caps);
}

// The largest channel count among the engine's formats of the I/O format's kind.
ULONG CUSBDev::AsioEngineChannels(PSTREAMENGINE Engine, ULONG IoFormat) {
  // Formats that cannot be read or are of the other kind are passed over. With a stereo and an
  // 8-channel format of the kind the result is 8; with none it is 0, which ASIOCreateBuffers
  // refuses.
  ULONG channels = 0;
  const ULONG count = Engine->GetNumOfSupportFormat();
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE format;
    RtlZeroMemory(&format, sizeof(format));
    if (!NT_SUCCESS(Engine->GetSupportFormat(i, &format))) continue;
    const BOOLEAN kind = IoFormat == ASIO_IO_FORMAT_DSD ? AsioIsDsdFormat(&format) : AsioIsPcmFormat(&format);
    if (kind && format.Format.nChannels > channels) channels = format.Format.nChannels;
  }
  return channels;
}

// Whether the engine has a format of the kind (and, with a rate, at that rate: a DSD
// rate R is carried as R / 16 in 16-bit containers, else as R / bits / (channels / 2)).
BOOLEAN CUSBDev::EngineHasRate(PSTREAMENGINE Engine, ULONG IoFormat, ULONG Rate) {
  // A Rate of 0 asks for any format of the kind. An I/O format that is neither DSD nor PCM matches
  // nothing and ends in FALSE.
  const ULONG count = Engine->GetNumOfSupportFormat();
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE format;
    RtlZeroMemory(&format, sizeof(format));
    if (!NT_SUCCESS(Engine->GetSupportFormat(i, &format))) continue;
    if (IoFormat == ASIO_IO_FORMAT_DSD) {
      if (!AsioIsDsdFormat(&format)) continue;
      if (Rate == 0) return TRUE;
      const ULONG bits = format.Format.wBitsPerSample;
      const ULONG pairs = format.Format.nChannels / 2;
      // For a DSD rate of 2822400, a 16-bit format has to run at 2822400 / 16 = 176400. A 32-bit
      // stereo format has to run at 2822400 / 32 / 1 = 88200, and a 32-bit one with four channels
      // at 44100. Testing bits and pairs first avoids a division by zero, so a mono format outside
      // the 16-bit case never matches a rate.
      if (bits == 16) {
        if (format.Format.nSamplesPerSec == Rate / 16) return TRUE;
      } else if (bits && pairs && format.Format.nSamplesPerSec == Rate / bits / pairs) {
        return TRUE;
      }
    } else if (IoFormat == ASIO_IO_FORMAT_PCM) {
      if (AsioIsPcmFormat(&format) && (Rate == 0 || format.Format.nSamplesPerSec == Rate)) return TRUE;
    }
  }
  return FALSE;
}

// Every ASIO engine has a format of the kind (at the rate, when `CheckRate`).
BOOLEAN CUSBDev::EveryAsioEngine(ULONG IoFormat, ULONG Rate, BOOLEAN CheckRate) {
  // EngineHasRate takes 0 as "any rate", so without this test a caller asking for a rate of 0
  // would be told that it is supported.
  if (CheckRate && Rate == 0) return FALSE;
  ULONG asio = 0;
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    if (!IsAsioEngine(i)) continue;
    PSTREAMENGINE engine = nullptr;
    // An ASIO engine that cannot be fetched makes the whole answer FALSE, because nothing is known
    // of its formats.
    if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || !engine) return FALSE;
    if (!EngineHasRate(engine, IoFormat, CheckRate ? Rate : 0)) return FALSE;
    ++asio;
  }
  // With no ASIO engine at all the loop has refused nothing; the count turns that case into FALSE.
  return asio ? TRUE : FALSE;
}

// The handle means something only in the caller's process, so this has to run in the caller's
// thread. The type argument refuses handles to other kinds of object, which would otherwise be
// used as a KEVENT. On success the caller owns a reference and must drop it with
// ObDereferenceObject; on failure *Event is null.
NTSTATUS CUSBDev::ReferenceUserEvent(ULONG64 EventHandle, PKEVENT* Event) {
  PAGED_CODE();
  *Event = nullptr;
  PVOID object = nullptr;
  NTSTATUS status =
      ObReferenceObjectByHandle(UserHandle(EventHandle), EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
  if (NT_SUCCESS(status)) *Event = static_cast<PKEVENT>(object);
  return status;
}

// The setters call this under m_AsioLock, which keeps the list and the event pointers steady
// during the walk. The open that made the change is signalled too, if it has an event. The event
// says only that something changed, so clients must query for the new values.
void CUSBDev::NotifyAsioClients() {
  for (PLIST_ENTRY entry = m_AsioContexts.Flink; entry != &m_AsioContexts; entry = entry->Flink) {
    auto context = CONTAINING_RECORD(entry, ASIO_CLIENT_CONTEXT, Links);
    if (context->NotifyEvent) KeSetEvent(context->NotifyEvent, kEventIncrement, FALSE);
  }
}

// The result of the write is dropped: a setting that could not be stored still takes effect in the
// running device, and the caller's request still succeeds.
void CUSBDev::WriteAsioSetting(PCWSTR Name, ULONG Value) {
  PAGED_CODE();
  AccessSettingsValue(m_DeviceObject, SETTINGS_WRITE, &Value, sizeof(Value), Name);
}

// Only at the last release: every open has been closed by then, so no block is
// mapped into a process any more.
void CUSBDev::FreeAsioContexts() {
  // The lock is not taken here. Each context gives back the event references it still holds before
  // its memory goes.
  while (!IsListEmpty(&m_AsioContexts)) {
    auto context = CONTAINING_RECORD(RemoveHeadList(&m_AsioContexts), ASIO_CLIENT_CONTEXT, Links);
    if (context->NotifyEvent) ObDereferenceObject(context->NotifyEvent);
    if (context->SwitchEvent) ObDereferenceObject(context->SwitchEvent);
    ExFreePoolWithTag(context, TAG_USBDEV);
  }
  m_AsioOwner = nullptr;
}

// ---------------------------------------------------------------------------
// Open and close

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOOpen(PFILE_OBJECT FileObject) {
  PAGED_CODE();
  if (!FileObject) return STATUS_UNSUCCESSFUL;
  auto context = static_cast<PASIO_CLIENT_CONTEXT>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(ASIO_CLIENT_CONTEXT), TAG_USBDEV));
  if (!context) return STATUS_UNSUCCESSFUL;
  // Zeroing leaves both event pointers null and BuffersCreated at 0, the state that
  // ASIOSetNotifyEvent, ASIOCreateBuffers and ASIOStart require of a new open.
  RtlZeroMemory(context, sizeof(*context));
  m_AsioLock.Lock();
  context->FileObject = FileObject;
  // A new open starts from the device's current settings, except that its I/O format is PCM. If
  // the device's rate is then a DSD rate, ASIOCreateBuffers refuses the pair until the open sets a
  // matching rate or format.
  context->SampleType = m_AsioCurrentSampleType;
  context->LatencyIndex = m_AsioLatencyIndex;
  context->SampleRate = m_AsioSampleRate;
  context->IoFormat = ASIO_IO_FORMAT_PCM;
  InsertHeadList(&m_AsioContexts, &context->Links);
  m_AsioLock.Unlock();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOReserved(PFILE_OBJECT) { return STATUS_UNSUCCESSFUL; }

// Teardown runs from the outside in: the held stop, the streaming, the blocks, the switch event,
// the stored sample type and last the context itself. ASIOCleanup takes m_AsioLock on its own and
// completes the held request after releasing it, so it is called before the lock is taken here.
STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOClose(PFILE_OBJECT FileObject) {
  PAGED_CODE();
  // A stop still held for this file goes with it.
  ASIOCleanup(FileObject);
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  if (!context) {
    m_AsioLock.Unlock();
    return STATUS_UNSUCCESSFUL;
  }
  if (context->BuffersCreated) {
    if (context == m_AsioOwner) {
      if (m_AsioStreaming) StopAsioStreaming();
      m_AsioResume = 0;
      // ASIODisposeBuffers takes m_AsioLock again while this thread holds it, so this path relies
      // on a lock that its owner may acquire a second time. The call also clears m_AsioOwner and
      // m_AsioInUse.
      ASIODisposeBuffers(FileObject);
    }
    context->BuffersCreated = 0;
  }
  if (context->SwitchEvent) {
    // The shared pointer is cleared under the spin lock before the reference is dropped. In the
    // other order, code reading m_AsioSwitchEvent under that lock could find an event that has
    // already been freed.
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    if (m_AsioSwitchEvent == context->SwitchEvent) m_AsioSwitchEvent = nullptr;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    ObDereferenceObject(context->SwitchEvent);
    context->SwitchEvent = nullptr;
  }
  if (context == m_AsioOwner) {
    m_AsioOwner = nullptr;
    m_AsioInUse = 0;
    WriteAsioSetting(u"ASIOMLDataBitDepth", m_AsioCurrentSampleType);
  } else if (!m_AsioInUse) {
    // ASIOSetSampleType does not store the type; closing does. An owner whose blocks were disposed
    // of above comes this way too, since it is no longer m_AsioOwner by now. While another open
    // has the blocks in use, nothing is written.
    WriteAsioSetting(u"ASIOMLDataBitDepth", m_AsioCurrentSampleType);
  }
  if (context->NotifyEvent) ObDereferenceObject(context->NotifyEvent);
  // The context is unlinked before it is freed, and under the lock, so that FindAsioContext and
  // NotifyAsioClients cannot walk into released memory.
  RemoveEntryList(&context->Links);
  ExFreePoolWithTag(context, TAG_USBDEV);
  m_AsioLock.Unlock();
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Queries

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetDriverName(PFILE_OBJECT FileObject, PCHAR Buffer, PULONG Length) {
  // The product string of the device is preferred; the built-in name serves when there is no
  // string index, no memory or no readable descriptor. The two differ on short buffers: the
  // device's name is refused with the length it needs, the built-in one is cut to fit.
  PAGED_CODE();
  if (!Length) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  NTSTATUS status = FindAsioContext(FileObject) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  CHAR name[kAsioNameRequestBytes / 2];
  ULONG chars = 0;
  bool fromDevice = false;
  if (NT_SUCCESS(status) && m_ProductIndex) {
    auto raw = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, kAsioNameBufferBytes, TAG_USBDEV));
    if (raw) {
      RtlZeroMemory(raw, kAsioNameBufferBytes);
      ULONG length = kAsioNameRequestBytes;
      if (NT_SUCCESS(GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, m_ProductIndex, kAsioLanguageEnglish, raw, &length)) &&
          length >= 2) {
        // The descriptor's own length byte and the number of bytes received may differ, and the
        // smaller one bounds the text. The first two bytes are the descriptor's header: a length
        // of 24 gives (24 - 2) / 2 = 11 code units. An odd last byte is dropped by the division.
        ULONG bytes = raw[0] < length ? raw[0] : length;
        chars = bytes >= 2 ? (bytes - 2) / sizeof(WCHAR) : 0;
        auto text = reinterpret_cast<const WCHAR*>(raw + 2);
        while (chars && text[chars - 1] == u' ') --chars;
        if (chars >= sizeof(name)) chars = sizeof(name) - 1;
        // Narrow text: the low byte of each code unit, '?' for the rest.
        for (ULONG i = 0; i < chars; ++i) name[i] = text[i] < 0x80 ? static_cast<CHAR>(text[i]) : '?';
        name[chars] = 0;
        fromDevice = true;
      }
      ExFreePoolWithTag(raw, TAG_USBDEV);
    }
  }
  if (NT_SUCCESS(status) && fromDevice) {
    // A length of 0 is a question for the size, terminator included. STATUS_BUFFER_OVERFLOW is a
    // warning code, so NT_SUCCESS is false for it although the length has been filled in.
    if (*Length == 0) {
      *Length = chars + 1;
      status = STATUS_BUFFER_OVERFLOW;
    } else if (*Length < chars + 1 || !Buffer) {
      *Length = chars + 1;
      status = STATUS_BUFFER_TOO_SMALL;
    } else {
      RtlCopyMemory(Buffer, name, chars + 1);
      *Length = chars + 1;
    }
  } else if (NT_SUCCESS(status)) {
    const ULONG length = sizeof(kDefaultAsioName) - 1;
    if (*Length == 0) {
      *Length = length + 1;
      status = STATUS_BUFFER_OVERFLOW;
    } else if (!Buffer) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      // One byte is kept for the terminator. With *Length 10, nine characters are copied and 10 is
      // reported; with 24 or more the whole name of 23 characters fits. *Length is not 0 here, so
      // the subtraction cannot wrap.
      const ULONG copied = *Length - 1 < length ? *Length - 1 : length;
      RtlCopyMemory(Buffer, kDefaultAsioName, copied);
      Buffer[copied] = 0;
      *Length = copied + 1;
    }
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetChannels(PFILE_OBJECT FileObject, PVOID Record, ULONG Length) {
  PAGED_CODE();
  if (!Record || Length != ASIO_CHANNELS_RECORD_BYTES) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  NTSTATUS status = FindAsioContext(FileObject) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    // The record holds the number of ASIO engines, the output channels, the input channels and a
    // zero. One 8-channel render engine and one stereo capture engine give 2, 8, 2, 0.
    ULONG record[4] = {};
    for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
      PSTREAMENGINE engine = nullptr;
      if (!IsAsioEngine(i) || !NT_SUCCESS(GetStreamEngine(i, &engine)) || !engine) continue;
      ++record[0];
      // The PCM channel count is used whatever I/O format the open has selected.
      const ULONG channels = AsioEngineChannels(engine, ASIO_IO_FORMAT_PCM);
      record[engine->GetEngineType() == STREAM_ENGINE_CAPTURE ? 2 : 1] += channels;
    }
    RtlCopyMemory(Record, record, sizeof(record));
  }
  m_AsioLock.Unlock();
  return status;
}

// The name "%ws_%02d ch" is cut to the record's 32 characters with its terminator.
STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetChannelInfo(PFILE_OBJECT FileObject, PVOID Record, ULONG Length) {
  PAGED_CODE();
  if (!Record || Length != ASIO_CHANNEL_INFO_RECORD_BYTES) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  ASIO_CHANNEL_INFO info;
  // The work is done on a local copy, so the caller's record stays as it was unless the channel is
  // found and described in full.
  RtlCopyMemory(&info, Record, sizeof(info));
  const ULONG wantInput = info.IsInput ? 1 : 0;
  if (context) {
    ULONG first = 0;
    for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
      PSTREAMENGINE engine = nullptr;
      if (!IsAsioEngine(i) || !NT_SUCCESS(GetStreamEngine(i, &engine)) || !engine) continue;
      const ULONG input = engine->GetEngineType() == STREAM_ENGINE_CAPTURE ? 1 : 0;
      if (input != wantInput) continue;
      const ULONG channels = AsioEngineChannels(engine, context->IoFormat);
      // The running number is resolved engine by engine within one direction. With input engines
      // of 2 and 8 channels, channel 5 fails on the first, as 5 - 0 is not below 2; `first`
      // becomes 2, and 5 - 2 = 3 is below 8, so the name ends in "_03 ch". Testing Channel >=
      // first beforehand keeps the unsigned subtraction from wrapping.
      if (info.Channel >= first && info.Channel - first < channels) {
        auto engineName =
            static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kEngineNameChars * sizeof(WCHAR), TAG_USBDEV));
        if (!engineName) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        RtlZeroMemory(engineName, kEngineNameChars * sizeof(WCHAR));
        engine->GetName(engineName);
        // The last character is forced to zero so that the formatting below finds an end inside
        // the buffer.
        engineName[kEngineNameChars - 1] = 0;
        info.IsActive = m_AsioOwner ? 1 : 0;
        info.ChannelGroup = 0;
        info.Type = context->IoFormat == ASIO_IO_FORMAT_DSD ? ASIO_SAMPLE_DSD_MSB : m_AsioCurrentSampleType;
        RtlZeroMemory(info.Name, sizeof(info.Name));
        // A long engine name is cut: the text always ends inside the record.
        RtlStringCbPrintfA(info.Name, sizeof(info.Name), "%ws_%02d ch", engineName,
                           static_cast<int>(info.Channel - first));
        ExFreePoolWithTag(engineName, TAG_USBDEV);
        RtlCopyMemory(Record, &info, sizeof(info));
        status = STATUS_SUCCESS;
        break;
      }
      first += channels;
    }
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetInUse(PFILE_OBJECT FileObject, PULONG InUse) {
  PAGED_CODE();
  if (!InUse) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  NTSTATUS status = FindAsioContext(FileObject) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) *InUse = m_AsioInUse;
  m_AsioLock.Unlock();
  return status;
}

// A sample type is offered when every ASIO engine has a PCM format of its shape. A
// buffer shorter than the record gets nothing but the length it needs.
STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetFormatMask(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) {
  // The answer is the current sample type, the number of types offered and then the types. A null
  // buffer with a length of 0 asks for the size; a null buffer with any other length is an error.
  PAGED_CODE();
  if (!Length) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  ULONG record[2 + ARRAYSIZE(kFormatMaskTypes)] = {};
  ULONG count = 0;
  if (NT_SUCCESS(status)) {
    for (ULONG type : kFormatMaskTypes) {
      ULONG engines = 0;
      bool everyOne = true;
      for (ULONG i = 0; i < m_AsioEngineCount && everyOne; ++i) {
        PSTREAMENGINE engine = nullptr;
        // An ASIO engine that cannot be fetched is left out of the vote here, whereas
        // EveryAsioEngine turns the same failure into a refusal.
        if (!IsAsioEngine(i) || !NT_SUCCESS(GetStreamEngine(i, &engine)) || !engine) continue;
        ++engines;
        bool has = false;
        const ULONG formats = engine->GetNumOfSupportFormat();
        for (ULONG f = 0; f < formats && !has; ++f) {
          WAVEFORMATEXTENSIBLE format;
          RtlZeroMemory(&format, sizeof(format));
          has = NT_SUCCESS(engine->GetSupportFormat(f, &format)) && AsioMaskTypeOf(&format) == type;
        }
        everyOne = has;
      }
      // The count of engines matters: without it, a device with no ASIO engine would offer every
      // type, as `everyOne` is never cleared.
      if (engines && everyOne) record[2 + count++] = type;
    }
    record[0] = m_AsioCurrentSampleType;
    record[1] = count;
    // Two ULONGs of header and one for each type: three types offered need 8 + 4 * 3 = 20 bytes,
    // and all five need 28.
    const ULONG needed = 8 + 4 * count;
    if (!Buffer) {
      status = *Length == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_INVALID_PARAMETER;
      if (*Length == 0) *Length = needed;
    } else if (*Length < needed) {
      *Length = needed;
      status = STATUS_BUFFER_TOO_SMALL;
    } else {
      // The open's own copy is brought up to date only when the record is really handed over, not
      // when just its size was asked for.
      context->SampleType = m_AsioCurrentSampleType;
      RtlCopyMemory(Buffer, record, needed);
      *Length = needed;
    }
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetLatencyTable(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) {
  PAGED_CODE();
  if (!Length) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    if (!Buffer) {
      status = *Length == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_INVALID_PARAMETER;
      if (*Length == 0) *Length = ASIO_LATENCY_TABLE_BYTES;
    } else if (*Length < ASIO_LATENCY_TABLE_BYTES) {
      status = STATUS_BUFFER_TOO_SMALL;
    } else {
      ULONG record[2 + ASIO_LATENCY_ENTRIES];
      record[0] = m_AsioLatencyIndex;
      record[1] = ASIO_LATENCY_ENTRIES;
      for (ULONG i = 0; i < ASIO_LATENCY_ENTRIES; ++i) record[2 + i] = AsioLatencyMs(i);
      context->LatencyIndex = m_AsioLatencyIndex;
      // The copy takes the record's own size, so ASIO_LATENCY_TABLE_BYTES has to stay equal to (2
      // + ASIO_LATENCY_ENTRIES) * 4 for the length check above to cover it.
      RtlCopyMemory(Buffer, record, sizeof(record));
      *Length = ASIO_LATENCY_TABLE_BYTES;
    }
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetLatencies(PFILE_OBJECT FileObject, PULONG Latencies) {
  PAGED_CODE();
  if (!Latencies) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    context->LatencyIndex = m_AsioLatencyIndex;
    // The rate and latency index are the device's, which another open may have changed, while the
    // I/O format is this open's own. ASIOGetBufferSize combines them in the same way.
    AsioLatencies(context->IoFormat, m_AsioSampleRate, m_AsioLatencyIndex, Latencies);
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetSampleRate(PFILE_OBJECT FileObject, PULONG Rate) {
  PAGED_CODE();
  if (!Rate) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  NTSTATUS status = FindAsioContext(FileObject) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) *Rate = m_AsioSampleRate;
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOCanSampleRate(PFILE_OBJECT FileObject, const ULONG* Rate) {
  PAGED_CODE();
  if (!Rate) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  // STATUS_UNSUCCESSFUL means that some ASIO engine lacks the rate in this open's I/O format, or
  // that there is no such engine; STATUS_INVALID_PARAMETER means that the file has no open. A rate
  // of 0 is refused as unsupported.
  if (NT_SUCCESS(status) && !EveryAsioEngine(context->IoFormat, *Rate, TRUE)) status = STATUS_UNSUCCESSFUL;
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetBufferSize(PFILE_OBJECT FileObject, PULONG Sizes) {
  PAGED_CODE();
  if (!Sizes) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    context->LatencyIndex = m_AsioLatencyIndex;
    status = AsioBufferSizes(context->IoFormat, m_AsioSampleRate, m_AsioLatencyIndex, Sizes);
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOGetIoFormat(PFILE_OBJECT FileObject, PULONG Format) {
  PAGED_CODE();
  if (!Format) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) *Format = context->IoFormat;
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOCanDoIoFormat(PFILE_OBJECT FileObject, const ULONG* Format) {
  PAGED_CODE();
  if (!Format) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  NTSTATUS status = FindAsioContext(FileObject) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  // Values above ASIO_IO_FORMAT_DSD are refused before any engine is asked. The rate is left out
  // of the question, so one format of the kind in each ASIO engine is enough.
  if (NT_SUCCESS(status) && (*Format > ASIO_IO_FORMAT_DSD || !EveryAsioEngine(*Format, 0, FALSE))) {
    status = STATUS_UNSUCCESSFUL;
  }
  m_AsioLock.Unlock();
  return status;
}

// ---------------------------------------------------------------------------
// Settings

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOSetSampleType(PFILE_OBJECT FileObject, ULONG SampleType) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  // Only the types the block sizes and the format match know.
  if (NT_SUCCESS(status) && !AsioIsValidSampleType(SampleType)) status = STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    // Nothing here refuses a change while blocks exist, and no block is touched: blocks already
    // made keep the size they were given. The notify events tell the clients to look again.
    context->SampleType = SampleType;
    m_AsioCurrentSampleType = SampleType;
    NotifyAsioClients();
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOSetLatencyIndex(PFILE_OBJECT FileObject, ULONG Index) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  // The index selects an entry of the table that ASIOGetLatencyTable reports, so it must be below
  // ASIO_LATENCY_ENTRIES before it is kept or stored.
  if (NT_SUCCESS(status) && Index >= ASIO_LATENCY_ENTRIES) status = STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    context->LatencyIndex = Index;
    m_AsioLatencyIndex = Index;
    WriteAsioSetting(u"ASIOMLDataLatency", Index);
    NotifyAsioClients();
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOSetSampleRate(PFILE_OBJECT FileObject, const ULONG* Rate) {
  PAGED_CODE();
  if (!Rate) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  // The rate is read once, so the value that was checked is the one that is kept and stored.
  const ULONG rate = *Rate;
  // The two refusals differ: a rate of the wrong kind for the open's I/O format, such as a DSD
  // rate under PCM, is an invalid parameter, while a rate of the right kind that some ASIO engine
  // lacks is STATUS_UNSUCCESSFUL.
  if (NT_SUCCESS(status) && !DsdRateFits(rate, context->IoFormat)) status = STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status) && !EveryAsioEngine(context->IoFormat, rate, TRUE)) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) {
    // An open with blocks keeps the rate they were sized for; the device's rate changes all the
    // same. The clients are signalled only while some open has blocks.
    if (!context->BuffersCreated) context->SampleRate = rate;
    m_AsioSampleRate = rate;
    WriteAsioSetting(u"ASIOMLSampleRate", rate);
    if (m_AsioOwner && m_AsioOwner->BuffersCreated) NotifyAsioClients();
  }
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOSetIoFormat(PFILE_OBJECT FileObject, const ULONG* Format) {
  PAGED_CODE();
  if (!Format) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status) && (*Format > ASIO_IO_FORMAT_DSD || !EveryAsioEngine(*Format, 0, FALSE))) {
    status = STATUS_UNSUCCESSFUL;
  }
  // The format belongs to this open alone: nothing is stored and no client is signalled. The
  // open's rate is not adapted, so after a change between PCM and DSD, ASIOSetSampleRate has to
  // supply a rate of the new kind before ASIOCreateBuffers accepts the pair.
  if (NT_SUCCESS(status)) context->IoFormat = *Format;
  m_AsioLock.Unlock();
  return status;
}

// ---------------------------------------------------------------------------
// Events

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOSetNotifyEvent(PFILE_OBJECT FileObject, ULONG64 EventHandle) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  // An open holds one notify event at a time. Replacing it takes ASIOReleaseNotifyEvent first;
  // overwriting the pointer here would lose the reference to the old event.
  NTSTATUS status = context && !context->NotifyEvent ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  PKEVENT event = nullptr;
  if (NT_SUCCESS(status)) status = ReferenceUserEvent(EventHandle, &event);
  if (NT_SUCCESS(status)) context->NotifyEvent = event;
  m_AsioLock.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOReleaseNotifyEvent(PFILE_OBJECT FileObject) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context && context->NotifyEvent ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    // Dropping the reference and clearing the pointer happen under one hold of the lock, so the
    // setters' NotifyAsioClients cannot signal an event this open has given up.
    ObDereferenceObject(context->NotifyEvent);
    context->NotifyEvent = nullptr;
  }
  m_AsioLock.Unlock();
  return status;
}

// ---------------------------------------------------------------------------
// Buffers

STDMETHODIMP_(NTSTATUS)
CUSBDev::ASIOCreateBuffers(PFILE_OBJECT FileObject, const VOID* Input, ULONG InputLength, PULONG64 Addresses,
                           PULONG OutputLength) {
  // One block is made for each ASIO engine and mapped into the caller's process; then the
  // requested channels mark blocks as active, the clients are registered and the user addresses
  // are returned. A failure after ownership is taken gives it back and frees the blocks made so
  // far, with *OutputLength left at 0.
  PAGED_CODE();
  if (CheckPortStatus()) return STATUS_INVALID_PARAMETER;
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  if (!Input || !Addresses || !OutputLength || !context || context->BuffersCreated || m_AsioStreaming) {
    m_AsioLock.Unlock();
    return STATUS_INVALID_PARAMETER;
  }
  // The whole input is read before anything is written: the output array may be the
  // same memory. The entries it announces must all be there.
  ASIO_CREATE_BUFFERS_INPUT header;
  if (InputLength < sizeof(header)) {
    m_AsioLock.Unlock();
    return STATUS_INVALID_PARAMETER;
  }
  RtlCopyMemory(&header, Input, sizeof(header));
  const ULONG entries = header.ChannelEntries;
  // The cap on the entries is tested first, which also bounds the product in the length test and
  // the size of the pool request below.
  if (entries > ASIO_MAX_CHANNEL_ENTRIES || InputLength < sizeof(header) + entries * sizeof(ASIO_CHANNEL_ENTRY)) {
    m_AsioLock.Unlock();
    return STATUS_INVALID_PARAMETER;
  }
  ASIO_CHANNEL_ENTRY* channels = nullptr;
  if (entries) {
    channels = static_cast<ASIO_CHANNEL_ENTRY*>(
        ExAllocatePoolWithTag(PagedPool, entries * sizeof(ASIO_CHANNEL_ENTRY), TAG_USBDEV));
    if (!channels) {
      m_AsioLock.Unlock();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(channels, static_cast<const UCHAR*>(Input) + sizeof(header), entries * sizeof(ASIO_CHANNEL_ENTRY));
  }
  const ULONG outputLength = *OutputLength;
  *OutputLength = 0;

  // Another open owns the blocks: they are not this caller's to touch.
  if ((m_AsioOwner && m_AsioOwner != context) || !DsdRateFits(context->SampleRate, context->IoFormat)) {
    if (channels) ExFreePoolWithTag(channels, TAG_USBDEV);
    m_AsioLock.Unlock();
    return STATUS_INVALID_PARAMETER;
  }
  // Ownership is claimed before the first block exists, and the failure branch at the end gives it
  // back.
  m_AsioOwner = context;
  m_AsioInUse = 1;
  NTSTATUS status = STATUS_SUCCESS;
  const bool dsd = context->IoFormat == ASIO_IO_FORMAT_DSD;
  const ULONG sampleBytes = AsioSampleBytes(m_AsioCurrentSampleType);
  ULONG asioEngines = 0;
  // Outputs are counted at index 0 and inputs at index 1, in engine order, so the numbering agrees
  // with ASIOGetChannelInfo. Two output engines of 2 and 8 channels get FirstChannel 0 and 2.
  ULONG firstChannel[2] = {0, 0};
  for (ULONG i = 0; i < m_AsioEngineCount && NT_SUCCESS(status); ++i) {
    PSTREAMENGINE engine = nullptr;
    if (!IsAsioEngine(i) || !NT_SUCCESS(GetStreamEngine(i, &engine)) || !engine) continue;
    ++asioEngines;
    const ULONG c = AsioEngineChannels(engine, context->IoFormat);
    const ULONGLONG data =
        dsd ? AsioDsdDataSize(c, context->SampleRate) : AsioPcmDataSize(c, sampleBytes, context->SampleRate);
    // The size is kept in 64 bits until it has passed this limit; only then is it narrowed to a
    // ULONG for the block and the slot.
    if (c == 0 || data == 0 || data > ASIO_MAX_DATA_BYTES) {
      status = STATUS_INVALID_PARAMETER;
      break;
    }
    // Whole pages: the mapping shows the caller nothing but the block.
    const ULONG bytes = static_cast<ULONG>((sizeof(ASIO_BLOCK_HEADER) + data + PAGE_SIZE - 1) & ~ULONGLONG(PAGE_SIZE - 1));
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    // Pool requests of a page or more start on a page boundary, so the pages mapped below hold
    // nothing before the block. The memory is nonpaged because AsioStopInD0 writes to it while
    // holding a spin lock.
    PUCHAR block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, TAG_USBDEV));
    PMDL mdl = block ? IoAllocateMdl(block, bytes, FALSE, FALSE, nullptr) : nullptr;
    PVOID user = nullptr;
    if (mdl) {
      // The whole block is cleared before it is mapped, padding included, so the process never
      // sees old pool contents. For DSD the data area then gets its silence pattern, and the
      // header stays zero.
      RtlZeroMemory(block, bytes);
      if (dsd) RtlFillMemory(block + sizeof(ASIO_BLOCK_HEADER), static_cast<SIZE_T>(data), ASIO_DSD_SILENCE);
      MmBuildMdlForNonPagedPool(mdl);
      // A user-mode mapping goes into the current process, which is why this has to run in the
      // caller's thread.
      user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                          HighPagePriority | MdlMappingNoExecute);
    }
    if (!user) {
      // This block is not in a slot yet, so FreeAsioBlocks would not find it and it is released
      // here. Blocks of earlier engines are in their slots and go in the failure branch at the
      // end.
      if (mdl) IoFreeMdl(mdl);
      if (block) ExFreePoolWithTag(block, TAG_USBDEV);
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    const ULONG direction = engine->GetEngineType() == STREAM_ENGINE_CAPTURE ? 1 : 0;
    KIRQL irql;
    // The slot is filled under the spin lock, so code that reads slots under that lock sees either
    // none of the new block or all of it.
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    slot->Block = block;
    slot->UserAddress = user;
    slot->Mdl = mdl;
    slot->Registration = nullptr;
    slot->BlockBytes = bytes;
    slot->Active = 0;
    slot->Direction = direction;
    slot->Channels = c;
    slot->FirstChannel = firstChannel[direction];
    slot->DataSize = static_cast<ULONG>(data);
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    firstChannel[direction] += c;
  }
  if (NT_SUCCESS(status)) {
    m_AsioBufferFrames = header.BufferFrames;
    for (ULONG e = 0; e < entries; ++e) {
      for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
        PASIO_ENGINE_SLOT slot = AsioSlot(i);
        // One requested channel makes its engine's whole block active. With input blocks of
        // channels 0 to 1 and 2 to 9, an entry for input 3 activates the second. Entries that
        // match no block are ignored.
        if (slot->Block && slot->Direction == (channels[e].IsInput ? 1u : 0u) &&
            channels[e].Channel >= slot->FirstChannel && channels[e].Channel - slot->FirstChannel < slot->Channels) {
          slot->Active = 1;
        }
      }
    }
    // The caller's array must hold exactly one address per ASIO engine, neither fewer nor more:
    // two engines need 16 bytes. The number is known only after the loop, so a mismatch undoes the
    // blocks through the failure branch.
    if (outputLength != asioEngines * sizeof(ULONG64)) status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    // The switch source: the last active input block, else the last active block.
    PASIO_ENGINE_SLOT source = nullptr;
    // The decrement sits in the condition so that the unsigned index can run down to 0: with three
    // engines it takes the values 2, 1 and 0.
    for (ULONG i = m_AsioEngineCount; i-- > 0 && !source;) {
      PASIO_ENGINE_SLOT slot = AsioSlot(i);
      if (slot->Block && slot->Active && slot->Direction == 1) source = slot;
    }
    for (ULONG i = m_AsioEngineCount; i-- > 0 && !source;) {
      PASIO_ENGINE_SLOT slot = AsioSlot(i);
      if (slot->Block && slot->Active) source = slot;
    }
    if (source) source->SwitchSource = 1;
    status = RegisterAsioClients();
  }
  if (NT_SUCCESS(status)) {
    ULONG written = 0;
    for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
      PASIO_ENGINE_SLOT slot = AsioSlot(i);
      if (!slot->Block) continue;
      // The addresses follow the engine order, and blocks with no requested channel are returned
      // as well.
      Addresses[written++] = reinterpret_cast<ULONG_PTR>(slot->UserAddress);
      AsioPublishSlot(slot);
    }
    *OutputLength = written * sizeof(ULONG64);
    context->BuffersCreated = 1;
  } else {
    UNIT_TRACE("CUSBDev::ASIOCreateBuffers status %x", status);
    if (m_AsioOwner == context) {
      m_AsioOwner = nullptr;
      m_AsioInUse = 0;
    }
    FreeAsioBlocks();
  }
  if (channels) ExFreePoolWithTag(channels, TAG_USBDEV);
  m_AsioLock.Unlock();
  return status;
}

// Only the owner may dispose of the blocks; any other open gets STATUS_INVALID_PARAMETER and
// changes nothing. The order is streaming, then the clients' registrations, then the memory, so
// that nothing registered outlives its block. ASIOClose comes through here for an owner that still
// has blocks.
STDMETHODIMP_(NTSTATUS) CUSBDev::ASIODisposeBuffers(PFILE_OBJECT FileObject) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = context && context == m_AsioOwner ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) {
    // Streaming that is still running would copy into the blocks as they go.
    if (m_AsioStreaming) StopAsioStreaming();
    UnregisterAsioClients();
    FreeAsioBlocks();
    context->BuffersCreated = 0;
    m_AsioInUse = 0;
    m_AsioOwner = nullptr;
  }
  m_AsioLock.Unlock();
  return status;
}

// ---------------------------------------------------------------------------
// Start and stop

STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOStart(PFILE_OBJECT FileObject, ULONG64 EventHandle) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  // A start needs the owner's blocks and no earlier start: SwitchEvent stays set from a successful
  // start until the stop, so a second start in between is refused.
  NTSTATUS status = context && context == m_AsioOwner && context->BuffersCreated && !context->SwitchEvent &&
                            !m_AsioStreaming
                        ? STATUS_SUCCESS
                        : STATUS_INVALID_PARAMETER;
  PKEVENT event = nullptr;
  if (NT_SUCCESS(status)) status = ReferenceUserEvent(EventHandle, &event);
  if (NT_SUCCESS(status)) {
    context->SwitchEvent = event;
    status = StartAsioStreaming();
    ResetAsioBuffers(event);
    if (!NT_SUCCESS(status)) {
      // Nothing runs: the event is not kept, so that the caller may start again.
      ResetAsioBuffers(nullptr);
      context->SwitchEvent = nullptr;
      // The reference goes last, after ResetAsioBuffers has been called with null and the context
      // has let go of the pointer.
      ObDereferenceObject(event);
    }
  }
  m_AsioLock.Unlock();
  return status;
}

// The stop proper, in D0, under the ASIO lock.
NTSTATUS CUSBDev::AsioStopInD0(PASIO_CLIENT_CONTEXT Context) {
  PAGED_CODE();
  // A set SwitchEvent is the sign that the owner has started; a stop without a start, or a second
  // stop, is refused.
  if (!Context || Context != m_AsioOwner || !Context->SwitchEvent) return STATUS_INVALID_PARAMETER;
  KIRQL irql;
  // The event is detached from the context and from the shared pointer in one step under the spin
  // lock. Its reference is dropped only after the lock is released, when neither pointer leads to
  // it any more.
  KeAcquireSpinLock(&m_AsioSpinLock, &irql);
  PKEVENT event = Context->SwitchEvent;
  Context->SwitchEvent = nullptr;
  if (m_AsioSwitchEvent == event) m_AsioSwitchEvent = nullptr;
  KeReleaseSpinLock(&m_AsioSpinLock, irql);
  ObDereferenceObject(event);
  // With m_AsioResume set, clearing the flag takes the place of StopAsioStreaming, which is not
  // called. The blocks are cleared below in either case.
  if (m_AsioResume) {
    m_AsioResume = 0;
  } else {
    StopAsioStreaming();
  }
  KeAcquireSpinLock(&m_AsioSpinLock, &irql);
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    // This runs at DISPATCH_LEVEL, which the nonpaged blocks allow. The block's header is left as
    // it is.
    if (slot->Block && slot->Active) RtlZeroMemory(slot->Block + sizeof(ASIO_BLOCK_HEADER), slot->DataSize);
  }
  KeReleaseSpinLock(&m_AsioSpinLock, irql);
  return STATUS_SUCCESS;
}

// In D0 the stop is done at once. Otherwise the request is held, and the device holds one at a
// time: a second stop, or one that comes without an IRP, gets STATUS_INVALID_PARAMETER.
STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOStop(PFILE_OBJECT FileObject, PIRP Irp) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PASIO_CLIENT_CONTEXT context = FindAsioContext(FileObject);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (!context) {
    status = STATUS_INVALID_PARAMETER;
  } else if (m_DevicePowerState == PowerDeviceD0) {
    status = AsioStopInD0(context);
  } else if (Irp && !m_AsioPendingStop) {
    // Held until the device is back in D0; the caller's cleanup, a cancel or the
    // device's removal complete it sooner.
    IoMarkIrpPending(Irp);
    // CancelHeldAsioStop is static and finds the device through this field, so it has to be set
    // before the cancel routine is.
    Irp->Tail.Overlay.DriverContext[0] = this;
    m_AsioPendingStopFile = FileObject;
    // This pointer is the claim on the request. Whoever swaps it from the IRP to null completes
    // the request, so the cancel routine, TakeHeldAsioStop's caller and the check below cannot
    // complete it twice.
    m_AsioPendingStop = Irp;
    IoSetCancelRoutine(Irp, CancelHeldAsioStop);
    if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr)) {
      // Cancelled before the routine was in place, and it will not run.
      if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_AsioPendingStop), nullptr, Irp) ==
          Irp) {
        Irp->IoStatus.Status = STATUS_CANCELLED;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
      }
    }
    // This is returned even when the request was completed as cancelled just above: after
    // IoMarkIrpPending the caller has to see STATUS_PENDING.
    status = STATUS_PENDING;
  }
  m_AsioLock.Unlock();
  return status;
}

// Takes the held stop away from its cancel routine. Null when there is none; when
// the cancel routine already runs, it finds nothing held and leaves the request to
// the caller here, which completes it either way.
PIRP CUSBDev::TakeHeldAsioStop() {
  // The exchange has to be interlocked although ASIOCleanup calls this under m_AsioLock, because
  // the cancel routine works without that lock.
  PIRP irp = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_AsioPendingStop), nullptr));
  if (irp) IoSetCancelRoutine(irp, nullptr);
  return irp;
}

void CUSBDev::CancelHeldAsioStop(PDEVICE_OBJECT, PIRP Irp) {
  // The I/O manager calls a cancel routine with the cancel spin lock held, and it must be released
  // at the IRQL saved in the IRP. The code may run above PASSIVE_LEVEL, so it claims the request
  // with an interlocked exchange instead of m_AsioLock.
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  auto device = static_cast<CUSBDev*>(Irp->Tail.Overlay.DriverContext[0]);
  // If the pointer no longer holds this IRP, another path has claimed the request and completes
  // it, so nothing more is done with it here.
  if (device && InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&device->m_AsioPendingStop),
                                                  nullptr, Irp) == Irp) {
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
  }
}

// A held stop is cancelled only for the file that sent it; one from another open stays held.
// Having nothing to cancel is a success as well, so ASIOClose can call this every time.
STDMETHODIMP_(NTSTATUS) CUSBDev::ASIOCleanup(PFILE_OBJECT FileObject) {
  PAGED_CODE();
  m_AsioLock.Lock();
  PIRP irp = m_AsioPendingStop && m_AsioPendingStopFile == FileObject ? TakeHeldAsioStop() : nullptr;
  m_AsioLock.Unlock();
  // The request is completed after the lock is released, so that completion routines of other
  // drivers do not run with the ASIO lock held.
  if (irp) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  return STATUS_SUCCESS;
}
