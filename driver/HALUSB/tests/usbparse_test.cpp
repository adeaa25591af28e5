// The audio-control walk: which descriptors become USB units, how their source ids
// are translated, the two quirks of one vendor, bad lengths, and the UAC 2.0
// dispatch through the creator slots.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HalUAC10.h"
#include "HalUAC10Fixture.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using usb_test::DeviceWithIds;
using usb_test::TerminalTypeInConfiguration;

// A device whose audio-control interface is what `ac` adds after the header; the
// probe finds a product string, so the walks run.
std::unique_ptr<AudioDevice> AcDevice(USHORT vendor, USHORT product, const std::function<void(ConfigBuilder&)>& ac) {
  ConfigBuilder cfg;
  // The header goes in before ac runs, so a case lists just the terminals and units under test,
  // and a case that adds nothing still has a header for the walk to step over.
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1).Uac1Header({});
  ac(cfg);
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceWithIds(vendor, product),
                                             std::vector<Bytes>{cfg.Build()});
  model->SetString(0x50, u"USB Audio");
  return model;
}

// Runs the walk as part of HAL initialisation on an emulated device, then inspects what it left in
// uac_. Walk has to come before the other helpers, because they read the lists it filled. A test
// that plugs more than one device calls TearDown and SetUp in between, so the units of one device
// are not counted with the next.
class UsbParseTest : public usb_test::HalUAC10Fixture {
 protected:
  // The parser's status comes back as the result of InitHal, so a refused descriptor shows up here
  // as a failed initialisation.
  NTSTATUS Walk(USHORT vendor, USHORT product, const std::function<void(ConfigBuilder&)>& ac) {
    PlugHal(AcDevice(vendor, product, ac));
    return InitHal();
  }
  // A miss is recorded as a test failure without stopping the test. The lookup has already set
  // unit to null by then, so the caller gets null and not a stale pointer.
  PUSBUNIT UsbUnit(ULONG id) {
    PUSBUNIT unit = nullptr;
    EXPECT_EQ(uac_->FindUsbUnitById(id, &unit), STATUS_SUCCESS) << "unit " << id;
    return unit;
  }
  // The sources of the logical unit a USB unit's downstream neighbours connect to.
  std::vector<ULONG> OutputSources(ULONG id) {
    // Goes from the descriptor id to the USB unit, then to its output logical id, then to that
    // logical unit's sources, which is where the translated ids can be seen. A step that fails
    // gives an empty list, which differs from the non-empty lists the tests expect.
    PUSBUNIT unit = UsbUnit(id);
    ULONG output = 0;
    if (!unit || !NT_SUCCESS(unit->GetOutputUnitId(&output))) return {};
    PAUDIOUNIT logical = nullptr;
    if (!NT_SUCCESS(uac_->FindUnitById(output, &logical))) return {};
    // The count goes in as the room available and comes back as the number of ids, so the resize
    // cuts the unused slots. Sixteen leaves room for the widest unit here, a mixer with ten
    // inputs.
    std::vector<ULONG> ids(16);
    ULONG count = 16;
    if (!NT_SUCCESS(logical->GetSourceIds(&count, ids.data()))) return {};
    ids.resize(count);
    return ids;
  }
  ULONG OutputId(ULONG id) {
    // Stays 0xFFFF when the unit is missing, so a failed lookup does not look like one of the
    // small ids used in these tests.
    ULONG output = 0xFFFF;
    if (PUSBUNIT unit = UsbUnit(id)) unit->GetOutputUnitId(&output);
    return output;
  }
  ULONG UsbUnitCount() { return uac_->UsbUnitList() ? uac_->UsbUnitList()->GetCount() : 0; }
};

