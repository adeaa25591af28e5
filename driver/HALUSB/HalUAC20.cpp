/*
 * Drives a USB Audio Class 2.0 device: a probe, a status thread for the messages the device sends,
 * and the renaming of engines whose terminal type changed. Init creates the unit list, ProbHW runs
 * the audio-control and then the audio-streaming walk, and Start selects the audio-control
 * interface and starts the thread on its interrupt pipe. The thread looks up the entity a message
 * names and either reports a logical unit as changed or updates the miniports.
 * m_InterruptPipeIndex tells whether there is something to stop, and the thread must have ended
 * before m_InterfaceInfo and the units go, since it reads both.
 */
#include "HalUAC20.h"

#include <ntstrsafe.h>
#include <usbaudio.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <cstring>

#include "HalUsbShared.h"
#include "PoolTags.h"
#include "Settings.h"
#include "TerminalType.h"
#include "USBTrace.h"

namespace {

// 16 is the lowest level of the real-time range, so the thread runs ahead of threads with
// ordinary, dynamic priorities.
constexpr KPRIORITY kUac20StatusThreadPriority = 16;

// Terminal-type code of a microphone engine, and the unit kinds whose presence on
// its path sets the terminal's jack flags.
constexpr ULONG kTerminalTypeMicrophone = 7;
// FlagMicrophoneJacks ORs these two bits into the Flags word of the terminal's record.
constexpr ULONG kJackFlagExtSwitchB = 0x1000;
constexpr ULONG kJackFlagExtSwitchC = 0x200;

// The device that gets its ASIO driver registered, and the entry.
constexpr USHORT kAsioVendor = 0x0B05;
constexpr USHORT kAsioProduct = 0x192E;
// Both sizes are bytes: 1024 bytes hold 512 characters of a path, terminator included.
constexpr ULONG kRegistryPathBytes = 1024;
// The class id below takes 78 bytes with its terminator (38 characters and a zero), so it fits; a
// longer text is cut by the bounded copy.
constexpr ULONG kRegistryValueBytes = 100;
// The longest wait a stored "UpdateMiniportDelay" asks for that is kept (10 s).
constexpr ULONG kMaxUpdateMiniportDelayMs = 10000;
const WCHAR kAsioClassId[] = u"{A1FE1944-3A40-4EEE-89C3-CF87E70F88E5}";
// One registry view to register in: the key above "ASIO" and the name of the driver's own subkey.
struct AsioView {
  PCWSTR Base;
  PCWSTR Name;
};
// On 64-bit Windows, 32-bit programs see the WOW6432Node branch in place of SOFTWARE, so each kind
// of host needs its own entry.
const AsioView kAsioViews[] = {
    {u"\\Registry\\Machine\\SOFTWARE", u"Pellar SoundCard(64)"},
    {u"\\Registry\\Machine\\SOFTWARE\\WOW6432Node", u"Pellar SoundCard"},
};

// The terminal connector control of a UAC 2.0 terminal.
constexpr UCHAR kUac20ConnectorControl = 2;
// bAttribute of a message that reports a changed current value.
constexpr UCHAR kAttributeCur = 1;

// Bytes of a renaming buffer and of the name formatted into it.
constexpr ULONG kNameBufferBytes = 102;
// 98 bytes are 49 characters with the terminator, which leaves the last two characters of the
// 51-character buffer untouched by the formatting.
constexpr ULONG kNameBytes = 98;

// Bytes of the transfer URBs the status thread builds.
constexpr ULONG kTransferUrbBytes = 128;
// The whole 128 bytes are cleared and given as the URB's length, so the structure must fit on
// every target architecture.
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) <= kTransferUrbBytes, "transfer URB room");

// STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from finishing the IRP, so the thread
// still owns it and can reuse or free it. The routine may run at DISPATCH_LEVEL, hence an event in
// nonpaged memory as its context.
NTSTATUS SetUac20EventCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// One IN transfer of the status thread: its URB, IRP, buffer and completion event.
struct StatusTransfer {
  PURB Urb = nullptr;
  PIRP Irp = nullptr;
  // Pool memory for the bulk transfer, the thread's own stack array for the interrupt transfer;
  // only the former is freed at the end.
  PUCHAR Buffer = nullptr;
  ULONG Bytes = 0;
  PKEVENT Done = nullptr;
  USBD_PIPE_HANDLE Pipe = nullptr;
  // True from just before the send until the thread has seen Done. While it is true the lower
  // driver may still use the URB, buffer and IRP, so none of them may be freed.
  bool Outstanding = false;
};

