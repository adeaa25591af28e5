// The walk of the audio-streaming interfaces: one stream engine per interface,
// its formats from the FORMAT_TYPE descriptors of every alternate setting, the
// units on its signal path, a software mute where the path has no control, and at
// the end the links from selectable output types to the units that follow them.
#include <ksmedia.h>
#include <usbaudio.h>
#include <usbdlib.h>

#include <cstring>

#include "HalUAC20.h"
#include "HalUsbShared.h"
#include "OnOffUnits.h"
#include "SelectorUnit.h"
#include "USBDescriptorValidate.h"
#include "USBTrace.h"

namespace {

// Rates a UAC 1.0 continuous range is expressed in.
constexpr ULONG kRateTable[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
constexpr ULONG kRateTableEntries = sizeof(kRateTable) / sizeof(kRateTable[0]);

// Limits of the path searches.
constexpr ULONG kRingIds = 20;
constexpr ULONG kMaxSourcesRead = 12;
constexpr ULONG kMaxOutputTerminals = 10;
// Ids one upstream search visits at most: a cycle in the unit graph ends it.
constexpr ULONG kMaxVisited = 64;

constexpr ULONG kVistaVersion = 0x06000000;

// SubFormats of the formats a streaming interface offers.
const GUID kSubFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubFormatAc3Spdif = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubFormatWmaProSpdif = {0x00000164, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// wFormatTag bits a TYPE_III interface must have for its formats to be offered.
constexpr USHORT kType3FormatTags = 0x2001;

ULONG ChannelMask(ULONG engineType, ULONG channels) {
  switch (channels) {
    case 1:
      return 0x4;
    case 2:
      return 0x3;
    case 4:
      return engineType == STREAM_ENGINE_RENDER ? 0x33 : 0;
    case 6:
      return engineType == STREAM_ENGINE_RENDER ? 0x3F : 0;
    case 8:
      return engineType == STREAM_ENGINE_RENDER ? 0x63F : 0;
    default:
      return 0;
  }
}

ULONG Read24(const UCHAR* p) { return p[0] | (p[1] << 8) | (static_cast<ULONG>(p[2]) << 16); }

// A fixed ring of unit ids.
struct IdRing {
  ULONG ids[kRingIds];
  ULONG head = 0;
  ULONG count = 0;
  bool Push(ULONG id) {
    if (count == kRingIds) return false;
    ids[(head + count) % kRingIds] = id;
    ++count;
    return true;
  }
  ULONG Pop() {
    const ULONG id = ids[head];
    head = (head + 1) % kRingIds;
    --count;
    return id;
  }
  ULONG Room() const { return kRingIds - count; }
};

bool EngineHoldsUnit(PSTREAMENGINE Engine, ULONG Id) {
  const ULONG units = Engine->GetUnitCount();
  for (ULONG i = 0; i < units; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (NT_SUCCESS(Engine->GetUnit(i, &unit)) && unit && unit->GetUnitId() == Id) return true;
  }
  return false;
}

// The first of the engine's first two units of Kind, or null.
PAUDIOUNIT FirstOfKind(PSTREAMENGINE Engine, ULONG Kind, ULONG Among) {
  const ULONG units = Engine->GetUnitCount();
  for (ULONG i = 0; i < units && i < Among; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (NT_SUCCESS(Engine->GetUnit(i, &unit)) && unit && unit->GetUnitType() == Kind) return unit;
  }
  return nullptr;
}

// The unit a stream mute follows: the first of the engine's first two units that is
// an input terminal (or, with FollowsSum, a sum unit); null when there is none.
PAUDIOUNIT StreamMuteSource(PSTREAMENGINE Engine, BOOLEAN FollowsSum) {
  const ULONG units = Engine->GetUnitCount();
  for (ULONG i = 0; i < units && i < 2; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Engine->GetUnit(i, &unit)) || !unit) continue;
    const ULONG kind = unit->GetUnitType();
    if (kind == UnitKindInputTerminal || (FollowsSum && kind == UnitKindSum)) return unit;
  }
  return nullptr;
}

// The output-terminal USB unit whose first logical unit has TerminalId, or null.
PUSBUNIT FindOutputTerminalUsbUnit(CObjectList* List, ULONG TerminalId) {
  if (!List) return nullptr;
  PVOID position = List->GetHeadPosition();
  PVOID entry = nullptr;
  while (List->GetNext(&position, &entry)) {
    auto* unit = static_cast<PUSBUNIT>(entry);
    ULONG output = 0;
    if (unit->GetUnitType() == USB_AUDIO_AC_OUTPUT_TERMINAL && NT_SUCCESS(unit->GetOutputUnitId(&output)) &&
        output == TerminalId) {
      return unit;
    }
  }
  return nullptr;
}

bool IsStreamingInterface(const UCHAR* d) {
  return d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
         d[5] == USB_DEVICE_CLASS_AUDIO && d[6] == USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
}

// The descriptors of a run of audio-streaming interfaces of one protocol, an
// interface at a time. Within an interface it goes through every alternate setting,
// passes over endpoint descriptors, the settings of another class, subclass or
// protocol, settings a descriptor of which fails the descriptor check and settings
// the reader marks skipped, and hands out each other class-specific interface
// descriptor. An interface ends at an interface descriptor of another number or at a
// descriptor of another kind; the next interface starts at the next audio-streaming
// interface descriptor of another number. A malformed length or a short interface
// descriptor ends the walk with STATUS_UNSUCCESSFUL. Owner names the walk in traces.
class CStreamingWalk {
 public:
  CStreamingWalk(const UCHAR* Interface, ULONG Length, UCHAR Protocol, USHORT VendorId, USHORT ProductId,
                 PCSTR Owner)
      : m_Begin(Interface), m_Length(Length), m_Protocol(Protocol), m_VendorId(VendorId), m_ProductId(ProductId),
        m_Owner(Owner) {}

