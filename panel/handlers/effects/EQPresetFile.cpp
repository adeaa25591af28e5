// The user-preset file's records, and the handler's reading and writing of its file.
#include "EQPresetFile.h"

#include <windows.h>

#include <cstring>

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

void ReadRecords(RecordSource& source, EqUserPresetMap& presets) {
  for (;;) {
    std::uint8_t length[4];
    if (!source.Read(length, 4)) return;
    const std::uint32_t units = LittleEndian32(length);
    // 0 ends the list; a longer name than any the writer makes is no record.
    if (units == 0 || units > kEqPresetNameMax) return;
    std::uint8_t record[2 * kEqPresetNameMax + 40];
    // A record cut short by the end of the file is not taken.
    if (!source.Read(record, 2 * units + 40)) return;
    std::u16string name;
    for (std::uint32_t i = 0; i < units; ++i) {
      const char16_t unit = static_cast<char16_t>(record[2 * i] | record[2 * i + 1] << 8);
      if (unit == 0) break;
      name.push_back(unit);
    }
    EqBands bands;
    for (int b = 0; b < 10; ++b) {
      const std::uint32_t bits = LittleEndian32(record + 2 * units + 4 * b);
      std::memcpy(&bands[b], &bits, 4);
    }
    // A name that begins with a zero unit is empty: written back, its length 0 would
    // end the list before every other preset.
    if (!name.empty()) presets.emplace(std::move(name), bands);  // the first record of a name wins
  }
}

void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::u16string DataFolder() {
  CPanelShell* app = ThePanelShell();
  return app != nullptr ? app->DataFolder() : std::u16string();
}

}  // namespace

void ReadEqPresetRecords(const std::uint8_t* data, std::size_t size, EqUserPresetMap& presets) {
  BufferSource source(data, data != nullptr ? size : 0);
  ReadRecords(source, presets);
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
    ReadRecords(source, m_userPresets);
    CloseHandle(file);
  }
  if (CPanelShell* app = ThePanelShell()) {
    if (CSettings* settings = app->GetSettings())
      m_selectedUserPreset = m_name == u"SpeakerQuarterEQHandler" ? settings->m_quarterEqIndex : settings->m_eqIndex;
  }
}

void CEQHandler::SaveUserPresets() {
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
