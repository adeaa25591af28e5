// The Birch controller's own units on the simulated controller, made by the Birch
// hardware abstraction's probe: the output terminal (types from the switches, chip
// registers, saved type, fixed jack tables), the selector's codes, the channel swap,
// the feature-unit variants' scales, the mute LED, the forced mute and the S/PDIF and
// stream controls on packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalBirch.h"
#include "HalUAC10Fixture.h"
#include "USBUAUnitBirch.h"
#include "USBUAUnitBirchFeature.h"
#include "USBUAUnitTerminal.h"
#include "UnitTestSupport.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "usbdevices/birch_device.h"

namespace {

using namespace usbdevices;
namespace io = km::io::test;
namespace clk = platform::clock;
using Report = std::array<std::uint8_t, 4>;

// Levels in the interface are signed 16.16 fixed-point decibels, while the device's words count
// 1/256 dB. The two therefore differ by a factor of 256: -6 dB is -6 * 256 in a device word and -6
// * 65536 here.
constexpr LONG kDb = 65536;
// The most negative LONG is a code for silence and not a level on the scale. It differs from the
// device word 0x8000 widened by 256, which is -32768 * 256 or -128 dB. The table scale turns the
// word into this code, the times-three scales keep the widened number.
constexpr LONG kSilent = static_cast<LONG>(0x80000000u);

// Little-endian, the byte order in which Saved puts a value together again.
std::vector<UCHAR> Dword(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }

// Low byte first, as USB control data carries a 16-bit word: -256 becomes {0x00, 0xFF}.
Bytes Word(SHORT v) { return {std::uint8_t(v), std::uint8_t(USHORT(v) >> 8)}; }

// A test may start the controller several times. Each round ends with ReleaseHal, then
// outer_.reset(), then Unplug, since outer_ is built on the device that Unplug takes away. The
// pointers birch_ and uac_ are borrowed and belong to the current round only, so units must be
// looked up again after each start.
class BirchUnitsTest : public usb_test::HalUAC10Fixture {
 protected:
  // Plugs the controller with the ids, seeds the settings and runs the probe with the
  // PDO as the device context, the clock moving while the register restore pauses.
  void StartBirch(USHORT vendor, USHORT product, const std::map<std::u16string, ULONG>& settings = {},
                  UCHAR chip9 = 0x9F, UCHAR chip8 = 0x00, NTSTATUS expected = STATUS_SUCCESS) {
    // The terminal saves its type under the settings key and reads it at the next start, so
    // without this reset one case's type or switches would leak into the next.
    io::ResetRegistry();
    auto model = MakeBirchDevice(vendor, product, chip9, chip8);
    // Taken before the move, because model is null afterwards. The plugged device owns the object
    // from then on and birch_ merely points at it.
    birch_ = model.get();
    Plug(std::move(model), FALSE);
    Dev().SetAudioInterfaceNumber(0);
    // The key's path depends on the plugged device, so it can be formed only after Plug. The
    // values must be stored before the probe and InitHal run, as the units are made from them.
    const std::u16string path = io::DriverKeyPath(Dev().GetLowerDevice()) + u"\\Settings";
    // The mute LED's two values are one byte each, the others four.
    for (const auto& [name, value] : settings) {
      const bool byte = name == u"NeedMuteLED" || name == u"ReverseMuteLED";
      io::SetValue(path, name, REG_BINARY, byte ? std::vector<UCHAR>{UCHAR(value)} : Dword(value));
    }
    outer_ = std::make_unique<usb_test::TestDeviceObject>(&Dev());
    ASSERT_EQ(CreateHalBirch(&inner_, outer_.get(), vendor, product), STATUS_SUCCESS);
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    // The void pointer holds a PAUDIOHAL, so it has to be cast back to exactly that type before
    // the downcast. Going straight from void to CHalUAC10 would skip any adjustment between base
    // and derived addresses.
    uac_ = static_cast<CHalUAC10*>(static_cast<PAUDIOHAL>(face));
    // QueryInterface on the aggregated inner object added a reference that is counted on the outer
    // one. It is given back here, so uac_ holds no reference and outer_ alone keeps the pair
    // alive.
    outer_->Release();
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    // InitHal waits on the simulated clock, which stands still unless someone moves it. It
    // therefore runs on its own thread while this one advances the clock by a millisecond whenever
    // a timer is pending; called directly, it would block at its first pause.
    std::thread t([&] {
      status = InitHal(Dev().GetLowerDevice());
      done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit) {
      if (clk::PendingTimers() > 0) clk::Advance(clk::kMillisecond);
      std::this_thread::yield();
    }
    // The join is also what makes the plain variable status readable here, as it was written on
    // the other thread.
    t.join();
    ASSERT_EQ(status, expected);
  }
  std::u16string SettingsKey() { return io::DriverKeyPath(Dev().GetLowerDevice()) + u"\\Settings"; }
  // Gives nullopt when the value is absent or shorter than four bytes. The top byte is widened to
  // ULONG before its shift, because a byte promoted to int and shifted by 24 could run into the
  // sign bit.
  std::optional<ULONG> Saved(const std::u16string& name) {
    auto v = io::GetValue(SettingsKey(), name);
    if (!v || v->data.size() < 4) return std::nullopt;
    return ULONG(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | ULONG(v->data[3]) << 24);
  }
  CHalBirch* Birch() { return dynamic_cast<CHalBirch*>(uac_); }
  // Null means either that no unit has the id or that the unit is of another class, so one null
  // check in a test covers both.
  template <class T>
  T* Unit(ULONG id) {
    PUSBUNIT unit = nullptr;
    if (!NT_SUCCESS(uac_->FindUsbUnitById(id, &unit))) return nullptr;
    return dynamic_cast<T*>(unit);
  }
  // The logical units of a USB unit that are of class T.
  template <class T>
  std::vector<T*> Logical(CUSBUnit* usb) {
    std::vector<T*> found;
    ULONG count = 0;
    usb->GetUnitCount(&count);
    for (ULONG i = 0; i < count; ++i) {
      PAUDIOUNIT unit = nullptr;
      usb->GetUnitAt(i, &unit);
      if (auto* t = dynamic_cast<T*>(unit)) found.push_back(t);
    }
    return found;
  }
  // The terminal's id is 3, which is also the number in the name of its saved setting, UACUnit03.
  CRhuneBirchOutputTerminalUnit* Terminal() { return Unit<CRhuneBirchOutputTerminalUnit>(3); }
  // GetTerminalTypeValueArray is given no size, so the array must have room for the whole list.
  // Three slots fit the longest list expected here, {1, 2, 3}.
  std::vector<ULONG> Types() {
    ULONG count = 0;
    ULONG types[3] = {};
    Terminal()->GetTerminalTypeCount(&count);
    Terminal()->GetTerminalTypeValueArray(types);
    return std::vector<ULONG>(types, types + count);
  }
  ULONG CurrentType() {
    ULONG type = 0;
    Terminal()->GetTerminalTypeCurrentValue(&type);
    return type;
  }
  // The class SET_CUR requests to an entity since the log was cleared.
  std::vector<std::pair<USHORT, Bytes>> SetsTo(UCHAR entity) {
    std::vector<std::pair<USHORT, Bytes>> sets;
    for (const auto& r : birch_->Router().Log()) {
      // 0x21 is a class request to an interface and 0x01 is SET_CUR. The high byte of wIndex names
      // the entity. In the recorded wValue the high byte is the control and the low byte the
      // channel: 0x0201 is the volume of channel 1, 0x0100 the mute of the master channel.
      if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x01 && (r.setup.wIndex >> 8) == entity)
        sets.push_back({r.setup.wValue, r.outData});
    }
    return sets;
  }
  // The count serves as a mark for ReportsSince. The start itself writes chip registers, and
  // without the mark those reports would be mixed with the ones a test provokes.
  std::size_t ReportsBefore() { return birch_->OutputReports().size(); }
  std::vector<Report> ReportsSince(std::size_t from) {
    auto all = birch_->OutputReports();
    // The mark is held to the list's size, so one larger than the list gives an empty result
    // instead of an iterator past the end.
    return std::vector<Report>(all.begin() + std::min(from, all.size()), all.end());
  }

