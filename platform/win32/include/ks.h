// Kernel streaming as a user-mode program sees it: the device-interface categories
// that device notifications name (RegisterDeviceNotification with
// DEV_BROADCAST_DEVICEINTERFACE, WM_DEVICECHANGE records).
#pragma once

#include <windows.h>

// Defined in every translation unit that sees it (an inline variable), so no
// INITGUID is needed.
#define DEFINE_GUIDSTRUCT_USER(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUIDSTRUCT_USER(KSCATEGORY_AUDIO, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

#undef DEFINE_GUIDSTRUCT_USER
