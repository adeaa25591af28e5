// The generic parent of a composite device, as Windows' USB stack has it: a device of
// class 0 (or miscellaneous/common/interface association, EF/02/01) with one
// configuration and more than one interface is split into functions, and each
// function's driver sees only its function.
//
// Functions: an interface association descriptor (IAD) makes its bInterfaceCount
// interfaces from bFirstInterface one function; without one, an audio-control
// interface makes one function with the streaming interfaces its header lists
// (baInterfaceNr); any other interface is a function of its own.
//
// A function's driver reads a configuration descriptor filtered to the function (the
// header with its own bNumInterfaces and wTotalLength, then the function's IAD and
// interfaces with everything that follows each of them, in the device's order), and
// selects the configuration and its interfaces through the parent, which refuses an
// interface or endpoint of another function.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::usb {

using Descriptors = std::span<const std::uint8_t>;

// Whether the parent splits this device (device and configuration descriptors).
bool IsComposite(Descriptors device, Descriptors configuration);

// The functions of a configuration, each its interface numbers in ascending order,
// in the order of their first interface in the configuration.
std::vector<std::vector<std::uint8_t>> CompositeFunctions(Descriptors configuration);

// The function an audio driver is matched to: the first holding an audio-streaming
// interface (class 1, subclass 2), else the first holding an audio interface, else
// the first. Its index in `functions`.
std::size_t AudioFunction(Descriptors configuration, const std::vector<std::vector<std::uint8_t>>& functions);

// The configuration descriptor as the parent returns it to a function's driver.
std::vector<std::uint8_t> FunctionConfiguration(Descriptors configuration, const std::vector<std::uint8_t>& interfaces);

}  // namespace platform::usb
