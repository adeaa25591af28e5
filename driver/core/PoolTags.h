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
