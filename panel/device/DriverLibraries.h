// The entry points of the maker's two libraries as the control panel binds them by
// name. Every one is optional: a missing entry stays null and the operations that
// need it answer as when the library is absent.
#pragma once

#include <windows.h>

#include "DriverShell.h"

// The 16-byte identity of an endpoint as the configuration library knows it.
struct DeviceKey {
  INT32 id;     // meaningful to the library only
  INT32 type;   // endpoint type
  INT32 flow;   // 0 playback, 1 recording
  INT32 state;  // 1 active; 2, 3, 4 and 8 present but inactive
};
static_assert(sizeof(DeviceKey) == 16);

// DevCfgLink. Results: 0 is success.
struct DevCfgLinkEntries {
  INT32 (*CfgLinkInit)();
  INT32 (*CfgLinkInitWithGUID)(const GUID* interfaceClass);
  INT32 (*GetDeviceById)(INT32 flow, INT32 index, void* record);
  // Get: writes numbers as decimal text and text as text into *value (1024 bytes)
  // and may rewrite *aux. Set: reads *value as raw bytes (null: no value) and *aux,
  // and writes into neither.
  INT32 (*PropertyControl)(const DeviceKey* key, LPCWSTR name, void** value, void** aux, INT32 set);
  INT32 (*RegisterCallbackFunction)(DriverNotifyCallback callback, void* context);
  INT32 (*GetDeviceCount)(INT32 flow, INT32* count);
  INT32 (*CreateDeviceList)();
  INT32 (*PlayTestSound)(LPCWSTR waveFile, INT32 channelMask, const DeviceKey* key);
  INT32 (*StopTestSound)();
  INT32 (*CloseTestSound)();
  INT32 (*ShowAsioPanel)(const GUID* asioDriver);
  INT32 (*StopListen2Device)(const DeviceKey* key);
  INT32 (*RunListen2Device)(const DeviceKey* key);
  INT32 (*CfgLinkUnInit)();
};

// HidCfgLink. Results: nonzero is success. A direction is 1 (send the pointed values)
// or 0 (the library writes the device's values into them, 255 where it has none).
struct HidCfgLinkEntries {
  using Status1 = INT32 (*)(UINT32 direction, INT32* a);
  using Status2 = INT32 (*)(UINT32 direction, INT32* a, INT32* b);
  using Status3 = INT32 (*)(UINT32 direction, INT32* a, INT32* b, INT32* c);

  INT32 (*HidLinkInit)(HWND window, UINT16 vendorId, UINT16 productId);
  INT32 (*HidLinkGetSupportFeature)(INT32* flags14);
  INT32(*HidLinkEqualizerStatus)
  (UINT32 direction, INT32* enable, INT32* b1, INT32* b2, INT32* b3, INT32* b4, INT32* b5, INT32* b6, INT32* b7,
   INT32* b8, INT32* b9, INT32* b10);
  Status3 HidLinkZorvSurroundHeadphoneStatus;
  Status2 HidLinkZorvAudioBrilliantStatus;
  Status3 HidLinkZorvDynamicBassStatus;
  Status3 HidLinkZorvSmartVolumeStatus;
  Status3 HidLinkZorvVoiceClarityStatus;
  Status1 HidLinkZorvSurroundMaxStatus;
  Status1 HidLinkENCStatus;
  Status2 HidLinkMagicVoiceStatus;
  Status2 HidLinkProfileControlStatus;
  INT32 (*HidLinkLEDModeControlStatus)(UINT32 direction, INT32* modeCount, INT32* mode, UINT32 directionAgain);
  INT32 (*HidLinkLEDControlStatus)(UINT32 direction, INT32* onOff, UINT32 directionAgain);
  INT32 (*HidLinkGetLEDSupport)(INT32* kind);
  INT32 (*HidLinkSetLEDStatus)(INT32 status);
  INT32 (*HidLinkSetLEDConfiguration)(INT32 mode, INT32 arraySize, INT32 periodMs);
  INT32 (*HidLinkSetLEDColorArray)(INT32 count, const BYTE* red, const BYTE* green, const BYTE* blue, INT32 flag);
  INT32(*HidLinkSetMultiLEDConfiguration)
  (INT32 mode, INT32 periodMs, const BYTE* red, const BYTE* green, const BYTE* blue);
  INT32 (*HidLinkLEDSaveToFlash)();
  Status2 HidLinkNoiseReductionStatus;
  Status2 HidLinkAINoiseReductionStatus;
  INT32 (*HidLinkHIDCommandSetOutputReport)(const BYTE* report, INT32 length);
  INT32 (*HidLinkClose)();
};
