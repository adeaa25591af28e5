#include "USBUAUnitLevel.h"

#include "DspKit.h"
#include "DspMath.h"
#include "PoolTags.h"
#include "Settings.h"
#include "USBTrace.h"
#include "USBUAUnitSettings.h"

namespace {

// Most channels the gain unit processes on the packet path.
constexpr ULONG kMaxGainChannels = 8;

PUSBVOLUMECONTROL QueryVolumeControl(PAUDIOUNIT unit) {
  PUSBVOLUMECONTROL control = nullptr;
  if (!unit || !NT_SUCCESS(unit->QueryInterface(IID_IUSBVolumeControl, reinterpret_cast<PVOID*>(&control)))) {
    return nullptr;
  }
  return control;
}

float LinearGain(LONG level) {
  if (level == USB_LEVEL_SILENCE) {
    return 0.0f;
  }
  return DspPowerF(10.0f, static_cast<float>(level) / 65536.0f / 20.0f);
}

}  // namespace

CUSBLevelUnit::CUSBLevelUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind, SetterKind Setter, UpdateKind Update,
                             ULONG Control)
    : CVolumeBaseUnit(UnknownOuter, UnitId, UnitKind),
      m_DeviceContext(nullptr),
      m_UsbUnit(nullptr),
      m_Control(Control),
      m_Setter(Setter),
      m_UpdateKind(Update),
      m_SetCount(0) {
  KeInitializeSpinLock(&m_KeepLock);
  KeInitializeMutex(&m_SendLock, 0);
}

NTSTATUS CUSBLevelUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CVolumeBaseUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_IUSBTypeChangeSink)) {
    return status;
  }
  *Interface = PVOID(static_cast<PUSBTYPECHANGESINK>(this));
  static_cast<PUSBTYPECHANGESINK>(this)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CUSBLevelUnit::Save(ULONG Channel) {
  PAGED_CODE();
  return USBUnitChannelSetting(m_DeviceContext, SETTINGS_WRITE, m_UnitId, m_TerminalType, Channel,
                               &m_ChannelValues[Channel], sizeof(LONG));
}

void CUSBLevelUnit::ReadSaved(ULONG Channel, PLONG Value) {
  PAGED_CODE();
  // A stored level is outside input: it is brought into the unit's range before it
  // is answered, sent or turned into a gain (a stored 0x7FFFFFFF made an infinite
  // gain). Silence is a level of its own and stays.
  LONG saved = *Value;
  if (NT_SUCCESS(USBUnitChannelSetting(m_DeviceContext, SETTINGS_READ, m_UnitId, m_TerminalType, Channel, &saved,
                                       sizeof(LONG)))) {
    *Value = saved == USB_LEVEL_SILENCE ? saved : Clamp(saved);
  }
}

LONG CUSBLevelUnit::Clamp(LONG Value) const {
  if (Value > m_Maximum) return m_Maximum;
  if (Value < m_Minimum) return m_Minimum;
  return Value;
}

LONG CUSBLevelUnit::Round(LONG Value) const {
  // A resolution of 0 (or a negative one) would divide by zero: take it as 1.
  const LONG resolution = m_Resolution > 0 ? m_Resolution : 1;
  return Value - Value % resolution;
}