TEST_F(UsbParseTest, WhatTheWalkBuildsAndRefuses) {
  // usbUnits is the length of the list after the attempt, whether it succeeded or not, and so
  // tells how far the walk got before it stopped.
  struct Case {
    const char* name;
    std::function<void(ConfigBuilder&)> ac;
    NTSTATUS status;
    ULONG usbUnits;
  } cases[] = {
      {"header only", [](ConfigBuilder&) {}, STATUS_SUCCESS, 0},
      {"terminal, feature unit, terminal",
       [](ConfigBuilder& c) {
         c.Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3).Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02});
         c.Uac1OutputTerminal(3, kTermSpeaker, 2);
       },
       STATUS_SUCCESS, 3},
      {"selector and mixer",
       [](ConfigBuilder& c) {
         c.Uac1InputTerminal(1, kTermMicrophone, 1, 0x4).Uac1InputTerminal(2, kTermLineConnector, 2, 0x3);
         // Nothing takes mixer 4 as a source, yet it counts towards the five: units are built per
         // descriptor, whether or not anything connects to them.
         c.Uac1SelectorUnit(3, {1, 2}).Uac1MixerUnit(4, {1, 2}, 2, 0x3, {0x00});
         c.Uac1OutputTerminal(5, kTermUsbStreaming, 3);
       },
       STATUS_SUCCESS, 5},
      {"processing unit",
       [](ConfigBuilder& c) {
         c.Uac1InputTerminal(1, kTermMicrophone, 1, 0x4);
         // STATUS_NOT_SUPPORTED comes from the default of the parser's switch, while the
         // descriptor check answers STATUS_UNSUCCESSFUL. These 14 bytes must therefore stay well
         // formed, or the case would test the check instead.
         c.Raw({14, kDescCsInterface, kAc1ProcessingUnit, 2, 0x01, 0x00, 1, 1, 2, 0x03, 0x00, 0, 0, 0});
       },
       STATUS_NOT_SUPPORTED, 1},
      {"extension unit",
       [](ConfigBuilder& c) {
         // STATUS_UNSUCCESSFUL, unlike the processing unit's status, shows that this descriptor
         // did not get as far as the switch's default.
         c.Raw({13, kDescCsInterface, kAc1ExtensionUnit, 2, 0x01, 0x00, 1, 1, 2, 0x03, 0, 1, 0});
       },
       STATUS_UNSUCCESSFUL, 0},
      {"bLength 0 (never ends without the check)",
       [](ConfigBuilder& c) {
         c.Uac1InputTerminal(1, kTermMicrophone, 1, 0x4).Raw({0, kDescCsInterface, 2, 0});
       },
       STATUS_UNSUCCESSFUL, 1},
      {"class-specific bLength 2",
       [](ConfigBuilder& c) {
         // Two bytes satisfy the walk's own length test, so the refusal has to come from the
         // descriptor check. There is no subtype byte to dispatch on.
         c.Raw({2, kDescCsInterface});
       },
       STATUS_UNSUCCESSFUL, 0},
      {"input terminal below its minimum",
       [](ConfigBuilder& c) {
         c.Raw({8, kDescCsInterface, kAcInputTerminal, 1, 0x01, 0x02, 0, 2});
       },
       STATUS_UNSUCCESSFUL, 0},
      {"selector whose sources run past bLength",
       [](ConfigBuilder& c) {
         // The unit claims three sources, which would fill bytes 5 to 7, but bLength 6 ends after
         // byte 5. Input terminal 1 was built before it and stays in the list.
         c.Uac1InputTerminal(1, kTermMicrophone, 1, 0x4).Raw({6, kDescCsInterface, kAcSelectorUnit, 2, 3, 1});
       },
       STATUS_UNSUCCESSFUL, 1},
      {"a standard descriptor ends the walk",
       [](ConfigBuilder& c) {
         // The endpoint descriptor stops the walk without an error, so output terminal 3 behind it
         // is not built and the count stays at 1.
         c.Uac1InputTerminal(1, kTermMicrophone, 1, 0x4).Endpoint(0x83, kEpInterrupt, 2, 8);
         c.Uac1OutputTerminal(3, kTermSpeaker, 1);
       },
       STATUS_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(0x1209, 0x0001, c.ac), c.status);
    // A failed probe leaves the USB units made so far in the list until the HAL goes.
    EXPECT_EQ(UsbUnitCount(), c.usbUnits);
    // The framework runs TearDown once more after the test body, so the loop has to end with a
    // SetUp to keep the two paired.
    TearDown();
    SetUp();
  }
}

