// The program's start-up hooks on the page fixture: each page's real seed runs for the
// endpoints that offer its feature.
#include <gtest/gtest.h>

#include "FeatureStartupHooks.h"
#include "PageFixture.h"

namespace {

using Strings = std::vector<std::string>;

// The application's start-up hooks run each page's real seed for the endpoints that
// offer its feature: here only the speaker, whose switches cannot be read.
class StartupHooksSeed : public PageFixture {
 protected:
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    // Environment, bass management, key shift, vocal cancellation, the branded four.
    dc::SetValue(speaker_, u"GetSupportFeature", dc::Value::Text(u"3956746,0,0,0,0,0,0"));
  }
};

TEST_F(StartupHooksSeed, EveryOfferedPageSeedsWhatTheDriverCannotReport) {
  for (const char16_t* name : {u"Enable_KEYSHIFT_GFX", u"Enable_RFX_GFX", u"Enable_BM_GFX", u"Enable_ADAPTIVEVOLUME_GFX",
                               u"ADAPTIVEVOLUME_LEVEL", u"ADAPTIVEVOLUME_MODE", u"Enable_VIRTUALBASS_LFX",
                               u"VIRTUALBASS_Level", u"VIRTUALBASS_CutOffFrequency", u"Enable_AUDIOBRILLIANT_LFX",
                               u"AUDIOBRILLIANT_LEVEL", u"Enable_VOICECLARITY_LFX", u"VOICECLARITY_LEVEL",
                               u"VOICECLARITY_NOISESUPP_LEVEL"})
    dc::SetNameFailure(name, 31, 0);
  IFeatureStartupHooks* before = GetFeatureStartupHooks();
  SetFeatureStartupHooks(&PageStartupHooks());
  if (HANDLE worker = driver_->PrepareFeaturePanels()) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
  SetFeatureStartupHooks(before);
  const Strings expected{"w Enable_KEYSHIFT_GFX=0",       "w Enable_VOCALCANCEL_GFX=0",
                         "w VOCALCANCEL_LEVEL=50",        "w KEYSHIFT_LEVEL=0",
                         "w Enable_RFX_GFX=0",            "w RFX_ROOMSIZE=0",
                         "w RFX_ENVIRONMENT=1",           "w Enable_BM_GFX=0",
                         "w BM_Slider_Frequency=100",     "w BM_Slider_BassLevel=12",
                         "w BM_LargeSpeaker=0",           "w Enable_ADAPTIVEVOLUME_GFX=0",
                         "w ADAPTIVEVOLUME_LEVEL=70",     "w ADAPTIVEVOLUME_MODE=0",
                         "w Enable_VIRTUALBASS_LFX=0",    "w VIRTUALBASS_Level=5",
                         "w VIRTUALBASS_CutOffFrequency=200", "w VIRTUALBASS_Mode=1",
                         "w Enable_AUDIOBRILLIANT_LFX=0", "w AUDIOBRILLIANT_LEVEL=7",
                         "w Enable_VOICECLARITY_LFX=0",   "w VOICECLARITY_LEVEL=7",
                         "w VOICECLARITY_NOISESUPP_LEVEL=0",
                         // The headphone surround page, which every speaker endpoint offers.
                         "w Enable_TARNEL_HPSPK_LFX=0",    "w TARNEL_HPSPK_USEHP=1",
                         "w Enable_Channel_COPY_LFX=0",    "w TARNEL_HPSPK_ROOMSIZE=1",
                         "w TARNEL_HPSPK_MODE=0"};
  EXPECT_EQ(Log(), expected);
  const std::vector<dc::PropertyRequest> requests = dc::PropertyRequests();
  for (const auto& r : requests) {
    if (r.set) {
      EXPECT_EQ(r.endpoint, speaker_) << Ascii(r.name);
    }
  }
}

}  // namespace
