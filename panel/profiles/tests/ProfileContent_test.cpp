// Reading, applying and comparing profiles on the scripted device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ProfileContentFixture.h"
#include "ProfilePropertyTable.h"

namespace {

using namespace profile_content;

class ProfileContent : public ContentFixture {};

// What a record stores, and whether the device then matches it.
TEST_F(ProfileContent, RecordsStoreCompareAndMatchAsTheFileSays) {
  struct Case {
    const char* what;
    std::vector<Prop> props;
    // Applied on top of the zeros the loop sets; an empty list leaves those switches and sliders
    // at 0.
    std::vector<std::pair<const char16_t*, int>> device;  // speaker values before the comparison
    const char16_t* key;
    const char* value;  // stored value, "" when not stored
    // 0 when the value is stored but left out of the match against the device.
    int compared;
    int matches;
  };
  // The first two cases hold the same elements in a different order. With the switch read first
  // and off, the slider is stored with compared 0, so a device slider of 0 against the stored 5
  // still matches. With the slider read first, its switch is not yet known to be off, compared is
  // 1, and 5 against 0 is a mismatch. The last case names a switch that AddOutput never scripts,
  // so the device has no value to set against the wanted 1.
  const Case cases[] = {
      {"switch off before a slider", {{"Enable_EQ_GFX", "0"}, {"EQ_Slider3", "5"}}, {}, u"Speaker.EQ_Slider3", "5", 0, 1},
      {"switch off after a slider", {{"EQ_Slider3", "5"}, {"Enable_EQ_GFX", "0"}}, {}, u"Speaker.EQ_Slider3", "5", 1, 0},
      {"switch on before a slider, device alike",
       {{"Enable_EQ_GFX", "1"}, {"EQ_Slider3", "5"}},
       {{u"Enable_EQ_GFX", 1}, {u"EQ_Slider3", 5}},
       u"Speaker.EQ_Slider3",
       "5",
       1,
       1},
      {"an unnamed switch counts as off", {{"Enable_EQ_GFX", "0"}}, {}, u"Speaker.Enable_VIRTUALBASS_LFX", "0", 1, 1},
      {"an unnamed switch turned on",
       {{"Enable_EQ_GFX", "0"}},
       {{u"Enable_VIRTUALBASS_LFX", 1}},
       u"Speaker.Enable_VIRTUALBASS_LFX",
       "0",
       1,
       0},
      {"the later of two elements wins",
       {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "2"}, {"EQ_Slider1", "4"}},
       {{u"Enable_EQ_GFX", 1}, {u"EQ_Slider1", 4}},
       u"Speaker.EQ_Slider1",
       "4",
       1,
       1},
      {"the virtual room's centre distance under its room switch, off",
       {{"Enable_SS_LFX", "0"}, {"SS_C_DIST", "3"}},
       {},
       u"Speaker.SS_C_DIST",
       "3",
       0,
       1},
      {"a name without a table row is not stored", {{"NoSuchControl", "3"}}, {}, u"Speaker.NoSuchControl", "", 0, 1},
      {"a switch the profile wants on that the device cannot report",
       {{"Enable_BM_GFX", "1"}},
       {},
       u"Speaker.Enable_BM_GFX",
       "1",
       1,
       0},
  };
  // All cases share one handler, so each loads under its own key (Speaker_P0, Speaker_P1 and so
  // on).
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The device is shared too, and values set by one case would leak into the next. A new case
    // that sets another name under `device` needs that name in this list.
    for (const char16_t* name :
         {u"Enable_EQ_GFX", u"EQ_Slider1", u"EQ_Slider3", u"Enable_VIRTUALBASS_LFX", u"Enable_SS_LFX", u"SS_C_DIST"})
      dc::SetValue(speaker_, name, dc::Value::Int(0));
    for (const auto& [name, value] : c.device) dc::SetValue(speaker_, name, dc::Value::Int(value));
    // The section is called "Speakers" while the stored keys start with "Speaker.": the handler
    // maps the section name to its own endpoint name.
    const std::u16string key = Load("Speaker", "P" + std::to_string(n++), ProfileXml(Section("Speakers", "Out", c.props)));
    const ProfileRecord* record = Record(key);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->endpointMask, 1);
    auto stored = record->properties.find(c.key);
    // An empty expected value means the key must be missing altogether, not stored as empty text.
    if (*c.value == 0) {
      EXPECT_EQ(stored, record->properties.end());
    } else {
      ASSERT_NE(stored, record->properties.end());
      EXPECT_EQ(Ascii(stored->second.value), c.value);
      EXPECT_EQ(stored->second.compared, c.compared);
      // The type that AddOutput(1) gave the speaker.
      EXPECT_EQ(stored->second.endpointType, 1);
    }
    // The method takes a non-const pointer while Record hands out a const one, hence the cast.
    EXPECT_EQ(Handler()->ProfileMatchesDevice(const_cast<ProfileRecord*>(record)), c.matches);
  }
}

