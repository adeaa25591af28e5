// The user-preset file's records, and the handler's reading and writing of its file.
#include "EQPresetFile.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "PanelShell.h"
#include "Settings.h"

namespace {

// Where the records come from: exactly `size` bytes or nothing.
class RecordSource {
 public:
  virtual bool Read(void* out, std::size_t size) = 0;

 protected:
  ~RecordSource() = default;
};

class BufferSource final : public RecordSource {
 public:
  BufferSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Read(void* out, std::size_t size) override {
    if (size > size_ - at_) return false;
    if (size != 0) std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class FileSource final : public RecordSource {
 public:
  explicit FileSource(HANDLE file) : file_(file) {}
  bool Read(void* out, std::size_t size) override {
    DWORD got = 0;
    return ReadFile(file_, out, static_cast<DWORD>(size), &got, nullptr) && got == size;
  }

 private:
  HANDLE file_;
};

std::uint32_t LittleEndian32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// A band as the page holds it: a finite gain within the sliders' range. A record with
// a band that is no number is refused whole; one past the range is held at its end.
bool TakeBand(std::uint32_t bits, float* band, bool* clamped) {
  float v;
  std::memcpy(&v, &bits, 4);
  if (!std::isfinite(v)) return false;
  const float held = std::clamp(v, -kEqPresetBandLimit, kEqPresetBandLimit);
  if (held != v) *clamped = true;
  *band = held;
  return true;
}

EqPresetReadSummary ReadRecords(RecordSource& source, EqUserPresetMap& presets) {
  EqPresetReadSummary summary;
  std::size_t consumed = 0;
  for (;;) {
    std::uint8_t length[4];
    if (!source.Read(length, 4)) return summary;
    const std::uint32_t units = LittleEndian32(length);
    // 0 ends the list; a longer name than any the writer makes is no record.
    if (units == 0 || units > kEqPresetNameMax) return summary;
    std::uint8_t record[2 * kEqPresetNameMax + 40];
    // A record cut short by the end of the file is not taken.
    if (!source.Read(record, 2 * units + 40)) return summary;
    consumed += 4 + 2 * units + 40;
    // Records past the file's limits are not taken: the list stays within what the
    // page can show and the memory within a small multiple of the file's limit.
    if (consumed > kEqPresetFileMax || summary.taken >= kEqPresetCountMax) {
      summary.beyondLimit = true;
      return summary;
    }
    std::u16string name;
    for (std::uint32_t i = 0; i < units; ++i) {
      const char16_t unit = static_cast<char16_t>(record[2 * i] | record[2 * i + 1] << 8);
      if (unit == 0) break;
      name.push_back(unit);
    }
    EqBands bands;
    bool finite = true, clamped = false;
    for (int b = 0; b < 10 && finite; ++b) finite = TakeBand(LittleEndian32(record + 2 * units + 4 * b), &bands[b], &clamped);
    if (!finite) {
      ++summary.notFinite;
      continue;
    }
    // A name that begins with a zero unit is empty: written back, its length 0 would
    // end the list before every other preset.
    if (name.empty()) continue;
    if (presets.emplace(std::move(name), bands).second) {  // the first record of a name wins
      ++summary.taken;
      if (clamped) ++summary.clamped;
    }
  }
}

void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::u16string ToDecimal(unsigned long v) {
  const std::string digits = std::to_string(v);
  return std::u16string(digits.begin(), digits.end());
}

void TraceRefusedRecords(const EqPresetReadSummary& read, const std::u16string& path) {
  if (read.beyondLimit)
    OutputDebugStringW((u"CEQHandler::LoadUserPresets: " + path + u" is past its limit of " +
                        ToDecimal(kEqPresetFileMax) + u" bytes or " + ToDecimal(kEqPresetCountMax) +
                        u" presets; the presets after " + ToDecimal(read.taken) + u" are not read\n")
                           .c_str());
  if (read.notFinite != 0)
    OutputDebugStringW((u"CEQHandler::LoadUserPresets: " + path + u": " + ToDecimal(read.notFinite) +
                        u" presets with a band that is no number are refused\n")
                           .c_str());
  if (read.clamped != 0)
    OutputDebugStringW((u"CEQHandler::LoadUserPresets: " + path + u": " + ToDecimal(read.clamped) +
                        u" presets with bands past +-20 dB are held at the range's ends\n")
                           .c_str());
}

std::u16string DataFolder() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->DataFolder() : std::u16string();
}

}  // namespace

EqPresetReadSummary ReadEqPresetRecords(const std::uint8_t* data, std::size_t size, EqUserPresetMap& presets) {
  BufferSource source(data, data != nullptr ? size : 0);
  return ReadRecords(source, presets);
}

std::vector<std::uint8_t> EncodeEqPresetRecords(const EqUserPresetMap& presets) {
  std::vector<std::uint8_t> out;
  for (const auto& [name, bands] : presets) {
    Append32(out, static_cast<std::uint32_t>(name.size()));
    for (char16_t unit : name) {
      out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    for (float band : bands) {
      std::uint32_t bits;
      std::memcpy(&bits, &band, 4);
      Append32(out, bits);
    }
  }
  return out;
}

const char16_t* EqPresetFileName(const std::u16string& handlerName) {
  if (handlerName == u"SpeakerEQHandler") return u"SpeakerEQProfile.dat";
  if (handlerName == u"SpeakerQuarterEQHandler") return u"SpeakerQuarterEQProfile.dat";
  if (handlerName == u"HeadPhoneEQHandler") return u"HeadphoneEQProfile.dat";
  return u"SPDIFOutEQProfile.dat";
}

void CEQHandler::LoadUserPresets() {
  m_presetFilePath = DataFolder() + u"\\EffectPlugins\\" + EqPresetFileName(m_name);
  HANDLE file = CreateFileW(m_presetFilePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    FileSource source(file);
    const EqPresetReadSummary read = ReadRecords(source, m_userPresets);
    CloseHandle(file);
    TraceRefusedRecords(read, m_presetFilePath);
    // The records past the limits are only in the file: it is kept aside before the
    // first save writes the list without them.
    m_presetFileCut = read.beyondLimit;
  }
  if (CPanelShell* app = ThePanelShell()) {
    if (CSettings* settings = app->GetSettings())
      m_selectedUserPreset = m_name == u"SpeakerQuarterEQHandler" ? settings->m_quarterEqIndex : settings->m_eqIndex;
  }
}

void CEQHandler::SaveUserPresets() {
  if (m_presetFileCut) {
    // Kept beside the list, never over an earlier copy: when one is already there the
    // save waits, and the file keeps every record.
    const std::u16string kept = m_presetFilePath + u".bad";
    if (!MoveFileExW(m_presetFilePath.c_str(), kept.c_str(), 0)) {
      OutputDebugStringW((u"CEQHandler::SaveUserPresets: " + m_presetFilePath +
                          u" holds presets past the limit and cannot be kept aside (error " +
                          std::u16string(ToDecimal(GetLastError())) + u"); the file is not rewritten\n")
                             .c_str());
      StoreSelectedIndex();
      return;
    }
    m_presetFileCut = false;
  }
  // The records go to a new file beside the old one, which is replaced only after a
  // complete write: a failed create or a short write leaves the saved presets as
  // they were.
  const std::vector<std::uint8_t> bytes = EncodeEqPresetRecords(m_userPresets);
  const std::u16string fresh = m_presetFilePath + u".new";
  HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    OutputDebugStringW(u"CEQHandler::SaveUserPresets: the preset file cannot be created; the old one stays\n");
  } else {
    DWORD written = 0;
    bool complete = bytes.empty() ||
                    (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size());
    complete = CloseHandle(file) && complete;
    if (complete) complete = MoveFileExW(fresh.c_str(), m_presetFilePath.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!complete) {
      OutputDebugStringW(u"CEQHandler::SaveUserPresets: the preset file was not written whole; the old one stays\n");
      DeleteFileW(fresh.c_str());
    }
  }
  const DWORD attributes = GetFileAttributesW(m_presetFilePath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) == 0)
    SetFileAttributesW(m_presetFilePath.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  StoreSelectedIndex();
}
