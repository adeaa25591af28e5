// Endpoint types and names, the current endpoint by panel, default endpoints, the
// feature table and the channel probe.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace device_test {
namespace {

using ::testing::ElementsAre;

class EndpointQueriesTest : public DriverFixture {};

// A full name must match exactly, including case and trailing blanks. A prefix match takes the
// longest name that fits: SpeakerQuarterEQ is 12 and not the 1 of Speaker, and SPDIFInRCAVol is 11
// and not 104. LEDLight is known only as a full name. No endpoint is needed for this, so the list
// is not refreshed.
TEST_F(EndpointQueriesTest, NamesAndPrefixes) {
  Make();
  struct Case {
    const char16_t* name;
    int byName, byPrefix;
  } cases[] = {
      {u"Speaker", 1, 1},
      {u"SpeakerQuarterEQ", -1, 12},
      {u"SPDIFInRCAVol", -1, 11},
      {u"SPDIFInVol", -1, 104},
      {u"SPDIFOutVirtual", -1, 4},
      {u"HeadsetKaraoke", -1, 13},
      {u"HeadPhoneKaraoke", -1, 7},
      {u"DesktopMicVol", -1, 10},
      {u"CommunicationSpeakerVol", -1, 20},
      {u"LEDLight", 21, -1},
      {u"Speaker ", -1, 1},
      {u"speaker", -1, -1},
      {u"MicIn", 2, 2},
      {u"", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_->EndpointTypeFromName(c.name), c.byName)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(driver_->EndpointTypeFromPrefix(c.name), c.byPrefix);
  }
  // The way back from type to name is not a full inverse: LEDLight gives 21, but 21 gives Unknown.
  EXPECT_EQ(driver_->EndpointNameFromType(5), u"Unknown");
  EXPECT_EQ(driver_->EndpointNameFromType(21), u"Unknown");
  EXPECT_EQ(driver_->EndpointNameFromType(104), u"SPDIFIn");
  EXPECT_EQ(driver_->EndpointNameFromType(20), u"CommunicationSpeaker");
  EXPECT_EQ(driver_->EndpointNameFromType(0), u"Unknown");
}

// Selecting answers 1 when the current endpoint changes and 0 when it stays. The panel is
// remembered for its endpoint in both cases, so the 0 for HeadPhoneVirtual does not mean that the
// call had no effect.
TEST_F(EndpointQueriesTest, PanelSelectionAndLastPanel) {
  AddEndpoint({.listFlow = 0, .type = 1});
  AddEndpoint({.listFlow = 0, .type = 7});
  AddEndpoint({.listFlow = 0, .type = 13, .state = 2});
  MakeAndRefresh();
  // Before any selection the last panel is the endpoint's name with Vol added. The same holds for
  // HDMI below, which is not even present.
  EXPECT_EQ(driver_->GetLastPanel(u"HeadPhone"), u"HeadPhoneVol");
  EXPECT_EQ(driver_->SelectEndpointByPanel(u"HeadPhoneEQ"), 1);
  EXPECT_EQ(driver_->GetCurrentEndpointName(), u"HeadPhone");
  EXPECT_EQ(driver_->GetLastPanel(u"HeadPhone"), u"HeadPhoneEQ");
  EXPECT_EQ(driver_->SelectEndpointByPanel(u"HeadPhoneVirtual"), 0);  // already current
  EXPECT_EQ(driver_->GetLastPanel(u"HeadPhone"), u"HeadPhoneVirtual");
  // The name starts with no known endpoint, so both the current endpoint and its remembered panel
  // stay as they are.
  EXPECT_EQ(driver_->SelectEndpointByPanel(u"PanelLEDLight"), 0);
  EXPECT_EQ(driver_->GetLastPanel(u"HeadPhone"), u"HeadPhoneVirtual");
  EXPECT_EQ(driver_->GetLastPanel(u"Unknown"), u"");
  EXPECT_EQ(driver_->GetLastPanel(u"HDMI"), u"HDMIVol");
  // The first headset is not active: selecting it leaves no current endpoint.
  EXPECT_EQ(driver_->SelectEndpointByPanel(u"HeadsetVol"), 1);
  EXPECT_EQ(driver_->CurrentEndpoint(), nullptr);
  EXPECT_EQ(driver_->GetCurrentEndpointName(), u"");
  // An inactive endpoint reports its own state, while one that does not exist reports 0.
  EXPECT_EQ(driver_->GetEndpointState(u"Headset"), 2);
  EXPECT_EQ(driver_->GetEndpointState(u"HDMI"), 0);
  // The key lookup passes over the inactive headset and gives an empty key with type 0, so callers
  // have to check the type.
  EXPECT_EQ(driver_->GetEndpointKeyByType(13).type, 0);
  EXPECT_EQ(driver_->GetEndpointKeyByType(7).type, 7);
  EXPECT_EQ(driver_->HasPrimaryPlayback(), 1);
  EXPECT_EQ(driver_->HasHeadsetEndpoint(), 0);
  EXPECT_EQ(driver_->GetSpeakerEndpointName(), u"Speaker");
  // Two active playback endpoints are not enough, since no recording endpoint was added.
  EXPECT_EQ(driver_->HasPlaybackAndInput(), 0);
}

TEST_F(EndpointQueriesTest, MakingAnEndpointTheDefaultWritesRoleZeroThenTwo) {
  int spk = AddEndpoint({.listFlow = 0, .type = 1});
  AddEndpoint({.listFlow = 0, .type = 7});
  AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
  dc::SetValue(spk, u"DefaultDeviceControl", dc::Value::Int(1));
  MakeAndRefresh();
  ASSERT_EQ(driver_->GetDefaultRenderName(), u"Speaker");
  // Drops the requests made by the refresh, so that the checks below see only those of the calls
  // under test.
  dc::ClearCalls();
  // Refused without a single request: a recording endpoint, the endpoint that already is the
  // default, and one that is not present.
  EXPECT_EQ(driver_->SetDefaultRenderEndpoint(u"MicIn"), 0);
  EXPECT_EQ(driver_->SetDefaultRenderEndpoint(u"Speaker"), 0);
  EXPECT_EQ(driver_->SetDefaultRenderEndpoint(u"HDMI"), 0);
  EXPECT_TRUE(dc::PropertyRequests().empty());

  EXPECT_EQ(driver_->SetDefaultRenderEndpoint(u"HeadPhone"), 1);
  auto requests = dc::PropertyRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    INT32 value, role;
    // The fake records value and role as raw bytes. Copying them out avoids any assumption about
    // how the buffers are aligned.
    std::memcpy(&value, requests[i].value.data(), 4);
    std::memcpy(&role, requests[i].aux.data(), 4);
    EXPECT_EQ(requests[i].name, u"DefaultDeviceControl");
    EXPECT_TRUE(requests[i].set);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(role, i == 0 ? 0 : 2);
  }
  EXPECT_EQ(driver_->GetDefaultRenderName(), u"HeadPhone");
  std::vector<int> types{5};
  // Appends the type behind what the list already holds: 5 becomes 5, 7.
  driver_->AppendDefaultRenderType(types);
  EXPECT_THAT(types, ElementsAre(5, 7));

