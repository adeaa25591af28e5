/*
 * Builds the value name of a per-channel setting and passes the read or write to the settings
 * store, and announces unit changes through an executive callback object.
 */
#include "USBUAUnitSettings.h"

#include "AudioHal.h"
#include "Settings.h"
#include "USBSettingsNames.h"

NTSTATUS USBUnitChannelSetting(PVOID DeviceContext, ULONG Mode, ULONG UnitId, ULONG TerminalType, ULONG Channel,
                               PVOID Buffer, ULONG Size) {
  PAGED_CODE();
  if (!DeviceContext) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  NTSTATUS status = USBFormatChannelValueName(name, UnitId, TerminalType);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  return AccessSettingsValueIndexed(static_cast<PDEVICE_OBJECT>(DeviceContext), Mode, Buffer, Size, name, Channel);
}

void USBUnitReportChange(PCALLBACK_OBJECT Callback, ULONG UnitId) {
  PAGED_CODE();
  if (!Callback) {
    return;
  }
  HAL_NOTIFICATION record = {};
  record.EventClass = HAL_EVENT_CLASS_UNIT;
  record.Event = HAL_EVENT_UNIT_CONTROL_CHANGED;
  record.UnitId = UnitId;
  // The record can live on this stack because ExNotifyCallback runs the registered routines before
  // it returns.
  ExNotifyCallback(Callback, &record, nullptr);
}
