// The user-preset file: fixture files read by a page's handler, the order and the
// hidden attribute of what it writes, and a failed create or short write that leaves
// the old file as it was.
#include "EQPresetFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "EQEndpointHandlers.h"
#include "PageFixture.h"

namespace {

using namespace effect_pages;
using Bytes = std::vector<std::uint8_t>;

// Builds one record with the real encoder from a map of one entry, every band set to `first`, so
// the fixtures follow the format the code writes. A nonzero `length` overwrites the leading four
// bytes and leaves the rest as encoded; 0 keeps the encoder's own length.
Bytes PresetRecord(const std::u16string& name, float first, std::uint32_t length = 0) {
  EqUserPresetMap one;
  EqBands bands{};
  bands.fill(first);
  one.emplace(name, bands);
  Bytes out = EncodeEqPresetRecords(one);
  if (length != 0) std::memcpy(out.data(), &length, 4);
  return out;
}
// Bytes is an alias of a std vector, so argument-dependent lookup would search only std; the tests
// find this operator because they sit in the same namespace. The left side is taken by value, so a
// chain of + leaves its operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PresetFile : public PageFixture {
 protected:
  // The host directory behind the `M:\EffectPlugins` path that the handlers use, so a test can
  // plant and inspect files without going through them.
  std::string Host(const char* file) { return scratch_ / (std::string("data/EffectPlugins/") + file); }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a handler is made to read it.
  void WriteFile(const char* file, const Bytes& bytes) {
    std::ofstream(Host(file), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file also gives an empty result, so emptiness alone does not show that the file
  // exists.
  Bytes ReadFile(const char* file) {
    std::ifstream in(Host(file), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Keeps the map's iteration order, so a comparison with a list checks the order as well as the
  // names.
  static std::vector<std::u16string> Names(const EqUserPresetMap& m) {
    std::vector<std::u16string> out;
    for (const auto& e : m) out.push_back(e.first);
    return out;
  }
};

TEST_F(PresetFile, FixtureFilesReadUpToTheFirstRecordThatCannotBeOne) {
  // The length is little-endian: 44 + 1 * 256 = 300. The 600 bytes give each of the 300 units its
  // two bytes, so the name is not short of data and the length itself is what gets refused.
  Bytes tooLong = Bytes{44, 1, 0, 0} + Bytes(600, 'x');  // N = 300
  Bytes cut = PresetRecord(u"Cut", 5.0f);
  // Only the tail is lost: the length field still promises a whole record, which the reader has to
  // check against the bytes that are left.
  cut.resize(cut.size() - 3);
  const struct {
    const char* label;
    std::optional<Bytes> file;  // none: no file
    std::vector<std::u16string> names;
    float firstOfA;  // band 0 of "A" when listed
  } cases[] = {
      {"no file", std::nullopt, {}, 0},
      {"empty", Bytes{}, {}, 0},
      {"a repeated name keeps the first", PresetRecord(u"A", 1) + PresetRecord(u"A", 2) + PresetRecord(u"B", 3), {u"A", u"B"}, 1},
      {"a zero length then junk", PresetRecord(u"A", 1) + Bytes{0, 0, 0, 0} + PresetRecord(u"B", 3), {u"A"}, 1},
      {"N = 300", PresetRecord(u"A", 1) + tooLong + PresetRecord(u"B", 3), {u"A"}, 1},
      {"a cut-short record", PresetRecord(u"A", 1) + cut, {u"A"}, 1},
      {"a length alone", PresetRecord(u"A", 1) + Bytes{3, 0}, {u"A"}, 1},
      {"an empty name is skipped", PresetRecord(std::u16string(u"\0x", 2), 9) + PresetRecord(u"A", 1), {u"A"}, 1},
      {"a NaN band refuses its record, not the ones after it",
       PresetRecord(u"N", std::numeric_limits<float>::quiet_NaN()) + PresetRecord(u"A", 1), {u"A"}, 1},
      {"an infinite band refuses its record", PresetRecord(u"A", -std::numeric_limits<float>::infinity()) +
       PresetRecord(u"A", 2), {u"A"}, 2},
      {"1e30 dB is held at +20", PresetRecord(u"A", 1e30f), {u"A"}, 20},
      {"50 dB is held at +20", PresetRecord(u"A", 50), {u"A"}, 20},
      {"-20.5 dB is held at -20", PresetRecord(u"A", -20.5f), {u"A"}, -20},
      {"the range's ends are kept", PresetRecord(u"A", 20) + PresetRecord(u"B", -20), {u"A", u"B"}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed on each pass, or the file of the case before would still be there for a case that
    // writes none.
    std::filesystem::remove(Host("SpeakerEQProfile.dat"));
    if (c.file) WriteFile("SpeakerEQProfile.dat", *c.file);
    settings_->m_eqIndex = 2;
    // The constructor reads the file, so the handler is made after the file and the index are in
    // place.
    CSpeakerEQHandler eq;
    // The literal spells two backslashes after the drive. Windows takes repeated separators there
    // as one, so this names the same file as the single-backslash path used further down.
    EXPECT_EQ(eq.GetPresetFilePath(), u"M:\\\\EffectPlugins\\SpeakerEQProfile.dat");
    EXPECT_EQ(Names(eq.GetUserPresets()), c.names);
    if (eq.GetUserPresets().count(u"A")) {
      EXPECT_FLOAT_EQ(eq.GetUserPresets().at(u"A")[0], c.firstOfA);
    }
    // The stored index comes back as 2 even where the file yields no preset or just one: loading
    // does not clamp it to the list.
    EXPECT_EQ(eq.GetSelectedUserPreset(), 2);
  }
}

TEST_F(PresetFile, NamesAreWrittenInCodeUnitOrderAndTheFileIsHidden) {
  CSpeakerEQHandler* eq = LoadPage<CSpeakerEQHandler>(u"SpeakerEQ");
  ASSERT_NE(eq, nullptr);
  // Names go straight into the handler's own map, past the page's text box, so the test controls
  // exactly what the save sees.
  EqUserPresetMap& presets = const_cast<EqUserPresetMap&>(eq->GetUserPresets());
  for (const char16_t* name : {u"b", u"Ba", u"B", u"\uFF01", u"\U0001F600", u"a"}) presets.emplace(name, EqBands{});
  eq->SaveUserPresets();
  EqUserPresetMap back;
  const Bytes bytes = ReadFile("SpeakerEQProfile.dat");
  ReadEqPresetRecords(bytes.data(), bytes.size(), back);
  // Order is by UTF-16 unit, not by code point: U+1F600 starts with the surrogate D83D, which is
  // below FF01, so it comes before U+FF01. Capitals (0042) precede small letters (0061), and "B"
  // precedes the longer "Ba".
  EXPECT_EQ(Names(back),
            (std::vector<std::u16string>{u"B", u"Ba", u"a", u"b", u"\U0001F600", u"\uFF01"}));
  EXPECT_EQ(bytes, EncodeEqPresetRecords(presets));
  const DWORD attributes = GetFileAttributesW(u"M:\\EffectPlugins\\SpeakerEQProfile.dat");
  // INVALID_FILE_ATTRIBUTES has every bit set, the hidden one too, so it must be ruled out before
  // the bit is tested.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  // After the last goes: an empty hidden file.
  presets.clear();
  // This save has to replace a file that is already hidden.
  eq->SaveUserPresets();
  EXPECT_TRUE(ReadFile("SpeakerEQProfile.dat").empty());
  EXPECT_TRUE(GetFileAttributesW(u"M:\\EffectPlugins\\SpeakerEQProfile.dat") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(PresetFile, AFailedCreateOrShortWriteLeavesTheOldFile) {
  // The records are deliberately not in name order: a rewrite would put "Also" before "Kept", so
  // equality with these bytes shows that the file was not written again, even with the same
  // presets.
  const Bytes old = PresetRecord(u"Kept", 3) + PresetRecord(u"Also", 4);
  namespace t = platform::win32::test;
  for (int shortWrite = 0; shortWrite < 2; ++shortWrite) {
    SCOPED_TRACE(shortWrite ? "short write" : "failed create");
    WriteFile("HeadphoneEQProfile.dat", old);
    CHeadPhoneEQHandler eq;
    ASSERT_EQ(eq.GetUserPresets().size(), 2u);
    const_cast<EqUserPresetMap&>(eq.GetUserPresets()).emplace(u"New", EqBands{});
    if (shortWrite) {
      t::FailWritesAfter(10, ERROR_WRITE_FAULT);
    } else {
      t::FailNextCreates(ERROR_ACCESS_DENIED);
    }
    // The failed save must leave "New" in the handler's map, since the retry below has nothing
    // else to take it from.
    eq.SaveUserPresets();
    t::ClearWriteFailures();
    EXPECT_EQ(ReadFile("HeadphoneEQProfile.dat"), old);
    // The new content goes to a ".new" file beside the target; a failure must not leave that one
    // behind.
    EXPECT_FALSE(std::filesystem::exists(Host("HeadphoneEQProfile.dat.new")));
    eq.SaveUserPresets();  // the next save writes all three
    EqUserPresetMap back;
    const Bytes now = ReadFile("HeadphoneEQProfile.dat");
    ReadEqPresetRecords(now.data(), now.size(), back);
    EXPECT_EQ(back.size(), 3u);
  }
}

// Past 4096 presets, or past 4 MiB of records (names repeated, which add no preset),
// the rest is not read, and it says so; the first save keeps the whole file aside
// and never over an earlier kept one.
TEST_F(PresetFile, RecordsPastTheLimitsAreTracedAndTheFileIsKeptAsideBeforeASave) {
  Bytes many;
  for (std::size_t i = 0; i < kEqPresetCountMax + 10; ++i) {
    // Names run from 100000 upwards and are all different, so each record would add a preset and
    // the count limit is passed by ten.
    const std::string digits = std::to_string(100000 + i);
    const Bytes record = PresetRecord(std::u16string(digits.begin(), digits.end()), 1);
    many.insert(many.end(), record.begin(), record.end());
  }
  // The longest allowed name makes each record as large as it can be, so the size limit is reached
  // with few repeats. As they share one name they count as one preset, which keeps the count limit
  // out of this case.
  const Bytes oneName = PresetRecord(std::u16string(kEqPresetNameMax, u'n'), 1);
  Bytes repeated;
  while (repeated.size() <= kEqPresetFileMax) repeated.insert(repeated.end(), oneName.begin(), oneName.end());
  const struct {
    const char* label;
    const Bytes& file;
    std::size_t taken;
  } cases[] = {{"count", many, kEqPresetCountMax}, {"size", repeated, 1}};
  namespace t = platform::win32::test;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(Host("SpeakerEQProfile.dat.bad"));
    WriteFile("SpeakerEQProfile.dat", c.file);
    std::vector<std::u16string> traces;
    t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
    CSpeakerEQHandler eq;
    // The listener holds a reference to `traces`, so it is taken off before that vector goes out
    // of scope. Having it on just around the constructor shows that the trace comes from loading.
    t::SetDebugOutputListener(nullptr);
    EXPECT_EQ(eq.GetUserPresets().size(), c.taken);
    // One trace for the whole load, not one per dropped record; the assert also guards the index
    // below.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(u"past its limit"), std::u16string::npos);

    // An earlier kept copy stays: the save waits and the file keeps every record.
    WriteFile("SpeakerEQProfile.dat.bad", Bytes{1, 2, 3});
    eq.SaveUserPresets();
    EXPECT_EQ(ReadFile("SpeakerEQProfile.dat.bad"), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadFile("SpeakerEQProfile.dat"), c.file);
    std::filesystem::remove(Host("SpeakerEQProfile.dat.bad"));
    // With the way free, the same handler's next save keeps the full original as ".bad" and writes
    // just the presets it took: 4096 in the first case, one in the second.
    eq.SaveUserPresets();
    EXPECT_EQ(ReadFile("SpeakerEQProfile.dat.bad"), c.file);
    EXPECT_EQ(ReadFile("SpeakerEQProfile.dat"), EncodeEqPresetRecords(eq.GetUserPresets()));
  }
}

TEST_F(PresetFile, HeadsetSpdifAndCommunicationPagesShareOneFile) {
  CHeadsetEQHandler* headset = LoadPage<CHeadsetEQHandler>(u"HeadsetEQ");
  ASSERT_NE(headset, nullptr);
  headset->Refresh();
  headset->OnSliderChanged(u"Hz60", 4.0f, 0);
  // SaveUserPreset takes the preset's name from this text box, so the text is set before the call.
  Ctl<CxSkinTextBox>(u"EQProfileName")->SetText(u"Shared", 0);
  ASSERT_EQ(headset->SaveUserPreset(), 1);
  EXPECT_EQ(headset->GetPresetFilePath(), u"M:\\\\EffectPlugins\\SPDIFOutEQProfile.dat");
  // These handlers are made after the save because each reads its file when constructed; made
  // earlier, they would not hold "Shared".
  CSPDIFOutEQHandler spdif;
  CCommunicationSpeakerEQHandler communication;
  EXPECT_EQ(spdif.GetUserPresets().count(u"Shared"), 1u);
  EXPECT_EQ(communication.GetUserPresets().count(u"Shared"), 1u);
  EXPECT_EQ(communication.GetName(), u"CommunicationSpeakerEQHandler");
  // The speaker page is the counter-check: it has its own file, SpeakerEQProfile.dat, so the
  // preset must not show up there.
  CSpeakerEQHandler speaker;
  EXPECT_EQ(speaker.GetUserPresets().count(u"Shared"), 0u);
}

}  // namespace