  // A failed write still answers 1 and leaves the default alone.
  dc::SetEntryResult("PropertyControl", 31);
  EXPECT_EQ(driver_->SetDefaultCaptureEndpoint(u"MicIn"), 1);
  EXPECT_EQ(driver_->GetDefaultCaptureName(), u"");
}

// Features come from bits in the endpoint's list of numbers, combined with rules on its type.
// 0x100095 is 0x100000, 0x80, 0x10, 0x4 and 0x1. Some words answer with the bit itself and others
// with 1, so only zero or non-zero can be compared across words: SpeakerEQ gives 0x4 and
// SpeakerVol gives 1.
TEST_F(EndpointQueriesTest, FeatureTable) {
  AddEndpoint({.listFlow = 0, .type = 1, .features = u"1048725,0,0,0,128,0,3"});  // 0x100095
  AddEndpoint({.listFlow = 0, .type = 7, .features = u"8,0,0,0,64,0,0"});
  // Holds 0x20000 together with 0x8000, 0x800, 0x400 and 0x200. Magic voice answers 0 here,
  // although the desktop microphone below, with 0x20000 alone, answers 1.
  AddEndpoint({.listFlow = 1, .type = 2, .features = u"167424,0,0,0,0,0,0", .keyFlow = 1});   // 0x28E00
  AddEndpoint({.listFlow = 1, .type = 10, .features = u"131072,0,0,0,0,0,0", .keyFlow = 1});  // 0x20000
  // State 3 still answers for its features, while the HDMI endpoint with state 8 answers 0 even
  // for its volume panel.
  AddEndpoint({.listFlow = 0, .type = 12, .state = 3, .features = u"12,0,0,0,0,0,0"});
  AddEndpoint({.listFlow = 0, .type = 9, .state = 8});
  MakeAndRefresh();
  struct Case {
    const char16_t* name;
    int answer;
  } cases[] = {
      {u"SpeakerVol", 1},
      {u"SpeakerSamplingRate", 1},
      {u"SpeakerSetting", 0},
      {u"SpeakerVirtual", 0x1},
      {u"SpeakerEQ", 0x4},
      {u"SpeakerZorvSmartVolume", 0x100000},
      {u"SpeakerZorvSurroundHeadPhone", 1},  // the bit the rebuild sets on every speaker
      {u"SpeakerSurroundMax", 1},
      {u"SpeakerSVN", 0},  // 0x10 is set, but so is smart volume
      {u"SpeakerDTSSS", 0x80},
      {u"SpeakerEX", 0x1},
      {u"SpeakerFlexBass", 0},
      {u"HeadPhoneFlexBass", 0},  // only speakers offer flex bass
      {u"SpeakerQuarterFlexBass", 1},
      {u"SpeakerQuarterEQ", 0x4},
      {u"VirtualZorvSurroundHeadPhone", 0},
      {u"MicInKaraoke", 1},
      {u"MicInZorvMagicVoice", 0},
      {u"MicInENC", 0},
      {u"MicInNoiseReduction", 1},
      {u"MicInBeamForming", 0x400},
      {u"MicInAEC", 0x800},
      {u"MicInSurroundMax", 0},  // recording endpoints never
      {u"DesktopMicZorvMagicVoice", 1},
      {u"DesktopMicKaraoke", 0},
      {u"HDMIVol", 0},
      {u"SpeakerNoSuchWord", 0},
      {u"Speaker", 0},
      {u"LEDLightVol", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_->IsFeatureSupported(c.name), c.answer)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  // A word without an endpoint name is asked of the current endpoint, so it answers 0 until a
  // panel is selected.
  EXPECT_EQ(driver_->IsFeatureSupported(u"Vol"), 0);  // no current endpoint
  driver_->SelectEndpointByPanel(u"SpeakerVol");
  EXPECT_EQ(driver_->IsFeatureSupported(u"Vol"), 1);
  EXPECT_EQ(driver_->IsFeatureSupported(u"EQ"), 0x4);
  EXPECT_EQ(driver_->IsAsioSupported(), 0);  // no default playback endpoint

  // SpeakerEX depends on this flag as well as on the endpoint: it answered 0x1 above with the same
  // numbers.
  shell_.vista = false;
  EXPECT_EQ(driver_->IsFeatureSupported(u"SpeakerEX"), 0);
}

// The responder confirms one format only: 2 channels, 16 bits, 44100 Hz. Counting its calls shows
// both where the probe stops and whether a later question is answered from the stored result.
TEST_F(EndpointQueriesTest, ChannelProbeStopsAtTheFirstConfirmedFormatAndCaches) {
  int hp = AddEndpoint({.listFlow = 0, .type = 7, .features = u"0,0,0,0,64,0,0"});
  dc::SetValue(hp, u"DefaultDeviceControl", dc::Value::Int(1));
  int answered = 0;
  dc::SetResponder(u"IsSupportFormat", [&](const dc::PropertyRequest&, std::uint8_t* aux) {
    FormatQuery q;
    std::memcpy(&q, aux, sizeof q);
    ++answered;
    return std::optional<std::u16string>(q.channels == 2 && q.bitsPerSample == 16 && q.sampleRate == 44100 ? u"1"
                                                                                                           : u"0");
  });
  MakeAndRefresh();
  // Asking for this feature runs the probe. The result of 2 channels is not enough for it, but is
  // kept for the question that follows.
  EXPECT_EQ(driver_->IsFeatureSupported(u"HeadPhoneDTSNeoPC"), 0);
  EXPECT_EQ(answered, 4);  // 8, 6, 4 and 2 channels at 16 bits and 44100 Hz
  EXPECT_EQ(driver_->GetMaxChannelCount(0), 2);
  EXPECT_EQ(answered, 4);
  // The first request shows where the search starts: with the most channels, so that the first
  // confirmed format gives the highest count at these settings.
  auto requests = dc::PropertyRequests();
  FormatQuery first;
  for (const auto& r : requests) {
    if (r.name == u"IsSupportFormat") {
      std::memcpy(&first, r.aux.data(), sizeof first);
      break;
    }
  }
  EXPECT_EQ(first.channels, 8);
  EXPECT_EQ(first.sampleRate, 44100u);

  // Nothing confirmed: 48 combinations, 0, and asked again next time.
  dc::ClearEndpoints();
  AddEndpoint({.listFlow = 0, .type = 1});
  // The refresh replaces the endpoint, and the 2 found for the headphones must not be given for
  // the new speaker.
  driver_->RefreshEndpoints();
  dc::SetResponder(u"IsSupportFormat", [&](const dc::PropertyRequest&, std::uint8_t*) {
    ++answered;
    return std::optional<std::u16string>(u"0");
  });
  answered = 0;
  // No default endpoint is set this time. The speaker is reached as the selected one, with the
  // argument 1, where the headphones were reached as the default with 0.
  driver_->SelectEndpointByPanel(u"SpeakerVol");
  EXPECT_EQ(driver_->GetMaxChannelCount(1), 0);
  EXPECT_EQ(answered, 48);
  // A result of 0 is not kept, so the whole search runs again: 48 questions become 96.
  EXPECT_EQ(driver_->GetMaxChannelCount(1), 0);
  EXPECT_EQ(answered, 96);
}

// Only an answer of exactly 1 confirms a format; any other number, and a failed
// read, goes on to the next combination.
TEST_F(EndpointQueriesTest, ChannelProbeCountsOnlyAnAnswerOfExactlyOne) {
  int spk = AddEndpoint({.listFlow = 0, .type = 1});
  dc::SetValue(spk, u"DefaultDeviceControl", dc::Value::Int(1));
  dc::SetResponder(u"IsSupportFormat", [&](const dc::PropertyRequest&, std::uint8_t* aux) {
    FormatQuery q;
    std::memcpy(&q, aux, sizeof q);
    // Refuses the other formats, so a result can come only from the four channel counts below.
    if (q.bitsPerSample != 16 || q.sampleRate != 44100) return std::optional<std::u16string>(u"0");
    // Each larger count meets another kind of non-confirmation. Treating any non-zero answer as a
    // yes would give 8 for the "2" or 6 for the "-1", while the right search goes on to 2.
    switch (q.channels) {
      case 8:
        return std::optional<std::u16string>(u"2");
      case 6:
        return std::optional<std::u16string>(u"-1");
      case 4:
        return std::optional<std::u16string>();  // the read fails
      default:
        return std::optional<std::u16string>(u"1");
    }
  });
  MakeAndRefresh();
  EXPECT_EQ(driver_->GetMaxChannelCount(0), 2);
}

}  // namespace
}  // namespace device_test
