// The level scales of the Sorrel and Juniper controllers' feature units: how a
// two-byte level control's device value d (signed 16 bits) and the driver's level x
// (16.16 dB) turn into one another, and the range the units report, whatever the
// device answers to GET_MAX, GET_MIN and GET_RES.
//
//   scale      read (device -> x)                  write (x -> device)                    range (dB)
//   SorrelA    the 38-row table below              the table, the quieter row's value     0, -33, 0.125
//   SorrelB    ((d >> 8) + 4) * 1.5 dB             (trunc((x + 36 dB) / 1.5 dB) - 28) * 256  22.5, -36, 1.5
//   SorrelC    ((d >> 8) + 19) * 1.5 dB            (trunc((x - 6 dB) / 1.5 dB) - 15) * 256   33, -6, 1.5
//   JuniperA   trunc((d + 16) / 192) dB            -16 - 192 * floor(-x / 1 dB)           0, -37, 1
//   JuniperB   trunc((d - 3456) / 384) * 1.5 dB    384 * floor((x + 13.5 dB) * 2/3 / 1 dB)  9.0000153, -13.5, 1.5
//   JuniperC   d * 256                             x >> 8                                 22.5, 0, 1.5
//
// The reads are 16-bit results in 1/256 dB widened to 16.16. The device value 0x8000
// reads as silence (0x80000000) and silence writes as 0x8000. Juniper B's write is
// computed unsigned, as the controller expects; it is meant from -13.5 dB up, which
// the volume unit's clamp to the range guarantees. The other writes hold a result
// that does not fit 16 bits at the nearest end rather than wrap it.
//
// Sorrel A's table: row i (0 to 37) presents P(i) (1/256 dB) for the device value
// D(i) = -256 i. A read takes P(i - 1) for the first i from 1 with d > D(i) (no row:
// d itself); a write sends D(i) for the first row with x >> 8 >= P(i) (no row: x >> 8).
#pragma once

#include <ntddk.h>

typedef enum _USB_CHIP_LEVEL_SCALE {
  ChipLevelSorrelA = 0,
  ChipLevelSorrelB,
  ChipLevelSorrelC,
  ChipLevelJuniperA,
  ChipLevelJuniperB,
  ChipLevelJuniperC,
  ChipLevelScaleCount,
} USB_CHIP_LEVEL_SCALE;

#define USB_CHIP_SORREL_A_ROWS 38

LONG UsbChipLevelFromDevice(USB_CHIP_LEVEL_SCALE Scale, SHORT Device);
SHORT UsbChipLevelToDevice(USB_CHIP_LEVEL_SCALE Scale, LONG Level);
// STATUS_INVALID_PARAMETER for a scale out of range or a null pointer.
NTSTATUS UsbChipLevelRange(USB_CHIP_LEVEL_SCALE Scale, PLONG Maximum, PLONG Minimum, PLONG Resolution);
// Row Index of Sorrel A's table (presented value, 1/256 dB); 0 past the table.
SHORT UsbChipSorrelPresented(ULONG Index);