// Builds the transfer's URB and the IRP's next stack location and sends it.
NTSTATUS SubmitStatusTransfer(PUNKNOWN Outer, StatusTransfer& t) {
  // Rebuilt for each send, because a completed transfer leaves its status and the received length
  // in the URB.
  std::memset(t.Urb, 0, kTransferUrbBytes);
  std::memset(t.Buffer, 0, t.Bytes);
  // A transfer shorter than the buffer completes as a success, so the reader has to check the
  // returned length itself.
  UsbBuildInterruptOrBulkTransferRequest(t.Urb, static_cast<USHORT>(kTransferUrbBytes), t.Pipe, t.Buffer, nullptr,
                                         t.Bytes, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  // The next stack location and the completion routine have to be set again for every send, since
  // IoReuseIrp resets the IRP.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(t.Irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = t.Urb;
  // The three TRUE values ask for the routine on success, error and cancellation alike; the
  // cleanup's wait relies on Done being set in each case.
  IoSetCompletionRoutine(t.Irp, SetUac20EventCompletion, t.Done, TRUE, TRUE, TRUE);
  PUSBDEV device = nullptr;
  NTSTATUS status = Outer->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  // Nothing has been sent at this point, so Outstanding stays false and the cleanup does not wait
  // for this transfer.
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // Cleared before the send: the transfer may complete before CallLowerDriver returns, and
  // clearing afterwards would lose that signal.
  KeClearEvent(t.Done);
  t.Outstanding = true;
  status = device->CallLowerDriver(t.Irp);
  device->Release();
  return status;
}

}  // namespace

NTSTATUS CreateHalUAC20(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  return UsbCreateHal<CHalUAC20>(Hal, UnknownOuter, VendorId, ProductId, TAG_UAC2);
}

// The pipe indices start at HAL_NO_PIPE because 0 is a valid index; with 0 the destructor would
// try to stop a thread that was never started.
CHalUAC20::CHalUAC20(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CAudioHal(UnknownOuter),
      m_AudioControlInterface(0),
      m_InterfaceInfo(nullptr),
      m_InterruptPipeIndex(HAL_NO_PIPE),
      m_BulkPipeIndex(HAL_NO_PIPE),
      m_Status{},
      m_VendorId(VendorId),
      m_ProductId(ProductId),
      m_UsbUnitList(nullptr) {
  HalInitializeStatusThread(&m_Status);
}

// The thread goes first because it reads the interface information and looks up units in the list
// released here. After a Stop the index is already HAL_NO_PIPE and only the memory is left to
// release.
CHalUAC20::~CHalUAC20() {
  USB_TRACE("CHalUAC20::~CHalUAC20 vendor %04x product %04x", m_VendorId, m_ProductId);
  if (m_InterruptPipeIndex != HAL_NO_PIPE) {
    StopStatusThread();
    m_InterruptPipeIndex = HAL_NO_PIPE;
    m_BulkPipeIndex = HAL_NO_PIPE;
  }
  UsbFreeInterfaceInfo(&m_InterfaceInfo);
  ReleaseUsbUnits();
}

void CHalUAC20::ReleaseUsbUnits() { UsbReleaseUnitList(&m_UsbUnitList); }

// The cast to PUSBAUDIOHAL20 comes before the one to PVOID because the object has several
// interface bases: a bare this could point at the wrong method table. The reference taken belongs
// to the caller; other interface ids go to CAudioHal.
NTSTATUS CHalUAC20::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(InterfaceId, IID_IUsbAudioHal)) {
    *Interface = PVOID(static_cast<PUSBAUDIOHAL20>(this));
    static_cast<PUSBAUDIOHAL20>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CAudioHal::NonDelegatingQueryInterface(InterfaceId, Interface);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::GetHalCallbackObject(PCALLBACK_OBJECT* Callback) {
  return UsbHalCallbackObject(m_HalCallback, Callback);
}

STDMETHODIMP_(void) CHalUAC20::PowerChangeState(POWER_STATE NewState) {
  USB_TRACE("CHalUAC20::PowerChangeState %u", static_cast<ULONG>(NewState.DeviceState));
  UsbAudioPowerChangeState(NewState);
}

// ---------------------------------------------------------------------------
// Renaming after a type change

STDMETHODIMP_(NTSTATUS) CHalUAC20::NeedReenumStreamEngineType(PVOID) {
  PAGED_CODE();
  const ULONG engines = GetStreamEngineCount();
  if (engines == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE engine = nullptr;
    status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) {
      break;
    }
    if (!engine) {
      continue;
    }
    const bool changed = UsbTakeTerminalTypeChange(engine);
    USB_TRACE("CHalUAC20::NeedReenumStreamEngineType engine %u changed %u", i, changed ? 1u : 0u);
    if (!changed) {
      continue;
    }
    status = RenameStreamEngine(engine);
    if (!NT_SUCCESS(status)) {
      break;
    }
  }
  return status;
}