TEST_F(ProfileContent, EndpointMasksFollowTheSubstringRuleAndUnknownSectionsAreKeptApart) {
  // Three sections with three outcomes: a name that only contains a known word, one whose flow
  // "In" does not change its mask bit, and one that fits no endpoint.
  const std::u16string key = Load("Speaker", "Mixed",
                                  ProfileXml(Section("DesktopMic", "In", {{"AGCControl", "1"}}) +
                                             Section("SPDIF", "In", {{"Enable_EQ_GFX", "1"}}) +
                                             Section("Nowhere", "Out", {{"Enable_EQ_GFX", "1"}})));
  const ProfileRecord* record = Record(key);
  ASSERT_NE(record, nullptr);
  // "DesktopMic" holds "Mic" (bit 16) and any "SPDIF" is the output (bit 4).
  EXPECT_EQ(record->endpointMask, 16 | 4);
  EXPECT_EQ(record->properties.count(u"DesktopMic.AGCControl"), 1u);
  // The flow does show in the key, which becomes "SPDIFIn", although the mask bit stays the
  // output's.
  EXPECT_EQ(record->properties.count(u"SPDIFIn.Enable_EQ_GFX"), 1u);
  // An unknown section adds nothing to the mask (16 + 4 = 20), but its properties are kept under
  // "Unknown" with endpoint type 0.
  EXPECT_EQ(record->properties.count(u"Unknown.Enable_EQ_GFX"), 1u);
  EXPECT_EQ(record->properties.at(u"Unknown.Enable_EQ_GFX").endpointType, 0);
  // A second load of the same key replaces the record.
  Load("Speaker", "Mixed", ProfileXml(Section("Speakers", "Out", {{"EQ_Slider1", "7"}})));
  // Fetched again because the earlier pointer belongs to the record that was replaced.
  record = Record(key);
  ASSERT_NE(record, nullptr);
  // The mask starts afresh: 1, not 20 | 1 = 21.
  EXPECT_EQ(record->endpointMask, 1);
  EXPECT_EQ(record->properties.count(u"Unknown.Enable_EQ_GFX"), 0u);
}