  // Whether Interface starts a walk of Protocol: an audio-streaming interface
  // descriptor of that protocol that fits in Length.
  static bool Begins(const UCHAR* Interface, ULONG Length, UCHAR Protocol) {
    return Interface && Length >= sizeof(USB_INTERFACE_DESCRIPTOR) && Interface[0] <= Length &&
           IsStreamingInterface(Interface) && Interface[7] == Protocol;
  }

  // Moves to the next interface (the first on the first call); false when there is
  // none or the walk has failed.
  bool NextInterface() {
    if (!NT_SUCCESS(m_Status)) return false;
    if (m_Started) {
      while (m_Offset < m_Length) {
        const UCHAR* d = m_Begin + m_Offset;
        const ULONG left = m_Length - m_Offset;
        if (left < 2 || d[0] < 2 || d[0] > left) {
          m_Offset = m_Length;
          break;
        }
        if (IsStreamingInterface(d) && d[2] != m_Number) break;
        m_Offset += d[0];
      }
    }
    m_Started = true;
    if (m_Offset >= m_Length) return false;
    const UCHAR* iface = m_Begin + m_Offset;
    m_Number = iface[2];
    m_Alternate = iface[3];
    m_Skip = iface[5] != USB_DEVICE_CLASS_AUDIO || iface[7] != m_Protocol;
    if (m_Skip) {
      USB_TRACE("%s interface %u protocol 0x%02X skipped", m_Owner, m_Number, iface[7]);
    }
    m_Offset += iface[0];
    m_Pending = 0;
    m_Ended = false;
    return true;
  }

  // The next class-specific interface descriptor of the current interface (the one
  // handed out before is passed); null at the interface's end or on a fault, which
  // Status tells.
  const UCHAR* NextDescriptor() {
    if (m_Ended) return nullptr;
    m_Offset += m_Pending;
    m_Pending = 0;
    const USB_AUDIO_INTERFACE_INFO info = {m_VendorId, m_ProductId, m_Number, USB_AUDIO_SUBCLASS_AUDIOSTREAMING,
                                           m_Protocol};
    while (m_Offset < m_Length) {
      const UCHAR* d = m_Begin + m_Offset;
      const ULONG left = m_Length - m_Offset;
      if (left < 2 || d[0] < 2 || d[0] > left) {
        USB_TRACE("%s interface %u offset %u: bLength %u, %u bytes left", m_Owner, m_Number, m_Offset,
                  left ? d[0] : 0u, left);
        return Fail();
      }
      if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
        if (d[0] < sizeof(USB_INTERFACE_DESCRIPTOR)) return Fail();
        if (d[2] != m_Number) break;
        m_Alternate = d[3];
        // Alternate settings of another class or protocol (vendor-specific ones)
        // carry no formats this walk reads: their descriptors are passed over.
        m_Skip = d[5] != USB_DEVICE_CLASS_AUDIO || d[6] != USB_AUDIO_SUBCLASS_AUDIOSTREAMING || d[7] != m_Protocol;
        m_Offset += d[0];
        continue;
      }
      if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE || d[1] == USB_AUDIO_CS_ENDPOINT) {
        m_Offset += d[0];
        continue;
      }
      if (d[1] != USB_AUDIO_CS_INTERFACE) break;
      if (m_Skip) {
        m_Offset += d[0];
        continue;
      }
      if (PCSTR rule = USBAudioCheckDescriptor(&info, d, left)) {
        USB_TRACE("%s interface %u alt %u subtype 0x%02X rejected: %s; alternate setting skipped", m_Owner, m_Number,
                  m_Alternate, d[0] >= 3 ? d[2] : 0u, rule);
        m_Skip = true;
        m_Offset += d[0];
        continue;
      }
      m_Pending = d[0];
      return d;
    }
    m_Ended = true;
    return nullptr;
  }

  // The rest of the current alternate setting is passed over.
  void SkipSetting() { m_Skip = true; }

  UCHAR InterfaceNumber() const { return m_Number; }
  UCHAR AlternateSetting() const { return m_Alternate; }
  NTSTATUS Status() const { return m_Status; }

 private:
  const UCHAR* Fail() {
    m_Status = STATUS_UNSUCCESSFUL;
    m_Ended = true;
    return nullptr;
  }

  const UCHAR* m_Begin;
  ULONG m_Length;
  UCHAR m_Protocol;
  USHORT m_VendorId;
  USHORT m_ProductId;
  PCSTR m_Owner;
  ULONG m_Offset = 0;   // of the descriptor the walk stands at
  ULONG m_Pending = 0;  // bytes of the descriptor handed out last
  UCHAR m_Number = 0;
  UCHAR m_Alternate = 0;
  bool m_Skip = false;
  bool m_Started = false;
  bool m_Ended = false;
  NTSTATUS m_Status = STATUS_SUCCESS;
};