// Takes the engine's miniport down, gives the engine a free name of its new type, waits, and
// brings the miniport up again. The order matters: the name may only change while no subdevice is
// registered under it.
NTSTATUS CHalUAC20::RenameStreamEngine(PSTREAMENGINE Engine) {
  PAGED_CODE();
  // The object reaches IUnknown through more than one base; going through PAUDIOHAL picks one of
  // them and keeps the conversion unambiguous.
  const PUNKNOWN adapter = static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this));
  auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, TAG_UAC2));
  auto* other = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kNameBufferBytes, TAG_UAC2));
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // If either buffer is lacking, the status stays STATUS_UNSUCCESSFUL and the miniport is not
  // removed.
  if (name && other) {
    std::memset(name, 0, kNameBufferBytes);
    status = Engine->RemoveMiniport(m_DeviceObject, nullptr, adapter);
  }
  if (NT_SUCCESS(status)) {
    const ULONG type = Engine->GetTerminalType();
    const bool render = Engine->GetEngineType() != STREAM_ENGINE_CAPTURE;
    PCWSTR kind = EndpointKindName(type);
    const ULONG counted = UsbEngineNameCounter(m_DeviceObject, type, render);
    if (!kind) {
      USB_TRACE("CHalUAC20::NeedReenumStreamEngineType terminal type %u has no name", type);
      status = STATUS_UNSUCCESSFUL;
    } else {
      // The smallest number below the counter that no other engine of this type
      // carries; the counter itself when every one is taken.
      ULONG number = counted;
      // Example with a counter of 2: if another engine of the type carries number 00, k = 0 is
      // taken, k = 1 is free and the name ends in 01. If 00 and 01 are both taken, number stays 2.
      // With a counter of 0 the loop does not run and the name ends in 00.
      const ULONG engines = GetStreamEngineCount();
      for (ULONG k = 0; k < counted && number == counted; ++k) {
        bool taken = false;
        for (ULONG e = 0; e < engines && !taken; ++e) {
          PSTREAMENGINE engine = nullptr;
          // The engine being renamed is left out, so its own old number counts as free.
          if (!NT_SUCCESS(GetStreamEngine(e, &engine)) || !engine || engine == Engine ||
              engine->GetTerminalType() != type) {
            continue;
          }
          const bool otherRender = engine->GetEngineType() != STREAM_ENGINE_CAPTURE;
          // The candidate is built with the other engine's direction, so numbers are shared
          // between directions: a capture engine ending in In00 also makes 00 taken for a render
          // engine of the same type.
          WCHAR candidate[kNameBufferBytes / sizeof(WCHAR)] = {};
          if (!NT_SUCCESS(RtlStringCbPrintfW(candidate, kNameBytes, otherRender ? u"%sOut%02d" : u"%sIn%02d", kind,
                                             k))) {
            continue;
          }
          std::memset(other, 0, kNameBufferBytes);
          if (NT_SUCCESS(engine->GetName(other))) {
            // GetName is given no buffer size, so the last character is forced to zero to keep the
            // comparison below inside the buffer.
            other[kNameBufferBytes / sizeof(WCHAR) - 1] = 0;
            size_t a = 0;
            while (candidate[a] && candidate[a] == other[a]) ++a;
            // The loop stops at the first difference or at the candidate's end, so equal
            // characters here can only be both terminators: "Out01" does not match "Out010".
            taken = candidate[a] == other[a];
          }
        }
        if (!taken) number = k;
      }
      // A name that does not fit gives an error status, and SetName is then not called.
      status = RtlStringCbPrintfW(name, kNameBytes, render ? u"%sOut%02d" : u"%sIn%02d", kind, number);
      if (NT_SUCCESS(status)) {
        status = Engine->SetName(name);
      }
      USB_TRACE("CHalUAC20::NeedReenumStreamEngineType renamed to %ws status %x", name, status);
    }
  }
  // The subdevice waits for the system to let go of the old name. The stored delay
  // is held to kMaxUpdateMiniportDelayMs: the wait cannot be cut short, and the status
  // thread that may run it is what a removal waits for (a stored 0xFFFFFFFF held the
  // removal for 49 days).
  ULONG delay = 0;
  if (NT_SUCCESS(AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &delay, sizeof(delay), u"UpdateMiniportDelay"))) {
    if (delay > kMaxUpdateMiniportDelayMs) {
      USB_TRACE("CHalUAC20::NeedReenumStreamEngineType UpdateMiniportDelay %u ms held to %u ms", delay,
                kMaxUpdateMiniportDelayMs);
      delay = kMaxUpdateMiniportDelayMs;
    }
    LARGE_INTEGER interval;
    // A negative interval is relative and counts units of 100 ns, 10000 to the millisecond: 500 ms
    // become -5000000.
    interval.QuadPart = -static_cast<LONGLONG>(delay) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  if (name) ExFreePoolWithTag(name, TAG_UAC2);
  if (other) ExFreePoolWithTag(other, TAG_UAC2);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  return Engine->UpdateMiniport(m_DeviceObject, nullptr, adapter);
}

