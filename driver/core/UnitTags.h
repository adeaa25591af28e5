// Pool tags of the unit model and the hardware-abstraction framework, and the
// trace macro their code writes through.
#pragma once

#include <ntddk.h>
#include <wpptrace.h>

// A pool tag as its four characters read in memory, so that "Topo" shows as Topo
// in a pool dump.
constexpr ULONG UnitPoolTag(const char (&Text)[5]) {
  return ULONG(UCHAR(Text[0])) | ULONG(UCHAR(Text[1])) << 8 | ULONG(UCHAR(Text[2])) << 16 |
         ULONG(UCHAR(Text[3])) << 24;
}

constexpr ULONG TAG_TOPO = UnitPoolTag("Topo");  // source lists
constexpr ULONG TAG_MTAG = UnitPoolTag("MTag");  // switch values
constexpr ULONG TAG_DSPS = UnitPoolTag("DSPs");  // stream mute value
constexpr ULONG TAG_VTAG = UnitPoolTag("VTag");  // level values
constexpr ULONG TAG_TERT = UnitPoolTag("TerT");  // terminal types, jacks, type-change sinks
constexpr ULONG TAG_SELT = UnitPoolTag("SelT");  // selection listeners
constexpr ULONG TAG_CLOC = UnitPoolTag("cloc");  // clock rates
constexpr ULONG TAG_HALB = UnitPoolTag("HALB");  // hardware-abstraction lists
constexpr ULONG TAG_TEMP = UnitPoolTag("Temp");  // short-lived buffers

// Trace flag of the unit model and the hardware-abstraction framework; messages
// start with the function's name, then the values they name.
enum : unsigned { TRACE_UNIT_MODEL = 1 };
#define UNIT_TRACE(...) DoTraceMessage(TRACE_UNIT_MODEL, __VA_ARGS__)
