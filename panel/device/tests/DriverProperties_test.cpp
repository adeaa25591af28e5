// Reads and writes of named properties: conversions, the virtual-surround remap, the
// application-side names, the value cache, size checks and the lock order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "ItemValues.h"
#include "PropertyValueCache.h"
#include "platform/clock.h"

namespace device_test {
namespace {

using ::testing::ElementsAre;

class DriverPropertiesTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    speaker_ = AddEndpoint({.listFlow = 0, .type = 1});
    headphone_ = AddEndpoint({.listFlow = 0, .type = 7});
    mic_ = AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
    MakeAndRefresh();
    dc::ClearCalls();
  }
  EndpointInfo* Speaker() { return driver_->Endpoint(0); }
  EndpointInfo* Headphone() { return driver_->Endpoint(1); }
  EndpointInfo* Mic() { return driver_->Endpoint(2); }
  std::u16string Cached(const std::u16string& key) { return PropertyValueCache::Instance()->Find(key); }

  ItemValuesGuard values_;
  int speaker_ = 0, headphone_ = 0, mic_ = 0;
};

TEST_F(DriverPropertiesTest, TextAnswersBecomeTheRequestedType) {
  dc::SetValue(speaker_, u"EQ_Slider3", dc::Value::Int(12));
  dc::SetValue(speaker_, u"Gain", dc::Value::Float(0.5f));
  dc::SetValue(speaker_, u"Name", dc::Value::Text(u"Front"));
  INT32 i = 0;
  EXPECT_EQ(GetInt(Speaker(), u"EQ_Slider3", &i), 0);
  EXPECT_EQ(i, 12);
  float f = 0;
  void* out = &f;
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"Gain", &out, 2, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(f, 0.5f);
  char16_t text[8];
  std::memset(text, 0x77, sizeof text);
  out = text;
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"Name", &out, 3, 12, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(std::u16string(text, 5), u"Front");
  EXPECT_EQ(text[6], 0x7777);  // only the asked size is written

  // A failed read leaves the caller's value alone and passes the code on.
  dc::SetValue(speaker_, u"Broken", dc::Value::Failing(21));
  i = 99;
  out = &i;
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"Broken", &out, 1, 4, nullptr, 0, 0, 1, 0), 21);
  EXPECT_EQ(i, 99);
  EXPECT_EQ(Cached(u"Speaker.Broken"), u"");
}

// Integer texts past 32 bits saturate rather than wrap: a kept 4294967296 read as 0
// and 2147483648 as INT32_MIN, which then reached the device as a band or a level.
TEST_F(DriverPropertiesTest, IntegerTextsPastThirtyTwoBitsSaturate) {
  const struct {
    const char16_t* text;
    INT32 expected;
  } cases[] = {
      {u"2147483647", INT32_MAX},  {u"2147483648", INT32_MAX},  {u"4294967296", INT32_MAX},
      {u"99999999999999999999999", INT32_MAX}, {u"-2147483648", INT32_MIN}, {u"-2147483649", INT32_MIN},
      {u"-99999999999999999999999", INT32_MIN}, {u"  -7x", -7},          {u"junk", 0},
  };
  for (const auto& c : cases) {
    dc::SetValue(speaker_, u"EQ_Slider3", dc::Value::Text(c.text));
    INT32 i = 12345;
    EXPECT_EQ(GetInt(Speaker(), u"EQ_Slider3", &i), 0);
    EXPECT_EQ(i, c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

// A 16-bit read (the channel count) writes two bytes and caches what was read: the
// cache reads the caller's variable at its own size, not the two bytes after it.
TEST_F(DriverPropertiesTest, NarrowReadsAreCachedAsRead) {
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(8));
  struct {
    INT16 channels = 0;
    INT16 after = 0x7777;
  } narrow;
  void* out = &narrow.channels;
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"DevChannelNumControl", &out, 1, 2, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(narrow.channels, 8);
  EXPECT_EQ(narrow.after, 0x7777);
  EXPECT_EQ(Cached(u"Speaker.DevChannelNumControl"), u"8");
  // On its own, at the end of its allocation (an overread shows under ASan).
  auto alone = std::make_unique<INT16>(0);
  out = alone.get();
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(6));
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"DevChannelNumControl", &out, 1, 2, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(*alone, 6);
  EXPECT_EQ(Cached(u"Speaker.DevChannelNumControl"), u"6");
}

TEST_F(DriverPropertiesTest, WritesSendRawBytesAndAreCachedAsText) {
  dc::SetValue(speaker_, u"Gain", dc::Value::Float(0));
  dc::SetValue(speaker_, u"Label", dc::Value::Text(u""));
  float quarter = 0.25f;
  EXPECT_EQ(driver_->SetPropertyOf(Speaker(), u"Gain", &quarter, 2, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(dc::GetValue(speaker_, u"Gain")->f, 0.25f);
  EXPECT_EQ(Cached(u"Speaker.Gain"), u"0.250000");
  EXPECT_EQ(SetInt(Speaker(), u"EQ_Slider1", 7), 0);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider1"), u"7");
  const char16_t label[] = u"Den";
  EXPECT_EQ(driver_->SetPropertyOf(Speaker(), u"Label", label, 3, sizeof label, nullptr, 0, 0), 0);
  EXPECT_EQ(dc::GetValue(speaker_, u"Label")->text, u"Den");
  EXPECT_EQ(Cached(u"Speaker.Label"), u"");

  // A cached read of text that was never cached as a value returns 1 with a cleared
  // buffer; so does an integer read of it.
  char16_t buf[8] = {u'x'};
  void* out = buf;
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"Label", &out, 3, 16, nullptr, 0, 0, 0, 1), 1);
  INT32 i = 5;
  EXPECT_EQ(GetInt(Speaker(), u"Never", &i), 1168);
  out = &i;
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"Label", &out, 1, 4, nullptr, 0, 0, 0, 1), 1);
  EXPECT_EQ(i, 5);
  // A cached integer answers without the library.
  dc::ClearCalls();
  EXPECT_EQ(driver_->GetPropertyOf(Speaker(), u"EQ_Slider1", &out, 1, 4, nullptr, 0, 0, 0, 1), 0);
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(dc::PropertyRequests().empty());
}

