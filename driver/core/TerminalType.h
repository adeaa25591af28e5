// Terminal-type codes shared by the terminal units, the stream engines, the
// topology and the adapter's pin and subdevice names.
#pragma once

#include <ntddk.h>

// The terminal a terminal unit stands for. A terminal unit carries one or more of
// these codes, one of them current; the current code decides the KS pin category
// and name, and the code a selectable-output-pin-type unit reports decides how many
// channels the switch and level units behind it report.
typedef enum _TerminalType {
  TerminalTypeStream = 0,        // host stream (the connection to a WaveRT filter)
  TerminalTypeSpeaker = 1,
  TerminalTypeHeadphones = 2,
  TerminalTypeSpdif = 3,
  TerminalTypeHdmi = 4,
  TerminalTypeDisplayPort = 5,
  TerminalTypeLine = 6,
  TerminalTypeMicrophone = 7,
  TerminalTypeAux = 8,           // analog (auxiliary) connector
  TerminalTypeCd = 9,
  TerminalTypeVideo = 10,        // video-disc audio
  TerminalTypeFrontMic = 11,     // desktop (front) microphone
  TerminalTypeTelephone = 12,
  TerminalTypeHandset = 13,
  TerminalTypeHeadset = 14,
  TerminalTypeSpeakerphone = 15, // without echo reduction
  TerminalTypeStereoMix = 16,    // also the code of a unit without a terminal interface
  TerminalTypeFrontHeadphones = 17,
  TerminalTypeEchoSuppressingSpeakerphone = 18,
  TerminalTypeCommSpeaker = 19,
  TerminalTypeRec = 20,          // several capture inputs behind one engine
} TerminalType;

// Number of terminal-type codes; every table indexed by a code has this many entries.
#define TERMINAL_TYPE_COUNT 21

// Short names of the terminal-type codes, indexed by the code ("Stream" to "Rec").
extern const PCWSTR EndpointKindNames[TERMINAL_TYPE_COUNT];

// The short name of a code, or null for a value that is no terminal-type code, so
// that a caller never indexes the table with a status or a stray number.
PCWSTR EndpointKindName(ULONG Code);

// Codes whose switch and level units report their full channel count; every other
// code limits them to two channels.
inline BOOLEAN IsMultichannelTerminalType(ULONG Code) {
  return Code == TerminalTypeStream || Code == TerminalTypeSpeaker || Code == TerminalTypeHdmi ||
         Code == TerminalTypeLine;
}
