// The capability values of the UAC 1.0 variants: the words their probes write (by
// vendor and product id, by the Maple model code) and the records their
// GetHalCapsFor answers by engine type, terminal type and Larch model byte. Every
// id and value is a row of a table here; the code only looks rows up.
#include <cstring>

#include "HalModelTexts.h"
#include "HalVariants.h"
#include "TerminalType.h"
#include "USBTrace.h"
#include "VendorRequest.h"

namespace {

struct DeviceIds {
  USHORT vendorId;
  USHORT productId;
};

bool Matches(const DeviceIds& ids, USHORT vendorId, USHORT productId) {
  return ids.vendorId == vendorId && ids.productId == productId;
}

template <size_t N>
bool AnyMatches(const DeviceIds (&rows)[N], USHORT vendorId, USHORT productId) {
  for (const auto& row : rows) {
    if (Matches(row, vendorId, productId)) return true;
  }
  return false;
}

// Sorrel: flags and word 4.
constexpr ULONG kSorrelFlags = 0x3FE02F;
constexpr ULONG kSorrelDeviceValue = 12;

// Juniper: the flags of one product, and everyone else's.
constexpr DeviceIds kJuniperNarrow = {0x1B1C, 0x0A06};
constexpr ULONG kJuniperNarrowFlags = 0x24;
constexpr ULONG kJuniperFlags = 0x0F;

// Alder: the ten products of vendor 0x3224 without the 0x200 flag.
constexpr DeviceIds kAlderPlain[] = {
    {0x3224, 0x00A0}, {0x3224, 0x00B0}, {0x3224, 0x00C0}, {0x3224, 0x00D0}, {0x3224, 0x01A0},
    {0x3224, 0x01B0}, {0x3224, 0x01C0}, {0x3224, 0x01D0}, {0x3224, 0x01E0}, {0x3224, 0x01F0},
};
constexpr ULONG kAlderPlainFlags = 0x28000;
constexpr ULONG kAlderFlags = 0x28200;

// Maple: flags and word 6 by model code; model code 6 by ids, first match wins.
constexpr ULONG kMapleAddedFlags = 0x20;
struct MapleRow {
  USHORT vendorId;
  USHORT firstProduct;
  USHORT lastProduct;
  ULONG flags;
  ULONG asioWord;
};
constexpr MapleRow kMapleCode6Rows[] = {
    {0x17EF, 0x6073, 0x6073, 0x3E0084, 0x41}, {0x264A, 20483, 20483, 0x3E0084, 0},
    {0x2B0D, 0x0080, 0x0084, 0x3E0084, 0x40}, {0x2B0D, 0x0087, 0x008F, 0x3E0084, 0x40},
    {0x2B0D, 0x0086, 0x0086, 0x3E1080, 0},    {0x0D8C, 0x0161, 0x0161, 0x3E0084, 0x40},
    {0x0D8C, 0x0166, 0x0166, 0x3E0084, 0x40}, {0x2D99, 0x0024, 0x0024, 0x3E0084, 0x40},
    {0x12CF, 0x0801, 0x0801, 0x3E0084, 0x40}, {0x0D62, 0x2192, 0x2192, 0x3E0284, 0},
    {0x0D8C, 0x032A, 0x032A, 0x3E1084, 0},
};
constexpr ULONG kMapleDefaultFlags = 0x3E1084;
constexpr ULONG kMapleCode5Flags = 0x20006;
constexpr ULONG kMapleCode2Flags = 0x3E1084;
// The device whose probe also sets two vendor register bits.
constexpr DeviceIds kMapleRegisterDevice = {0x0D8C, 0x032A};
constexpr USHORT kMapleSetRegister = 0xC4;
constexpr USHORT kMapleClearRegister = 0xC0;
constexpr UCHAR kMapleRegisterBit = 7;

// The KVMaple family.
constexpr ULONG kKVMapleFlags = 0x3E02A4;
constexpr ULONG kCorvaneFlags = 0x3A02A4;

// Cedar.
constexpr ULONG kCedarCaptureFlags = 0x20000;
constexpr ULONG kCedarCCaptureFlags = 0x3E000;
constexpr ULONG kCedarRenderFlags = 0x3C0024;

// Hazel.
constexpr ULONG kHazelMicFlags = 0x4020000;
constexpr ULONG kHazelSpeakerFlags = 0x3C0024;
constexpr ULONG kHazelHeadphoneFlags = 0x4000000;

// Olive.
constexpr ULONG kOliveMicFlags = 0x20200;
constexpr ULONG kOliveRenderFlags = 0x3C00A4;

// Larch: capture by model byte 1 (every model byte for the B edition); render below.
constexpr ULONG kLarchCaptureFlags = 0x4020000;
constexpr UCHAR kLarchCaptureModel = 1;
constexpr UCHAR kEveryModel = 0;
constexpr HAL_LARCH_RENDER_ANSWER kLarchARender[] = {{1, 0x4000000, 2}, {4, 0x3C0024, 8}};
constexpr HAL_LARCH_RENDER_ANSWER kLarchBRender[] = {{kEveryModel, 0x3C0004, 8}};
constexpr HAL_LARCH_RENDER_ANSWER kLarchCRender[] = {{1, 0, 8}};
constexpr HAL_LARCH_RENDER_ANSWER kLarchDEFRender[] = {{1, 0x3C0024, 8}};

// The record of an answer: word 0 only; success, or STATUS_UNSUCCESSFUL with word 0
// zero for a refused combination.
NTSTATUS Answer(PHAL_CAPS Caps, bool Given, ULONG Flags) {
  std::memset(Caps, 0, sizeof(*Caps));
  if (!Given) return STATUS_UNSUCCESSFUL;
  Caps->Flags = Flags;
  return STATUS_SUCCESS;
}

// The Maple model code the probe reads from the model text.
UCHAR MapleModelCode(const WCHAR* Text) {
  ULONG units = 0;
  while (Text[units]) ++units;
  if (!HalModelBeginsWith(Text, units, kHalMapleModel)) return 0;
  const LONG digit = HalModelDigit(Text, units, kHalMapleModel.Units);
  return digit < 0 ? 0 : static_cast<UCHAR>(digit);
}

}  // namespace