TEST_F(ProfileContent, ApplyingWritesTheDefaultEndpointsSectionInFileOrder) {
  dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(1));
  const std::u16string key =
      Load("Speaker", "Dup",
           ProfileXml(Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "2"}, {"EQ_Slider1", "4"}}) +
                      Section("Headphone", "Out", {{"EQ_Slider1", "9"}})));
  // Leaves only the requests of the apply itself in the log.
  dc::ClearCalls();
  EXPECT_EQ(Handler()->ApplyProfile(key), 1);
  EXPECT_EQ(Ascii(Handler()->GetCurrentProfile()), Ascii(key));
  // The switch was on: switched off first, then written back by the section.
  EXPECT_EQ(IntWrites(speaker_, u"Enable_EQ_GFX"), (std::vector<int>{0, 1}));
  // The record keeps one value per key, the last one, yet both elements are written. Applying
  // therefore walks the file's elements and not the stored map: 2 differs from the device's 0,
  // then 4 differs from 2.
  EXPECT_EQ(IntWrites(speaker_, u"EQ_Slider1"), (std::vector<int>{2, 4}));
  EXPECT_EQ(dc::GetValue(speaker_, u"EQ_Slider1")->i, 4);
  // The headphone section asks for 9, but the speaker is the default, so that section is passed
  // over.
  EXPECT_TRUE(IntWrites(headphone_, u"EQ_Slider1").empty());

  // The current key again writes nothing; "UserDefine" and an unknown key do nothing.
  dc::ClearCalls();
  // Still answers 1, as for success, although not even a read is made.
  EXPECT_EQ(Handler()->ApplyProfile(key), 1);
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(Handler()->ApplyProfile(u"UserDefine"), 0);
  EXPECT_EQ(Handler()->ApplyProfile(u"Speaker_None"), 0);
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(Ascii(Handler()->GetCurrentProfile()), Ascii(key));
}

TEST_F(ProfileContent, AnEmptyMapAppliesNothingAndMatchesNothing) {
  // Nothing has been loaded, so even a well-formed key finds no record.
  EXPECT_EQ(Handler()->ApplyProfile(u"Speaker_Game"), 0);
  EXPECT_EQ(Handler()->IsUnsavedSetting(), 1);
  // "P_UD" is the answer for "no profile matches". It is a different word from "UserDefine", which
  // ApplyProfile refuses.
  EXPECT_EQ(Ascii(Handler()->FindMatchingProfile()), "P_UD");
}

TEST_F(ProfileContent, EffectsAreSwitchedOffOnTheDefaultTypeOnly) {
  MakeDefault(headphone_);
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "HeadPhone");
  // Both endpoints start with the two effects on, so switching off the wrong one would show. The
  // equaliser stays off at 0.
  for (int ep : {speaker_, headphone_}) {
    dc::SetValue(ep, u"Enable_RFX_GFX", dc::Value::Int(1));
    dc::SetValue(ep, u"Enable_SS_LFX", dc::Value::Int(1));
  }
  const std::u16string key =
      Load("HeadPhone", "Both",
           ProfileXml(Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}}) +
                      Section("Headphone", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "5"}})));
  dc::ClearCalls();
  ASSERT_EQ(Handler()->ApplyProfile(key), 1);
  const std::string hp = std::to_string(headphone_) + ":";
  // The effects that were on go off first, then the section is written in file order. The
  // equaliser was already off, so it gets no switch-off write and appears only once, with the
  // section's 1.
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{hp + "Enable_RFX_GFX", hp + "Enable_SS_LFX", hp + "Enable_EQ_GFX",
                                                      hp + "EQ_Slider1"}));
  EXPECT_EQ(IntWrites(headphone_, u"Enable_RFX_GFX"), std::vector<int>{0});
  // The speaker keeps its effect although the profile has a section for it, since it is not the
  // default.
  EXPECT_EQ(dc::GetValue(speaker_, u"Enable_RFX_GFX")->i, 1);
}