// ---------------------------------------------------------------------------
// Capability records

STDMETHODIMP_(NTSTATUS) CHalUAC20::GetHalCaps(ULONG EngineIndex, PHAL_CAPS Caps) {
  return UsbHalCapsOfEngine(this, EngineIndex, Caps);
}

// Builds the record for one terminal type and direction. Listed devices take fixed values, others
// take masked parts of m_Caps. A type without an entry gets an all-zero record and still
// STATUS_SUCCESS, so success does not mean that capabilities were found.
STDMETHODIMP_(NTSTATUS) CHalUAC20::GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) {
  PAGED_CODE();
  if (!Caps) {
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG t = TerminalType;
  const bool capture = EngineType == STREAM_ENGINE_CAPTURE;
  ULONG word0 = 0;
  ULONG word6 = 0;
  // The listed devices are tested before the direction, so they never reach the general branches
  // below. Product 0x0101 of vendor 0x0438 with type 1 gets Flags 0x3C008E and AsioWord 0 for
  // capture as well as render.
  if (m_VendorId == 0x0438 && m_ProductId == 0x0101) {
    word0 = t == 1 ? 0x3C008E : t == 2 ? 0x3C00AE : t == 7 ? 0x28200 : 0;
  } else if (m_VendorId == 0x0B05 && (m_ProductId == 0x189D || m_ProductId == 0x192E)) {
    switch (t) {
      case 1:
        word0 = 0x3C0087;
        word6 = 2;
        break;
      case 2:
        word0 = 0x3C0026;
        word6 = 2;
        break;
      case 3:
      case 6:
      case 20:
        word6 = 2;
        break;
      case 7:
        word0 = 0x28000;
        word6 = 2;
        break;
      default:
        break;
    }
  } else if (m_VendorId == 0x0B05 && m_ProductId == 0x17B1) {
    if (t == 2) {
      word0 = 0x603F;
      word6 = 3;
    } else if (t == 7) {
      word0 = 0x29000;
    }
  } else if (m_VendorId == 0x0D8C && m_ProductId == 0x01E1) {
    // Flags stays 0 for this device; the direction matters only for type 3, which gets the 2 for
    // render alone.
    if (t == 2 || t == 7 || (t == 3 && !capture)) word6 = 2;
  } else if (capture) {
    // A capture engine of type 3 keeps the zero record. The others get a fixed AsioWord, and types
    // 7, 11 and 20 also keep bits 17 and 26 of the probed flags.
    if (t != 3) {
      word6 = m_VendorId == 0x0B05 && m_ProductId == 0x180F ? 16 : 18;
      if (t == 7 || t == 11 || t == 20) word0 = m_Caps.Flags & 0x4020000;
    }
  } else if (t == 3) {
    // Type 3 on the render side gets the probed AsioWord only when it belongs to the device's sole
    // engine.
    word6 = GetStreamEngineCount() == 1 ? m_Caps.AsioWord : 0;
  } else {
    // The mask keeps bits 0 to 7, 13 to 21 and 25. Probed flags of 0x4001201 thus become 0x1,
    // which also drops the two jack bits 0x1000 and 0x200.
    word0 = m_Caps.Flags & 0x23FE0FF;
    word6 = m_Caps.AsioWord;
  }
  HAL_CAPS caps = {};
  caps.Flags = word0;
  caps.AsioWord = word6;
  *Caps = caps;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Initialisation and probe

STDMETHODIMP_(NTSTATUS)
CHalUAC20::Init(PVOID ResourceList, PDEVICE_OBJECT DeviceObject, PVOID Argument3, PVOID Argument4) {
  // The list is made before the base class initialises, so it exists for whatever runs from there;
  // if it cannot be made, the base is not initialised at all.
  PAGED_CODE();
  const NTSTATUS status = UsbCreateUnitList(&m_UsbUnitList, TAG_UAC2);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  return CAudioHal::Init(ResourceList, DeviceObject, Argument3, Argument4);
}

// Only a failed audio-control walk ends the probe at once. After the streaming walk the jack step
// still runs for the engines that were made.
STDMETHODIMP_(NTSTATUS) CHalUAC20::ProbHW() {
  PAGED_CODE();
  NTSTATUS status = ParseAudioControl();
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CHalUAC20::ProbHW audio control %x", status);
    return status;
  }
  status = ParseAudioStreaming();
  USB_TRACE("CHalUAC20::ProbHW audio streaming %x, %u engines", status, GetStreamEngineCount());
  const NTSTATUS jacks = FlagMicrophoneJacks();
  // The jack step's status replaces that of the streaming walk unless there was no engine to look
  // at; then the walk's own result stands.
  if (jacks != STATUS_NOT_FOUND) {
    status = jacks;
  }
  if (m_VendorId != kAsioVendor || m_ProductId != kAsioProduct) {
    return status;
  }
  // Registration is a side task for this one device: its failures are only traced, and the probe
  // reports success.
  RegisterAsioDriver();
  return STATUS_SUCCESS;
}

// STATUS_NOT_FOUND when the step made no call (no engine to fetch).
NTSTATUS CHalUAC20::FlagMicrophoneJacks() {
  PAGED_CODE();
  const ULONG engines = GetStreamEngineCount();
  if (engines == 0) {
    return STATUS_NOT_FOUND;
  }
  NTSTATUS status = STATUS_SUCCESS;
  // Only the first microphone engine is looked at; the search ends there.
  PSTREAMENGINE microphone = nullptr;
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE engine = nullptr;
    status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status) || !engine) {
      return status;
    }
    if (engine->GetTerminalType() == kTerminalTypeMicrophone) {
      microphone = engine;
      break;
    }
  }
  if (!microphone) {
    return status;
  }
  bool extSwitchB = false;
  bool extSwitchC = false;
  PAUDIOUNIT terminal = nullptr;
  const ULONG units = microphone->GetUnitCount();
  // Goes over the engine's whole path, as the switches may lie on either side of the terminal. Of
  // several input terminals the last one is used, and a failed fetch ends the loop with what was
  // found so far.
  for (ULONG u = 0; u < units; ++u) {
    PAUDIOUNIT unit = nullptr;
    status = microphone->GetUnit(u, &unit);
    if (!NT_SUCCESS(status) || !unit) break;
    switch (unit->GetUnitType()) {
      case UnitKindExtSwitchB:
        extSwitchB = true;
        break;
      case UnitKindExtSwitchC:
        extSwitchC = true;
        break;
      case UnitKindInputTerminal:
        terminal = unit;
        break;
      default:
        break;
    }
  }
  if (!terminal || (!extSwitchB && !extSwitchC)) {
    return status;
  }
  PTERMINALCONTROL control = nullptr;
  // A successful query returns a reference, which is dropped once the record has been written
  // back.
  status = terminal->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&control));
  if (!NT_SUCCESS(status) || !control) {
    return NT_SUCCESS(status) ? STATUS_NOT_SUPPORTED : status;
  }
  HAL_CAPS info = {};
  // The record is read, extended and written back, so its other fields and bits survive: flags of
  // 0x28000 become 0x29000 with switch B and 0x29200 with both switches.
  status = control->GetTerminalInfo(&info);
  if (NT_SUCCESS(status)) {
    if (extSwitchB) info.Flags |= kJackFlagExtSwitchB;
    if (extSwitchC) info.Flags |= kJackFlagExtSwitchC;
    status = control->SetTerminalInfo(&info);
  }
  control->Release();
  USB_TRACE("CHalUAC20::ProbHW microphone jack flags %x status %x", info.Flags, status);
  return status;
}