// The terminal an AS_GENERAL names (descriptor id TerminalId), the engine type it
// makes (render from an input terminal, capture to an output terminal) and the
// logical unit the engine links to.
NTSTATUS StreamTerminal(CObjectList* Units, ULONG TerminalId, PUSBUNIT* Terminal, PULONG EngineType, PULONG LinkId) {
  NTSTATUS status = UsbFindUnitInList(Units, TerminalId, Terminal);
  if (!NT_SUCCESS(status)) return status;
  if ((*Terminal)->GetUnitType() == USB_AUDIO_AC_INPUT_TERMINAL) {
    *EngineType = STREAM_ENGINE_RENDER;
  } else if ((*Terminal)->GetUnitType() == USB_AUDIO_AC_OUTPUT_TERMINAL) {
    *EngineType = STREAM_ENGINE_CAPTURE;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  return (*Terminal)->GetOutputUnitId(LinkId);
}

// The PCM template of a FORMAT_TYPE descriptor's samples: Channels of SubslotBytes,
// ValidBits of them significant.
WAVEFORMATEXTENSIBLE PcmTemplate(ULONG Channels, ULONG SubslotBytes, ULONG ValidBits, ULONG ChannelMask) {
  WAVEFORMATEXTENSIBLE format = {};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<WORD>(Channels);
  format.Format.nBlockAlign = static_cast<WORD>(Channels * SubslotBytes);
  format.Format.wBitsPerSample = static_cast<WORD>(SubslotBytes * 8);
  format.Format.cbSize = 22;
  format.Samples.wValidBitsPerSample = static_cast<WORD>(ValidBits);
  format.dwChannelMask = ChannelMask;
  format.SubFormat = kSubFormatPcm;
  return format;
}

// Whether the packet path can run Template's samples at all (at most 8 channels,
// whole sample bytes), whatever the rate.
bool PacketPathRuns(const WAVEFORMATEXTENSIBLE& Template) {
  WAVEFORMATEXTENSIBLE probe = Template;
  probe.Format.nSamplesPerSec = 48000;
  probe.Format.nAvgBytesPerSec = 48000u * probe.Format.nBlockAlign;
  return CStreamEngine::IsProcessableFormat(&probe.Format);
}

}  // namespace

NTSTATUS CHalUAC10::ParseAudioStreaming() {
  PAGED_CODE();
  return UsbParseFirstAudioInterface(
      GetOuterUnknown(), USB_AUDIO_SUBCLASS_AUDIOSTREAMING, nullptr,
      [this](PUSB_CONFIGURATION_DESCRIPTOR Config, const UCHAR* Interface, ULONG Length) {
        return static_cast<PUSBAUDIOHAL>(this)->UsbParseAudioStream10Interface(Config, Interface, Length);
      });
}

STDMETHODIMP_(NTSTATUS)
CHalUAC10::UsbParseAudioStream10Interface(PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR* Interface, ULONG Length) {
  PAGED_CODE();
  if (!CStreamingWalk::Begins(Interface, Length, USB_AUDIO_PROTOCOL_UNDEFINED)) {
    return STATUS_INVALID_PARAMETER;
  }
  CStreamingWalk walk(Interface, Length, USB_AUDIO_PROTOCOL_UNDEFINED, m_VendorId, m_ProductId,
                      "CHalUAC10::UsbParseAudioStream10Interface");
  while (walk.NextInterface()) {
    const UCHAR number = walk.InterfaceNumber();
    NTSTATUS status = STATUS_SUCCESS;
    USHORT formatTag = 0;
    CUSBStreamEngine* engine = nullptr;
    while (const UCHAR* d = walk.NextDescriptor()) {
      const UCHAR alternate = walk.AlternateSetting();
      if (d[2] == USB_AUDIO_AS_GENERAL) {
        if (!engine) {
          PUSBUNIT terminal = nullptr;
          ULONG type = 0;
          ULONG link = 0;
          status = StreamTerminal(m_UsbUnitList, d[3], &terminal, &type, &link);
          if (!NT_SUCCESS(status)) break;
          PVOID context = nullptr;
          status = CreateOwnEngine10(type, number, link, &engine, &context);
          if (!NT_SUCCESS(status)) break;
          if (engine) {
            // The creator's reference stands for the one taken below.
          } else if (type == STREAM_ENGINE_RENDER) {
            engine = new (NonPagedPoolNx, TAG_UAC1) CUSBStream10Render(nullptr, number, link);
            if (engine) engine->AddRef();
          } else {
            engine = new (NonPagedPoolNx, TAG_UAC1) CUSBStream10Capture(nullptr, number, link);
            if (engine) engine->AddRef();
          }
          if (!engine) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
          }
          status = engine->InitWithHal(type, static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this)), context);
          if (NT_SUCCESS(status)) status = AddStreamEngine(engine);
          if (NT_SUCCESS(status)) status = AttachEngineUnits(engine, link);
          if (!NT_SUCCESS(status)) break;
        }
        formatTag = static_cast<USHORT>(d[5] | (d[6] << 8));
      } else if (d[2] == USB_AUDIO_AS_FORMAT_TYPE) {
        if (!engine || (d[3] != USB_AUDIO_FORMAT_TYPE_I && d[3] != USB_AUDIO_FORMAT_TYPE_III)) {
          USB_TRACE("CHalUAC10::UsbParseAudioStream10Interface interface %u alt %u format type %u without engine %u",
                    number, alternate, d[3], engine ? 0u : 1u);
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        const UCHAR channels =
            engine->GetEngineType() == STREAM_ENGINE_RENDER ? RenderFormatChannels10(d[4]) : d[4];
        WAVEFORMATEXTENSIBLE format =
            PcmTemplate(channels, d[5], d[6], ChannelMask(engine->GetEngineType(), channels));
        // A format the packet path cannot run (more than 8 channels, no whole
        // sample bytes) leaves this alternate setting out; the rest still count.
        if (!PacketPathRuns(format)) {
          USB_TRACE(
              "CHalUAC10::UsbParseAudioStream10Interface interface %u alt %u: %u channels of %u bytes refused; "
              "alternate setting skipped",
              number, alternate, d[4], d[5]);
          walk.SkipSetting();
          continue;
        }
        status = InsertWaveFormatToStream(engine, d, formatTag, alternate, &format);
        if (NT_SUCCESS(status) && engine->GetEngineType() == STREAM_ENGINE_CAPTURE && d[4] < 4) {
          format.dwChannelMask = 0;
          status = InsertWaveFormatToStream(engine, d, formatTag, alternate, &format);
        }
        if (!NT_SUCCESS(status)) break;
      }
    }
    if (NT_SUCCESS(status)) status = walk.Status();
    if (engine) {
      if (NT_SUCCESS(status)) status = FinishStreamEngine(engine);
      if (NT_SUCCESS(status)) status = engine->AllocateBuffers();
      engine->Release();
    }
    if (!NT_SUCCESS(status)) {
      return status;
    }
  }
  return LinkTerminalTypeUnits();
}