TEST_F(ProfileContent, FormatPropertiesGoTogetherWhenTwoDiffer) {
  struct Case {
    const char* what;
    std::vector<Prop> props;
    // The values expected as single writes, in order; these come on top of the combined write.
    std::vector<int> rates, depths;
    std::vector<int> combined;  // rate, bits, channels of the one "DevFormatControl", empty: none
  };
  // The device stands at 48000 Hz, 16 bits and 2 channels. In the first case the rate and the
  // depth differ, so each is written once and one combined write carries 96000, 24, 2, including
  // the channel count that already matched. In the second case only the rate differs: it is
  // written twice and no combined write follows.
  const Case cases[] = {
      {"rate and depth differ, channels match",
       {{"DevSampleRateControl", "96000"}, {"DevBitDepthControl", "24"}, {"DevChannelNumControl", "2"}},
       {96000},
       {24},
       {96000, 24, 2}},
      {"only the rate differs",
       {{"DevSampleRateControl", "96000"}, {"DevBitDepthControl", "16"}, {"DevChannelNumControl", "2"}},
       {96000, 96000},
       {},
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left its own rate and depth on the device; without this reset the next one
    // would find no difference. The channel count is 2 in both profiles and needs none.
    dc::SetValue(speaker_, u"DevSampleRateControl", dc::Value::Int(48000));
    dc::SetValue(speaker_, u"DevBitDepthControl", dc::Value::Int(16));
    const std::u16string key = Load("Speaker", "F" + std::to_string(n++), ProfileXml(Section("Speakers", "Out", c.props)));
    dc::ClearCalls();
    ASSERT_EQ(Handler()->ApplyProfile(key), 1);
    EXPECT_EQ(IntWrites(speaker_, u"DevSampleRateControl"), c.rates);
    EXPECT_EQ(IntWrites(speaker_, u"DevBitDepthControl"), c.depths);
    std::vector<int> combined;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (!r.set || r.name != u"DevFormatControl") continue;
      // Holds for the first format write only, so a second one fails here instead of adding three
      // more numbers.
      EXPECT_TRUE(combined.empty()) << "a second format write";
      // The value is three 32-bit integers in a row, at byte offsets 0, 4 and 8.
      for (int i = 0; i < 3; ++i) {
        std::int32_t v = 0;
        std::memcpy(&v, r.value.data() + 4 * i, 4);
        combined.push_back(v);
      }
    }
    EXPECT_EQ(combined, c.combined);
  }
}

TEST_F(ProfileContent, VolumeIsWrittenOnlyBeyondTheFloatTolerance) {
  struct Case {
    const char* value;
    bool written;
  };
  int n = 0;
  // A non-finite number is skipped like an absent entry: "nan" would pass the
  // tolerance test nowhere and be written, "inf" and "1e39" (beyond a float) too.
  for (const Case& c : {Case{"-10.02", false}, Case{"-10.05", true}, Case{"nan", false}, Case{"-inf", false},
                        Case{"1e39", false}}) {
    SCOPED_TRACE(c.value);
    // Reset each time, because the -10.05 case really changes the device.
    dc::SetValue(speaker_, u"VolumeControl", dc::Value::Float(-10.0f));
    const std::u16string key = Load("Speaker", "V" + std::to_string(n++),
                                    ProfileXml(Section("Speakers", "Out", {{"VolumeControl", c.value, "-1"}})));
    dc::ClearCalls();
    // Applying answers 1 even when no value had to be written.
    ASSERT_EQ(Handler()->ApplyProfile(key), 1);
    const std::vector<float> writes = FloatWrites(speaker_, u"VolumeControl");
    ASSERT_EQ(writes.size(), c.written ? 1u : 0u);
    if (!c.written) continue;
    EXPECT_FLOAT_EQ(writes[0], -10.05f);
    // The element's Args "-1" has to arrive as the channel, in the first four bytes of the
    // request's auxiliary data.
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (!r.set || r.name != u"VolumeControl") continue;
      std::int32_t channel = 0;
      ASSERT_GE(r.aux.size(), 4u);
      std::memcpy(&channel, r.aux.data(), 4);
      EXPECT_EQ(channel, -1);
    }
  }
}