void CHalUAC20::RegisterAsioDriver() {
  PAGED_CODE();
  auto* path = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kRegistryPathBytes, TAG_UAC2));
  // Room for the terminator the registry write adds after the 100 bytes.
  auto* value = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kRegistryValueBytes + sizeof(WCHAR), TAG_UAC2));
  if (path && value) {
    // The full 100 bytes go to the registry whatever the text's length, so the shared buffer is
    // cleared first; otherwise the tail of a longer earlier text would be stored too. A null text
    // turns the call into a read.
    auto write = [&](PCWSTR key, PCWSTR name, PCWSTR text) {
      std::memset(value, 0, kRegistryValueBytes + sizeof(WCHAR));
      if (text) RtlStringCbCopyW(value, kRegistryValueBytes, text);
      const NTSTATUS written = AccessAbsoluteRegistryValue(key, name, kRegistryValueBytes, value,
                                                           text ? SETTINGS_WRITE : SETTINGS_READ, REG_SZ);
      USB_TRACE("CHalUAC20::ProbHW ASIO %ws %ws status %x", key, name, written);
    };
    for (const AsioView& view : kAsioViews) {
      if (NT_SUCCESS(RtlStringCbPrintfW(path, kRegistryPathBytes, u"%s\\ASIO", view.Base))) {
        write(path, u"", nullptr);
      }
      if (NT_SUCCESS(RtlStringCbPrintfW(path, kRegistryPathBytes, u"%s\\ASIO\\%s", view.Base, view.Name))) {
        write(path, u"", nullptr);
        write(path, u"CLSID", kAsioClassId);
        write(path, u"Description", view.Name);
      }
    }
  }
  if (path) ExFreePoolWithTag(path, TAG_UAC2);
  if (value) ExFreePoolWithTag(value, TAG_UAC2);
}