TEST_F(UsbParseTest, NewestUnitStandsFirstAndLookupsFindTheDescriptorId) {
  ASSERT_EQ(Walk(0x1209, 0x0001,
                 [](ConfigBuilder& c) {
                   c.Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3).Uac1OutputTerminal(7, kTermSpeaker, 1);
                 }),
            STATUS_SUCCESS);
  PVOID first = nullptr;
  ASSERT_TRUE(uac_->UsbUnitList()->GetAt(0, &first));
  // Terminal 7 was described second but stands at index 0. The order matters to lookups, which run
  // from the head and keep the last match.
  EXPECT_EQ(static_cast<PUSBUNIT>(first)->GetUnitId(), 7u);
  EXPECT_EQ(static_cast<PUSBUNIT>(first)->GetUnitType(), 3u);
  // A non-null start value proves that a failed lookup writes null itself and does not just leave
  // the caller's pointer alone.
  PUSBUNIT unit = reinterpret_cast<PUSBUNIT>(1);
  EXPECT_EQ(uac_->FindUsbUnitById(5, &unit), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(unit, nullptr);
  EXPECT_EQ(uac_->AudioControlInterfaceNumber(), 0);
  // The output terminal's source is the input terminal's logical unit.
  EXPECT_EQ(OutputSources(7), std::vector<ULONG>{OutputId(1)});
}

TEST_F(UsbParseTest, MixerSourcesAreTranslatedUpToNineInputs) {
  // Nine is the most sources the translation rewrites, so the two rounds sit on either side of
  // that limit.
  for (ULONG inputs : {9u, 10u}) {
    SCOPED_TRACE(inputs);
    std::vector<UCHAR> sources;
    for (UCHAR id = 1; id <= inputs; ++id) sources.push_back(id);
    ASSERT_EQ(Walk(0x1209, 0x0001,
                   [&](ConfigBuilder& c) {
                     for (UCHAR id : sources) c.Uac1InputTerminal(id, kTermLineConnector, 1, 0x4);
                     // The mixer has one output channel and every input is mono, so its control
                     // bitmap needs one bit per input, rounded up to bytes: (9 + 7) / 8 = 2 and
                     // (10 + 7) / 8 = 2.
                     c.Uac1MixerUnit(20, sources, 1, 0x4, Bytes((inputs + 7) / 8, 0));
                     c.Uac1OutputTerminal(21, kTermUsbStreaming, 20);
                   }),
              STATUS_SUCCESS);
    std::vector<ULONG> translated;
    std::vector<ULONG> descriptorIds;
    for (UCHAR id : sources) {
      translated.push_back(OutputId(id));
      descriptorIds.push_back(id);
    }
    if (inputs <= 9) {
      EXPECT_EQ(OutputSources(20), translated);
    } else {
      // With ten inputs the mixer is skipped as a whole; the first nine sources are not translated
      // either.
      EXPECT_NE(OutputSources(20), translated);
      // The mixer's own list keeps the descriptor's ids.
      std::vector<ULONG> own(16);
      ULONG count = 16;
      ASSERT_EQ(UsbUnit(20)->GetSourceIds(&count, own.data()), STATUS_SUCCESS);
      own.resize(count);
      EXPECT_EQ(own, descriptorIds);
    }
    // The limit concerns a unit's own source count. Terminal 21 has a single source, so it is
    // connected to the mixer in both rounds.
    EXPECT_EQ(OutputSources(21), std::vector<ULONG>{OutputId(20)});
    TearDown();
    SetUp();
  }
}

TEST_F(UsbParseTest, AnUnknownSourceIdIsKept) {
  // No unit has id 99. This HAL does not refuse unknown sources, so initialisation succeeds and
  // the raw descriptor id remains.
  ASSERT_EQ(Walk(0x1209, 0x0001, [](ConfigBuilder& c) { c.Uac1OutputTerminal(3, kTermSpeaker, 99); }), STATUS_SUCCESS);
  EXPECT_EQ(OutputSources(3), std::vector<ULONG>{99});
}