NTSTATUS CHalUAC10::InsertWaveFormatToStream(CUSBStreamEngine* Engine, const UCHAR* FormatType, USHORT FormatTag,
                                             UCHAR AlternateSetting, WAVEFORMATEXTENSIBLE* Template) {
  PAGED_CODE();
  if (!Engine || !FormatType || !Template || FormatType[0] < 8) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG discrete = FormatType[7];
  ULONG count = 0;
  ULONG first = 0;
  if (discrete == 0) {
    if (FormatType[0] < 14) return STATUS_INVALID_PARAMETER;
    ULONG lower = Read24(FormatType + 8);
    ULONG upper = Read24(FormatType + 11);
    if (lower > upper) {
      const ULONG swap = lower;
      lower = upper;
      upper = swap;
    }
    if (upper > kRateTable[kRateTableEntries - 1]) {
      USB_TRACE("CHalUAC10::InsertWaveFormatToStream range %u..%u beyond the rate table", lower, upper);
      return STATUS_INVALID_PARAMETER;
    }
    // Only the table rates the device takes: a rate past either bound is one the
    // device refuses when the stream sets it.
    ULONG inside = 0;
    for (ULONG i = 0; i < kRateTableEntries; ++i) {
      if (kRateTable[i] < lower || kRateTable[i] > upper) continue;
      if (inside++ == 0) first = i;
    }
    if (inside == 0) {
      USB_TRACE("CHalUAC10::InsertWaveFormatToStream alt %u range %u..%u holds no table rate: no format",
                AlternateSetting, lower, upper);
      return STATUS_SUCCESS;
    }
    count = inside;
  } else {
    if (FormatType[0] < 8 + 3 * discrete) return STATUS_INVALID_PARAMETER;
    count = discrete;
  }
  auto* rates = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), TAG_UAC1));
  if (!rates) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < count; ++i) {
    rates[i] = discrete == 0 ? kRateTable[first + i] : Read24(FormatType + 8 + 3 * i);
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  bool attempted = false;
  for (ULONG i = 0; i < count; ++i) {
    Template->Format.nSamplesPerSec = rates[i];
    Template->Format.nAvgBytesPerSec = rates[i] * Template->Format.nBlockAlign;
    if (!CStreamEngine::IsProcessableFormat(&Template->Format)) {
      USB_TRACE("CHalUAC10::InsertWaveFormatToStream alt %u rate %u refused", AlternateSetting, rates[i]);
      continue;
    }
    if (FormatType[3] == USB_AUDIO_FORMAT_TYPE_I) {
      Template->SubFormat = kSubFormatPcm;
      status = Engine->AddFormat(Template, AlternateSetting);
    } else if (FormatType[3] == USB_AUDIO_FORMAT_TYPE_III && (FormatTag & kType3FormatTags)) {
      Template->SubFormat = kSubFormatAc3Spdif;
      status = Engine->AddFormat(Template, AlternateSetting);
      if (NT_SUCCESS(status)) {
        Template->SubFormat = kSubFormatWmaProSpdif;
        status = Engine->AddFormat(Template, AlternateSetting);
      }
    } else {
      continue;
    }
    attempted = true;
    if (!NT_SUCCESS(status)) break;
  }
  ExFreePoolWithTag(rates, TAG_UAC1);
  return attempted ? status : STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Steps both USB Audio Class walks share

NTSTATUS UsbAttachEngineUnits(CAudioHal* Hal, CUSBStreamEngine* Engine, ULONG LinkId, PUSB_ATTACH_PATH Attach,
                              PVOID Context) {
  PAGED_CODE();
  if (!Hal || !Engine || !Attach) {
    return STATUS_INVALID_PARAMETER;
  }
  if (Engine->GetEngineType() == STREAM_ENGINE_CAPTURE) {
    return Attach(Context, Engine, LinkId);
  }
  ULONG outputs[kMaxOutputTerminals];
  ULONG found = 0;
  const ULONG units = Hal->GetUnitCount();
  for (ULONG i = 0; i < units && found < kMaxOutputTerminals; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Hal->GetUnit(i, &unit)) || !unit || unit->GetUnitType() != UnitKindOutputTerminal) continue;
    PTERMINALCONTROL control = nullptr;
    if (!NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&control))) || !control) {
      continue;
    }
    ULONG type = 0;
    control->GetTerminalTypeCurrentValue(&type);
    control->Release();
    if (type != 0) outputs[found++] = unit->GetUnitId();
  }
  for (ULONG o = 0; o < found; ++o) {
    IdRing ring;
    ring.Push(outputs[o]);
    ULONG visited[kMaxVisited];
    ULONG seen = 0;
    bool reached = false;
    while (ring.count > 0 && !reached) {
      const ULONG id = ring.Pop();
      if (id == LinkId) {
        reached = true;
        break;
      }
      bool again = false;
      for (ULONG v = 0; v < seen; ++v) again = again || visited[v] == id;
      if (again) continue;
      if (seen == kMaxVisited) break;
      visited[seen++] = id;
      PAUDIOUNIT unit = nullptr;
      if (!NT_SUCCESS(Hal->FindUnitById(id, &unit))) break;
      ULONG sources[kMaxSourcesRead];
      ULONG count = kMaxSourcesRead;
      if (unit->GetNumOfSource() == 0) continue;
      if (!NT_SUCCESS(unit->GetSourceIds(&count, sources))) break;
      bool full = false;
      for (ULONG s = 0; s < count && !full; ++s) full = !ring.Push(sources[s]);
      if (full) break;
    }
    if (reached) {
      NTSTATUS status = Attach(Context, Engine, outputs[o]);
      if (!NT_SUCCESS(status)) return status;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS UsbAttachPathUnits(CAudioHal* Hal, CUSBStreamEngine* Engine, ULONG StartId) {
  PAGED_CODE();
  if (!Hal || !Engine) {
    return STATUS_INVALID_PARAMETER;
  }
  IdRing ring;
  ring.Push(StartId);
  while (ring.count > 0) {
    const ULONG id = ring.Pop();
    if (EngineHoldsUnit(Engine, id)) continue;
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Hal->FindUnitById(id, &unit))) {
      // A source id that names no unit (kept by the translation) ends the path.
      USB_TRACE("UsbAttachPathUnits engine %u: no unit %u", Engine->InterfaceNumber(), id);
      break;
    }
    NTSTATUS status = Engine->AddUnit(unit);
    if (!NT_SUCCESS(status)) return status;
    if (unit->GetUnitType() == UnitKindSum || unit->GetNumOfSource() == 0) continue;
    ULONG sources[kMaxSourcesRead];
    ULONG count = kMaxSourcesRead;
    if (!NT_SUCCESS(unit->GetSourceIds(&count, sources))) break;
    if (ring.Room() < count) break;
    for (ULONG s = 0; s < count; ++s) ring.Push(sources[s]);
  }
  return STATUS_SUCCESS;
}

