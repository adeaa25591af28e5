// The central check of class-specific audio descriptors: one table of minimum
// lengths per (revision, interface subclass, descriptor type, subtype), one check
// per variable part, one table of device quirks.
#include "USBDescriptorValidate.h"

#include <usb.h>
#include <usbaudio.h>

#include "USBTrace.h"

namespace {

// Rule names, as the trace shows them.
constexpr char kRuleShortHeader[] = "bLength below 2";
constexpr char kRulePastInterface[] = "bLength past the interface";
constexpr char kRuleNoSubtype[] = "no subtype";
constexpr char kRuleMinimum[] = "shorter than the subtype's minimum";
constexpr char kRuleInterfaceList[] = "interface list past bLength";
constexpr char kRuleSourceList[] = "source list past bLength";
constexpr char kRuleAfterSources[] = "fields after the source list past bLength";
constexpr char kRuleControlBitmap[] = "control bitmap past bLength";
constexpr char kRulePartialBitmap[] = "partial control bitmap";
constexpr char kRuleRateTable[] = "rate table past bLength";

enum Revision : UCHAR { kAnyRevision = 0, kUac1 = 1, kUac2 = 2 };

UCHAR RevisionOf(PCUSB_AUDIO_INTERFACE_INFO info) {
  if (info->Protocol == USB_AUDIO_PROTOCOL_UNDEFINED) return kUac1;
  if (info->Protocol == USB_AUDIO_PROTOCOL_IP_VERSION_02_00) return kUac2;
  return kAnyRevision;  // a revision this driver does not read: only the header is checked
}

// The variable parts. Each gets a descriptor whose bLength is at least the table's
// minimum and returns the rule it breaks, or null.
using VariableCheck = PCSTR (*)(const UCHAR* d, ULONG length);

// UAC 1.0 header: bInCollection (byte 7) interface numbers from byte 8.
PCSTR CheckHeader10(const UCHAR* d, ULONG length) {
  return 8u + d[7] <= length ? nullptr : kRuleInterfaceList;
}

// A source list of bNrInPins (at `countAt`) ids starting right after the count, then
// `after` bytes of fixed fields (the channel cluster, its name index, controls, the
// unit's string index).
PCSTR CheckSources(const UCHAR* d, ULONG length, ULONG countAt, ULONG after) {
  const ULONG end = countAt + 1u + d[countAt];
  if (end > length) return kRuleSourceList;
  if (end + after > length) return kRuleAfterSources;
  return nullptr;
}

PCSTR CheckMixer10(const UCHAR* d, ULONG length) { return CheckSources(d, length, 4, 5); }
PCSTR CheckSelector10(const UCHAR* d, ULONG length) { return CheckSources(d, length, 4, 1); }
PCSTR CheckMixer20(const UCHAR* d, ULONG length) { return CheckSources(d, length, 4, 8); }
PCSTR CheckSelector20(const UCHAR* d, ULONG length) { return CheckSources(d, length, 4, 2); }
PCSTR CheckClockSelector20(const UCHAR* d, ULONG length) { return CheckSources(d, length, 4, 2); }
PCSTR CheckProcessing20(const UCHAR* d, ULONG length) { return CheckSources(d, length, 6, 9); }
PCSTR CheckExtension20(const UCHAR* d, ULONG length) { return CheckSources(d, length, 6, 8); }

// UAC 1.0 processing and extension units: sources from byte 7, then bNrChannels,
// wChannelConfig, iChannelNames, bControlSize, bmControls and the string index.
PCSTR CheckProcessing10(const UCHAR* d, ULONG length) {
  if (PCSTR rule = CheckSources(d, length, 6, 5)) return rule;
  const ULONG controlSizeAt = 7u + d[6] + 4u;
  return controlSizeAt + 1u + d[controlSizeAt] + 1u <= length ? nullptr : kRuleControlBitmap;
}

// UAC 1.0 feature unit: bControlSize (byte 5) bytes per bitmap from byte 6, master
// first, then iFeature. A control size of 0 carries no bitmap at all.
PCSTR CheckFeature10(const UCHAR* d, ULONG length) {
  const ULONG size = d[5];
  if (size == 0) return nullptr;
  if (6u + size + 1u > length) return kRuleControlBitmap;
  if ((length - 7u) % size != 0) return kRulePartialBitmap;
  return nullptr;
}

// UAC 2.0 feature unit: 4-byte bitmaps from byte 5, then iFeature; effect unit the
// same from byte 7.
PCSTR CheckBitmaps32(ULONG first, ULONG length) {
  if (first + 4u + 1u > length) return kRuleControlBitmap;
  if ((length - first - 1u) % 4u != 0) return kRulePartialBitmap;
  return nullptr;
}
PCSTR CheckFeature20(const UCHAR*, ULONG length) { return CheckBitmaps32(5, length); }
PCSTR CheckEffect20(const UCHAR*, ULONG length) { return CheckBitmaps32(7, length); }

// UAC 1.0 format type: type I and III have bSamFreqType at byte 7 and the table from
// byte 8, type II at bytes 8 and 9. A count of 0 means a continuous range (two rates).
PCSTR CheckFormatType10(const UCHAR* d, ULONG length) {
  const ULONG countAt = d[3] == USB_AUDIO_FORMAT_TYPE_II ? 8u : 7u;
  if (countAt + 1u > length) return kRuleMinimum;
  const ULONG rates = d[countAt] == 0 ? 2u : d[countAt];
  return countAt + 1u + 3u * rates <= length ? nullptr : kRuleRateTable;
}

// UAC 2.0 format type: the fields of each format type.
PCSTR CheckFormatType20(const UCHAR* d, ULONG length) {
  ULONG minimum = 4;
  switch (d[3]) {
    case USB_AUDIO_FORMAT_TYPE_I:
    case USB_AUDIO_FORMAT_TYPE_III:
      minimum = 6;
      break;
    case USB_AUDIO_FORMAT_TYPE_II:
      minimum = 8;
      break;
    default:
      break;
  }
  return minimum <= length ? nullptr : kRuleMinimum;
}

struct SubtypeRule {
  UCHAR revision;
  UCHAR subclass;
  UCHAR type;     // 0x24 CS_INTERFACE or 0x25 CS_ENDPOINT
  UCHAR subtype;
  UCHAR minimum;  // bLength with every variable part empty
  VariableCheck variable;
};

constexpr UCHAR AC = USB_AUDIO_SUBCLASS_AUDIOCONTROL;
constexpr UCHAR AS = USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
constexpr UCHAR CSI = USB_AUDIO_CS_INTERFACE;
constexpr UCHAR CSE = USB_AUDIO_CS_ENDPOINT;

constexpr SubtypeRule kRules[] = {
    // UAC 1.0 audio control
    {kUac1, AC, CSI, USB_AUDIO_AC_HEADER, 8, CheckHeader10},
    {kUac1, AC, CSI, USB_AUDIO_AC_INPUT_TERMINAL, 12, nullptr},
    {kUac1, AC, CSI, USB_AUDIO_AC_OUTPUT_TERMINAL, 9, nullptr},
    {kUac1, AC, CSI, USB_AUDIO_AC_MIXER_UNIT, 10, CheckMixer10},
    {kUac1, AC, CSI, USB_AUDIO_AC_SELECTOR_UNIT, 6, CheckSelector10},
    {kUac1, AC, CSI, USB_AUDIO_AC_FEATURE_UNIT, 7, CheckFeature10},
    {kUac1, AC, CSI, USB_AUDIO_AC_PROCESSING_UNIT, 13, CheckProcessing10},
    {kUac1, AC, CSI, USB_AUDIO_AC_EXTENSION_UNIT, 13, CheckProcessing10},
    // UAC 1.0 audio streaming
    {kUac1, AS, CSI, USB_AUDIO_AS_GENERAL, 7, nullptr},
    {kUac1, AS, CSI, USB_AUDIO_AS_FORMAT_TYPE, 8, CheckFormatType10},
    {kUac1, AS, CSI, USB_AUDIO_AS_FORMAT_SPECIFIC, 5, nullptr},
    {kUac1, AS, CSE, USB_AUDIO_EP_GENERAL, 7, nullptr},
    // UAC 2.0 audio control
    {kUac2, AC, CSI, USB_AUDIO_AC_HEADER, 9, nullptr},
    {kUac2, AC, CSI, USB_AUDIO_AC_INPUT_TERMINAL, 17, nullptr},
    {kUac2, AC, CSI, USB_AUDIO_AC_OUTPUT_TERMINAL, 12, nullptr},
    {kUac2, AC, CSI, USB_AUDIO_AC_MIXER_UNIT, 13, CheckMixer20},
    {kUac2, AC, CSI, USB_AUDIO_AC_SELECTOR_UNIT, 7, CheckSelector20},
    {kUac2, AC, CSI, USB_AUDIO_AC_FEATURE_UNIT, 10, CheckFeature20},
    {kUac2, AC, CSI, USB_AUDIO2_AC_EFFECT_UNIT, 12, CheckEffect20},
    {kUac2, AC, CSI, USB_AUDIO2_AC_PROCESSING_UNIT, 17, CheckProcessing20},
    {kUac2, AC, CSI, USB_AUDIO2_AC_EXTENSION_UNIT, 16, CheckExtension20},
    {kUac2, AC, CSI, USB_AUDIO2_AC_CLOCK_SOURCE, 8, nullptr},
    {kUac2, AC, CSI, USB_AUDIO2_AC_CLOCK_SELECTOR, 7, CheckClockSelector20},
    {kUac2, AC, CSI, USB_AUDIO2_AC_CLOCK_MULTIPLIER, 7, nullptr},
    {kUac2, AC, CSI, USB_AUDIO2_AC_SAMPLE_RATE_CONVERTER, 8, nullptr},
    // UAC 2.0 audio streaming
    {kUac2, AS, CSI, USB_AUDIO_AS_GENERAL, 16, nullptr},
    {kUac2, AS, CSI, USB_AUDIO_AS_FORMAT_TYPE, 4, CheckFormatType20},
    {kUac2, AS, CSE, USB_AUDIO_EP_GENERAL, 8, nullptr},
};

// Harmless breaks of a rule by real devices: the descriptor is accepted although
// it breaks `rule`, because everything the driver reads of it is still inside
// bLength. A product of 0xFFFF stands for every product of the vendor.
struct Quirk {
  USHORT vendor;
  USHORT product;
  UCHAR revision;
  UCHAR subclass;
  UCHAR subtype;
  PCSTR rule;
  PCSTR why;
};

constexpr Quirk kQuirks[] = {
    {0, 0, 0, 0, 0, nullptr, nullptr},  // end
};

bool QuirkAllows(PCUSB_AUDIO_INTERFACE_INFO info, UCHAR revision, UCHAR subtype, PCSTR rule) {
  for (const Quirk& q : kQuirks) {
    if (q.rule == nullptr) break;
    if (q.vendor == info->VendorId && (q.product == 0xFFFF || q.product == info->ProductId) &&
        q.revision == revision && q.subclass == info->Subclass && q.subtype == subtype && q.rule == rule) {
      return true;
    }
  }
  return false;
}

ULONG Walk(PCUSB_AUDIO_INTERFACE_INFO info, const UCHAR* begin, ULONG length, ULONG baseOffset,
           PUSB_AUDIO_DESCRIPTOR_VISIT visit, PVOID context, PULONG consumed) {
  ULONG rejected = 0;
  ULONG offset = 0;
  while (offset < length) {
    const UCHAR* d = begin + offset;
    const ULONG available = length - offset;
    if (available >= 2 && (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE || d[1] == 0x0B) && d[0] >= 2) {
      break;  // the next interface (or interface association) begins
    }
    PCSTR rule = nullptr;
    if (available < 2 || d[0] < 2) {
      rule = kRuleShortHeader;
    } else if (d[1] == USB_AUDIO_CS_INTERFACE || d[1] == USB_AUDIO_CS_ENDPOINT) {
      rule = USBAudioCheckDescriptor(info, d, available);
    } else if (d[0] > available) {
      rule = kRulePastInterface;
    }
    if (rule != nullptr) {
      ++rejected;
      USB_TRACE("interface %u offset %u type 0x%02X subtype 0x%02X rejected: %s", info->InterfaceNumber,
                baseOffset + offset, available >= 2 ? d[1] : 0u, available >= 3 && d[0] >= 3 ? d[2] : 0u, rule);
      if (rule == kRuleShortHeader || rule == kRulePastInterface) {
        offset = length;  // the next descriptor cannot be found
        break;
      }
    } else if (visit != nullptr) {
      visit(context, d);
    }
    offset += d[0];
  }
  if (consumed != nullptr) *consumed = offset < length ? offset : length;
  return rejected;
}

}  // namespace