// ---------------------------------------------------------------------------
// Start, stop and the status thread

STDMETHODIMP_(NTSTATUS) CHalUAC20::Start() {
  PAGED_CODE();
  if (m_Status.Thread) {
    return STATUS_SUCCESS;
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
  // Looks for alternate setting 0 of the interface with class 1 (audio) and subclass 1 (audio
  // control); the -1 leaves the protocol open.
  PUSB_INTERFACE_DESCRIPTOR iface =
      config ? USBD_ParseConfigurationDescriptorEx(config, config, m_AudioControlInterface, 0, 1, 1, -1) : nullptr;
  if (!iface || iface->bNumEndpoints == 0) {
    device->Release();
    return STATUS_SUCCESS;
  }
  // The request carries one pipe record per endpoint, so its size depends on the endpoint count.
  const USHORT size = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(iface->bNumEndpoints));
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, TAG_URB));
  if (!urb) {
    device->Release();
    return STATUS_SUCCESS;
  }
  std::memset(urb, 0, size);
  UsbBuildSelectInterfaceRequest(urb, size, device->GetConfigurationHandle(), m_AudioControlInterface, 0);
  status = device->SendIrpWithTimeout(urb);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CHalUAC20::Start select interface %u status %x", m_AudioControlInterface, status);
  } else {
    // The pipe handles come back inside the URB, which is freed below, while the thread needs them
    // for as long as it runs; m_InterfaceInfo keeps them.
    status = UsbKeepInterfaceInfo(urb->UrbSelectInterface.Interface, &m_InterfaceInfo);
    if (NT_SUCCESS(status)) {
      m_InterruptPipeIndex = HAL_NO_PIPE;
      m_BulkPipeIndex = HAL_NO_PIPE;
      // The first IN pipe of each kind is used; a second one of either kind ends the search. An
      // interrupt pipe counts only if its packet size is exactly one status message.
      for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& pipe = m_InterfaceInfo->Pipes[i];
        // Bit 7 of the address marks an IN endpoint: 0x81 passes, 0x01 is skipped.
        if (!(pipe.EndpointAddress & 0x80)) continue;
        if (pipe.PipeType == UsbdPipeTypeInterrupt && pipe.MaximumPacketSize == HAL20_INTERRUPT_MESSAGE_BYTES) {
          if (m_InterruptPipeIndex != HAL_NO_PIPE) break;
          m_InterruptPipeIndex = static_cast<UCHAR>(i);
        } else if (pipe.PipeType == UsbdPipeTypeBulk) {
          if (m_BulkPipeIndex != HAL_NO_PIPE) break;
          m_BulkPipeIndex = static_cast<UCHAR>(i);
        }
      }
      USB_TRACE("CHalUAC20::Start interface %u interrupt pipe %u bulk pipe %u", m_AudioControlInterface,
                m_InterruptPipeIndex, m_BulkPipeIndex);
      if (m_InterruptPipeIndex == HAL_NO_PIPE) {
        // A bulk pipe alone is not used.
        m_BulkPipeIndex = HAL_NO_PIPE;
        // Has to be freed here, because Stop returns early when there is no interrupt pipe.
        UsbFreeInterfaceInfo(&m_InterfaceInfo);
        status = STATUS_SUCCESS;
      } else {
        status = CreateStatusThread();
        if (!NT_SUCCESS(status)) {
          USB_TRACE("CHalUAC20::Start status thread %x", status);
        }
      }
    }
  }
  ExFreePoolWithTag(urb, TAG_URB);
  device->Release();
  return status;
}

NTSTATUS CHalUAC20::CreateStatusThread() {
  PAGED_CODE();
  return HalCreateStatusThread(&m_Status, StatusThreadStart, this, kUac20StatusThreadPriority);
}

void CHalUAC20::StopStatusThread() { HalStopStatusThread(&m_Status); }

// Ends the thread before freeing the interface information it reads. The events are cleared last:
// a stop event left set would end the next thread at its first wait.
STDMETHODIMP_(NTSTATUS) CHalUAC20::Stop() {
  PAGED_CODE();
  if (m_InterruptPipeIndex == HAL_NO_PIPE) {
    return STATUS_SUCCESS;
  }
  StopStatusThread();
  UsbFreeInterfaceInfo(&m_InterfaceInfo);
  m_InterruptPipeIndex = HAL_NO_PIPE;
  m_BulkPipeIndex = HAL_NO_PIPE;
  KeClearEvent(&m_Status.StopEvent);
  KeClearEvent(&m_Status.EndedEvent);
  return STATUS_SUCCESS;
}