NTSTATUS CUSBLevelUnit::InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  m_UsbUnit = FeatureUnit;
  PUSBVOLUMECONTROL device = QueryVolumeControl(FeatureUnit);
  if (!device) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  LONG maximum = 0, minimum = 0, resolution = 0;
  NTSTATUS status = device->GetNumOfSupportVolumeChannel(Control, &count);
  if (NT_SUCCESS(status)) {
    status = device->GetVolumeRange(Control, &maximum, &minimum, &resolution);
  }
  if (NT_SUCCESS(status)) {
    m_Control = Control;
    status = CVolumeBaseUnit::Init(0, count, maximum, minimum, resolution);
  }
  if (NT_SUCCESS(status)) {
    m_DeviceContext = DeviceContext;
    for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
      // A channel the device does not answer and nothing was saved for stays at 0 dB.
      LONG value = m_ChannelValues[channel];
      device->GetVolumeValue(Control, channel, &value);
      ReadSaved(channel, &value);
      m_ChannelValues[channel] = value;
    }
  }
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBLevelUnit::GetVolumeValue(ULONG Channel, PLONG Value) {
  PAGED_CODE();
  if (m_Setter == SetterPad && Channel == USB_LEVEL_ALL_CHANNELS) {
    Channel = 0;
  }
  if (Channel >= m_ChannelCount || !Value || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  *Value = ReadNoFence(&m_ChannelValues[Channel]);
  return STATUS_SUCCESS;
}

NTSTATUS CUSBLevelUnit::SendAndKeep(PUSBVOLUMECONTROL Device, ULONG Channel, LONG Kept, LONG Sent) {
  PAGED_CODE();
  NTSTATUS status = Device->SetVolumeValue(m_Control, Channel, Sent);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBLevelUnit::SetVolumeValue unit %u channel %u refused: %x", m_UnitId, Channel, status);
    return status;
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_KeepLock, &irql);
  WriteNoFence(&m_ChannelValues[Channel], Kept);
  ++m_SetCount;
  KeReleaseSpinLock(&m_KeepLock, irql);
  Save(Channel);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBLevelUnit::SetVolumeValue(ULONG Channel, LONG Value) {
  PAGED_CODE();
  const bool allChannels = m_Setter == SetterPad && Channel == USB_LEVEL_ALL_CHANNELS;
  const ULONG checked = allChannels ? 0 : Channel;
  if (checked >= m_ChannelCount || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  SetLevel(Channel, Value, nullptr);
  // The topology is told success whatever the device did with the value.
  return STATUS_SUCCESS;
}

bool CUSBLevelUnit::SetLevel(ULONG Channel, LONG Value, const ULONG* SetsSeen) {
  PAGED_CODE();
  const bool allChannels = m_Setter == SetterPad && Channel == USB_LEVEL_ALL_CHANNELS;
  LONG kept = 0;
  LONG sent = 0;
  const bool silence = Value == USB_LEVEL_SILENCE;
  switch (m_Setter) {
    case SetterVolume:
    case SetterGain:
      kept = sent = silence ? USB_LEVEL_SILENCE : Clamp(Round(Clamp(Value)));
      break;
    case SetterTone:
      sent = Round(silence ? m_Minimum : Clamp(Value));
      kept = silence ? USB_LEVEL_SILENCE : sent;
      break;
    case SetterPad:
      kept = sent = Round(silence ? m_Minimum : Clamp(Value));
      break;
    case SetterRaw:
      kept = sent = silence ? USB_LEVEL_SILENCE : Clamp(Value);
      break;
  }
  // One sender at a time: the update's check that no set came in and its send are
  // one step, so a set cannot reach the device between them and be overwritten.
  KeWaitForSingleObject(&m_SendLock, Executive, KernelMode, FALSE, nullptr);
  if (SetsSeen && SetCount() != *SetsSeen) {
    KeReleaseMutex(&m_SendLock, FALSE);
    return false;
  }
  if (PUSBVOLUMECONTROL device = QueryVolumeControl(m_UsbUnit)) {
    if (allChannels) {
      bool every = true;
      for (ULONG channel = 0; channel < m_ChannelCount && every; ++channel) {
        every = NT_SUCCESS(SendAndKeep(device, channel, kept, sent));
      }
      if (every) {
        m_ChannelValues[0] = kept;
        Save(0);
      }
    } else {
      SendAndKeep(device, Channel, kept, sent);
    }
    device->Release();
  }
  if (m_Setter == SetterGain) {
    OnLevelSet(Channel, silence ? USB_LEVEL_SILENCE : kept);
  }
  KeReleaseMutex(&m_SendLock, FALSE);
  return true;
}

ULONG CUSBLevelUnit::SetCount() {
  KIRQL irql;
  KeAcquireSpinLock(&m_KeepLock, &irql);
  const ULONG sets = m_SetCount;
  KeReleaseSpinLock(&m_KeepLock, irql);
  return sets;
}

bool CUSBLevelUnit::KeepUnlessSet(ULONG Channel, LONG Value, ULONG SetsSeen) {
  KIRQL irql;
  KeAcquireSpinLock(&m_KeepLock, &irql);
  const bool kept = m_SetCount == SetsSeen;
  if (kept) {
    WriteNoFence(&m_ChannelValues[Channel], Value);
  }
  KeReleaseSpinLock(&m_KeepLock, irql);
  return kept;
}

STDMETHODIMP_(NTSTATUS) CUSBLevelUnit::Restore(ULONG, PVOID) {
  PAGED_CODE();
  if (m_ChannelCount == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
    NTSTATUS status = SetVolumeValue(channel, m_ChannelValues[channel]);
    if (!NT_SUCCESS(status)) {
      return status;
    }
  }
  return STATUS_SUCCESS;
}

// Every channel is compared, so that a change on a later channel is not lost behind
// an unchanged earlier one; only a read in which no channel changed fails.
NTSTATUS CUSBLevelUnit::UpdateChangedLevels(PUSBVOLUMECONTROL Device) {
  PAGED_CODE();
  bool changed = false;
  for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
    // The kept value and the set count are taken before the device is read: a set
    // the device takes while the read is under way leaves the device with the newer
    // value, and the value read (older) must not replace the one that set kept.
    KIRQL irql;
    KeAcquireSpinLock(&m_KeepLock, &irql);
    const ULONG sets = m_SetCount;
    const LONG before = m_ChannelValues[channel];
    KeReleaseSpinLock(&m_KeepLock, irql);
    LONG value = 0;
    NTSTATUS status = Device->GetVolumeValue(m_Control, channel, &value);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    if (Round(before) == value) {
      continue;
    }
    if (!KeepUnlessSet(channel, value, sets)) {
      // The next update reads the device again.
      continue;
    }
    Save(channel);
    changed = true;
  }
  return changed ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The level and gain updates store every channel read, except one a set reached
// while the device was read (the set's value is the newer one; the next update reads
// the device again). The gain update sends the value back through the setter, which
// checks the same count under the send lock. A read in which every channel yielded
// changed nothing and fails, so that no change is reported for it.
NTSTATUS CUSBLevelUnit::UpdateEveryLevel(PUSBVOLUMECONTROL Device) {
  PAGED_CODE();
  bool yielded = false;
  bool stored = false;
  for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
    const ULONG sets = SetCount();
    LONG value = 0;
    NTSTATUS status = Device->GetVolumeValue(m_Control, channel, &value);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    bool kept = false;
    if (m_UpdateKind == UpdateGain) {
      // The setter sends the value back and the channel's gain follows it; then the
      // value read is kept as it is. Both under the send lock, so no set between.
      KeWaitForSingleObject(&m_SendLock, Executive, KernelMode, FALSE, nullptr);
      kept = SetLevel(channel, value, &sets) && KeepUnlessSet(channel, value, SetCount());
      KeReleaseMutex(&m_SendLock, FALSE);
    } else {
      kept = KeepUnlessSet(channel, value, sets);
    }
    if (!kept) {
      yielded = true;
      continue;
    }
    Save(channel);
    stored = true;
  }
  return yielded && !stored ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBLevelUnit::Update(ULONG, PVOID) {
  PAGED_CODE();
  PUSBVOLUMECONTROL device = QueryVolumeControl(m_UsbUnit);
  if (!device) {
    return STATUS_INVALID_PARAMETER;
  }
  const NTSTATUS status = m_UpdateKind == UpdateVolume ? UpdateChangedLevels(device) : UpdateEveryLevel(device);
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBLevelUnit::NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) {
  PAGED_CODE();
  CVolumeBaseUnit::NotifyTypeChange(Type);
  ULONG count = 0;
  GetNumOfSupportVolumeChannel(&count);
  for (ULONG channel = 0; channel < count; ++channel) {
    ReadSaved(channel, &m_ChannelValues[channel]);
    SetVolumeValue(channel, m_ChannelValues[channel]);
  }
  USBUnitReportChange(Callback, m_UnitId);
  return STATUS_SUCCESS;
}

CUSBGainVolumeUnit::CUSBGainVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBVolumeUnit(UnknownOuter, UnitId, SetterGain, UpdateGain, 0x82),
      m_PathIndex(0),
      m_ActiveSelection(0),
      m_Gains(nullptr) {}

CUSBGainVolumeUnit::~CUSBGainVolumeUnit() {
  if (m_Gains) {
    ExFreePoolWithTag(m_Gains, TAG_VTAG);
    m_Gains = nullptr;
  }
}

NTSTATUS CUSBGainVolumeUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBVolumeUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IStreamControl)) {
    *Interface = PVOID(static_cast<PSTREAMCONTROL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_ISelectionListener)) {
    *Interface = PVOID(static_cast<PSELECTIONLISTENER>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CUSBGainVolumeUnit::InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  if (m_Gains) {
    ExFreePoolWithTag(m_Gains, TAG_VTAG);
    m_Gains = nullptr;
  }
  NTSTATUS status = CUSBLevelUnit::InitFromFeatureUnit(FeatureUnit, Control, DeviceContext);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const SIZE_T bytes = (SIZE_T(m_ChannelCount) + 1) * sizeof(float);
  auto* gains = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, TAG_VTAG));
  if (!gains) {
    USB_TRACE("CUSBGainVolumeUnit::InitFromFeatureUnit unit %u: no gains, audio passes unchanged", m_UnitId);
    return status;
  }
  // The entry after the last channel is spare and never applied.
  for (ULONG channel = 0; channel <= m_ChannelCount; ++channel) {
    gains[channel] = channel < m_ChannelCount ? LinearGain(m_ChannelValues[channel]) : 0.0f;
  }
  m_Gains = gains;
  return status;
}