void UsbSumUnitsToTerminalMode(CUSBStreamEngine* Engine) {
  PAGED_CODE();
  const ULONG units = Engine->GetUnitCount();
  for (ULONG i = 0; i < units; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Engine->GetUnit(i, &unit)) || !unit || unit->GetUnitType() != UnitKindSum) continue;
    PSUMUNITCONTROL sum = nullptr;
    if (NT_SUCCESS(unit->QueryInterface(IID_ISumUnitControl, reinterpret_cast<PVOID*>(&sum))) && sum) {
      sum->SetTerminalMode(1);
      sum->Release();
    }
  }
}

NTSTATUS UsbInsertCaptureSelector(CAudioHal* Hal, CObjectList* Units, CUSBStreamEngine* Engine, ULONG Tag) {
  PAGED_CODE();
  const ULONG units = Engine->GetUnitCount();
  ULONG terminals = 0;
  bool selector = false;
  PAUDIOUNIT recording = nullptr;
  for (ULONG i = 0; i < units; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Engine->GetUnit(i, &unit)) || !unit) continue;
    const ULONG kind = unit->GetUnitType();
    if (kind == UnitKindInputTerminal || kind == UnitKindOutputTerminal) ++terminals;
    if (kind == UnitKindOutputTerminal && !recording) recording = unit;
    if (kind == UnitKindSelector) selector = true;
  }
  if (selector || terminals != 2 || !recording) {
    return STATUS_SUCCESS;
  }
  ULONG source = 0;
  ULONG one = 1;
  if (!NT_SUCCESS(recording->GetSourceIds(&one, &source)) || one != 1) {
    return STATUS_SUCCESS;
  }
  if (RtlIsNtDdiVersionAvailable(kVistaVersion)) {
    return STATUS_SUCCESS;
  }
  const ULONG id = Hal->GetUnitCount();
  auto* unit = new (NonPagedPoolNx, Tag) CSelectorUnit(nullptr, id);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PAUDIOUNIT added = unit;
  added->AddRef();
  NTSTATUS status = added->Init(1, &source);
  if (NT_SUCCESS(status)) status = Hal->AddUnit(added);
  if (NT_SUCCESS(status)) status = Engine->AddUnit(added);
  if (NT_SUCCESS(status)) {
    if (PUSBUNIT terminal = FindOutputTerminalUsbUnit(Units, recording->GetUnitId())) {
      status = terminal->SetHeadSourceIds(1, &id);
    }
  }
  added->Release();
  return status;
}

