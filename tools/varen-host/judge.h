// varen-host's verdicts on one stream: how many frames got through against what its
// running time calls for, and, for the devices whose controller processes the render
// stream on its own, whether what reached the device is what that processing makes of
// what the client wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varenhost {

// Frames that got through (`delivered`) against the frames the running time calls for
// (`due`): at least `share` of them, and at most `due` plus one buffer of
// `bufferFrames` (what the buffer still held past the client's last write; more is
// data played twice). Null when they pass, else the reason, naming `what` ("the
// device got", "capture delivered").
std::optional<std::string> JudgeFrames(const char* what, unsigned long long delivered, unsigned long long due,
                                       unsigned long long bufferFrames, double share);

// The Birch controller's button thread on the product that has one: it polls the
// button every 50 ms from its start. With the button's bit clear, the render stream
// passes until the first poll, is silenced for the 28 polls while the history fills,
// and is attenuated by 0.25 from then on; with the bit set it passes unchanged.
constexpr long long kButtonPollMs = 50;
constexpr long long kButtonSilentPolls = 28;

// Where, in frames of one stream, the thread's silence should begin and its x0.25
// should take over (either may lie before the stream's first frame or past its end),
// and how far off an observed change may be.
struct ButtonThreadExpectation {
  long long silenceFrom;
  long long quarterFrom;
  long long toleranceFrames;
};
// The expectation for a stream that started `runAfterStartNs` after the thread first
// read the button (it arms its poll timer then), at `rate` Hz, allowing `toleranceMs`.
ButtonThreadExpectation ButtonThreadFrames(long long runAfterStartNs, unsigned rate, long long toleranceMs);

// Compares what reached the device (`device`, frames of `block` bytes, little-endian
// signed samples of `sampleBytes`) with what the client wrote (`wrote`, the same
// layout) as the button thread processes it: an exact copy, then all-zero frames, then
// every sample within one step of a quarter of the client's, to the end, each change
// where `expect` puts it. Leading silent frames of the device are set against the
// client's start once. True when it matches; `line` says what was found either way.
bool CheckButtonThreadOutput(const std::vector<std::uint8_t>& wrote, const std::vector<std::uint8_t>& device,
                             unsigned block, unsigned sampleBytes, const ButtonThreadExpectation& expect,
                             std::string* line);

}  // namespace varenhost
