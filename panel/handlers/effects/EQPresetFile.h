// The user equaliser preset file: no header, records until the end of the file, all
// numbers little-endian:
//   4 bytes   name length N in UTF-16 code units, 1 to 255
//   2N bytes  the name, UTF-16LE, no terminating zero
//   40 bytes  ten IEEE 754 single-precision band gains in dB, 30 Hz first
// A length of 0 ends the list. The writer puts the names in map order, each once.
//
// Reading keeps every complete record before the first that cannot be one: a length
// of 0 or above 255 and a record cut short by the end of the data stop the list
// there, and the cut-short record is not taken. A name ends at its first zero unit;
// a record whose name is then empty is skipped (written back, its length of 0 would
// end the list); of two records with one name the first wins.
//
// Limits: the records within the first 4 MiB of the file and at most 4096 presets are
// read; what follows is not. A band must be a finite number (a record with a NaN or
// an infinity is refused) and is held within the sliders' -20 to +20 dB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EQHandler.h"

constexpr std::uint32_t kEqPresetNameMax = 255;
constexpr std::size_t kEqPresetFileMax = 4u << 20;
constexpr std::size_t kEqPresetCountMax = 4096;
constexpr float kEqPresetBandLimit = 20.0f;

// What a read took and what it refused.
struct EqPresetReadSummary {
  std::size_t taken = 0;      // presets added
  std::size_t notFinite = 0;  // records refused for a band that is no number
  std::size_t clamped = 0;    // presets taken with a band held at the range's end
  bool beyondLimit = false;   // records past the size or count limit were left unread
};

// Adds the records of `data` to `presets` (names already there keep their values).
EqPresetReadSummary ReadEqPresetRecords(const std::uint8_t* data, std::size_t size, EqUserPresetMap& presets);
// The bytes of the file that holds `presets`.
std::vector<std::uint8_t> EncodeEqPresetRecords(const EqUserPresetMap& presets);

// The file of a handler name: "SpeakerEQProfile.dat", "SpeakerQuarterEQProfile.dat",
// "HeadphoneEQProfile.dat", else "SPDIFOutEQProfile.dat".
const char16_t* EqPresetFileName(const std::u16string& handlerName);