void CUSBGainVolumeUnit::OnLevelSet(ULONG Channel, LONG Value) {
  PAGED_CODE();
  if (m_Gains && Channel < m_ChannelCount) {
    m_Gains[Channel] = LinearGain(Value);
  }
}

STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) {
  PAGED_CODE();
  CUSBLevelUnit::NotifyTypeChange(Type, Callback);
  for (ULONG channel = 0; channel < m_ChannelCount; ++channel) {
    ReadSaved(channel, &m_ChannelValues[channel]);
    SetVolumeValue(channel, m_ChannelValues[channel]);
  }
  USBUnitReportChange(Callback, m_UnitId);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::Reset() { return STATUS_SUCCESS; }

// DISPATCH_LEVEL, on the transfer path: reads the gains, the path index and the
// active selection only, allocates nothing.
STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  if (m_ActiveSelection != m_PathIndex) {
    return STATUS_SUCCESS;
  }
  if (!Format || !Buffers || !m_Gains) {
    return STATUS_SUCCESS;
  }
  ULONG tag = Format->Format.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    tag = Format->SubFormat.Data1 & 0xFFFF;
  }
  if (tag != WAVE_FORMAT_PCM) {
    return STATUS_SUCCESS;
  }
  ULONG channels = Format->Format.nChannels;
  if (channels > m_ChannelCount) channels = m_ChannelCount;
  if (channels > kMaxGainChannels) channels = kMaxGainChannels;
  auto* buffers = static_cast<float* const*>(Buffers);
  for (ULONG channel = 0; channel < channels; ++channel) {
    if (buffers[channel]) {
      DspVectorMultiplyConstantInPlace(m_Gains[channel], buffers[channel], static_cast<int>(Frames));
    }
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::OnSelectionChanging(ULONG, ULONG) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::OnSelectionChanged(ULONG NewSelection) {
  PAGED_CODE();
  m_ActiveSelection = NewSelection;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBGainVolumeUnit::SetSelectionIndex(ULONG Index) {
  PAGED_CODE();
  m_PathIndex = Index;
  return STATUS_SUCCESS;
}
