// The test sounds of the program folder's "sound\", made here: 16-bit mono PCM at
// 48 kHz. Each speaker test is a tone of its own pitch (so that a list can be told
// apart on the device), the voice previews a held vowel-like tone with vibrato, the
// tones short beeps. Every sound fades in and out over 10 ms so that it starts and
// ends without a click.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Skingen.h"

namespace skingen {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

enum class Kind { Tone, Voice };

struct Sound {
  const char* file;  // below sound/
  Kind kind;
  double hz;
  int milliseconds;
};

// Pitches a semitone or more apart; none fits a whole number of periods into 10 ms.
constexpr Sound kSounds[] = {
    {"L-Front.wav", Kind::Tone, 523.3, 500},         {"R-Front.wav", Kind::Tone, 587.3, 500},
    {"L-BackSurround.wav", Kind::Tone, 659.3, 500},  {"R-BackSurround.wav", Kind::Tone, 698.5, 500},
    {"Center.wav", Kind::Tone, 784.0, 500},          {"Subwoofer.wav", Kind::Tone, 61.7, 500},
    {"L-Surround.wav", Kind::Tone, 880.0, 500},      {"R-Surround.wav", Kind::Tone, 987.8, 500},
    {"KaroFX/normal.wav", Kind::Voice, 196.0, 1000}, {"KaroFX/cartoon.wav", Kind::Voice, 392.0, 1000},
    {"KaroFX/female.wav", Kind::Voice, 261.6, 1000}, {"KaroFX/male.wav", Kind::Voice, 130.8, 1000},
    {"KaroFX/monster.wav", Kind::Voice, 73.4, 1000}, {"Vol/Tone_2.wav", Kind::Tone, 1046.5, 200},
    {"Vol/Mode4.wav", Kind::Tone, 1318.5, 150},      {"Vol/Mode1.wav", Kind::Tone, 659.3, 150},
    {"Vol/Mode2.wav", Kind::Tone, 784.0, 150},       {"Vol/Mode3.wav", Kind::Tone, 987.8, 150},
};

std::vector<std::int16_t> Samples(const Sound& s) {
  const std::uint32_t frames = kRate * static_cast<std::uint32_t>(s.milliseconds) / 1000;
  const std::uint32_t fade = kRate / 100;
  std::vector<std::int16_t> out(frames);
  double phase = 0;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const double t = double(n) / kRate;
    double hz = s.hz;
    if (s.kind == Kind::Voice) hz *= 1.0 + 0.02 * std::sin(2 * kPi * 5.5 * t);  // vibrato
    phase += 2 * kPi * hz / kRate;
    double v = std::sin(phase);
    if (s.kind == Kind::Voice) v = 0.6 * v + 0.3 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase);
    double gain = 0.5;
    if (n < fade) gain *= 0.5 - 0.5 * std::cos(kPi * n / fade);
    if (frames - 1 - n < fade) gain *= 0.5 - 0.5 * std::cos(kPi * (frames - 1 - n) / fade);
    out[n] = static_cast<std::int16_t>(std::lrint(32767 * gain * v));
  }
  return out;
}

void AppendLe16(std::string& b, std::uint16_t v) {
  b += char(v & 0xFF);
  b += char(v >> 8);
}
void AppendLe32(std::string& b, std::uint32_t v) {
  AppendLe16(b, std::uint16_t(v & 0xFFFF));
  AppendLe16(b, std::uint16_t(v >> 16));
}

void WriteWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string b = "RIFF";
  AppendLe32(b, 4 + 8 + 16 + 8 + dataBytes);
  b += "WAVEfmt ";
  AppendLe32(b, 16);
  AppendLe16(b, 1);  // PCM
  AppendLe16(b, 1);  // mono
  AppendLe32(b, kRate);
  AppendLe32(b, kRate * 2);
  AppendLe16(b, 2);
  AppendLe16(b, 16);
  b += "data";
  AppendLe32(b, dataBytes);
  for (std::int16_t v : samples) AppendLe16(b, static_cast<std::uint16_t>(v));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << b;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void WriteSounds(const std::filesystem::path& soundFolder) {
  for (const Sound& s : kSounds) WriteWav(soundFolder / s.file, Samples(s));
}

}  // namespace skingen
