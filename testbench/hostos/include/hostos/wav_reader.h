// The test-sound reader of the configuration library's driver backend: a RIFF/WAVE
// file of 16-bit integer PCM (format tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM
// sub-format), 1 to 8 channels, 8 kHz to 192 kHz. Chunks other than "fmt " and "data"
// are passed over (each padded to an even size); a data chunk longer than the file
// is cut to what the file holds, to whole frames. Anything else is refused with the
// reason, nothing read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hostos {

struct WavSound {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Empty on success, else why the file was refused.
std::string ReadWav(std::span<const std::uint8_t> file, WavSound* out);

}  // namespace hostos