// The library sees each write's own bytes with zeros after them in both buffers,
// whatever longer value or aux went out before: a short text stays terminated, a
// short aux carries nothing of the last one.
TEST_F(DriverPropertiesTest, EachWriteSendsItsBytesWithZerosAfterThem) {
  dc::SetValue(speaker_, u"Label", dc::Value::Text(u""));
  struct Case {
    std::u16string text;
    std::vector<INT32> aux;  // empty: none
  } cases[] = {
      {u"A much longer label", {1, 2, 3}}, {u"Den", {4}}, {u"", {}}, {std::u16string(511, u'x'), {5, 6}}, {u"Ok", {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.begin() + std::min<std::size_t>(c.text.size(), 20)));
    const int size = static_cast<int>((c.text.size() + 1) * sizeof(char16_t));
    const int auxSize = static_cast<int>(c.aux.size() * sizeof(INT32));
    ASSERT_EQ(driver_->SetPropertyOf(Speaker(), u"Label", c.text.c_str(), 3, size,
                                     c.aux.empty() ? nullptr : c.aux.data(), 4, auxSize),
              0);
    EXPECT_EQ(dc::GetValue(speaker_, u"Label")->text, c.text);
    const dc::PropertyRequest req = dc::PropertyRequests().back();
    ASSERT_EQ(req.value.size(), 1024u);
    std::vector<std::uint8_t> expected(1024, 0);
    std::memcpy(expected.data(), c.text.c_str(), size);
    EXPECT_EQ(req.value, expected);
    ASSERT_EQ(req.hasAux, !c.aux.empty());
    if (c.aux.empty()) continue;
    expected.assign(1024, 0);
    std::memcpy(expected.data(), c.aux.data(), auxSize);
    EXPECT_EQ(req.aux, expected);
  }
}

