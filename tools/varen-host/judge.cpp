/*
 * Judges one finished stream from its numbers and bytes alone: frame counts against running time,
 * and device bytes against the client's under the button thread's processing. The expected frames
 * of the two changes are computed first and passed to the output check. That check lines the
 * device's first sound up with a client frame, measures the copied, silent and quartered runs in
 * that order, and compares where they end with the expectation. No state is kept between calls.
 */
#include "judge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varenhost {

std::optional<std::string> JudgeFrames(const char* what, unsigned long long delivered, unsigned long long due,
                                       unsigned long long bufferFrames, double share) {
  // With 144000 frames due, a share of 0.99 and a buffer of 960, 142000 delivered is too few and
  // 144960 still passes.
  if (delivered < share * double(due))
    return std::string(what) + " " + std::to_string(delivered) + " of the " + std::to_string(due) + " frames due";
  if (delivered > due + bufferFrames)
    return std::string(what) + " " + std::to_string(delivered) + " frames, more than the " + std::to_string(due) +
           " due and one buffer of " + std::to_string(bufferFrames);
  return std::nullopt;
}

ButtonThreadExpectation ButtonThreadFrames(long long runAfterStartNs, unsigned rate, long long toleranceMs) {
  const auto framesAt = [&](long long ms) {
    // Negative when the poll came before the stream ran; floor then still rounds towards the
    // earlier frame.
    const long long ns = ms * 1000000 - runAfterStartNs;
    return static_cast<long long>(std::floor(double(ns) * rate / 1e9));
  };
  // A stream run 20 ms after the first read at 48000 Hz expects silence from frame 1440 (30 ms)
  // and x0.25 from 68640 (1430 ms); 100 ms of tolerance is 4800 frames.
  return {framesAt(kButtonPollMs), framesAt(kButtonPollMs * (kButtonSilentPolls + 1)), toleranceMs * rate / 1000};
}

namespace {

std::int32_t Sample(const std::uint8_t* p, unsigned bytes) {
  std::uint32_t v = 0;
  for (unsigned b = 0; b < bytes; ++b) v |= std::uint32_t(p[b]) << (8 * b);
  // Moves the sample's sign bit to bit 31 so that the shift back extends it: 24-bit FF FF FF gives
  // -1. Needs 1 to 4 bytes.
  const unsigned shift = 32 - 8 * bytes;
  return std::int32_t(v << shift) >> shift;
}

bool Silent(const std::uint8_t* frame, unsigned block) {
  return std::all_of(frame, frame + block, [](std::uint8_t b) { return b == 0; });
}

// Every sample of `got` within one step of a quarter of the one in `sent`.
bool Quarter(const std::uint8_t* got, const std::uint8_t* sent, unsigned block, unsigned sampleBytes) {
  for (unsigned i = 0; i + sampleBytes <= block; i += sampleBytes)
    if (std::fabs(double(Sample(got + i, sampleBytes)) - double(Sample(sent + i, sampleBytes)) / 4) > 1) return false;
  return true;
}

// Frame `k` of the device fits frame `e` of the client, copied or attenuated.
bool Fits(const std::uint8_t* got, const std::uint8_t* sent, unsigned block, unsigned sampleBytes) {
  return std::memcmp(got, sent, block) == 0 || Quarter(got, sent, block, sampleBytes);
}

}  // namespace

bool CheckButtonThreadOutput(const std::vector<std::uint8_t>& wrote, const std::vector<std::uint8_t>& device,
                             unsigned block, unsigned sampleBytes, const ButtonThreadExpectation& expect,
                             std::string* line) {
  if (block == 0 || sampleBytes == 0 || block % sampleBytes) {
    *line = "no frame layout to compare";
    return false;
  }
  const std::size_t deviceFrames = device.size() / block, clientFrames = wrote.size() / block;
  const auto dev = [&](std::size_t k) { return device.data() + k * block; };
  const auto sent = [&](std::size_t k) { return wrote.data() + k * block; };
  std::size_t lead = 0;
  while (lead < deviceFrames && Silent(dev(lead), block)) ++lead;
  if (lead == deviceFrames || clientFrames == 0) {
    *line = "nothing but silence reached the device";
    return false;
  }
  // The client frame the device's first sound is: the nearest one at or before it
  // whose next frames the device carries copied or attenuated.
  constexpr std::size_t kWindow = 48;
  std::optional<std::size_t> offset;
  // Counts down to client frame 0 without unsigned wrap. As e never exceeds lead, the offset
  // cannot be negative.
  for (std::size_t e = std::min(lead, clientFrames - 1) + 1; e-- > 0 && !offset;) {
    // At least 1, so a fit always rests on a compared frame.
    const std::size_t n = std::min({kWindow, deviceFrames - lead, clientFrames - e});
    bool fits = true;
    for (std::size_t k = 0; k < n && fits; ++k) fits = Fits(dev(lead + k), sent(e + k), block, sampleBytes);
    if (fits) offset = lead - e;
  }
  if (!offset) {
    *line = "the device's first sound at frame " + std::to_string(lead) +
            " is neither what the client wrote nor a quarter of it";
    return false;
  }
  const std::size_t n = std::min(deviceFrames - *offset, clientFrames);
  // Each run starts where the last ended and may be empty, so a stream that begins in the silence
  // has a = 0.
  std::size_t a = 0;
  while (a < n && std::memcmp(dev(*offset + a), sent(a), block) == 0) ++a;
  std::size_t b = a;
  while (b < n && Silent(dev(*offset + b), block)) ++b;
  std::size_t c = b;
  while (c < n && Quarter(dev(*offset + c), sent(c), block, sampleBytes)) ++c;
  const auto at = [](std::size_t f) { return std::to_string(f); };
  *line = "the button thread's processing: copied to frame " + at(a) + ", silent to frame " + at(b) +
          ", x0.25 to frame " + at(c) + " of " + at(n);
  if (c < n) {
    *line += ": frame " + at(c) + " is none of these after the ones before it";
    return false;
  }
  // A change outside the compared frames is expected at their edge: -480 becomes 0, and 68640
  // becomes n when n is smaller.
  const auto clamp = [&](long long f) { return std::size_t(std::clamp<long long>(f, 0, (long long)n)); };
  const std::size_t silenceFrom = clamp(expect.silenceFrom), quarterFrom = clamp(expect.quarterFrom);
  const auto off = [&](std::size_t got, std::size_t want) {
    return std::llabs((long long)got - (long long)want) > expect.toleranceFrames;
  };
  if (off(a, silenceFrom) || off(b, quarterFrom)) {
    *line += "; the thread silences from about frame " + at(silenceFrom) + " and attenuates from about frame " +
             at(quarterFrom);
    return false;
  }
  return true;
}

}  // namespace varenhost