// A feature unit with only a delay control has no logical unit: what follows it
// connects to its source, through any number of such units, and a loop of them
// ends with the descriptor id kept.
TEST_F(UsbParseTest, SourcesLookThroughUnitsWithoutLogicalUnits) {
  const std::vector<std::uint32_t> delayOnly = {0x80, 0x00};
  ASSERT_EQ(Walk(0x1209, 0x0001,
                 [&](ConfigBuilder& c) {
                   c.Uac1InputTerminal(1, kTermLineConnector, 1, 0x4);
                   c.Uac1FeatureUnit(2, 1, 1, delayOnly);
                   c.Uac1FeatureUnit(3, 2, 1, delayOnly);
                   c.Uac1OutputTerminal(4, kTermUsbStreaming, 3);
                 }),
            STATUS_SUCCESS);
  // Terminal 4 names unit 3, which has no logical unit and leads to 2, which leads to 1. The input
  // terminal has a logical unit, and its id is the answer.
  EXPECT_EQ(OutputSources(4), std::vector<ULONG>{OutputId(1)});
  TearDown();
  SetUp();
  ASSERT_EQ(Walk(0x1209, 0x0001,
                 [&](ConfigBuilder& c) {
                   // Units 2 and 3 name each other. With three units in the list the resolver
                   // tries 3, 2, 3, 2 and then gives up, so the terminal's source stays 3.
                   c.Uac1FeatureUnit(2, 3, 1, delayOnly);
                   c.Uac1FeatureUnit(3, 2, 1, delayOnly);
                   c.Uac1OutputTerminal(4, kTermUsbStreaming, 3);
                 }),
            STATUS_SUCCESS);
  EXPECT_EQ(OutputSources(4), std::vector<ULONG>{3});
}

TEST_F(UsbParseTest, OneVendorsSpeakerTerminal16IsHeadphones) {
  struct Case {
    const char* name;
    USHORT vendor;
    USHORT product;
    // Adds output terminal 64, which product 0A04 must have next to terminal 16. Other products of
    // the vendor get the headphone change without that demand.
    bool withSecond;
    NTSTATUS status;
    USHORT type16;
    USHORT type17;
  } cases[] = {
      {"vendor 1B1C", 0x1B1C, 0x0B00, false, STATUS_SUCCESS, kTermHeadphones, kTermSpeaker},
      {"another vendor", 0x1209, 0x0001, false, STATUS_SUCCESS, kTermSpeaker, kTermSpeaker},
      {"1B1C/0A04 with terminals 16 and 64", 0x1B1C, 0x0A04, true, STATUS_SUCCESS, kTermHeadphones, kTermSpeaker},
      {"1B1C/0A04 without terminal 64", 0x1B1C, 0x0A04, false, STATUS_UNSUCCESSFUL, kTermHeadphones, kTermSpeaker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.vendor, c.product,
                   [&](ConfigBuilder& b) {
                     b.Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3).Uac1OutputTerminal(16, kTermSpeaker, 1);
                     b.Uac1OutputTerminal(17, kTermSpeaker, 1);
                     if (c.withSecond) b.Uac1OutputTerminal(64, kTermSpeaker, 1);
                   }),
              c.status);
    PUSB_CONFIGURATION_DESCRIPTOR config = Dev().GetConfigurationDescriptor();
    // The type is read back from the device's configuration, since the parser changes the
    // descriptor in place. That happens during the walk, before the check for terminal 64, so the
    // failing case also shows headphones. Terminal 17 has the same speaker type and must stay as
    // it was.
    EXPECT_EQ(TerminalTypeInConfiguration(config, 16), c.type16);
    EXPECT_EQ(TerminalTypeInConfiguration(config, 17), c.type17);
    TearDown();
    SetUp();
  }
  // On 1B1C/0A04, terminal 64 must be an output terminal.
  EXPECT_EQ(Walk(0x1B1C, 0x0A04,
                 [](ConfigBuilder& b) {
                   // Both ids are found here, so the failure comes from the type test: 64 is an
                   // input terminal.
                   b.Uac1InputTerminal(64, kTermUsbStreaming, 2, 0x3).Uac1OutputTerminal(16, kTermSpeaker, 64);
                 }),
            STATUS_UNSUCCESSFUL);
}

