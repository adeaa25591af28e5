/*
 * Converts feature unit levels between the controllers' 16-bit values and 16.16 dB, with one
 * formula or table search per scale. Both directions handle silence before they look at the scale,
 * then compute in 64 bits so that offsets and negation cannot overflow. Reads widen a 1/256 dB
 * result, and the range query answers from constants without asking the device.
 */
#include "USBChipLevelScales.h"

namespace {

constexpr LONG kSilence = static_cast<LONG>(0x80000000u);
constexpr SHORT kDeviceSilence = static_cast<SHORT>(0x8000);
constexpr LONGLONG kDb = 65536;  // 1 dB in 16.16

// The rows must stay in falling order, because both searches stop at the first row that fits.
constexpr SHORT kSorrelPresented[USB_CHIP_SORREL_A_ROWS] = {
    0,     -192,  -256,  -320,  -386,  -455,  -527,  -599,  -676,  -752,  -835,  -916,  -1006,
    -1096, -1193, -1290, -1395, -1503, -1618, -1736, -1866, -1999, -2145, -2296, -2465, -2637,
    -2816, -3046, -3277, -3533, -3840, -4198, -4582, -5120, -5767, -6707, -8294, -32768,
};

constexpr LONG SorrelDevice(ULONG row) { return -256 * static_cast<LONG>(row); }

struct Range {
  LONG maximum;
  LONG minimum;
  LONG resolution;
};
constexpr Range kRanges[ChipLevelScaleCount] = {
    {0, -33 * 65536, 8192},                 // Sorrel A: 0.125 dB steps
    {1474560, -36 * 65536, 98304},          // Sorrel B: 22.5 dB, 1.5 dB steps
    {33 * 65536, -6 * 65536, 98304},        // Sorrel C
    {0, -37 * 65536, 65536},                // Juniper A
    {0x00090001, -884736, 98304},           // Juniper B: -13.5 dB
    {1474560, 0, 98304},                    // Juniper C
};

// A 16-bit result in 1/256 dB as 16.16 dB.
LONG Widen(LONGLONG sixteenths) { return static_cast<LONG>(static_cast<SHORT>(sixteenths)) * 256; }

// A device value: one that does not fit 16 bits is held at the nearest end, so that
// a level below a scale never wraps into a loud positive value.
SHORT Saturate(LONGLONG d) { return static_cast<SHORT>(d < -32768 ? -32768 : d > 32767 ? 32767 : d); }

// C++ division truncates toward zero, while these scales need rounding down: -300 / 256 is -1, but
// FloorDiv gives -2.
LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
  LONGLONG q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

SHORT UsbChipSorrelPresented(ULONG Index) { return Index < USB_CHIP_SORREL_A_ROWS ? kSorrelPresented[Index] : 0; }

LONG UsbChipLevelFromDevice(USB_CHIP_LEVEL_SCALE Scale, SHORT Device) {
  if (Device == kDeviceSilence) {
    return kSilence;
  }
  const LONGLONG d = Device;
  switch (Scale) {
    case ChipLevelSorrelA:
      for (ULONG i = 1; i < USB_CHIP_SORREL_A_ROWS; ++i) {
        // For d = -300 the first match is i = 2 (-512), so row 1 is presented: -192, or -0.75 dB.
        // A positive d matches at i = 1 and presents 0.
        if (d > SorrelDevice(i)) {
          return Widen(kSorrelPresented[i - 1]);
        }
      }
      return Widen(d);
    case ChipLevelSorrelB:
      // A device value of 0x0B00 gives (11 + 4) * 384 = 5760, which is 22.5 dB, the top of the
      // range.
      return Widen((FloorDiv(d, 256) + 4) * 384);
    case ChipLevelSorrelC:
      return Widen((FloorDiv(d, 256) + 19) * 384);
    case ChipLevelJuniperA:
      // Undoes the write's offset: -208 gives -192 / 192 = -1 dB.
      return Widen(((d + 16) / 192) * 256);
    case ChipLevelJuniperB:
      return Widen(((d - 3456) / 384) * 384);
    case ChipLevelJuniperC:
      return Widen(d);
    default:
      return 0;
  }
}

SHORT UsbChipLevelToDevice(USB_CHIP_LEVEL_SCALE Scale, LONG Level) {
  if (Level == kSilence) {
    return kDeviceSilence;
  }
  const LONGLONG x = Level;
  switch (Scale) {
    case ChipLevelSorrelA: {
      const LONGLONG p = FloorDiv(x, 256);
      for (ULONG i = 0; i < USB_CHIP_SORREL_A_ROWS; ++i) {
        // Picks the loudest row that is not above the request. For -0.875 dB, p is -224: row 1
        // (-192) is too loud, so row 2 sends -512, which reads back as -1 dB.
        if (p >= kSorrelPresented[i]) {
          return Saturate(SorrelDevice(i));
        }
      }
      return Saturate(p);
    }
    case ChipLevelSorrelB:
      return Saturate(((x + 36 * kDb) / 98304 - 28) * 256);
    case ChipLevelSorrelC:
      // The division truncates toward zero, so a level between steps goes down above 6 dB and up
      // below it: 7 dB reads back as 6 dB, 1 dB as 1.5 dB.
      return Saturate(((x - 6 * kDb) / 98304 - 15) * 256);
    case ChipLevelJuniperA:
      // Negating around the floor rounds up to a whole dB: -1.5 dB gives floor(1.5) = 1 and sends
      // -208, which reads back as -1 dB.
      return Saturate(-16 - 192 * FloorDiv(-x, kDb));
    case ChipLevelJuniperB: {
      const ULONG sum = static_cast<ULONG>(Level) + 884736u;
      // At 9 dB the sum is 22.5 dB, two thirds of it is 15, and 15 * 384 = 5760 is sent.
      // Multiplying in 64 bits keeps sum * 2 from overflowing.
      return static_cast<SHORT>(384ull * (static_cast<ULONGLONG>(sum) * 2 / 3 / 65536));
    }
    case ChipLevelJuniperC:
      return Saturate(FloorDiv(x, 256));
    default:
      return 0;
  }
}

NTSTATUS UsbChipLevelRange(USB_CHIP_LEVEL_SCALE Scale, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
  // Checked before anything is written, so a failed call leaves all three outputs untouched and
  // never indexes outside kRanges.
  if (Scale < 0 || Scale >= ChipLevelScaleCount || !Maximum || !Minimum || !Resolution) {
    return STATUS_INVALID_PARAMETER;
  }
  *Maximum = kRanges[Scale].maximum;
  *Minimum = kRanges[Scale].minimum;
  *Resolution = kRanges[Scale].resolution;
  return STATUS_SUCCESS;
}
