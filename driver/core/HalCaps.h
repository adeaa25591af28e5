// The capability record a hardware abstraction reports per stream engine or
// terminal: eight 32-bit words. Terminal units keep it as their terminal info.
#pragma once

#include <ntddk.h>

typedef struct _HAL_CAPS {
  ULONG Flags;        // word 0: feature flags of the terminal or engine, set per device
  ULONG Reserved1;    // words 1 to 3: zero in every hardware abstraction
  ULONG Reserved2;
  ULONG Reserved3;
  ULONG DeviceValue;  // word 4: a device value (12 for some devices)
  ULONG Reserved5;    // word 5: zero
  ULONG AsioWord;     // word 6: HAL_CAPS_ASIO marks an engine that ASIO may drive
  ULONG Reserved7;    // word 7: zero
} HAL_CAPS, *PHAL_CAPS;
typedef const HAL_CAPS* PCHAL_CAPS;

static_assert(sizeof(HAL_CAPS) == 32, "the capability record is eight 32-bit words");

// Bit of the ASIO word: the engine may be driven through the ASIO interface. The
// word carries other bits beside it (a generic UAC 2.0 capture engine reports 18),
// so it is tested as a bit, never compared as a value.
#define HAL_CAPS_ASIO 0x00000002

inline BOOLEAN HalCapsAllowAsio(const HAL_CAPS& Caps) { return (Caps.AsioWord & HAL_CAPS_ASIO) ? TRUE : FALSE; }