TEST_F(ProfileContent, TheDefaultDeviceIsListedAndLeftToTheTerminalWhenTheDeviceHasOne) {
  struct Case {
    bool terminal;
    std::vector<int> writes;
  };
  int n = 0;
  // With a terminal control that can be read, the default device is not written; without one, the
  // file's 5 goes to the speaker.
  for (const Case& c : {Case{true, {}}, Case{false, {5}}}) {
    SCOPED_TRACE(c.terminal);
    for (int ep : {speaker_, headphone_}) {
      if (c.terminal) {
        dc::SetValue(ep, u"OutputTerminalTypeControl", dc::Value::Int(1));
      } else {
        // A failing read is what makes the device count as one without a terminal control. Both
        // endpoints are scripted alike, so it does not matter which is asked.
        dc::SetValue(ep, u"OutputTerminalTypeControl", dc::Value::Failing(1168));
      }
    }
    const std::u16string key = Load("Speaker", "D" + std::to_string(n++),
                                    ProfileXml(Section("Speakers", "Out", {{"DefaultDeviceControl", "5", "2"}})));
    dc::ClearCalls();
    // The list grows across the two cases, since they share a handler, so the check is on growth
    // by one and not on a fixed size.
    const std::size_t listed = Handler()->GetDefaultDevices().size();
    ASSERT_EQ(Handler()->ApplyProfile(key), 1);
    EXPECT_EQ(IntWrites(speaker_, u"DefaultDeviceControl"), c.writes);
    ASSERT_EQ(Handler()->GetDefaultDevices().size(), listed + 1);
    // The entry is 1 in both cases, not the 5 from the file, and it is listed whether or not the
    // write is made.
    EXPECT_EQ(Handler()->GetDefaultDevices().back(), 1);
    if (!c.terminal) {
      for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
        if (!r.set || r.name != u"DefaultDeviceControl") continue;
        std::int32_t role = 0;
        std::memcpy(&role, r.aux.data(), 4);
        EXPECT_EQ(role, 2);  // "Args" 2
      }
    }
  }
}

TEST_F(ProfileContent, PropertyNoticesMoveTheCurrentProfile) {
  const std::u16string a = Load("Speaker", "A", ProfileXml(Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}})));
  // A and B differ only in EQ_Slider1, 3 against 4, so the slider alone decides which of them
  // matches; 6 fits neither. B is loaded for its place in the map, and the cases spell out its
  // key.
  const std::u16string b = Load("Speaker", "B", ProfileXml(Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "4"}})));
  // Both profiles store the switch as on, so with the device's switch off neither could match.
  dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(1));
  struct Case {
    const char* what;
    const char16_t* current;
    int slider;
    const char16_t* key;
    int result;
    const char* after;
    // Whether handling the notice may touch the device at all.
    bool reads;
  };
  // The result is 1 exactly when the current profile changes. With A current and the slider at 4,
  // A no longer holds, B does, and the answer is 1 with Speaker_B. With the slider at 6 nothing
  // holds: from A that is a change to "P_UD", from "P_UD" it is none and gives 0. A key for
  // another endpoint, or without a dot, is dropped before any read, so A stays current although
  // the slider has moved.
  const Case cases[] = {
      {"the current profile still holds", a.c_str(), 3, u"Speaker.EQ_Slider1", 0, "Speaker_A", true},
      {"another endpoint's key reads nothing", a.c_str(), 4, u"HeadPhone.EQ_Slider1", 0, "Speaker_A", false},
      {"a key without a dot", a.c_str(), 4, u"EQ_Slider1", 0, "Speaker_A", false},
      {"another profile matches now", a.c_str(), 4, u"Speaker.EQ_Slider1", 1, "Speaker_B", true},
      {"nothing matches", a.c_str(), 6, u"Speaker.EQ_Slider1", 1, "P_UD", true},
      {"nothing matches, already user-defined", u"P_UD", 6, u"Speaker.EQ_Slider1", 0, "P_UD", true},
      {"user-defined, then a profile matches", u"P_UD", 3, u"Speaker.EQ_Slider1", 1, "Speaker_A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for each case, so no row depends on where the one before it ended.
    Handler()->SetCurrentProfile(c.current);
    dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(c.slider));
    dc::ClearCalls();
    EXPECT_EQ(Handler()->OnPropertyChanged(c.key), c.result);
    EXPECT_EQ(Ascii(Handler()->GetCurrentProfile()), c.after);
    EXPECT_EQ(Requests() > 0, c.reads);
  }
  (void)b;
}

