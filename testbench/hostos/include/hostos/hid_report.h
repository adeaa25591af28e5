// The HID class driver's reading of a device's report descriptor: which reports the
// device declares and how long each is, as a user process learns them from the
// collection's capabilities. Reports are counted in bytes with their report id byte
// when the descriptor uses ids (HID sends and receives them that way).
//
// Read: the short items of the main (Input 0x8x, Output 0x9x, Feature 0xBx,
// Collection 0xAx, End Collection 0xCx) and global (Report Size 0x7x, Report ID 0x8x,
// Report Count 0x9x, Push 0xAx, Pop 0xBx) kinds, every other item skipped by its size;
// long items skipped whole. Refused, with the reason: an item running past the end, a
// report id of 0, ids used by some reports and not by others, an End Collection
// without its Collection, a collection left open, collections nested deeper than 32,
// a Pop without its Push or Push deeper than 16, a report longer than 4096 bytes, more
// than 256 declared reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace hostos {

struct HidReportLayout {
  bool usesIds = false;  // every report starts with its id byte
  // By report id (0 when the descriptor uses none): bytes including the id byte.
  std::map<std::uint8_t, std::size_t> input, output, feature;

  std::size_t Length(const std::map<std::uint8_t, std::size_t>& kind, std::uint8_t id) const {
    auto it = kind.find(id);
    return it == kind.end() ? 0 : it->second;
  }
};

// "" on success with `layout` filled, else the reason (layout then unspecified).
std::string ReadHidReportDescriptor(std::span<const std::uint8_t> descriptor, HidReportLayout* layout);

}  // namespace hostos