PCSTR USBAudioCheckDescriptor(PCUSB_AUDIO_INTERFACE_INFO info, const UCHAR* d, ULONG available) {
  PAGED_CODE();
  if (info == nullptr || d == nullptr || available < 2 || d[0] < 2) return kRuleShortHeader;
  const ULONG length = d[0];
  if (length > available) return kRulePastInterface;
  if (length < 3) return kRuleNoSubtype;
  const UCHAR revision = RevisionOf(info);
  const UCHAR subtype = d[2];
  PCSTR rule = nullptr;
  for (const SubtypeRule& r : kRules) {
    if (r.revision != revision || r.subclass != info->Subclass || r.type != d[1] || r.subtype != subtype) continue;
    if (length < r.minimum) {
      rule = kRuleMinimum;
    } else if (r.variable != nullptr) {
      rule = r.variable(d, length);
    }
    break;
  }
  // Subtypes without an entry are read by no code of the driver; their header fits.
  if (rule != nullptr && QuirkAllows(info, revision, subtype, rule)) rule = nullptr;
  return rule;
}

ULONG USBAudioValidateInterface(PCUSB_AUDIO_INTERFACE_INFO info, const UCHAR* begin, ULONG length,
                                PUSB_AUDIO_DESCRIPTOR_VISIT visit, PVOID context, PULONG consumed) {
  PAGED_CODE();
  if (consumed != nullptr) *consumed = 0;
  if (info == nullptr || begin == nullptr) return 0;
  return Walk(info, begin, length, 0, visit, context, consumed);
}