TEST_F(UsbParseTest, BadInterfaceArgumentsAreRefused) {
  // Brings up a HAL with no units first, so the direct calls below test the arguments alone.
  ASSERT_EQ(Walk(0x1209, 0x0001, [](ConfigBuilder&) {}), STATUS_SUCCESS);
  PUSBAUDIOHAL face = uac_;
  const UCHAR streaming[9] = {9, kDescInterface, 1, 0, 0, kClassAudio, kSubclassAudioStreaming, 0, 0};
  const UCHAR uac2[9] = {9, kDescInterface, 0, 0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2, 0};
  const UCHAR good[9] = {9, kDescInterface, 0, 0, 0, kClassAudio, kSubclassAudioControl, 0, 0};
  EXPECT_EQ(face->UsbParseAudioControl10Interface(nullptr, 9), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face->UsbParseAudioControl10Interface(good, 8), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face->UsbParseAudioControl10Interface(streaming, 9), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face->UsbParseAudioControl10Interface(uac2, 9), STATUS_INVALID_PARAMETER);
  // The interface descriptor fills the whole length, so the walk has nothing to visit and
  // succeeds.
  EXPECT_EQ(face->UsbParseAudioControl10Interface(good, 9), STATUS_SUCCESS);
  // The second descriptor claims 9 bytes where 11 - 9 = 2 are left. The arguments themselves are
  // valid, so the walk reports this and the status is not STATUS_INVALID_PARAMETER.
  const UCHAR truncated[11] = {9, kDescInterface,  0, 0, 0, kClassAudio, kSubclassAudioControl, 0, 0,
                               9, kDescCsInterface};
  EXPECT_EQ(face->UsbParseAudioControl10Interface(truncated, sizeof(truncated)), STATUS_UNSUCCESSFUL);
}

// Records which creator slot each UAC 2.0 descriptor reached.
class FakeUac20Hal : public IUsbAudioHal20 {
 public:
  // The reference count is a constant because the tests keep the object on the stack, and Release
  // must not delete it.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetHalCallbackObject(PCALLBACK_OBJECT*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) UsbParseAudioStream20Interface(PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR*, ULONG) override {
    return Record(5, nullptr);
  }
  // The slot numbers are the positions of the methods as listed here, counted from 0 at
  // QueryInterface.
  STDMETHODIMP_(NTSTATUS) CreateInputTerminal20(const UCHAR* d) override { return Record(6, d); }
  STDMETHODIMP_(NTSTATUS) CreateOutputTerminal20(const UCHAR* d) override { return Record(7, d); }
  STDMETHODIMP_(NTSTATUS) CreateMixerUnit20(const UCHAR* d) override { return Record(8, d); }
  STDMETHODIMP_(NTSTATUS) CreateSelectorUnit20(const UCHAR* d) override { return Record(9, d); }
  STDMETHODIMP_(NTSTATUS) CreateFeatureUnit20(const UCHAR* d) override { return Record(10, d); }
  STDMETHODIMP_(NTSTATUS) CreateClockSource20(const UCHAR* d) override { return Record(11, d); }
  STDMETHODIMP_(NTSTATUS) CreateExtensionUnit20(const UCHAR* d) override { return Record(12, d); }
  virtual ~FakeUac20Hal() = default;

  std::vector<std::pair<int, int>> calls;  // slot, entity id
  // Zero matches none of the recorded slots, 5 to 12, so by default no creator fails.
  int failSlot = 0;

 private:
  NTSTATUS Record(int slot, const UCHAR* d) {
    // Records the call before deciding its status, so a failing creator is also in the list. Byte
    // 3 of a descriptor is the entity id.
    calls.emplace_back(slot, d ? d[3] : -1);
    return slot == failSlot ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;
  }
};