// A drag writes one property again and again: every write is cached, as "%f" prints
// the float (exact halves at the seventh decimal, signs, large and odd values
// included), and a write of another channel, type or name in between keeps its own
// entry. A cache made anew after the old one went starts empty.
TEST_F(DriverPropertiesTest, RepeatedWritesAreEachCachedAsPrintfPrintsThem) {
  dc::SetValue(speaker_, u"VolumeControl", dc::Value::Float(0));
  dc::SetValue(headphone_, u"VolumeControl", dc::Value::Float(0));
  const float values[] = {0.25f, 0.75f, 1.0f / 128, 3.0f / 256, -1.0f / 128, -0.0f, 1e30f, 123456.789f, 1e-7f, 0.1f};
  INT32 left = 0, right = 1;
  for (const float v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(v));
    const std::u16string text(expected, expected + std::strlen(expected));
    float value = v;
    ASSERT_EQ(driver_->SetPropertyOf(Speaker(), u"VolumeControl", &value, 2, 4, &left, 1, 4), 0);
    ASSERT_EQ(driver_->SetPropertyOf(Speaker(), u"VolumeControl", &value, 2, 4, &left, 1, 4), 0);
    EXPECT_EQ(Cached(u"Speaker.VolumeControl.0"), text);
    value = -v;
    ASSERT_EQ(driver_->SetPropertyOf(Speaker(), u"VolumeControl", &value, 2, 4, &right, 1, 4), 0);
    ASSERT_EQ(driver_->SetPropertyOf(Headphone(), u"VolumeControl", &value, 2, 4, &left, 1, 4), 0);
    EXPECT_EQ(Cached(u"Speaker.VolumeControl.0"), text);
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(-v));
    EXPECT_EQ(Cached(u"Speaker.VolumeControl.1"), std::u16string(expected, expected + std::strlen(expected)));
    EXPECT_EQ(Cached(u"HeadPhone.VolumeControl.0"), std::u16string(expected, expected + std::strlen(expected)));
  }
  EXPECT_EQ(SetInt(Speaker(), u"EQ_Slider2", -7), 0);
  EXPECT_EQ(SetInt(Speaker(), u"EQ_Slider2", 12), 0);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider2"), u"12");
  // A float cached as text reads back through the cache as the number.
  float back = 0;
  void* out = &back;
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"VolumeControl", &out, 2, 4, nullptr, 0, 0, 0, 1), 1);
  EXPECT_EQ(back, 0.0f) << "without the channel the key is another";
  void* aux = &left;
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"VolumeControl", &out, 2, 4, &aux, 1, 4, 0, 1), 0);
  EXPECT_EQ(back, 0.1f);

  PropertyValueCache::DestroyInstance();
  EXPECT_EQ(Cached(u"Speaker.VolumeControl.0"), u"");
  float value = 0.5f;
  ASSERT_EQ(driver_->SetPropertyOf(Speaker(), u"VolumeControl", &value, 2, 4, &left, 1, 4), 0);
  EXPECT_EQ(Cached(u"Speaker.VolumeControl.0"), u"0.500000");
}

// The cache holds what the program last saw succeed: a read only when it asks for
// the update, a write only when the library took it.
TEST_F(DriverPropertiesTest, OnlyAskingReadsAndTakenWritesUpdateTheCache) {
  dc::SetValue(speaker_, u"EQ_Slider3", dc::Value::Int(12));
  INT32 v = 0;
  void* out = &v;
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"EQ_Slider3", &out, 1, 4, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider3"), u"") << "a read without the update flag";
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"EQ_Slider3", &out, 1, 4, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider3"), u"12");
  dc::SetValue(speaker_, u"EQ_Slider3", dc::Value::Int(13));
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"EQ_Slider3", &out, 1, 4, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(v, 13);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider3"), u"12") << "an entry stays until a read asks to replace it";

  EXPECT_EQ(SetInt(Speaker(), u"EQ_Slider3", 7), 0);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider3"), u"7");
  dc::SetNameFailure(u"EQ_Slider3", 0, 31);
  EXPECT_EQ(SetInt(Speaker(), u"EQ_Slider3", 9), 31);
  EXPECT_EQ(Cached(u"Speaker.EQ_Slider3"), u"7") << "a refused write";
  float gain = 0.75f;
  dc::SetValue(speaker_, u"Gain", dc::Value::Failing(21));
  EXPECT_EQ(driver_->SetPropertyOf(Speaker(), u"Gain", &gain, 2, 4, nullptr, 0, 0), 21);
  EXPECT_EQ(Cached(u"Speaker.Gain"), u"");
  dc::SetNameFailure(u"EQ_Slider3", 0, 0);
}