VOID CHalUAC20::StatusThreadStart(PVOID Context) { static_cast<CHalUAC20*>(Context)->StatusThread(); }

// Body of the status thread: it keeps one interrupt transfer, and one bulk transfer if that pipe
// exists, permanently submitted and waits for them or the stop event. Any failure in setup or in a
// transfer leads to the same cleanup at the end, which copes with partly built transfers.
void CHalUAC20::StatusThread() {
  PUNKNOWN outer = GetOuterUnknown();
  StatusTransfer interrupt;
  StatusTransfer bulk;
  UCHAR message[HAL20_INTERRUPT_MESSAGE_BYTES] = {};
  // Fixed once for the thread's life, since it decides how many events the wait covers.
  const bool hasBulk = m_BulkPipeIndex != HAL_NO_PIPE && m_InterfaceInfo &&
                       m_BulkPipeIndex < m_InterfaceInfo->NumberOfPipes;
  bool ready = m_InterfaceInfo && m_InterruptPipeIndex < m_InterfaceInfo->NumberOfPipes;
  interrupt.Done = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KEVENT), TAG_UAC2));
  bulk.Done = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KEVENT), TAG_UAC2));
  PUSBDEV device = nullptr;
  if (!interrupt.Done || !bulk.Done ||
      !NT_SUCCESS(outer->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device))) || !device) {
    ready = false;
    device = nullptr;
  } else {
    // Both events start signalled because no transfer is out yet; SubmitStatusTransfer clears
    // them.
    KeInitializeEvent(interrupt.Done, NotificationEvent, TRUE);
    KeInitializeEvent(bulk.Done, NotificationEvent, TRUE);
  }
  // The bulk pipe first: it only has to be kept drained.
  if (ready && hasBulk) {
    bulk.Buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, HAL20_BULK_BUFFER_BYTES, TAG_UAC2));
    bulk.Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, kTransferUrbBytes, TAG_UAC2));
    bulk.Irp = device->AllocateIrp();
    bulk.Bytes = HAL20_BULK_BUFFER_BYTES;
    bulk.Pipe = m_InterfaceInfo->Pipes[m_BulkPipeIndex].PipeHandle;
    ready = bulk.Buffer && bulk.Urb && bulk.Irp && NT_SUCCESS(SubmitStatusTransfer(outer, bulk));
  }
  if (ready) {
    interrupt.Buffer = message;
    interrupt.Bytes = HAL20_INTERRUPT_MESSAGE_BYTES;
    interrupt.Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, kTransferUrbBytes, TAG_UAC2));
    interrupt.Irp = device->AllocateIrp();
    interrupt.Pipe = m_InterfaceInfo->Pipes[m_InterruptPipeIndex].PipeHandle;
    // If this fails the bulk transfer may already be out; the cleanup then cancels it.
    ready = interrupt.Urb && interrupt.Irp && NT_SUCCESS(SubmitStatusTransfer(outer, interrupt));
  }
  if (device) {
    // The reference is not held across the loop, which can last as long as the device; each later
    // use queries the interface again.
    device->Release();
    device = nullptr;
  }
  while (ready) {
    // The bulk event stands last so that a count of 2 leaves it out without moving the others: 0
    // is the interrupt transfer, 1 the stop event, 2 the bulk transfer.
    PVOID events[3] = {interrupt.Done, &m_Status.StopEvent, bulk.Done};
    const ULONG count = hasBulk ? 3 : 2;
    // The KernelMode wait also keeps the thread's stack resident, which matters because the
    // interrupt transfer writes into message there.
    const NTSTATUS fired =
        KeWaitForMultipleObjects(count, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (fired == STATUS_WAIT_0) {
      interrupt.Outstanding = false;
      if (!NT_SUCCESS(interrupt.Irp->IoStatus.Status)) {
        USB_TRACE("CHalUAC20::StatusThread interrupt transfer %x", interrupt.Irp->IoStatus.Status);
        break;
      }
      // After completion this field holds the number of bytes received, no longer the number asked
      // for.
      const ULONG returned = interrupt.Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
      // The two 16-bit fields arrive low byte first. The bytes 00 01 00 02 00 05 mean channel 0,
      // control 2, interface 0 and entity 5, and lead to RefreshUnit20(5, 2, 0) if interface 0 is
      // the audio-control interface.
      const UCHAR info = message[0];
      const UCHAR attribute = message[1];
      const UCHAR channel = message[2];
      const UCHAR selector = message[3];
      const UCHAR interfaceNumber = message[4];
      const UCHAR entity = message[5];
      USB_TRACE("CHalUAC20::StatusThread message %02x %02x %02x%02x %02x%02x (%u bytes)", info, attribute, selector,
                channel, entity, interfaceNumber, returned);
      // Only a whole message of the audio-control interface about a current value.
      if (returned >= HAL20_INTERRUPT_MESSAGE_BYTES && (info & 3) == 0 && attribute == kAttributeCur &&
          interfaceNumber == m_AudioControlInterface) {
        RefreshUnit20(entity, selector, channel);
      }
      // Only after the message has been handled: the next submission clears the buffer it lies in.
      IoReuseIrp(interrupt.Irp, STATUS_NOT_SUPPORTED);
      if (!NT_SUCCESS(SubmitStatusTransfer(outer, interrupt))) break;
      continue;
    }
    if (fired == STATUS_WAIT_0 + 2) {
      bulk.Outstanding = false;
      if (!NT_SUCCESS(bulk.Irp->IoStatus.Status)) {
        USB_TRACE("CHalUAC20::StatusThread bulk transfer %x", bulk.Irp->IoStatus.Status);
        break;
      }
      // The bulk data is dropped unread.
      IoReuseIrp(bulk.Irp, STATUS_NOT_SUPPORTED);
      if (!NT_SUCCESS(SubmitStatusTransfer(outer, bulk))) break;
      continue;
    }
    break;  // stop
  }
  // Every transfer still out is cancelled and waited for before its IRP goes.
  for (StatusTransfer* t : {&interrupt, &bulk}) {
    if (t->Outstanding) {
      // An IRP that completes between this check and the cancel is still allocated, because the
      // completion routine keeps it from the I/O manager.
      if (KeReadStateEvent(t->Done) == 0) IoCancelIrp(t->Irp);
      // Cancelling only asks for completion; the lower driver may use the URB and buffer until
      // Done is set.
      KeWaitForSingleObject(t->Done, Executive, KernelMode, FALSE, nullptr);
      t->Outstanding = false;
    }
  }
  for (StatusTransfer* t : {&interrupt, &bulk}) {
    if (t->Irp) {
      PUSBDEV owner = nullptr;
      if (NT_SUCCESS(outer->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&owner))) && owner) {
        owner->FreeIrp(t->Irp);
        owner->Release();
      }
    }
    if (t->Urb) ExFreePoolWithTag(t->Urb, TAG_UAC2);
    if (t->Done) ExFreePoolWithTag(t->Done, TAG_UAC2);
  }
  if (bulk.Buffer) ExFreePoolWithTag(bulk.Buffer, TAG_UAC2);
  // The last use of the object by this thread: whoever waits for this event may go on to free what
  // the thread was using.
  KeSetEvent(&m_Status.EndedEvent, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Handles one status message on the status thread: finds the unit by its entity id, lets it
// re-read the control, and passes the change on. An unknown entity only yields an error status,
// which the thread ignores.
NTSTATUS CHalUAC20::RefreshUnit20(UCHAR EntityId, UCHAR ControlSelector, UCHAR ChannelNumber) {
  PAGED_CODE();
  PUSBUNIT unit = nullptr;
  // A unit may answer success without naming a logical unit (a control it has with
  // no logical unit of that kind): then no unit changed and none is reported.
  constexpr ULONG kNoUnit = ~ULONG{0};
  ULONG logical = kNoUnit;
  NTSTATUS status = FindUsbUnitById(EntityId, &unit);
  if (NT_SUCCESS(status)) {
    const ULONG subtype = unit->GetUnitType();
    status = unit->CheckUpdateUnit(ControlSelector, ChannelNumber, &logical);
    if (NT_SUCCESS(status)) {
      // Units other than terminals are reported by the logical unit id that CheckUpdateUnit filled
      // in. For terminals that id is not used, and a control other than the connector has no
      // further effect.
      if (subtype != USB_AUDIO_AC_INPUT_TERMINAL && subtype != USB_AUDIO_AC_OUTPUT_TERMINAL) {
        if (logical != kNoUnit) NotifyUnitChange(logical);
      } else if (ControlSelector == kUac20ConnectorControl) {
        // The subdevices follow the jack.
        const ULONG engines = GetStreamEngineCount();
        const PUNKNOWN adapter = static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this));
        // All engines are updated, not just those on the terminal's path; the first error ends the
        // loop.
        for (ULONG i = 0; i < engines && NT_SUCCESS(status); ++i) {
          PSTREAMENGINE engine = nullptr;
          status = GetStreamEngine(i, &engine);
          if (NT_SUCCESS(status) && engine) {
            status = engine->UpdateMiniport(m_DeviceObject, nullptr, adapter);
          }
        }
      }
    }
  }
  USB_TRACE("CHalUAC20::RefreshUnit20 entity %u control %u channel %u unit %u status %x", EntityId, ControlSelector,
            ChannelNumber, logical, status);
  return status;
}
