// Pool tags of the driver core, written as the four characters reversed, so that a
// pool dump shows them as they are named here.
#pragma once

#include <ntddk.h>

#include "EffectsPoolTags.h"  // TAG_DSPS, shared with the stream mute

constexpr ULONG TAG_OBJECT_LIST_NODE = 'siL';  // "Lis" and a zero byte: list nodes
constexpr ULONG TAG_STREAM_ENGINE = 'ertS';    // "Stre": engine lists, buffers, name and formats
constexpr ULONG TAG_INI = 'INI ';              // " INI": INI reader buffers
constexpr ULONG TAG_SETTINGS = 'pelh';         // "hlep": registry value buffers

// Unit model and hardware-abstraction framework.
constexpr ULONG TAG_TOPO = 'opoT';  // "Topo": source lists
constexpr ULONG TAG_MTAG = 'gaTM';  // "MTag": switch values
constexpr ULONG TAG_VTAG = 'gaTV';  // "VTag": level values
constexpr ULONG TAG_TERT = 'TreT';  // "TerT": terminal types, jacks, type-change sinks
constexpr ULONG TAG_SELT = 'TleS';  // "SelT": selection listeners
constexpr ULONG TAG_CLOC = 'colc';  // "cloc": clock rates
constexpr ULONG TAG_HALB = 'BLAH';  // "HALB": hardware-abstraction lists
constexpr ULONG TAG_TEMP = 'pmeT';  // "Temp": short-lived buffers

// USB device object and the vendor-register requests.
constexpr ULONG TAG_USBDEV = 'dBSU';               // "USBd": the device object, descriptors, interface copies
constexpr ULONG TAG_VENDOR_URB = 'brU';            // "Urb" and a zero byte: vendor-request URBs
constexpr ULONG TAG_MODEL_STRING = 'temp';         // "pmet": the model-text string read and its URB
constexpr ULONG TAG_INI_READER = 'INIP';           // "PINI": the INI reader object
constexpr ULONG TAG_MANUFACTURER_STRING = ' rts';  // "str ": the manufacturer string read

// Adapter.
constexpr ULONG TAG_ADAPTER_CREATE = 'rCcP';  // "PcCr": the device object StartDevice creates