ULONG USBAudioValidateConfiguration(USHORT vendorId, USHORT productId, const UCHAR* configuration,
                                    ULONG totalLength, PUSB_AUDIO_DESCRIPTOR_VISIT visit, PVOID context) {
  PAGED_CODE();
  if (configuration == nullptr) return 0;
  ULONG rejected = 0;
  ULONG offset = 0;
  while (offset < totalLength) {
    const UCHAR* d = configuration + offset;
    const ULONG available = totalLength - offset;
    if (available < 2 || d[0] < 2 || d[0] > available) {
      USB_TRACE("configuration offset %u rejected: %s", offset,
                available < 2 || d[0] < 2 ? kRuleShortHeader : kRulePastInterface);
      return rejected + 1;
    }
    if (visit != nullptr) visit(context, d);
    const ULONG next = offset + d[0];
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
        d[5] == USB_DEVICE_CLASS_AUDIO &&
        (d[6] == USB_AUDIO_SUBCLASS_AUDIOCONTROL || d[6] == USB_AUDIO_SUBCLASS_AUDIOSTREAMING)) {
      USB_AUDIO_INTERFACE_INFO info = {vendorId, productId, d[2], d[6], d[7]};
      ULONG consumed = 0;
      rejected += Walk(&info, configuration + next, totalLength - next, next, visit, context, &consumed);
      offset = next + consumed;  // the next interface, or the end
      continue;
    }
    offset = next;
  }
  return rejected;
}