NTSTATUS UsbInsertStreamMute(CAudioHal* Hal, CObjectList* Units, CUSBStreamEngine* Engine, ULONG Tag,
                             BOOLEAN FollowsSum) {
  PAGED_CODE();
  if (!Hal || !Engine) {
    return STATUS_INVALID_PARAMETER;
  }
  PAUDIOUNIT input = StreamMuteSource(Engine, FollowsSum);
  PAUDIOUNIT output = FirstOfKind(Engine, UnitKindOutputTerminal, 2);
  if (!input || !output) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG source = input->GetUnitId();
  const ULONG muteId = Hal->GetUnitCount();
  auto* mute = new (NonPagedPoolNx, Tag) CStreamMuteUnit(nullptr, muteId);
  if (!mute) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PAUDIOUNIT muteUnit = static_cast<COnOffBaseUnit*>(mute);
  muteUnit->AddRef();
  NTSTATUS status = static_cast<PONOFFCONTROL>(mute)->Init(source, 1);
  if (NT_SUCCESS(status)) status = Hal->AddUnit(muteUnit);
  if (NT_SUCCESS(status)) status = Engine->AddUnit(muteUnit);
  muteUnit->Release();
  ULONG last = muteId;
  if (NT_SUCCESS(status) && Engine->GetEngineType() == STREAM_ENGINE_CAPTURE &&
      !RtlIsNtDdiVersionAvailable(kVistaVersion)) {
    const ULONG selectorId = muteId + 1;
    auto* selector = new (NonPagedPoolNx, Tag) CSelectorUnit(nullptr, selectorId);
    if (!selector) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    PAUDIOUNIT selectorUnit = selector;
    selectorUnit->AddRef();
    status = selectorUnit->Init(1, &muteId);
    if (NT_SUCCESS(status)) status = Hal->AddUnit(selectorUnit);
    if (NT_SUCCESS(status)) status = Engine->AddUnit(selectorUnit);
    selectorUnit->Release();
    last = selectorId;
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (PUSBUNIT terminal = FindOutputTerminalUsbUnit(Units, output->GetUnitId())) {
    status = terminal->SetHeadSourceIds(1, &last);
  }
  return status;
}

NTSTATUS UsbLinkTerminalTypeUnits(CAudioHal* Hal) {
  PAGED_CODE();
  const ULONG units = Hal->GetUnitCount();
  for (ULONG i = 0; i < units; ++i) {
    PAUDIOUNIT typeUnit = nullptr;
    if (!NT_SUCCESS(Hal->GetUnit(i, &typeUnit)) || !typeUnit || typeUnit->GetUnitType() != UnitKindTerminalType) {
      continue;
    }
    ULONG source = 0;
    ULONG one = 1;
    if (!NT_SUCCESS(typeUnit->GetSourceIds(&one, &source)) || one != 1) continue;
    PTERMINALTYPECONTROL control = nullptr;
    if (!NT_SUCCESS(typeUnit->QueryInterface(IID_ITerminalTypeControl, reinterpret_cast<PVOID*>(&control))) ||
        !control) {
      continue;
    }
    ULONG type = 0;
    control->GetTerminalTypeCurrentValue(&type);
    // Each unit of the chain at most once: a cycle of single-source units ends it.
    for (ULONG steps = 0; steps < units; ++steps) {
      PAUDIOUNIT unit = nullptr;
      if (!NT_SUCCESS(Hal->FindUnitById(source, &unit)) || unit->GetNumOfSource() != 1) break;
      PTYPECHANGESINK sink = nullptr;
      if (NT_SUCCESS(unit->QueryInterface(IID_ITypeChangeSink, reinterpret_cast<PVOID*>(&sink))) && sink) {
        sink->NotifyTypeChange(type);
        control->AddTypeChangeSink(sink);
        sink->Release();
      }
      one = 1;
      if (!NT_SUCCESS(unit->GetSourceIds(&one, &source)) || one != 1) break;
    }
    control->Release();
  }
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The UAC 1.0 classes' steps

namespace {

NTSTATUS AttachThroughSlot7(PVOID Context, CUSBStreamEngine* Engine, ULONG StartId) {
  return static_cast<PUSBAUDIOHAL>(Context)->AttachPathUnits(Engine, StartId);
}

}  // namespace

NTSTATUS CHalUAC10::AttachEngineUnits(CUSBStreamEngine* Engine, ULONG LinkId) {
  PAGED_CODE();
  return UsbAttachEngineUnits(this, Engine, LinkId, AttachThroughSlot7, static_cast<PUSBAUDIOHAL>(this));
}

STDMETHODIMP_(NTSTATUS) CHalUAC10::AttachPathUnits(CUSBStreamEngine* Engine, ULONG StartId) {
  PAGED_CODE();
  return UsbAttachPathUnits(this, Engine, StartId);
}

NTSTATUS CHalUAC10::FinishStreamEngine(CUSBStreamEngine* Engine) {
  PAGED_CODE();
  const bool capture = Engine->GetEngineType() == STREAM_ENGINE_CAPTURE;
  // A mixer on the recording path shows itself as the path's input, as on UAC 2.0:
  // the walk stops at a sum unit, and a capture path of an output terminal fed by a
  // mixer would otherwise have no input at all (no pin type, no filter). A class
  // that puts the stream mute behind a sum keeps its sums as they are.
  if (capture && !StreamMuteFollowsSum10()) UsbSumUnitsToTerminalMode(Engine);
  if (Engine->GetUnitCount() == 2) {
    // Terminal to terminal gets a software mute between them. Two units of other
    // kinds (an output terminal fed by a mixer's sum, whose sources the path walk
    // does not follow) have no input terminal to put it behind: they stay as they
    // are, unless the class puts the mute behind a sum unit too.
    if (!StreamMuteSource(Engine, StreamMuteFollowsSum10()) || !FirstOfKind(Engine, UnitKindOutputTerminal, 2)) {
      USB_TRACE("CHalUAC10::FinishStreamEngine engine %u: two units but not terminal to terminal, no stream mute",
                Engine->InterfaceNumber());
      return STATUS_SUCCESS;
    }
    return static_cast<PUSBAUDIOHAL>(this)->InsertStreamMute(Engine);
  }
  if (!capture) {
    return STATUS_SUCCESS;
  }
  return UsbInsertCaptureSelector(this, m_UsbUnitList, Engine, TAG_UAC1);
}

STDMETHODIMP_(NTSTATUS) CHalUAC10::InsertStreamMute(CUSBStreamEngine* Engine) {
  PAGED_CODE();
  return UsbInsertStreamMute(this, m_UsbUnitList, Engine, TAG_UAC1, StreamMuteFollowsSum10());
}

NTSTATUS CHalUAC10::LinkTerminalTypeUnits() {
  PAGED_CODE();
  return UsbLinkTerminalTypeUnits(this);
}

// ---------------------------------------------------------------------------
// The UAC 2.0 walk

namespace {

// The maker's raw-data SubFormat, offered for a raw format at the rates the
// interface accepts.
const GUID kSubFormatRawData = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// bmFormats bits of a UAC 2.0 AS_GENERAL.
constexpr ULONG kFormatPcm = 0x00000001;        // type I PCM, type III IEC61937 AC-3
constexpr ULONG kFormatType3WmaPro = 0x00001000;  // type III IEC61937 WMA Pro
constexpr ULONG kFormatRawData = 0x80008000;     // type I raw data (either bit)

ULONG Read32(const UCHAR* p) {
  return p[0] | (p[1] << 8) | (static_cast<ULONG>(p[2]) << 16) | (static_cast<ULONG>(p[3]) << 24);
}

}  // namespace

NTSTATUS CHalUAC20::ParseAudioStreaming() {
  PAGED_CODE();
  return UsbParseFirstAudioInterface(
      GetOuterUnknown(), USB_AUDIO_SUBCLASS_AUDIOSTREAMING, nullptr,
      [this](PUSB_CONFIGURATION_DESCRIPTOR Config, const UCHAR* Interface, ULONG Length) {
        return static_cast<PUSBAUDIOHAL20>(this)->UsbParseAudioStream20Interface(Config, Interface, Length);
      });
}

STDMETHODIMP_(NTSTATUS)
CHalUAC20::UsbParseAudioStream20Interface(PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR* Interface, ULONG Length) {
  PAGED_CODE();
  if (!CStreamingWalk::Begins(Interface, Length, USB_AUDIO_PROTOCOL_IP_VERSION_02_00)) {
    return STATUS_INVALID_PARAMETER;
  }
  CStreamingWalk walk(Interface, Length, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, m_VendorId, m_ProductId,
                      "CHalUAC20::UsbParseAudioStream20Interface");
  while (walk.NextInterface()) {
    const UCHAR number = walk.InterfaceNumber();
    NTSTATUS status = STATUS_SUCCESS;
    UCHAR formatType = 0;
    ULONG formats = 0;
    UCHAR channels = 0;
    ULONG channelConfig = 0;
    CUSBStreamEngine* engine = nullptr;
    ULONG engineType = 0;
    ULONG engineLink = 0;
    ULONG clockUnit = 0;
    while (const UCHAR* d = walk.NextDescriptor()) {
      const UCHAR alternate = walk.AlternateSetting();
      if (d[2] == USB_AUDIO_AS_GENERAL) {
        if (!engine) {
          PUSBUNIT terminal = nullptr;
          ULONG type = 0;
          ULONG link = 0;
          status = StreamTerminal(m_UsbUnitList, d[3], &terminal, &type, &link);
          if (!NT_SUCCESS(status)) break;
          // The engine runs its clock: the logical unit of the terminal's clock source.
          PUSBTERMINALCLOCK terminalClock = nullptr;
          status = terminal->QueryInterface(IID_IUSBTerminalClock, reinterpret_cast<PVOID*>(&terminalClock));
          if (NT_SUCCESS(status) && !terminalClock) status = STATUS_NOT_FOUND;
          if (!NT_SUCCESS(status)) break;
          ULONG clockSource = 0;
          status = terminalClock->GetClockSourceId(&clockSource);
          terminalClock->Release();
          PUSBUNIT clock = nullptr;
          if (NT_SUCCESS(status)) status = FindUsbUnitById(clockSource, &clock);
          if (NT_SUCCESS(status)) status = clock->GetOutputUnitId(&clockUnit);
          if (!NT_SUCCESS(status)) {
            USB_TRACE("CHalUAC20::UsbParseAudioStream20Interface interface %u: terminal %u clock %u status %x", number,
                      d[3], clockSource, status);
            break;
          }
          ULONG buffers = 0;
          if (type == STREAM_ENGINE_RENDER) {
            engine = NewRenderEngine20(number, clockUnit, &buffers);
          } else {
            engine = new (NonPagedPoolNx, TAG_UAC2) CUSBStream20Capture(nullptr, number, clockUnit);
          }
          if (!engine) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
          }
          engineType = type;
          engineLink = link;
          engine->AddRef();
          status = engine->Init(type, static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this)), buffers);
          if (NT_SUCCESS(status)) status = AddStreamEngine(engine);
          if (NT_SUCCESS(status)) {
            status = UsbAttachEngineUnits(
                this, engine, link,
                [](PVOID Context, CUSBStreamEngine* Engine, ULONG StartId) {
                  return UsbAttachPathUnits(static_cast<CHalUAC20*>(Context), Engine, StartId);
                },
                this);
          }
          if (!NT_SUCCESS(status)) break;
        }
        formatType = d[5];
        formats = Read32(d + 6);
        channels = d[10];
        channelConfig = Read32(d + 11);
      } else if (d[2] == USB_AUDIO_AS_FORMAT_TYPE) {
        if (!engine || (d[3] != USB_AUDIO_FORMAT_TYPE_I && d[3] != USB_AUDIO_FORMAT_TYPE_III)) {
          USB_TRACE("CHalUAC20::UsbParseAudioStream20Interface interface %u alt %u format type %u without engine %u",
                    number, alternate, d[3], engine ? 0u : 1u);
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        UCHAR formatChannels = channels;
        ULONG formatMask = channelConfig;
        if (engineType == STREAM_ENGINE_RENDER) RenderFormatChannels20(engineLink, &formatChannels, &formatMask);
        WAVEFORMATEXTENSIBLE format = PcmTemplate(formatChannels, d[4], d[5], formatMask);
        // A format the packet path cannot run (more than 8 channels, no whole
        // sample bytes) leaves this alternate setting out; the rest still count.
        if (!PacketPathRuns(format)) {
          USB_TRACE(
              "CHalUAC20::UsbParseAudioStream20Interface interface %u alt %u: %u channels of %u bytes refused; "
              "alternate setting skipped",
              number, alternate, formatChannels, d[4]);
          walk.SkipSetting();
          continue;
        }
        status = InsertWaveFormatToStream20(engine, clockUnit, formatType, formats, alternate, &format);
        if (!NT_SUCCESS(status)) break;
      }
    }
    if (NT_SUCCESS(status)) status = walk.Status();
    if (engine) {
      if (NT_SUCCESS(status)) status = FinishStreamEngine20(engine);
      if (NT_SUCCESS(status)) status = engine->AllocateBuffers();
      engine->Release();
    }
    if (!NT_SUCCESS(status)) {
      return status;
    }
  }
  return UsbLinkTerminalTypeUnits(this);
}