  BirchDevice* birch_ = nullptr;
};

// ---------------------------------------------------------------------------
// Output terminal

TEST_F(BirchUnitsTest, TheTypesComeFromTheSwitchesAndMakeTheirUnits) {
  // Type 1 is the speakers, 2 the headphones and 3 S/PDIF. With no setting stored all three are
  // offered. Turning two-channel output off removes both two-channel types at once and leaves the
  // speakers, the type current after each of these starts.
  struct Case {
    const char* label;
    std::map<std::u16string, ULONG> settings;
    std::vector<ULONG> types;
  } cases[] = {
      {"defaults", {}, {1, 2, 3}},
      {"no headphones", {{u"SupportHPOut", 0}}, {1, 3}},
      {"no S/PDIF", {{u"SupportSpdifOut", 0}}, {1, 2}},
      {"two channels off", {{u"Disable2ChOutSupported", 1}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartBirch(0x1209, 0xA720, c.settings);
    ASSERT_NE(Terminal(), nullptr);
    EXPECT_EQ(Types(), c.types);
    EXPECT_EQ(CurrentType(), 1u);
    // Each listed type has its own logical output terminal. The unit that chooses between them is
    // made only when there is a choice, so the row with the single type 1 expects none.
    EXPECT_EQ(Logical<CUSBOutputTerminalUnit>(Terminal()).size(), c.types.size());
    EXPECT_EQ(Logical<CTerminalTypeUnit>(Terminal()).size(), c.types.size() > 1 ? 1u : 0u);
    ULONG jacks = 0;
    EXPECT_EQ(Terminal()->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 4u) << "eight channels: four speaker jacks";
    EXPECT_EQ(Terminal()->GetTerminalInfo(nullptr), STATUS_NOT_IMPLEMENTED);
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

TEST_F(BirchUnitsTest, ATypeChangeWritesTheChipRegistersInOrderAndIsSaved) {
  StartBirch(0x1209, 0xA720, {{u"SupportHPOut", 0}});
  ASSERT_EQ(Types(), (std::vector<ULONG>{1, 3}));
  const std::size_t from = ReportsBefore();
  birch_->Router().ClearLog();
  // Headphones were switched off for this start, so 2 is a type the driver knows but does not
  // list, while 5 is no type at all. Both must be refused before any register is touched.
  EXPECT_EQ(Terminal()->SetTerminalTypeValue(2), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Terminal()->SetTerminalTypeValue(5), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(ReportsSince(from).empty()) << "a type outside the list writes nothing";
  EXPECT_EQ(CurrentType(), 1u);
  // A report is {0x20, low byte, high byte, register}, so {0x20, 0xF8, 0xE7, 2} puts 0xE7F8 into
  // register 2. Register 0 goes from 0x2004 to 0xA004. The vector comparison checks the order of
  // the writes as well as their values.
  ASSERT_EQ(Terminal()->SetTerminalTypeValue(3), STATUS_SUCCESS);
  // Register 2 whole, register 1 bit 1 cleared (0x3002 → 0x3000), register 0 bit 15 set.
  EXPECT_EQ(ReportsSince(from),
            (std::vector<Report>{Report{0x20, 0xF8, 0xE7, 2}, Report{0x20, 0x00, 0x30, 1}, Report{0x20, 0x04, 0xA0, 0}}));
  EXPECT_EQ(CurrentType(), 3u);
  EXPECT_EQ(Saved(u"UACUnit03"), 3u);
  for (const auto& r : birch_->Router().Log()) {
    EXPECT_NE(r.setup.wIndex >> 8, 3) << "no USB request to the terminal";
  }
  // Back to speakers.
  const std::size_t back = ReportsBefore();
  // The same three registers in the same order, with the changes undone: register 2 becomes
  // 0xE000, bit 1 of register 1 returns (0x3000 to 0x3002) and bit 15 of register 0 is cleared
  // (0xA004 to 0x2004).
  ASSERT_EQ(Terminal()->SetTerminalTypeValue(1), STATUS_SUCCESS);
  EXPECT_EQ(ReportsSince(back),
            (std::vector<Report>{Report{0x20, 0x00, 0xE0, 2}, Report{0x20, 0x02, 0x30, 1}, Report{0x20, 0x04, 0x20, 0}}));
  // A refused register write leaves the type changed.
  birch_->Router().Fail(RequestMatch(0x21, 0x09), 3);
  // Three failures are queued, one for each register write of a type change. The call still
  // succeeds, so its status tells nothing about the chip. Register 2's shadow stays at 0xE000 from
  // the speakers instead of taking 0xE7F8.
  EXPECT_EQ(Terminal()->SetTerminalTypeValue(3), STATUS_SUCCESS);
  EXPECT_EQ(CurrentType(), 3u);
  EXPECT_EQ(Birch()->Shadow(2).Value, 0xE000) << "the refused write kept the shadow";
}

TEST_F(BirchUnitsTest, TheSavedTypeIsRestoredAtStartEvenOutsideTheList) {
  StartBirch(0x1209, 0xA720, {{u"UACUnit03", 3}});
  EXPECT_EQ(CurrentType(), 3u);
  // The registers end as they do after an explicit change to type 3, so restoring a saved type
  // needs the chip writes too and not just the stored number.
  EXPECT_EQ(birch_->ChipRegister(2), 0xE7F8);
  EXPECT_EQ(birch_->ChipRegister(1) & 2, 0);
  EXPECT_EQ(birch_->ChipRegister(0) & 0x8000, 0x8000);
  const auto reports = birch_->OutputReports();
  // Guards the index below. The first report of the whole start being the terminal's write to
  // register 2 shows that the saved type is applied before any other chip write.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], (Report{0x20, 0xF8, 0xE7, 2})) << "written at the terminal's initialisation";
  ReleaseHal();
  outer_.reset();
  Unplug();

  // Type 5 is current; the terminal-type unit's restore then asks the terminal for
  // it, which refuses, and the start fails there.
  StartBirch(0x1209, 0xA720, {{u"UACUnit03", 5}}, 0x9F, 0x00, STATUS_UNSUCCESSFUL);
  // The start has failed, but the units exist and can still be asked. The terminal took the saved
  // 5 without checking it against its list, whereas SetTerminalTypeValue does check.
  EXPECT_EQ(CurrentType(), 5u);
  // Type 5 has no register value of its own: every write to register 2 must carry 0xF800. A write
  // of 0xE000 or 0xE7F8 would mean that the terminal had treated 5 as one of its known types.
  for (const Report& r : birch_->OutputReports()) {
    if (r[3] == 2) {
      EXPECT_EQ((Report{0x20, 0x00, 0xF8, 2}), r) << "register 2 only as the restore has it";
    }
  }
  EXPECT_EQ(birch_->ChipRegister(2), 0xF800);
  ULONG jacks = 0;
  Terminal()->GetJackCount(&jacks, 0);
  std::vector<JACK_RECORD> records(jacks);
  ASSERT_EQ(Terminal()->GetJackDescription(jacks * sizeof(JACK_RECORD), records.data(), 0), STATUS_SUCCESS);
  // An entry's jacks count as connected when its type is the current one. With 5 current no entry
  // matches, not even the speakers at index 0.
  EXPECT_EQ(records[0].IsConnected, 0u) << "no listed type is current";
}

// The records as the words the topology reads (fields 1 to 6 and 8).
std::vector<ULONG> Words(const std::vector<JACK_RECORD>& records) {
  // Seven words for each record, so four speaker jacks flatten to 28. The expected rows below must
  // follow the same field order, with the connected flag last in each group of seven.
  std::vector<ULONG> w;
  for (const auto& r : records) {
    for (ULONG v : {r.ChannelMapping, r.Color, r.ConnectionType, r.GeoLocation, r.GenLocation, r.PortConnection,
                    r.IsConnected})
      w.push_back(v);
  }
  return w;
}

TEST_F(BirchUnitsTest, JackTablesAreFixedPerEntryAndRefuseShortBuffersAndUnknownEntries) {
  // The index is a position in the type list, not a type: 1 is the headphones and 2 is S/PDIF. A
  // record takes 36 bytes, hence 144 for four jacks and 108 for three. The channel masks 0x3, 0xC,
  // 0x30 and 0x600 are the front, centre and subwoofer, back and side pairs, and six channels drop
  // the last. SetJackConnect reports the S/PDIF jack as connected although the speakers are
  // current.
  struct Case {
    const char* label;
    std::map<std::u16string, ULONG> settings;
    ULONG index;
    ULONG bytes;
    std::vector<ULONG> words;
  } cases[] = {
      {"speakers, eight channels", {}, 0, 144,
       {0x3, 0x00FF00, 1, 1, 0, 0, 1, 0xC, 0xFF8000, 1, 1, 0, 0, 1, 0x30, 0, 1, 1, 0, 0, 1, 0x600, 0, 1, 1, 0, 0, 1}},
      {"speakers, six channels", {{u"Disable8ChOutSupported", 1}}, 0, 108,
       {0x3, 0x00FF00, 1, 1, 0, 0, 1, 0xC, 0xFF8000, 1, 1, 0, 0, 1, 0x30, 0, 1, 1, 0, 0, 1}},
      {"headphones, not current", {}, 1, 36, {0x3, 0x00FF00, 1, 1, 0, 0, 0}},
      {"S/PDIF optical, not current", {}, 2, 36, {0x3, 0, 5, 1, 0, 0, 0}},
      {"S/PDIF with SetJackConnect", {{u"SetJackConnect", 1}}, 2, 36, {0x3, 0, 5, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartBirch(0x1209, 0xA720, c.settings);
    ULONG jacks = 0;
    ASSERT_EQ(Terminal()->GetJackCount(&jacks, c.index), STATUS_SUCCESS);
    ASSERT_EQ(jacks * sizeof(JACK_RECORD), c.bytes);
    std::vector<JACK_RECORD> records(jacks);
    ASSERT_EQ(Terminal()->GetJackDescription(c.bytes, records.data(), c.index), STATUS_SUCCESS);
    EXPECT_EQ(Words(records), c.words);
    // One byte short, or an entry the list lacks: refused, the buffer untouched.
    std::vector<JACK_RECORD> spare(jacks + 1);
    // A recognisable fill over one record more than needed, so that a write by any of the refused
    // calls, even just past the table's end, shows in the comparison.
    std::memset(spare.data(), 0xA5, spare.size() * sizeof(JACK_RECORD));
    const std::vector<JACK_RECORD> before = spare;
    EXPECT_EQ(Terminal()->GetJackDescription(c.bytes - 1, spare.data(), c.index), STATUS_BUFFER_TOO_SMALL);
    // The size of 1000 is ample, so the entry number 3, one past the three entries, is the sole
    // reason for the refusal. The null buffer further down is tried with the same size for the
    // same reason.
    EXPECT_EQ(Terminal()->GetJackDescription(1000, spare.data(), 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(std::memcmp(spare.data(), before.data(), spare.size() * sizeof(JACK_RECORD)), 0);
    EXPECT_EQ(Terminal()->GetJackDescription(1000, nullptr, c.index), STATUS_INVALID_PARAMETER);
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

TEST_F(BirchUnitsTest, TheCurrentTypesJacksAreConnectedAndTheTerminalsUpdateRereadsThem) {
  StartBirch(0x1209, 0xA720);
  auto units = Logical<CUSBOutputTerminalUnit>(Terminal());
  ASSERT_EQ(units.size(), 3u);
  // After this change the same two queries must give the opposite answer to the one at start: the
  // headphone jack is connected and the speaker jacks are not.
  ASSERT_EQ(Terminal()->SetTerminalTypeValue(2), STATUS_SUCCESS);
  std::vector<JACK_RECORD> hp(1);
  ASSERT_EQ(Terminal()->GetJackDescription(36, hp.data(), 1), STATUS_SUCCESS);
  EXPECT_EQ(hp[0].IsConnected, 1u);
  std::vector<JACK_RECORD> spk(4);
  ASSERT_EQ(Terminal()->GetJackDescription(144, spk.data(), 0), STATUS_SUCCESS);
  EXPECT_EQ(spk[3].IsConnected, 0u);
  // Starts as a value that should match none of the three units, so the check fails if the update
  // leaves it unwritten. Any of the three ids is accepted; which one is named is not fixed here.
  ULONG id = 0xFFFF;
  EXPECT_EQ(Terminal()->CheckUpdateUnit(0, 0, &id), STATUS_SUCCESS);
  bool named = false;
  for (auto* u : units) named = named || u->GetUnitId() == id;
  EXPECT_TRUE(named) << "the id of an output-terminal unit";
}

// ---------------------------------------------------------------------------
// Selector

TEST_F(BirchUnitsTest, TheSelectorSendsAndReadsTheControllersCodes) {
  // Microphone recording off: the selector's pins are fed by 15 and 16, codes 2 and 3.
  StartBirch(0x1209, 0xA720, {{u"DisableMicInRecUnit", 1}});
  auto* selector = Unit<CUSBBirchSelectorUnit>(17);
  ASSERT_NE(selector, nullptr);
  // Pins count from 1, and the code belongs to the source feeding the pin, not to its position.
  // That is why pin 1 has code 2 here. A pin the selector lacks gives 0.
  EXPECT_EQ(selector->CodeOf(1), 2);
  EXPECT_EQ(selector->CodeOf(2), 3);
  EXPECT_EQ(selector->CodeOf(3), 0);
  birch_->Router().ClearLog();
  // What goes out is the code and not the pin: selecting pin 2 sends 3 and selecting pin 1 sends
  // 2, both with a wValue of 0.
  ASSERT_EQ(selector->SetSelection(2), STATUS_SUCCESS);
  ASSERT_EQ(selector->SetSelection(1), STATUS_SUCCESS);
  EXPECT_EQ(SetsTo(17), (std::vector<std::pair<USHORT, Bytes>>{{0, Bytes{3}}, {0, Bytes{2}}}));
  EXPECT_EQ(selector->SetSelection(0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector->SetSelection(3), STATUS_INVALID_PARAMETER);
  ULONG pin = 0;
  // Reading translates the other way: the device answers with code 3 and the caller is told pin 2.
  birch_->SetControlValue(17, 0, 0, Bytes{3});
  ASSERT_EQ(selector->GetSelection(&pin), STATUS_SUCCESS);
  EXPECT_EQ(pin, 2u);
  // A code no pin has reads as pin 1, whose code goes back as a plain value.
  birch_->SetControlValue(17, 0, 0, Bytes{4});
  birch_->Router().ClearLog();
  // A read can therefore cause a write. With 4 on the device, the selector reports pin 1 and sends
  // its code 2, which brings the device into line with what the caller was told.
  ASSERT_EQ(selector->GetSelection(&pin), STATUS_SUCCESS);
  EXPECT_EQ(pin, 1u);
  EXPECT_EQ(SetsTo(17), (std::vector<std::pair<USHORT, Bytes>>{{0, Bytes{2}}}));
  EXPECT_EQ(selector->GetSelection(nullptr), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Channel swap

TEST(BirchChannelSwap, MovesTheRearAndSidePairsOfEightChannelPcmOnly) {
  CBirchChannelSwapControl* swap = nullptr;
  ASSERT_EQ(CreateBirchChannelSwap(&swap), STATUS_SUCCESS);
  auto* face = static_cast<PSTREAMCONTROL>(swap);
  // Only the addresses matter, as identities of the channels. Process is given a length of 16
  // while each channel has a single float, so it must exchange pointers and leave the samples
  // alone.
  float data[8] = {};
  auto pcm = [](WORD tag, WORD channels, const GUID& sub) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.SubFormat = sub;
    return f;
  };
  // In order, slot 4 is expected to hold buffer 6 and slot 6 buffer 4, likewise 5 and 7. Any other
  // channel count, or float samples, must leave all eight slots as they were. The plain PCM tag is
  // enough by itself; the subformat counts for extensible formats.
  struct Case {
    const char* label;
    WAVEFORMATEXTENSIBLE format;
    std::vector<int> order;  // which buffer each slot holds afterwards
  } cases[] = {
      {"8-channel PCM", pcm(WAVE_FORMAT_PCM, 8, {}), {0, 1, 2, 3, 6, 7, 4, 5}},
      {"8-channel extensible PCM", pcm(WAVE_FORMAT_EXTENSIBLE, 8, KSDATAFORMAT_SUBTYPE_PCM), {0, 1, 2, 3, 6, 7, 4, 5}},
      {"6-channel PCM", pcm(WAVE_FORMAT_PCM, 6, {}), {0, 1, 2, 3, 4, 5, 6, 7}},
      {"2-channel PCM", pcm(WAVE_FORMAT_PCM, 2, {}), {0, 1, 2, 3, 4, 5, 6, 7}},
      {"8-channel float", pcm(WAVE_FORMAT_EXTENSIBLE, 8, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    float* buffers[8];
    // Process reorders the array in place, so each case begins with the pointers in their natural
    // order. Otherwise a second swap would undo the first.
    for (int i = 0; i < 8; ++i) buffers[i] = &data[i];
    EXPECT_EQ(face->Process(&c.format, buffers, 16), STATUS_SUCCESS);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buffers[i], &data[c.order[i]]) << i;
  }
  EXPECT_EQ(face->QueryControl(nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(face->Reset(), STATUS_SUCCESS);
  // A non-null start value, so the refused query is not helped by a pointer that happens to be
  // null. The status for an unsupported interface is STATUS_INVALID_PARAMETER.
  PVOID other = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(face->QueryInterface(IID_IUSBDev, &other), STATUS_INVALID_PARAMETER);
  // Gives back the reference that CreateBirchChannelSwap handed out.
  face->Release();
}

// ---------------------------------------------------------------------------
// Level scales

TEST(BirchLevelScales, TheTableReadsWritesAndRanges) {
  // A device word between two rows takes the row nearer to 0: -300 lies between -256 and -512 and
  // reads as the -256 row, -62. Positive words read as 0. Below the table's last row at -9728 the
  // word passes unchanged, as -12000 does, and 0x8000 becomes the silence code.
  struct Read {
    SHORT device;
    LONG level;
  } reads[] = {{0, 0},          {100, 0},           {-256, -62 * 256},   {-300, -62 * 256}, {-512, -128 * 256},
               {-9216, -8500 * 256}, {-9500, -8500 * 256}, {-9728, -9728 * 256}, {-12000, -12000 * 256},
               {SHORT(0x8000), kSilent}};
  for (const Read& r : reads) EXPECT_EQ(BirchTableLevelFromDevice(r.device), r.level) << r.device;
  // Writing is not the exact inverse of reading. -62 and -77 both give -256. Levels below the
  // table are held at its last row: -40 dB is -10240 in device units and is sent as -9728, as is
  // -20000. A level beyond a 16-bit word, such as -200 dB (-51200), becomes -32768.
  struct Write {
    LONG level;
    SHORT device;
  } writes[] = {{-62 * 256, -256},      {-77 * 256, -256},      {-40 * kDb, -9728},   {kSilent, SHORT(0x8000)},
                {kDb, 0},               {0, 0},                 {-128 * 256, -512},   {-8832 * 256, -9728},
                {-20000 * 256, -9728},  {-200 * kDb, -32768},    {INT_MIN + 1, -32768}};
  for (const Write& w : writes) EXPECT_EQ(BirchTableLevelToDevice(w.level), w.device) << w.level;
  EXPECT_EQ(BirchTableRangeMaximum(0), 0);
  // Range ends go in and come out in the device's 1/256 dB units, so this -192 appears as -192 *
  // 256 in a unit's GetVolumeRange.
  EXPECT_EQ(BirchTableRangeMaximum(-768), -192);
  EXPECT_EQ(BirchTableRangeMinimum(-9000), -8500) << "one row further than the maximum's rule";
  EXPECT_EQ(BirchTableRangeMinimum(-15360), -15360) << "below the table: kept";
}

TEST(BirchLevelScales, TheTimesThreeScalesAndTheirSaturation) {
  // Below 0 dB the device level is multiplied by 3 and divided by the divisor: -6 dB gives -9 with
  // 2, and -8 dB gives -3 with 8. Above 0 dB it is multiplied by 3 whatever the divisor, so 2 dB
  // gives 6 in both. Each row is checked in both directions and must come back exactly.
  struct Case {
    LONG divisor;
    LONG device;  // the UAC 1.0 level
    LONG presented;
  } cases[] = {
      {2, -6 * kDb, -9 * kDb}, {2, 2 * kDb, 6 * kDb}, {2, 0, 0},
      {8, -8 * kDb, -3 * kDb}, {8, 2 * kDb, 6 * kDb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BirchScaledLevelFromDevice(c.device, c.divisor), c.presented) << c.divisor << " " << c.device;
    EXPECT_EQ(BirchScaledLevelToDevice(c.presented, c.divisor), c.device) << c.divisor << " " << c.presented;
  }
  // Silence passes both ways, the device's 0x8000 too.
  EXPECT_EQ(BirchScaledLevelToDevice(kSilent, 8), kSilent);
  // The widened silence word is not scaled: three halves of -128 dB would be -192 dB.
  EXPECT_EQ(BirchScaledLevelFromDevice(-32768 * 256, 2), -32768 * 256);
  // The ends of a KS level: held to the device word's range (a 32-bit product of them
  // overflows, and the word would wrap).
  for (LONG divisor : {2, 8}) {
    // INT_MIN itself equals the silence code and would pass through unchanged, so INT_MIN + 1 is
    // the lowest value that takes the scaling path. Two thirds of it lies far below -32768 * 256,
    // where the result must stop.
    EXPECT_EQ(BirchScaledLevelToDevice(INT_MIN + 1, divisor), -32768 * 256) << divisor;
    EXPECT_EQ(BirchScaledLevelToDevice(INT_MAX, divisor), 32767 * 256) << divisor;
    EXPECT_EQ(BirchScaledLevelToDevice(-3 * kDb, divisor), divisor == 2 ? -2 * kDb : -8 * kDb);
  }
  // Range ends: a minimum below about -85 dB and a maximum past the word saturate.
  EXPECT_EQ(BirchScaledRangeEnd(-0x3C00, 2), -0x5A00);
  // -0x3C00 is -60 dB. Three eighths of it is -22.5 dB or -0x1680, while three halves is -90 dB or
  // -0x5A00.
  EXPECT_EQ(BirchScaledRangeEnd(-0x3C00, 8), -0x1680);
  // -22528 * 3 / 2 is -33792, below the lowest 16-bit value, so the end is held at -0x8000. In the
  // next check 12288 * 3 is 36864 and is held at 0x7FFF.
  EXPECT_EQ(BirchScaledRangeEnd(-0x5800, 2), -0x8000);
  EXPECT_EQ(BirchScaledRangeEnd(0x3000, 2), 0x7FFF);
  // A range end has no silence code: -32768 is scaled like any other word, to -12288.
  EXPECT_EQ(BirchScaledRangeEnd(-0x8000, 8), -0x3000);
}

// ---------------------------------------------------------------------------
// The variants on the controller

TEST_F(BirchUnitsTest, EachFeatureUnitGetsItsVariantByIdAndProduct) {
  // The id alone does not fix the class. Units 8 and 11 each appear with different classes under
  // different products, so the choice needs both the id and the product.
  struct Case {
    USHORT vendor, product;
    std::map<ULONG, const std::type_info*> classes;
  } cases[] = {
      {0x1209, 0xA720,
       {{13, &typeid(CUSBBirchFeatureUnitA)}, {16, &typeid(CUSBBirchFeatureUnitB)}, {9, &typeid(CUSBBirchFeatureUnitC)},
        {11, &typeid(CUSBBirchFeatureUnitC)}, {8, &typeid(CUSBBirchFeatureUnitD)}, {15, &typeid(CUSBBirchFeatureUnitD)}}},
      {0x1E7D, 0x3750, {{11, &typeid(CUSBBirchFeatureUnitG)}, {8, &typeid(CUSBBirchFeatureUnitD)}}},
      {0x0D8C, 0x0053, {{8, &typeid(CUSBBirchFeatureUnitE)}, {13, &typeid(CUSBBirchFeatureUnitA)}}},
      {0x28DA, 0x268E, {{8, &typeid(CUSBBirchFeatureUnitF)}, {9, &typeid(CUSBBirchFeatureUnitC)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vendor) + ":" + std::to_string(c.product));
    StartBirch(c.vendor, c.product, {}, 0x9F, 0x03);
    for (const auto& [id, type] : c.classes) {
      PUSBUNIT unit = nullptr;
      ASSERT_EQ(uac_->FindUsbUnitById(id, &unit), STATUS_SUCCESS) << id;
      // typeid compares the exact dynamic type. A dynamic_cast would also accept a class derived
      // from the expected one and could hide a wrong choice.
      EXPECT_TRUE(typeid(*unit) == *type) << id << " is " << typeid(*unit).name();
    }
    // The button product and the two 0x0D8C and 0x28DA rows keep fewer than two
    // recording sources: no selector.
    EXPECT_EQ(Unit<CUSBBirchSelectorUnit>(17) != nullptr, c.vendor == 0x1209);
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

TEST_F(BirchUnitsTest, UnitThirteenPresentsTheTableAndRangeOfTheDevicesDecibels) {
  StartBirch(0x1209, 0xA720);
  auto* a = Unit<CUSBBirchFeatureUnitA>(13);
  ASSERT_NE(a, nullptr);
  PUSBVOLUMECONTROL volume = a;
  for (auto [device, level] : std::vector<std::pair<SHORT, LONG>>{
           {-256, -62 * 256}, {-9216, -8500 * 256}, {-9728, -9728 * 256}, {SHORT(0x8000), kSilent}}) {
    // The device side counts channels from 1, with 0 for the master, while GetVolumeValue counts
    // the volume channels the unit has. Index 0 is channel 1 here, and the writes below go to
    // 0x0201, 0x0202 and 0x0203 for indexes 0 to 2.
    birch_->SetControlValue(13, 2, 1, Word(device));
    LONG got = 0;
    ASSERT_EQ(volume->GetVolumeValue(2, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, level) << device;
  }
  birch_->Router().ClearLog();
  ASSERT_EQ(volume->SetVolumeValue(2, 0, -77 * 256), STATUS_SUCCESS);
  ASSERT_EQ(volume->SetVolumeValue(2, 1, -40 * kDb), STATUS_SUCCESS);
  ASSERT_EQ(volume->SetVolumeValue(2, 2, kSilent), STATUS_SUCCESS);
  EXPECT_EQ(SetsTo(13), (std::vector<std::pair<USHORT, Bytes>>{
                            {0x0201, Word(-256)}, {0x0202, Word(-9728)}, {0x0203, Word(SHORT(0x8000))}}));
  // The simulated range is given as minimum, maximum and step, while GetVolumeRange returns the
  // maximum first.
  birch_->SetControlRange(13, 2, 1, -9000, -768, 0x100);
  LONG maximum = 0, minimum = 0, resolution = 0;
  ASSERT_EQ(volume->GetVolumeRange(2, &maximum, &minimum, &resolution), STATUS_SUCCESS);
  EXPECT_EQ(maximum, -192 * 256);
  EXPECT_EQ(minimum, -8500 * 256);
  // 0x4000 is a quarter of a decibel. The device's step of 0x100, which is 1 dB, does not come
  // through.
  EXPECT_EQ(resolution, 0x4000);
}

TEST_F(BirchUnitsTest, ListenToAndRecordingUnitsScaleTheirLevelsAndRanges) {
  StartBirch(0x1209, 0xA720);
  PUSBVOLUMECONTROL c = Unit<CUSBBirchFeatureUnitC>(9);
  PUSBVOLUMECONTROL d = Unit<CUSBBirchFeatureUnitD>(8);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  LONG got = 0;
  // Units 9 and 8 have their volume on the master channel, so index 0 is device channel 0 and the
  // requests carry 0x0200. Unit 9 scales with divisor 2, unit 8 with 8.
  birch_->SetControlValue(9, 2, 0, Word(-6 * 256));
  ASSERT_EQ(c->GetVolumeValue(2, 0, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, -9 * kDb);
  birch_->SetControlValue(8, 2, 0, Word(-8 * 256));
  ASSERT_EQ(d->GetVolumeValue(2, 0, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, -3 * kDb);
  birch_->Router().ClearLog();
  ASSERT_EQ(c->SetVolumeValue(2, 0, -9 * kDb), STATUS_SUCCESS);
  ASSERT_EQ(c->SetVolumeValue(2, 0, 6 * kDb), STATUS_SUCCESS);
  // Both ends must arrive at the device as the limits of a 16-bit word, 0x8000 and 0x7FFF, instead
  // of wrapping round to some moderate level.
  ASSERT_EQ(c->SetVolumeValue(2, 0, INT_MIN + 1), STATUS_SUCCESS);
  ASSERT_EQ(c->SetVolumeValue(2, 0, INT_MAX), STATUS_SUCCESS);
  EXPECT_EQ(SetsTo(9), (std::vector<std::pair<USHORT, Bytes>>{{0x0200, Word(-6 * 256)},
                                                              {0x0200, Word(2 * 256)},
                                                              {0x0200, Word(SHORT(0x8000))},
                                                              {0x0200, Word(0x7FFF)}}));
  // The log is not cleared in between; SetsTo picks by entity, so the four writes to unit 9 do not
  // appear in the comparison for unit 8.
  ASSERT_EQ(d->SetVolumeValue(2, 0, -3 * kDb), STATUS_SUCCESS);
  ASSERT_EQ(d->SetVolumeValue(2, 0, INT_MIN + 1), STATUS_SUCCESS);
  EXPECT_EQ(SetsTo(8), (std::vector<std::pair<USHORT, Bytes>>{{0x0200, Word(-8 * 256)}, {0x0200, Word(SHORT(0x8000))}}));
  // Dropping the low bits happens before the scaling: 0x00FF times 3 would otherwise give 0x2FD
  // instead of 0. The minimum follows the unit's divisor, so the same -0x3C00 ends at -0x5A00 for
  // unit 9 and -0x1680 for unit 8.
  struct Range {
    PUSBVOLUMECONTROL unit;
    UCHAR entity;
    SHORT min, max;
    LONG wantMin, wantMax;
  } ranges[] = {
      {c, 9, -0x3C00, 0x000F, -0x5A00 * 256, 0},          // the maximum's low bits are dropped
      {c, 9, -0x5800, 0x3000, -0x8000 * 256, 0x7FFF * 256},  // saturated, not wrapped
      {d, 8, -0x3C00, 0x00FF, -0x1680 * 256, 0},
  };
  for (const Range& r : ranges) {
    birch_->SetControlRange(r.entity, 2, 0, r.min, r.max, 0x100);
    LONG maximum = 0, minimum = 0, resolution = 0;
    ASSERT_EQ(r.unit->GetVolumeRange(2, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(minimum, r.wantMin) << int(r.entity) << " " << r.min;
    EXPECT_EQ(maximum, r.wantMax) << int(r.entity) << " " << r.max;
    // 0x18000 is 1.5 dB for both units although their divisors differ, so the step does not follow
    // the divisor.
    EXPECT_EQ(resolution, 0x18000);
  }
}

TEST_F(BirchUnitsTest, TheMuteOfUnitThirteenDrivesTheLedWhenAsked) {
  // The LED is bit 5 of register 1: the two reports carry 0x3032 and 0x3012 and differ in that bit
  // alone. The reverse setting exchanges them. The mute requests to the unit are the same in all
  // three cases.
  struct Case {
    const char* label;
    std::map<std::u16string, ULONG> settings;
    std::vector<Report> muteThenUnmute;
  } cases[] = {
      {"no LED", {}, {}},
      {"LED", {{u"NeedMuteLED", 1}}, {Report{0x20, 0x32, 0x30, 1}, Report{0x20, 0x12, 0x30, 1}}},
      {"reversed LED", {{u"NeedMuteLED", 1}, {u"ReverseMuteLED", 1}},
       {Report{0x20, 0x12, 0x30, 1}, Report{0x20, 0x32, 0x30, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartBirch(0x1209, 0xA720, c.settings);
    PUSBSWITCHCONTROL a = Unit<CUSBBirchFeatureUnitA>(13);
    ASSERT_NE(a, nullptr);
    const std::size_t from = ReportsBefore();
    birch_->Router().ClearLog();
    ASSERT_EQ(a->SetSwitchValue(1, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(a->SetSwitchValue(1, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(ReportsSince(from), c.muteThenUnmute);
    EXPECT_EQ(SetsTo(13), (std::vector<std::pair<USHORT, Bytes>>{{0x0100, Bytes{1}}, {0x0100, Bytes{0}}}));
    // A refused mute request leaves the LED alone.
    birch_->Router().Fail(RequestMatch(0x21, 0x01, 0x0100), 1);
    EXPECT_NE(a->SetSwitchValue(1, 0, 1), STATUS_SUCCESS);
    // The count has not grown since the mute and unmute above, so the register is written only
    // after the device has accepted the mute.
    EXPECT_EQ(ReportsSince(from).size(), c.muteThenUnmute.size());
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

TEST_F(BirchUnitsTest, TheForcedMuteIsAddedToEveryMuteOfTheLineListenUnit) {
  StartBirch(0x1E7D, 0x3750, {}, 0x9F, 0x03);
  auto* g = Unit<CUSBBirchFeatureUnitG>(11);
  ASSERT_NE(g, nullptr);
  PUSBSWITCHCONTROL sw = g;
  birch_->Router().ClearLog();
  // Setting the forced mute sends a request at once. The user's 0 that follows is combined with
  // the forced 1 and goes out as 1, which gives the two equal entries below.
  ASSERT_EQ(g->SetForcedMute(1), STATUS_SUCCESS);
  ASSERT_EQ(sw->SetSwitchValue(1, 0, 0), STATUS_SUCCESS) << "the user unmutes";
  EXPECT_EQ(SetsTo(11), (std::vector<std::pair<USHORT, Bytes>>{{0x0100, Bytes{1}}, {0x0100, Bytes{1}}}));
  UCHAR value = 0xFF;
  ASSERT_EQ(sw->GetSwitchValue(1, 0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(g->RememberedValue(), 1) << "the read is remembered";
  birch_->Router().ClearLog();
  // Lifting the forced mute sends the remembered value, not 0. The read above had remembered the
  // device's 1, so the unit stays muted until the user's own 0 follows.
  ASSERT_EQ(g->SetForcedMute(0), STATUS_SUCCESS);
  ASSERT_EQ(sw->SetSwitchValue(1, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(SetsTo(11), (std::vector<std::pair<USHORT, Bytes>>{{0x0100, Bytes{1}}, {0x0100, Bytes{0}}}));
  // The mute exists on the master channel alone, so channel 1 is refused for writing and reading.
  EXPECT_EQ(sw->SetSwitchValue(1, 1, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(sw->GetSwitchValue(1, 1, &value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(sw->GetSwitchValue(1, 0, nullptr), STATUS_INVALID_PARAMETER);
  // A refused request still leaves the value remembered.
  birch_->Router().Fail(RequestMatch(0x21, 0x01, 0x0100), 1);
  // The remembered value was 0 from the last unmute. It becomes 1 although the device refused the
  // request, so it records what was asked and may differ from the device.
  EXPECT_NE(sw->SetSwitchValue(1, 0, 1), STATUS_SUCCESS);
  EXPECT_EQ(g->RememberedValue(), 1);
}

// The planar channels of a packet, each sample 0.5.
struct Packet {
  // The pointers lead into the object's own data. A copied Packet would still point into the
  // original, so each check makes a fresh one instead.
  float data[8][16];
  float* buffers[8];
  Packet() {
    for (int c = 0; c < 8; ++c) {
      buffers[c] = data[c];
      for (float& s : data[c]) s = 0.5f;
    }
  }
};

WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  // Two bytes for each channel, as for 16-bit samples. The buffers hold floats whatever the format
  // says; in these tests the format decides whether a control acts on them.
  f.Format.nBlockAlign = WORD(channels * 2);
  f.SubFormat = sub;
  return f;
}

TEST_F(BirchUnitsTest, TheSpdifControlsActOnPacketsOnlyOnceTheTypeIsSpdif) {
  StartBirch(0x1209, 0xA720);
  auto* a = Unit<CUSBBirchFeatureUnitA>(13);
  ASSERT_NE(a, nullptr);
  auto mutes = Logical<CUSBBirchSpdifMuteUnit>(a);
  auto volumes = Logical<CUSBBirchSpdifVolumeUnit>(a);
  ASSERT_EQ(mutes.size(), 1u);
  ASSERT_EQ(volumes.size(), 1u);
  CUSBBirchSpdifMuteUnit* mute = mutes[0];
  CUSBBirchSpdifVolumeUnit* volume = volumes[0];
  PVOID face = nullptr;
  // The stream side must be reachable from the logical unit through QueryInterface. The reference
  // this adds is released at once, because the tests below use the typed pointer.
  ASSERT_EQ(static_cast<PAUDIOUNIT>(volume)->QueryInterface(IID_IStreamControl, &face), STATUS_SUCCESS);
  static_cast<PSTREAMCONTROL>(face)->Release();

  // -6.02 dB asked: -6 dB kept and sent, the unit's 0.25 dB step.
  ASSERT_EQ(static_cast<PVOLUMECONTROL>(volume)->SetVolumeValue(0, LONG(0xFFF9FABA)), STATUS_SUCCESS);
  // The tolerance of 1e-6 tells the rounded level from the one asked for: -6.02 dB would give
  // about 0.49999, while the nearest quarter step, -6 dB, gives 0.50119.
  const float minusSix = 0.50118723f;  // 10^(-6/20)
  EXPECT_NEAR(volume->Gains()[0], minusSix, 1e-6);
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->SetChannelValue(0, 1), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE pcm = PcmFormat(8);
  // Speakers (the type the walk gave them): the packets pass.
  Packet p;
  // The gain and the mute are already stored at this point, yet neither alters the packet. Each
  // control checks the current type when it processes, so a setting made under the speakers waits
  // until S/PDIF is selected.
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(volume)->Process(&pcm, p.buffers, 16), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(mute)->Process(&pcm, p.buffers, 16), STATUS_SUCCESS);
  EXPECT_EQ(p.data[0][15], 0.5f);
  // S/PDIF: muted packets are silent, unmuted ones scaled by each channel's gain; the
  // unit reports two channels for S/PDIF, and the others are silenced.
  static_cast<PUSBTYPECHANGESINK>(mute)->NotifyTypeChange(3, nullptr);
  // Each control keeps the type for itself, so both have to be told; notifying one would leave the
  // other passing packets through.
  static_cast<PUSBTYPECHANGESINK>(volume)->NotifyTypeChange(3, nullptr);
  Packet q;
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(mute)->Process(&pcm, q.buffers, 16), STATUS_SUCCESS);
  EXPECT_EQ(q.data[0][15], 0.0f);
  // The mute was set through channel 0 but clears all eight buffers, including those past the two
  // S/PDIF channels.
  EXPECT_EQ(q.data[7][0], 0.0f);
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->SetChannelValue(0, 0), STATUS_SUCCESS);
  Packet r;
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(mute)->Process(&pcm, r.buffers, 16), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(volume)->Process(&pcm, r.buffers, 16), STATUS_SUCCESS);
  // 0.5 times 0.50119 is about 0.2506. Channel 1 was given no level and keeps a gain of 1.
  EXPECT_NEAR(r.data[0][15], 0.5f * minusSix, 1e-6);
  EXPECT_EQ(r.data[1][0], 0.5f) << "channel 1 at 0 dB";
  EXPECT_EQ(r.data[2][0], 0.0f) << "channel 2 is not reported";
  // Float packets are not scaled.
  const WAVEFORMATEXTENSIBLE ieee = PcmFormat(8, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  Packet s;
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(volume)->Process(&ieee, s.buffers, 16), STATUS_SUCCESS);
  EXPECT_EQ(s.data[0][0], 0.5f);
}

TEST_F(BirchUnitsTest, TheStreamMuteStoresOnlyAndTheExtensionSwitchWritesRegisterOne) {
  StartBirch(0x0D8C, 0x0053, {}, 0x9F, 0x03);
  auto* e = Unit<CUSBBirchFeatureUnitE>(8);
  ASSERT_NE(e, nullptr);
  auto mutes = Logical<CUSBBirchStreamMuteUnit>(e);
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(Logical<CUSBVolumeUnit>(e).size(), 1u);
  birch_->Router().ClearLog();
  PONOFFCONTROL mute = mutes[0];
  // The stored value acts on packets only: no request goes to the unit, and setting it for channel
  // 0 silences channel 1 as well in the packet below.
  ASSERT_EQ(mute->SetChannelValue(0, 1), STATUS_SUCCESS);
  EXPECT_TRUE(SetsTo(8).empty()) << "nothing sent";
  EXPECT_EQ(mute->SetChannelValue(5, 1), STATUS_INVALID_PARAMETER);
  const WAVEFORMATEXTENSIBLE pcm = PcmFormat(2);
  Packet p;
  EXPECT_EQ(static_cast<PSTREAMCONTROL>(mutes[0])->Process(&pcm, p.buffers, 16), STATUS_SUCCESS);
  EXPECT_EQ(p.data[1][3], 0.0f) << "silenced whatever the type";
  ReleaseHal();
  outer_.reset();
  Unplug();

  StartBirch(0x28DA, 0x268E);
  auto* f = Unit<CUSBBirchFeatureUnitF>(8);
  ASSERT_NE(f, nullptr);
  auto switches = Logical<CUSBBirchExtSwitchUnit>(f);
  ASSERT_EQ(switches.size(), 1u);
  PONOFFCONTROL ext = switches[0];
  const std::size_t from = ReportsBefore();
  // On clears bit 5 of register 1 (0x3012) and off sets it (0x3032), the opposite sense to the
  // unreversed mute LED.
  ASSERT_EQ(ext->SetChannelValue(0, 1), STATUS_SUCCESS);
  ASSERT_EQ(ext->SetChannelValue(0, 0), STATUS_SUCCESS);
  EXPECT_EQ(ReportsSince(from), (std::vector<Report>{Report{0x20, 0x12, 0x30, 1}, Report{0x20, 0x32, 0x30, 1}}));
  EXPECT_EQ(ext->SetChannelValue(1, 1), STATUS_INVALID_PARAMETER);
  UCHAR value = 0xFF;
  EXPECT_EQ(ext->GetChannelValue(1, &value), STATUS_INVALID_PARAMETER);
  birch_->Router().Fail(RequestMatch(0x21, 0x09), 1);
  // The switch stores its value after the register write has succeeded, so a failure leaves the
  // old 0 to be read. Unit 11's remembered mute behaves the other way.
  EXPECT_NE(ext->SetChannelValue(0, 1), STATUS_SUCCESS) << "a refused register write is returned";
  ASSERT_EQ(ext->GetChannelValue(0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0) << "and the old value kept";
  // The restore writes the register again.
  const std::size_t restore = ReportsBefore();
  // Restore sends the stored value again, so the 0 that survived the refused write goes out as
  // 0x3032.
  EXPECT_EQ(static_cast<PAUDIOUNIT>(switches[0])->Restore(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ReportsSince(restore), (std::vector<Report>{Report{0x20, 0x32, 0x30, 1}}));
}

TEST_F(BirchUnitsTest, AVariantWithoutAMuteControlFails) {
  StartBirch(0x1209, 0xA720);
  // A feature unit with a master volume only.
  const UCHAR descriptor[] = {9, 0x24, 6, 13, 12, 1, 0x02, 0x00, 0};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    NTSTATUS status = STATUS_SUCCESS;
    PAUDIOHAL hal = uac_;
    CUSBUnit* unit = nullptr;
    if (which == 0) {
      auto* a = new (NonPagedPoolNx, TAG_BIRCH) CUSBBirchFeatureUnitA(nullptr, 0);
      unit = a;
      // The reference is taken before Init, so the single Release at the end of the loop frees the
      // unit even though Init has failed.
      a->AddRef();
      status = a->Init(descriptor, hal, hal, Birch());
    } else if (which == 1) {
      auto* b = new (NonPagedPoolNx, TAG_BIRCH) CUSBBirchFeatureUnitB(nullptr, 0);
      unit = b;
      b->AddRef();
      status = b->Init(descriptor, hal, hal);
    } else {
      auto* e = new (NonPagedPoolNx, TAG_BIRCH) CUSBBirchFeatureUnitE(nullptr, 0);
      unit = e;
      e->AddRef();
      status = e->Init(descriptor, hal, hal);
    }
    EXPECT_EQ(status, STATUS_DEVICE_CONFIGURATION_ERROR);
    static_cast<PUSBUNIT>(unit)->Release();
  }
}

// ---------------------------------------------------------------------------
// Refresh and re-enumeration

struct BirchNotices {
  // Guards ids, since a notification may arrive on another thread than the test's. Ids returns a
  // copy made under the lock, so a test can search it while more notifications come in.
  std::mutex mu;
  std::vector<ULONG> ids;
  // Registered as a plain function pointer, so it must be static and finds its object through the
  // context. The object has to outlive the registration, which is why the test unregisters before
  // it ends.
  static VOID Callback(PVOID context, PVOID argument1, PVOID) {
    auto* self = static_cast<BirchNotices*>(context);
    std::lock_guard<std::mutex> lock(self->mu);
    self->ids.push_back(static_cast<PHAL_NOTIFICATION>(argument1)->UnitId);
  }
  std::vector<ULONG> Ids() {
    std::lock_guard<std::mutex> lock(mu);
    return ids;
  }
};

// RefreshUnit of a feature unit updates its logical units from the device (in the
// variant's scale) and notifies each; of the output terminal it rereads the jacks
// and goes on to the engines' miniports (none here: their failure is returned, and
// no notification is sent); an unknown id fails. NeedReenumStreamEngineType with no
// pending type change renames nothing.
TEST_F(BirchUnitsTest, RefreshUnitUpdatesAndNotifiesAFeatureUnitsLogicalUnits) {
  StartBirch(0x1209, 0xA720);
  BirchNotices seen;
  PVOID registration = nullptr;
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->RegisterHalCallback(BirchNotices::Callback, &seen, &registration),
            STATUS_SUCCESS);
  auto* c = Unit<CUSBBirchFeatureUnitC>(9);
  ASSERT_NE(c, nullptr);
  auto volumes = Logical<CUSBVolumeUnit>(c);
  ASSERT_EQ(volumes.size(), 1u);
  // The value is changed behind the driver's back. The logical unit learns of it through
  // RefreshUnit, which the level read afterwards proves.
  birch_->SetControlValue(9, 2, 0, Word(-4 * 256));
  EXPECT_EQ(uac_->RefreshUnit(9), STATUS_SUCCESS);
  LONG level = 0;
  ASSERT_EQ(static_cast<PVOLUMECONTROL>(volumes[0])->GetVolumeValue(0, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, -6 * kDb) << "-4 dB on the device is -6 dB presented";
  const auto ids = seen.Ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<PAUDIOUNIT>(volumes[0])->GetUnitId()), ids.end());
  // Kept so that the two failing refreshes below can be shown to have sent nothing.
  const std::size_t notified = ids.size();
  EXPECT_EQ(uac_->RefreshUnit(99), STATUS_UNSUCCESSFUL);
  EXPECT_NE(uac_->RefreshUnit(3), STATUS_SUCCESS) << "no engine has a miniport to update";
  EXPECT_EQ(seen.Ids().size(), notified) << "a terminal sends no notification";
  // The 3 is a number carried in the pointer argument, not an address.
  EXPECT_EQ(static_cast<PUSBAUDIOHAL>(uac_)->NeedReenumStreamEngineType(reinterpret_cast<PVOID>(3)), STATUS_SUCCESS);
  static_cast<PAUDIOHAL>(uac_)->UnregisterHalCallback(registration);
}

// A playback unit of ten volume channels: the S/PDIF volume keeps eight gains (the
// packet path has eight buffers), and those of channels it no longer reports are 0.
TEST_F(BirchUnitsTest, TheSpdifVolumeKeepsEightGainsWhateverTheDeviceDescribes) {
  StartBirch(0x1209, 0xA720);
  // Seven header bytes counting the master's controls, then one byte for each of ten channels and
  // a closing string index make the length of 18. The master has the mute (0x01), which Init
  // requires, and each channel a volume (0x02).
  const UCHAR descriptor[] = {18, 0x24, 6, 13, 12, 1, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02,
                              0x02, 0x02, 0x02, 0x02, 0x02, 0};
  auto* a = new (NonPagedPoolNx, TAG_BIRCH) CUSBBirchFeatureUnitA(nullptr, 0);
  ASSERT_NE(a, nullptr);
  // The test's own reference, matched by the Release at the end.
  static_cast<PUSBUNIT>(a)->AddRef();
  PAUDIOHAL hal = uac_;
  ASSERT_EQ(a->Init(descriptor, hal, hal, Birch()), STATUS_SUCCESS);
  auto volumes = Logical<CUSBBirchSpdifVolumeUnit>(a);
  ASSERT_EQ(volumes.size(), 1u);
  // Speakers report all ten channels.
  static_cast<PUSBTYPECHANGESINK>(volumes[0])->NotifyTypeChange(1, nullptr);
  ULONG channels = 0;
  static_cast<PVOLUMECONTROL>(volumes[0])->GetNumOfSupportVolumeChannel(&channels);
  EXPECT_EQ(channels, 10u);
  for (ULONG c = 0; c < 10; ++c) {
    // Channels 8 and 9 are accepted although no gain is kept for them. Storing a gain for each
    // reported channel without that limit would write past the end of the array.
    EXPECT_EQ(static_cast<PVOLUMECONTROL>(volumes[0])->SetVolumeValue(c, -6 * kDb), STATUS_SUCCESS);
  }
  for (ULONG c = 0; c < CUSBBirchSpdifVolumeUnit::kMaxGains; ++c) {
    EXPECT_NEAR(volumes[0]->Gains()[c], 0.5012f, 1e-3) << c;
  }
  // S/PDIF reports two: the gains past them go to 0.
  static_cast<PUSBTYPECHANGESINK>(volumes[0])->NotifyTypeChange(3, nullptr);
  // The two channels still reported keep the levels set before the type change; only the others
  // lose theirs.
  EXPECT_NEAR(volumes[0]->Gains()[1], 0.5012f, 1e-3);
  EXPECT_EQ(volumes[0]->Gains()[2], 0.0f);
  EXPECT_EQ(volumes[0]->Gains()[7], 0.0f);
  static_cast<PUSBUNIT>(a)->Release();
}

}  // namespace