TEST_F(ProfileContent, UnsavedSettingsAreThoseNoShownProfileHolds) {
  const std::u16string a = Load("Speaker", "A", ProfileXml(Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}})));
  dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(1));
  dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(3));
  EXPECT_EQ(Handler()->IsUnsavedSetting(), 0);
  EXPECT_EQ(Ascii(Handler()->FindMatchingProfile()), "Speaker_A");
  // One step away from the stored 3 is enough to make the setting unsaved.
  dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(2));
  EXPECT_EQ(Handler()->IsUnsavedSetting(), 1);
  EXPECT_EQ(Ascii(Handler()->FindMatchingProfile()), "P_UD");
  // A hidden profile counts for neither.
  dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(3));
  // The slider is back at 3 and the device agrees with A again, so only the cleared flag can cause
  // the answers below.
  const_cast<ProfileRecord*>(Record(a))->shown = 0;
  EXPECT_EQ(Handler()->IsUnsavedSetting(), 1);
  EXPECT_EQ(Ascii(Handler()->FindMatchingProfile()), "P_UD");
}

TEST_F(ProfileContent, ApplicabilitySkipsAbsentEndpointsAndRefusesMissingEffects) {
  struct Case {
    const char* what;
    std::string sections;
    int applicable;
  };
  // The third and fourth cases ask for the same effect name. On the speaker, which offers just the
  // three effects scripted in AddOutput, it makes the profile inapplicable (0); under an endpoint
  // name nobody knows it is never looked at (1).
  const Case cases[] = {
      {"only a line input the device lacks", Section("Line", "In", {{"AGCControl", "1"}}, "LineInDTSSS"), 1},
      {"an effect the speaker offers", Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}}, "SpeakerEQ"), 1},
      {"an effect the speaker lacks", Section("Speakers", "Out", {{"Enable_SURRSENS_LFX", "1"}}, "SpeakerDTSSS"), 0},
      {"an unknown endpoint is skipped", Section("Nowhere", "Out", {{"Enable_EQ_GFX", "1"}}, "SpeakerDTSSS"), 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string key = Load("Speaker", "X" + std::to_string(n++), ProfileXml(c.sections));
    const ProfileRecord* record = Record(key);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Handler()->IsProfileApplicable(record->tree, key), c.applicable);
    // Without a key the effects are not asked about.
    EXPECT_EQ(Handler()->IsProfileApplicable(record->tree, u""), 1);
  }
}

}  // namespace