TEST_F(DriverPropertiesTest, CacheKeys) {
  struct Case {
    int type;
    const char16_t* name;
    bool withAux;
    INT32 channel;
    const char16_t* key;
  } cases[] = {
      {7, u"DefaultDeviceControl", false, 0, u"Render.DefaultDeviceControl"},
      {2, u"DefaultDeviceControl", false, 0, u"Capture.DefaultDeviceControl"},
      {104, u"XDefaultDeviceControlY", false, 0, u"Capture.XDefaultDeviceControlY"},
      {1, u"VolumeControl", true, -1, u"Speaker.VolumeControl.-1"},
      {1, u"VolumeControl", true, 0, u"Speaker.VolumeControl.0"},
      {1, u"VolumeControl", true, -2, u"Speaker.VolumeControl"},
      {1, u"VolumeControl", false, 0, u"Speaker.VolumeControl"},
      {1, u"VolumeScalarControl", true, 3, u"Speaker.VolumeScalarControl.3"},
      {1, u"VolumeControlX", true, 3, u"Speaker.VolumeControlX"},
      {5, u"Enable_EQ_GFX", false, 0, u"Unknown.Enable_EQ_GFX"},
      {7, u"Enable_EQ_GFX", false, 0, u"HeadPhone.Enable_EQ_GFX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PropertyValueCache::KeyOf(c.type, c.name, c.withAux ? &c.channel : nullptr), c.key);
  }
}

TEST_F(DriverPropertiesTest, VirtualSurroundNamesGoOutUnderOneNameWithTheirOwnAux) {
  dc::SetResponder(u"VirtualSurroundEffectControl", [](const dc::PropertyRequest&, std::uint8_t* aux) {
    aux[8] = 9;  // the library rewrites the third word
    return std::optional<std::u16string>(u"3");
  });
  INT32 value = 0, callerAux[3] = {7, 7, 7};
  void* out = &value;
  void* aux = callerAux;
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"VirtualSurroundMode", &out, 1, 4, &aux, 1, 12, 1, 0), 0);
  EXPECT_EQ(value, 3);
  EXPECT_THAT(callerAux, ElementsAre(7, 7, 7));
  auto req = dc::PropertyRequests().back();
  EXPECT_EQ(req.name, u"VirtualSurroundEffectControl");
  INT32 words[3];
  std::memcpy(words, req.aux.data(), sizeof words);
  EXPECT_THAT(words, ElementsAre(4, 1, 0));
  EXPECT_THAT(driver_->SurroundRemap(u"VirtualSurroundMode")->words, ElementsAre(4, 1, 9));
  // The next request sends what the library returned.
  EXPECT_EQ(SetInt(Speaker(), u"VirtualSurroundMode", 1), 0);
  req = dc::PropertyRequests().back();
  std::memcpy(words, req.aux.data(), sizeof words);
  EXPECT_THAT(words, ElementsAre(4, 1, 9));
  EXPECT_THAT(driver_->SurroundRemap(u"GetVirtualSurroundEffectGUID")->words, ElementsAre(1, -1, 0));
  EXPECT_THAT(driver_->SurroundRemap(u"EnableVirtualSurroundEffect")->words, ElementsAre(4, -1, 0));
  EXPECT_THAT(driver_->SurroundRemap(u"VirtualSurroundRoomSize")->words, ElementsAre(4, 0, 0));
}