// ---------------------------------------------------------------------------
// Probe values

NTSTATUS CHalSorrel::WriteCapabilities(PUSBDEV) {
  PAGED_CODE();
  m_Caps.Flags = kSorrelFlags;
  m_Caps.DeviceValue = kSorrelDeviceValue;
  return STATUS_SUCCESS;
}

NTSTATUS CHalJuniper::WriteCapabilities(PUSBDEV) {
  PAGED_CODE();
  m_Caps.Flags = Matches(kJuniperNarrow, m_VendorId, m_ProductId) ? kJuniperNarrowFlags : kJuniperFlags;
  return STATUS_SUCCESS;
}

NTSTATUS CHalAlder::WriteCapabilities(PUSBDEV) {
  PAGED_CODE();
  m_Caps.Flags = AnyMatches(kAlderPlain, m_VendorId, m_ProductId) ? kAlderPlainFlags : kAlderFlags;
  m_Caps.AsioWord = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CHalMaple::WriteCapabilities(PUSBDEV Device) {
  PAGED_CODE();
  WCHAR text[HAL_PRODUCT_STRING_BYTES / sizeof(WCHAR)] = {};
  const NTSTATUS read = ReadProductString(Device, text, HAL_PRODUCT_STRING_BYTES / sizeof(WCHAR) - 1);
  if (read == STATUS_INSUFFICIENT_RESOURCES) {
    return read;
  }
  // A device that does not answer its model text again is taken as model code 0.
  m_ModelCode = NT_SUCCESS(read) ? MapleModelCode(text) : 0;

  if (m_ModelCode == 5) {
    m_Caps.Flags = kMapleCode5Flags;
  } else if (m_ModelCode == 2) {
    m_Caps.Flags = kMapleCode2Flags;
    m_Caps.AsioWord = 0;
  } else {
    // Model code 6 by ids; any other code gets model code 6's last row, the values of
    // a device the tables do not know (no ASIO).
    m_Caps.Flags = kMapleDefaultFlags;
    m_Caps.AsioWord = 0;
    if (m_ModelCode == 6) {
      for (const auto& row : kMapleCode6Rows) {
        if (row.vendorId == m_VendorId && m_ProductId >= row.firstProduct && m_ProductId <= row.lastProduct) {
          m_Caps.Flags = row.flags;
          m_Caps.AsioWord = row.asioWord;
          break;
        }
      }
    } else {
      USB_TRACE("CHalMaple::ProbHW model code %u has no row of its own", m_ModelCode);
    }
  }
  if (Matches(kMapleRegisterDevice, m_VendorId, m_ProductId)) {
    UpdateRegisterBit(GetOuterUnknown(), 1, kMapleRegisterBit, kMapleSetRegister);
    UpdateRegisterBit(GetOuterUnknown(), 0, kMapleRegisterBit, kMapleClearRegister);
  }
  m_Caps.Flags += kMapleAddedFlags;
  return STATUS_SUCCESS;
}

NTSTATUS CHalKVMaple::WriteCapabilities(PUSBDEV) {
  PAGED_CODE();
  m_Caps.Flags = CapabilityFlags();
  m_Caps.AsioWord = 0;
  return STATUS_SUCCESS;
}

ULONG CHalKVMaple::CapabilityFlags() const { return kKVMapleFlags; }
ULONG CHalCorvaneMaple::CapabilityFlags() const { return kCorvaneFlags; }

// ---------------------------------------------------------------------------
// Answers by terminal

ULONG CHalCedar::CaptureFlags() const { return kCedarCaptureFlags; }
ULONG CHalCedarC::CaptureFlags() const { return kCedarCCaptureFlags; }

STDMETHODIMP_(NTSTATUS) CHalCedar::GetHalCapsFor(ULONG EngineType, ULONG, PHAL_CAPS Caps) {
  PAGED_CODE();
  if (!Caps) return STATUS_UNSUCCESSFUL;
  return Answer(Caps, true, EngineType == STREAM_ENGINE_CAPTURE ? CaptureFlags() : kCedarRenderFlags);
}

STDMETHODIMP_(NTSTATUS) CHalHazel::GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) {
  PAGED_CODE();
  if (!Caps) return STATUS_UNSUCCESSFUL;
  if (EngineType == STREAM_ENGINE_CAPTURE) {
    return Answer(Caps, TerminalType == TerminalTypeMicrophone, kHazelMicFlags);
  }
  if (TerminalType == TerminalTypeSpeaker) return Answer(Caps, true, kHazelSpeakerFlags);
  return Answer(Caps, TerminalType == TerminalTypeHeadphones, kHazelHeadphoneFlags);
}