TEST(UsbParse20, EntitiesReachTheirCreatorSlots) {
  auto build = [](const std::function<void(ConfigBuilder&)>& ac) {
    ConfigBuilder cfg;
    cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2).Uac2Header(0x08);
    ac(cfg);
    Bytes bytes = cfg.Build();
    // Cuts off the 9-byte configuration descriptor, because the parser expects its pointer at the
    // interface descriptor.
    return Bytes(bytes.begin() + 9, bytes.end());  // from the interface descriptor on
  };
  const Bytes all = build([](ConfigBuilder& c) {
    c.Uac2ClockSource(10, 0x03, 0x07).Uac2InputTerminal(1, kTermUsbStreaming, 10, 2, 0x3);
    c.Uac2FeatureUnit(2, 1, {0x0F, 0x0C, 0x0C}).Uac2SelectorUnit(4, {2}).Uac2MixerUnit(5, {4}, 2, 0x3, {0x00});
    c.Uac2OutputTerminal(3, kTermSpeaker, 5, 10);
    c.Raw({16, kDescCsInterface, 0x09, 6, 0x01, 0x00, 1, 5, 2, 0x03, 0, 0, 0, 0, 0, 0});  // extension unit
  });
  FakeUac20Hal fake;
  // Stays empty, as the fake creators add no units. The translation after the walk then has
  // nothing to do and cannot affect the status.
  CObjectList list;
  EXPECT_EQ(UsbParseAudioControl20Interface(&fake, &list, 0x1209, 0x0002, all.data(), ULONG(all.size())),
            STATUS_SUCCESS);
  // The calls follow descriptor order, not id or subtype order: the clock source with id 10 comes
  // first because it was described first. The header reaches no slot.
  EXPECT_EQ(fake.calls, (std::vector<std::pair<int, int>>{{11, 10}, {6, 1}, {10, 2}, {9, 4}, {8, 5}, {7, 3}, {12, 6}}));

  struct Case {
    const char* name;
    Bytes descriptor;
  } refused[] = {
      {"clock selector", {8, kDescCsInterface, 0x0B, 11, 1, 10, 0x03, 0}},
      {"clock multiplier", {7, kDescCsInterface, 0x0C, 12, 10, 0x05, 0}},
      {"effect unit", {16, kDescCsInterface, 0x07, 13, 0x01, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"processing unit", {17, kDescCsInterface, 0x08, 14, 0x01, 0x00, 1, 1, 2, 0x03, 0, 0, 0, 0, 0, 0, 0}},
      {"subtype 0", {4, kDescCsInterface, 0x00, 15}},
  };
  // These descriptors pass the check and are turned away by subtype, hence STATUS_NOT_SUPPORTED
  // and no recorded call.
  for (const Case& c : refused) {
    const Bytes bytes = build([&](ConfigBuilder& b) { b.Raw(c.descriptor); });
    FakeUac20Hal f;
    EXPECT_EQ(UsbParseAudioControl20Interface(&f, &list, 0x1209, 0x0002, bytes.data(), ULONG(bytes.size())),
              STATUS_NOT_SUPPORTED)
        << c.name;
    EXPECT_TRUE(f.calls.empty()) << c.name;
  }
  FakeUac20Hal failing;
  // Slot 6 is the input terminal, the second descriptor after the header, so the record holds the
  // clock source and the failing call.
  failing.failSlot = 6;
  EXPECT_EQ(UsbParseAudioControl20Interface(&failing, &list, 0x1209, 0x0002, all.data(), ULONG(all.size())),
            STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(failing.calls.size(), 2u) << "a creator's failure ends the walk";
  // The protocol byte of a 1.0 interface is refused before the walk starts, whatever descriptors
  // follow it.
  const Bytes uac1 = [] {
    Bytes b = ConfigBuilder().Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1).Uac1Header({}).Build();
    return Bytes(b.begin() + 9, b.end());
  }();
  EXPECT_EQ(UsbParseAudioControl20Interface(&fake, &list, 0x1209, 0x0002, uac1.data(), ULONG(uac1.size())),
            STATUS_INVALID_PARAMETER);
}

}  // namespace