namespace {

using namespace profile_content;

class ProfileValues : public ContentFixture {};

// Floats are equal when they differ by less than 0.03 (as a float), not by 0.03 itself:
// at the edge a profile no longer matches the device and applying it writes the value.
TEST_F(ProfileValues, FloatsAreEqualOnlyWithinTheToleranceExclusive) {
  struct Case {
    const char* stored;
    bool equal;
  };
  int n = 0;
  for (const Case& c : {Case{"0.0299", true}, Case{"-0.0299", true}, Case{"0.03", false}, Case{"-0.03", false},
                        Case{"0.0301", false}}) {
    SCOPED_TRACE(c.stored);
    // The cases at and beyond the edge write to the device, so it goes back to 0 before each.
    dc::SetValue(speaker_, u"HWEQBassControl", dc::Value::Float(0.0f));
    const std::u16string key =
        Load("Speaker", "T" + std::to_string(n++), ProfileXml(Section("Speakers", "Out", {{"HWEQBassControl", c.stored}})));
    const ProfileRecord* record = Record(key);
    ASSERT_NE(record, nullptr);
    // Makes sure the value was stored, so that the match below is decided by the number and not by
    // a missing entry.
    ASSERT_EQ(record->properties.count(u"Speaker.HWEQBassControl"), 1u);
    EXPECT_EQ(Handler()->ProfileMatchesDevice(const_cast<ProfileRecord*>(record)), c.equal ? 1 : 0);
    dc::ClearCalls();
    ASSERT_EQ(Handler()->ApplyProfile(key), 1);
    // Matching and applying must agree on the edge: 0.0299 matches and is not written, 0.03 does
    // not match and is written once.
    EXPECT_EQ(FloatWrites(speaker_, u"HWEQBassControl").size(), c.equal ? 0u : 1u);
  }
}

// The changed-property poll takes a float as changed once the device and the value
// cache differ by 0.03 or more. The rows polled before the bass are brought in step
// with the cache first (each reported key read once into it).
TEST_F(ProfileValues, ThePollTakesAFloatAsChangedFromTheToleranceOn) {
  dc::SetValue(speaker_, u"HWEQTrebleControl", dc::Value::Float(0.0f));
  driver_->RefreshEndpoints();  // the speaker has the tone controls now
  // Asks for changed keys until the bass is reported or nothing is left, which gives an empty
  // string. Any other reported key is read once so that it stops being reported. After 64 rounds
  // the last key comes back, which keeps a key that never settles from looping for ever and shows
  // its name in the failure text.
  auto poll = [&] {
    std::u16string key;
    for (int i = 0; i < 64; ++i) {
      key.clear();
      if (Handler()->FindChangedProperty(key) == 0) return std::u16string();
      // "Speaker.HWEQTrebleControl" gives the part after the dot. Without a dot, npos + 1 wraps to
      // 0 and the whole key is used.
      const std::u16string name = key.substr(key.find(u'.') + 1);
      if (name == u"HWEQBassControl") return key;
      // Read what the poll reported into the value cache.
      const int row = FindPropertyRow(name.c_str());
      // A name without a table row is read as a plain integer.
      const INT32 kind = row >= 0 ? kProfilePropertyTable[row].kind : 0;
      std::int32_t value = 0;
      void* buffer = &value;
      // The kind picks the read mode: 2 for a float, 1 for a short (with a size of 2), otherwise
      // 0. The four bytes of `value` hold any of them. The first argument, 1, is the speaker's
      // type.
      driver_->GetPropertyByType(1, name.c_str(), &buffer, kind == kPropertyKindFloat ? 2 : kind == kPropertyKindShort ? 1 : 0,
                                 kind == kPropertyKindShort ? 2 : 0, nullptr, 0, 0, 1, 0);
    }
    return key;
  };
  struct Case {
    float device;
    bool changed;
  };
  for (const Case& c : {Case{0.0299f, false}, Case{-0.0299f, false}, Case{0.03f, true}, Case{-0.03f, true}}) {
    SCOPED_TRACE(c.device);
    dc::SetValue(speaker_, u"HWEQBassControl", dc::Value::Float(0.0f));
    float zero = 0;
    void* buffer = &zero;
    // Puts 0 into the value cache before the device moves. Without this read the comparison would
    // run against whatever the previous case had left there.
    ASSERT_EQ(driver_->GetPropertyByType(1, u"HWEQBassControl", &buffer, 2, 0, nullptr, 0, 0, 1, 0), 0);
    dc::SetValue(speaker_, u"HWEQBassControl", dc::Value::Float(c.device));
    const std::u16string key = poll();
    EXPECT_EQ(key == u"Speaker.HWEQBassControl", c.changed) << Ascii(key);
  }
}

// Applying compares with what the device reads; a read that fails leaves 0, and that 0
// is never taken for the stored 0: the value is written.
TEST_F(ProfileValues, AFailedReadIsNeverTakenForTheStoredValue) {
  // One float with a plain value, one slider under a switch, and one property with a channel
  // argument.
  for (const char16_t* name : {u"HWEQBassControl", u"EQ_Slider3", u"VolumeControl"}) {
    SCOPED_TRACE(Ascii(name));
    // Makes requests for this name fail with code 5 until the call with 0 at the end of the round
    // lifts it.
    dc::SetNameFailure(name, 5, 0);
    const std::u16string key = Load("Speaker", "F" + Ascii(name),
                                    ProfileXml(Section("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {Ascii(name), "0", "-1"}})));
    dc::ClearCalls();
    ASSERT_EQ(Handler()->ApplyProfile(key), 1);
    int written = 0;
    // Counts the attempted writes on any endpoint.
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) written += r.set && r.name == name;
    EXPECT_EQ(written, 1);
    dc::SetNameFailure(name, 0, 0);
  }
}

// Integers beyond 32 bits saturate at the ends of the range instead of wrapping, so a
// stored 2^32 is not 0 and 2^31 is not negative.
TEST_F(ProfileValues, IntegersBeyondThirtyTwoBitsSaturate) {
  struct Case {
    const char* stored;
    int written;
  };
  int n = 0;
  // Wrapping would show up here: 4294967296 would become 0, equal to the device and so not written
  // at all, and -4294967297 would become -1.
  for (const Case& c : {Case{"2147483647", INT32_MAX}, Case{"2147483648", INT32_MAX}, Case{"4294967296", INT32_MAX},
                        Case{"99999999999999999999", INT32_MAX}, Case{"-2147483648", INT32_MIN},
                        Case{"-2147483649", INT32_MIN}, Case{"-4294967297", INT32_MIN}}) {
    SCOPED_TRACE(c.stored);
    // Several cases in a row expect the same limit. Without going back to 0, the second of them
    // would find its value already on the device and write nothing.
    dc::SetValue(speaker_, u"EXControl", dc::Value::Int(0));
    const std::u16string key =
        Load("Speaker", "I" + std::to_string(n++), ProfileXml(Section("Speakers", "Out", {{"EXControl", c.stored}})));
    dc::ClearCalls();
    ASSERT_EQ(Handler()->ApplyProfile(key), 1);
    EXPECT_EQ(IntWrites(speaker_, u"EXControl"), std::vector<int>{c.written});
  }
}

// A non-finite float is not stored: the record is what a profile without the element
// gives (the property's default), where storing "nan" would match no device.
TEST_F(ProfileValues, ANonFiniteFloatIsStoredAsIfItWereAbsent) {
  // The file names only the slider, yet the record also holds the bass, filled in with its
  // default. That default is the reference for the cases below.
  const std::u16string plain = Load("Speaker", "Plain", ProfileXml(Section("Speakers", "Out", {{"EQ_Slider3", "0"}})));
  const ProfileRecord* reference = Record(plain);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(reference->properties.count(u"Speaker.HWEQBassControl"), 1u);
  const std::string absent = Ascii(reference->properties.at(u"Speaker.HWEQBassControl").value);
  // Taken as it comes, not required to be 1: what counts is that the non-finite files give the
  // same answer.
  const int matches = Handler()->ProfileMatchesDevice(const_cast<ProfileRecord*>(reference));
  int n = 0;
  // "1e39" is finite as text but beyond the largest float, about 3.4e38, so it belongs with the
  // infinities.
  for (const char* value : {"nan", "-inf", "inf", "1e39"}) {
    SCOPED_TRACE(value);
    const std::u16string key = Load("Speaker", "N" + std::to_string(n++),
                                    ProfileXml(Section("Speakers", "Out", {{"EQ_Slider3", "0"}, {"HWEQBassControl", value}})));
    const ProfileRecord* record = Record(key);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->properties.count(u"Speaker.HWEQBassControl"), 1u);
    EXPECT_EQ(Ascii(record->properties.at(u"Speaker.HWEQBassControl").value), absent);
    EXPECT_EQ(Handler()->ProfileMatchesDevice(const_cast<ProfileRecord*>(record)), matches);
  }
}

}  // namespace