STDMETHODIMP_(NTSTATUS) CHalOliveFamily::GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) {
  PAGED_CODE();
  if (!Caps) return STATUS_UNSUCCESSFUL;
  if (EngineType == STREAM_ENGINE_CAPTURE) {
    return Answer(Caps, TerminalType == TerminalTypeMicrophone, kOliveMicFlags);
  }
  const bool answered =
      TerminalType == TerminalTypeHeadphones || (m_RendersToSpeakers && TerminalType == TerminalTypeSpeaker);
  return Answer(Caps, answered, kOliveRenderFlags);
}

const HAL_LARCH_RENDER_ANSWER* CHalLarchA::RenderAnswers(PULONG Count) const {
  *Count = ARRAYSIZE(kLarchARender);
  return kLarchARender;
}
const HAL_LARCH_RENDER_ANSWER* CHalLarchB::RenderAnswers(PULONG Count) const {
  *Count = ARRAYSIZE(kLarchBRender);
  return kLarchBRender;
}
const HAL_LARCH_RENDER_ANSWER* CHalLarchC::RenderAnswers(PULONG Count) const {
  *Count = ARRAYSIZE(kLarchCRender);
  return kLarchCRender;
}
const HAL_LARCH_RENDER_ANSWER* CHalLarchD::RenderAnswers(PULONG Count) const {
  *Count = ARRAYSIZE(kLarchDEFRender);
  return kLarchDEFRender;
}
const HAL_LARCH_RENDER_ANSWER* CHalLarchE::RenderAnswers(PULONG Count) const {
  *Count = ARRAYSIZE(kLarchDEFRender);
  return kLarchDEFRender;
}
const HAL_LARCH_RENDER_ANSWER* CHalLarchF::RenderAnswers(PULONG Count) const {
  *Count = ARRAYSIZE(kLarchDEFRender);
  return kLarchDEFRender;
}

STDMETHODIMP_(NTSTATUS) CHalLarchA::GetHalCapsFor(ULONG EngineType, ULONG, PHAL_CAPS Caps) {
  PAGED_CODE();
  if (!Caps) return STATUS_UNSUCCESSFUL;
  if (EngineType == STREAM_ENGINE_CAPTURE) {
    return Answer(Caps, CapturesForEveryModel() || m_Model == kLarchCaptureModel, kLarchCaptureFlags);
  }
  ULONG count = 0;
  const HAL_LARCH_RENDER_ANSWER* answers = RenderAnswers(&count);
  for (ULONG i = 0; i < count; ++i) {
    if (answers[i].Model == kEveryModel || answers[i].Model == m_Model) {
      m_RenderChannelCount.Count = answers[i].Channels;
      return Answer(Caps, true, answers[i].Flags);
    }
  }
  return Answer(Caps, false, 0);
}