TEST_F(DriverPropertiesTest, ApplicationSideNamesNeverReachTheLibrary) {
  DWORD before = driver_->GetLastWriteTick();
  platform::clock::Advance(5 * platform::clock::kMillisecond);
  INT32 zero = 0;
  EXPECT_EQ(driver_->SetPropertyOf(Headphone(), u"__Balance", &zero, 1, 4, nullptr, 0, 0), 0);
  EXPECT_GT(driver_->GetLastWriteTick(), before);
  EXPECT_EQ(Cached(u"HeadPhone.__Balance"), u"");
  INT32 v = 9;
  EXPECT_EQ(GetInt(Headphone(), u"__Balance", &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(GetInt(Speaker(), u"__Balance", &v), -1);
  EXPECT_TRUE(dc::PropertyRequests().empty());
  EXPECT_TRUE(scratch_.Exists("data/Profile.xml"));
}

TEST_F(DriverPropertiesTest, SizesAboveTheBuffersAreRefused) {
  std::vector<std::uint8_t> big(2048, 1);
  void* out = big.data();
  void* aux = big.data();
  struct Case {
    int size, auxSize;
    bool withAux;
    int result;
  } cases[] = {{1025, 0, false, kPropertySizeRefused},
               {-1, 0, false, kPropertySizeRefused},
               {4, 1025, true, kPropertySizeRefused},
               {1024, 1024, true, 1168}};
  for (const Case& c : cases) {
    EXPECT_EQ(
        driver_->GetPropertyOf(Speaker(), u"Big", &out, 3, c.size, c.withAux ? &aux : nullptr, 4, c.auxSize, 0, 0),
        c.result)
        << c.size << "/" << c.auxSize;
    EXPECT_EQ(driver_->SetPropertyOf(Speaker(), u"Big", big.data(), 3, c.size, c.withAux ? big.data() : nullptr, 4,
                                     c.auxSize),
              c.result == kPropertySizeRefused ? c.result : 0)
        << c.size << "/" << c.auxSize;
  }
  EXPECT_EQ(dc::PropertyRequests().size(), 2u);  // only the fitting ones went out
}

TEST_F(DriverPropertiesTest, UnterminatedLibraryTextStopsInsideTheBuffer) {
  dc::SetValue(speaker_, u"Long", dc::Value::Text(std::u16string(600, u'7')));
  std::vector<char16_t> buf(512, u'x');
  void* out = buf.data();
  ASSERT_EQ(driver_->GetPropertyOf(Speaker(), u"Long", &out, 3, 1024, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(buf[510], u'7');
  EXPECT_EQ(buf[511], 0);
  INT32 i = 0;
  EXPECT_EQ(GetInt(Speaker(), u"Long", &i), 0);  // parsed from a terminated text: saturates, no overrun
}

TEST_F(DriverPropertiesTest, WrappersChooseTheirEndpoint) {
  dc::SetValue(mic_, u"Level", dc::Value::Int(4));
  INT32 v = 0;
  void* out = &v;
  EXPECT_EQ(driver_->GetProperty(u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), -1);  // no current endpoint yet
  driver_->SelectEndpointByPanel(u"SpeakerVol");
  EXPECT_EQ(driver_->GetProperty(u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), 1168);
  EXPECT_EQ(driver_->GetPropertyByType(2, u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(driver_->GetPropertyByType(3, u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(driver_->SetPropertyByType(3, u"Level", &v, 1, 4, nullptr, 0, 0), 100);
  EXPECT_EQ(driver_->GetDefaultRenderProperty(u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), 100);
  EXPECT_EQ(driver_->SetDefaultCaptureProperty(u"Level", &v, 1, 4, nullptr, 0, 0), 100);

  driver_->SelectEndpointByType(13);  // no such endpoint: nothing changes
  dc::SetEndpointState(speaker_, 2);
  dc::SetEndpointState(headphone_, 2);
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->GetPrimaryPlaybackProperty(u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), 100);
  EXPECT_EQ(driver_->SetPrimaryPlaybackProperty(u"Level", &v, 1, 4, nullptr, 0, 0), 100);
  EXPECT_EQ(driver_->GetProperty(u"Level", &out, 1, 4, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(driver_->SetProperty(u"Level", &v, 1, 4, nullptr, 0, 0), 100);
}

TEST_F(DriverPropertiesTest, ChannelCopyLivesInMemory) {
  EXPECT_EQ(driver_->SetChannelCopy(u"Enable_Channel_COPY_LFX", 1), 1);
  EXPECT_EQ(driver_->GetChannelCopy(u"Enable_Channel_COPY_LFX"), 1);
  EXPECT_EQ(driver_->GetChannelCopy(u"Enable_Channel_COPY_LFX_More"), 1);
  EXPECT_EQ(driver_->GetChannelCopy(u"X_Enable_Channel_COPY_LFX"), 0);
  driver_->SetChannelCopy(u"Other", 5);
  EXPECT_EQ(driver_->GetChannelCopy(u"Enable_Channel_COPY_LFX"), 1);
  EXPECT_TRUE(dc::PropertyRequests().empty());
}

// A read on a worker and writes on this thread at the same time, with a by-type read
// holding the endpoint lock: the cache and both locks stay consistent.
TEST_F(DriverPropertiesTest, ReadsAndWritesOnTwoThreads) {
  dc::SetValue(speaker_, u"A", dc::Value::Int(1));
  dc::SetValue(mic_, u"B", dc::Value::Int(2));
  std::thread reader([&] {
    for (int i = 0; i < 300; ++i) {
      INT32 v = 0;
      void* out = &v;
      driver_->GetPropertyByType(2, u"B", &out, 1, 4, nullptr, 0, 0, 1, 0);
    }
  });
  for (int i = 0; i < 300; ++i) SetInt(Speaker(), u"A", i);
  reader.join();
  EXPECT_EQ(Cached(u"Speaker.A"), u"299");
  EXPECT_EQ(Cached(u"MicIn.B"), u"2");
}

}  // namespace
}  // namespace device_test
