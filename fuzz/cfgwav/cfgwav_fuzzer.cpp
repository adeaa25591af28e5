// Hands arbitrary bytes to the test-sound reader of the configuration library's driver
// backend as the contents of a wave file. It must answer every input, never read past
// it, and on success give whole frames of 1 to 8 channels at a rate of 8 to 192 kHz,
// no more samples than the input held.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hostos/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hostos::WavSound sound;
  if (!hostos::ReadWav(std::span<const std::uint8_t>(data, size), &sound).empty()) return 0;
  if (sound.channels < 1 || sound.channels > 8 || sound.rate < 8000 || sound.rate > 192000) std::abort();
  if (sound.samples.size() % sound.channels != 0 || sound.samples.size() * 2 > size) std::abort();
  return 0;
}
