/*
 * Reads a 16-bit PCM WAVE file from memory into samples, channel count and rate. ReadWav walks the
 * chunks, checks the format chunk, and returns at the first data chunk that follows it; other
 * chunks are skipped. The answer is an empty string on success and otherwise the reason, in which
 * case out is left as it was.
 */
#include "hostos/wav_reader.h"

#include <cstring>

namespace hostos {

namespace {

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// The PCM sub-format of WAVE_FORMAT_EXTENSIBLE: {00000001-0000-0010-8000-00AA00389B71}.
constexpr std::uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

std::string ReadWav(std::span<const std::uint8_t> file, WavSound* out) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return "not a RIFF/WAVE file";
  bool haveFormat = false;
  WavSound sound;
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::uint8_t* chunk = file.data() + at;
    const std::uint64_t size = Le32(chunk + 4);
    const std::size_t body = at + 8;
    // Cannot wrap, since the loop condition guarantees the eight header bytes.
    const std::size_t room = file.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > room) return "format chunk too short";
      const std::uint16_t tag = Le16(chunk + 8);
      sound.channels = Le16(chunk + 10);
      sound.rate = Le32(chunk + 12);
      const std::uint16_t align = Le16(chunk + 20);
      const std::uint16_t bits = Le16(chunk + 22);
      bool pcm = tag == 1;
      if (tag == 0xFFFE) {
        // The sub-format is the 16 bytes from offset 24 of the chunk's body, so 40 bytes must be
        // there before it is compared.
        if (size < 40) return "extensible format chunk too short";
        pcm = std::memcmp(chunk + 8 + 24, kPcmSubformat, 16) == 0;
      }
      if (!pcm) return "not integer PCM";
      if (bits != 16) return "not 16-bit samples";
      if (sound.channels < 1 || sound.channels > 8) return "channel count outside 1 to 8";
      if (sound.rate < 8000 || sound.rate > 192000) return "sample rate outside 8 to 192 kHz";
      if (align != sound.channels * 2) return "block alignment does not match the channels";
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return "data before the format";
      const std::size_t frameBytes = sound.channels * 2u;
      // A size beyond the end of the file is cut to what is there, and a partial last frame is
      // dropped: 10 bytes of stereo give 8, two frames.
      const std::size_t bytes = (size > room ? room : std::size_t(size)) / frameBytes * frameBytes;
      sound.samples.resize(bytes / 2);
      for (std::size_t i = 0; i < sound.samples.size(); ++i)
        sound.samples[i] = std::int16_t(Le16(file.data() + body + 2 * i));
      *out = std::move(sound);
      return "";
    }
    if (size > room) break;
    // Chunks are padded to an even length that the size leaves out: a size of 5 moves on by 6.
    at = body + std::size_t(size) + (size & 1);
  }
  return haveFormat ? "no data chunk" : "no format chunk";
}

}  // namespace hostos