CUSBStreamEngine* CHalUAC20::NewRenderEngine20(UCHAR InterfaceNumber, ULONG ClockUnitId, PULONG BufferCount) {
  PAGED_CODE();
  *BufferCount = 0;
  return new (NonPagedPoolNx, TAG_UAC2) CUSBStream20Render(nullptr, InterfaceNumber, ClockUnitId);
}

NTSTATUS CHalUAC20::InsertWaveFormatToStream20(CUSBStreamEngine* Engine, ULONG ClockUnitId, UCHAR FormatType,
                                               ULONG Formats, UCHAR AlternateSetting, WAVEFORMATEXTENSIBLE* Template) {
  PAGED_CODE();
  if (!Engine || !Template) {
    return STATUS_INVALID_PARAMETER;
  }
  PAUDIOUNIT unit = nullptr;
  NTSTATUS status = FindUnitById(ClockUnitId, &unit);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PCLOCKCONTROL clock = nullptr;
  status = unit->QueryInterface(IID_IClockControl, reinterpret_cast<PVOID*>(&clock));
  if (!NT_SUCCESS(status) || !clock) {
    return NT_SUCCESS(status) ? STATUS_NOT_FOUND : status;
  }
  ULONG count = 0;
  status = clock->GetNumOfSampleRates(&count);
  PULONG rates = nullptr;
  if (NT_SUCCESS(status) && count > 0) {
    rates = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), TAG_UAC2));
    if (!rates) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      ULONG read = count;
      status = clock->GetSampleRates(&read, rates);
      // Never more rates than the array holds, whatever the clock answers.
      if (read < count) count = read;
    }
  }
  if (NT_SUCCESS(status)) {
    for (ULONG i = 0; i < count; ++i) {
      Template->Format.nSamplesPerSec = rates[i];
      Template->Format.nAvgBytesPerSec = rates[i] * Template->Format.nBlockAlign;
      if (!CStreamEngine::IsProcessableFormat(&Template->Format)) {
        USB_TRACE("CHalUAC20::InsertWaveFormatToStream20 alt %u rate %u refused", AlternateSetting, rates[i]);
        continue;
      }
      if (FormatType == USB_AUDIO_FORMAT_TYPE_I) {
        if (Formats & kFormatPcm) {
          Template->SubFormat = kSubFormatPcm;
          status = Engine->AddFormat(Template, AlternateSetting);
        } else if (Formats & kFormatRawData) {
          // A raw format runs only at the rates the device accepts on this setting:
          // the clock is set to the rate and the interface asked.
          if (!NT_SUCCESS(clock->SetCurrentSampleRate(rates[i]))) {
            status = STATUS_SUCCESS;
            continue;
          }
          if (Engine->IsAlternateSettingValid(AlternateSetting, rates[i])) {
            Template->SubFormat = kSubFormatRawData;
            status = Engine->AddFormat(Template, AlternateSetting);
          }
        }
      } else if (FormatType == USB_AUDIO_FORMAT_TYPE_III) {
        if (Formats & kFormatPcm) {
          Template->SubFormat = kSubFormatAc3Spdif;
          status = Engine->AddFormat(Template, AlternateSetting);
        }
        if (NT_SUCCESS(status) && (Formats & kFormatType3WmaPro)) {
          Template->SubFormat = kSubFormatWmaProSpdif;
          status = Engine->AddFormat(Template, AlternateSetting);
        }
      }
      if (!NT_SUCCESS(status)) break;
    }
  }
  if (rates) ExFreePoolWithTag(rates, TAG_UAC2);
  clock->Release();
  return status;
}

NTSTATUS CHalUAC20::InsertStreamMute20(CUSBStreamEngine* Engine) {
  PAGED_CODE();
  return UsbInsertStreamMute(this, m_UsbUnitList, Engine, TAG_UAC2);
}

NTSTATUS CHalUAC20::FinishStreamEngine20(CUSBStreamEngine* Engine) {
  PAGED_CODE();
  const ULONG units = Engine->GetUnitCount();
  if (units == 2) {
    if (!FirstOfKind(Engine, UnitKindInputTerminal, 2) || !FirstOfKind(Engine, UnitKindOutputTerminal, 2)) {
      USB_TRACE("CHalUAC20::FinishStreamEngine20 engine %u: two units but not terminal to terminal, no stream mute",
                Engine->InterfaceNumber());
      return STATUS_SUCCESS;
    }
    return InsertStreamMute20(Engine);
  }
  if (Engine->GetEngineType() != STREAM_ENGINE_CAPTURE) {
    return STATUS_SUCCESS;
  }
  // A mixer on the recording path shows itself as the path's input.
  UsbSumUnitsToTerminalMode(Engine);
  return UsbInsertCaptureSelector(this, m_UsbUnitList, Engine, TAG_UAC2);
}
