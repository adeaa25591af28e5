// The topology miniport: its faces, the pins, nodes and connections Init makes of a
// unit list, the walk's failures (no output terminal, unknown sources, cycles), the
// subdevice name, the pin look-up of the stream engines and the HAL's change record.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Settings.h"
#include "TopoFixture.h"
#include "km/io_test.h"
#include "platform/testing.h"

namespace topo_test {
namespace {

namespace io = km::io::test;

using Topology = TopoFixture;

// The descriptor holds names and categories as pointers, and a null one means none was given. A
// null pointer therefore compares unequal here instead of being dereferenced, and a missing GUID
// fails the expectation without crashing the run.
bool SameGuid(const GUID* a, const GUID& b) { return a && IsEqualGUID(*a, b); }

using Link = std::array<ULONG, 4>;  // from node, from pin, to node, to pin

// Copies the connections in table order without sorting them, so comparing the result with an
// expected vector checks the order as well as the content. A change in the way Init builds its
// list shows up in these tests even if the graph stays the same.
std::vector<Link> Connections(PPCFILTER_DESCRIPTOR d) {
  std::vector<Link> out;
  for (ULONG i = 0; i < d->ConnectionCount; ++i) {
    const PCCONNECTION_DESCRIPTOR& c = d->Connections[i];
    out.push_back({c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin});
  }
  return out;
}
// Stands for the filter itself as the end of a connection. Where a link has F as its node, the
// number beside it is a filter pin; elsewhere it is a node pin. {0, 0, F, 1} thus runs from pin 0
// of node 0 to filter pin 1.
constexpr ULONG F = KSFILTER_NODE;

// Host-stream input terminal 1 -> mute 2 -> volume 3 -> speaker output terminal 4.
void FourUnits(FakeHal* hal) {
  // Terminal type 0 makes this a stream pin, which Init places ahead of other pins. The type is
  // set through the unit that Add returns, and has to be in place before Build, because Init picks
  // category and name by it.
  hal->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 0;
  hal->Add(2, UnitKindMute, kOnOff, {1});
  hal->Add(3, UnitKindVolume, kVolume, {2});
  hal->Add(4, UnitKindOutputTerminal, kTerminal, {3})->terminalType = 1;
}

TEST_F(Topology, FourUnitExampleGivesItsPinsNodesAndConnections) {
  FourUnits(hal_);
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  PPCFILTER_DESCRIPTOR d = Filter();
  EXPECT_EQ(d->Version, 0u);
  EXPECT_EQ(d->AutomationTable, &TopoFilterAutomation);
  ASSERT_EQ(d->PinCount, 2u);
  EXPECT_EQ(d->PinSize, sizeof(PCPIN_DESCRIPTOR));
  // Unit 1 becomes pin 0 and unit 4 becomes pin 1. An input terminal brings sound into the filter
  // and so flows IN; an output terminal flows OUT.
  const KSPIN_DESCRIPTOR& stream = d->Pins[0].KsPinDescriptor;
  const KSPIN_DESCRIPTOR& speaker = d->Pins[1].KsPinDescriptor;
  EXPECT_EQ(stream.DataFlow, KSPIN_DATAFLOW_IN);
  EXPECT_TRUE(SameGuid(stream.Category, KSCATEGORY_AUDIO));
  EXPECT_EQ(stream.Name, nullptr);
  EXPECT_EQ(speaker.DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_TRUE(SameGuid(speaker.Category, KSNODETYPE_SPEAKER));
  EXPECT_TRUE(
      SameGuid(speaker.Name, GUID{0x6F69E1F9, 0x253A, 0x4335, {0xA0, 0xAA, 0x32, 0xB5, 0x40, 0xCE, 0x1A, 0x9E}}));
  for (ULONG i = 0; i < 2; ++i) {
    const PCPIN_DESCRIPTOR& p = d->Pins[i];
    EXPECT_EQ(p.MaxGlobalInstanceCount, 0u);
    EXPECT_EQ(p.AutomationTable, nullptr);
    EXPECT_EQ(p.KsPinDescriptor.Communication, KSPIN_COMMUNICATION_NONE);
    EXPECT_EQ(p.KsPinDescriptor.InterfacesCount, 0u);
    EXPECT_EQ(p.KsPinDescriptor.MediumsCount, 0u);
    ASSERT_EQ(p.KsPinDescriptor.DataRangesCount, 1u);
    const KSDATARANGE* r = p.KsPinDescriptor.DataRanges[0];
    // A plain KSDATARANGE with no audio fields behind it: four ULONGs (16 bytes) and three GUIDs
    // (48 bytes) make 64. These pins carry an analog signal, so there are no sample rates or
    // channel counts to offer.
    EXPECT_EQ(r->FormatSize, 64u);
    EXPECT_TRUE(IsEqualGUID(r->MajorFormat, KSDATAFORMAT_TYPE_AUDIO));
    EXPECT_TRUE(IsEqualGUID(r->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
    EXPECT_TRUE(IsEqualGUID(r->Specifier, KSDATAFORMAT_SPECIFIER_NONE));
  }
  // Nodes are numbered against the unit list: mute is unit 2 and volume unit 3, yet volume is node
  // 0 and mute node 1. Code that maps units to nodes must not assume list order.
  ASSERT_EQ(d->NodeCount, 2u);
  EXPECT_TRUE(SameGuid(d->Nodes[0].Type, KSNODETYPE_VOLUME));
  EXPECT_EQ(d->Nodes[0].AutomationTable, &TopoVolumeAutomation);
  EXPECT_TRUE(SameGuid(d->Nodes[1].Type, KSNODETYPE_MUTE));
  EXPECT_EQ(d->Nodes[1].AutomationTable, &TopoMuteAutomation);
  EXPECT_EQ(d->Nodes[1].Name, nullptr);
  // Reverse order of discovery: the walk from the speaker finds volume, then mute,
  // then the stream pin; each connection is added after the walk below it.
  std::vector<Link> expected = {{0, 0, F, 1}, {1, 0, 0, 1}, {F, 0, 1, 1}};
  // Node pin 0 is the output and inputs count from 1. Read from the back, the signal runs from
  // stream pin 0 into mute (node 1, pin 1), from mute into volume (node 0, pin 1), and from volume
  // to speaker pin 1. The link added last stands first.
  EXPECT_EQ(Connections(d), expected);
  ASSERT_EQ(d->CategoryCount, 3u);
  EXPECT_TRUE(IsEqualGUID(d->Categories[0], KSCATEGORY_AUDIO));
  EXPECT_TRUE(IsEqualGUID(d->Categories[1], KSCATEGORY_TOPOLOGY));
  EXPECT_TRUE(IsEqualGUID(d->Categories[2],
                          GUID{0x5D3DF0CD, 0x897E, 0x40E1, {0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2A}}));

  PSUBDEVICEINFO info = unit_test::Query<ISubdeviceInfo>(unknown_, IID_ISubdeviceInfo);
  ASSERT_NE(info, nullptr);
  PWSTR name = nullptr;
  EXPECT_EQ(info->GetSubdeviceName(&name), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Kessmoor");
  EXPECT_EQ(info->GetSubdeviceName(nullptr), STATUS_INVALID_PARAMETER);
  struct Case {
    ULONG unitId;
    NTSTATUS status;
    ULONG pin;
  };
  // GetConnectionId uses one variable both ways: a unit id goes in and a pin index comes out. Unit
  // 2 exists but became a node, and unit 99 does not exist; both fail, and both overwrite the id
  // with ~0 so that a caller ignoring the status can't take the unit id for a pin.
  for (const Case& c : {Case{1, STATUS_SUCCESS, 0}, Case{4, STATUS_SUCCESS, 1}, Case{2, STATUS_UNSUCCESSFUL, ~0u},
                        Case{99, STATUS_UNSUCCESSFUL, ~0u}}) {
    ULONG id = c.unitId;
    EXPECT_EQ(info->GetConnectionId(&id), c.status) << c.unitId;
    EXPECT_EQ(id, c.pin) << "unit " << c.unitId << ": no pin shows as an invalid id";
  }
  info->Release();
}

TEST_F(Topology, StreamPinsComeFirstInReverseListOrder) {
  hal_->Add(1, UnitKindOutputTerminal, kTerminal, {2})->terminalType = 2;  // headphones
  hal_->Add(2, UnitKindInputTerminal, kTerminal)->terminalType = 0;        // stream A
  hal_->Add(3, UnitKindInputTerminal, kTerminal)->terminalType = 7;        // microphone
  hal_->Add(4, UnitKindOutputTerminal, kTerminal, {3})->terminalType = 0;  // stream B (capture)
  hal_->Add(5, UnitKindInputTerminal, 0);                                  // no ITerminalControl: skipped
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  PPCFILTER_DESCRIPTOR d = Filter();
  ASSERT_EQ(d->PinCount, 4u);
  // The stream units are 2 and 4, and the later one goes in front, giving 4, 2. The remaining
  // terminals 1 and 3 follow in list order. Unit 5 takes no number, so no gap appears in the pin
  // indexes.
  const ULONG expectedUnits[] = {4, 2, 1, 3};
  for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(Topo()->PinUnit(i)->GetUnitId(), expectedUnits[i]) << i;
  EXPECT_EQ(d->Pins[0].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_EQ(d->Pins[3].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_IN);
  // With no nodes between them, terminals link filter pin to filter pin. Unit 2 (pin 1) feeds unit
  // 1 (pin 2), and unit 3 (pin 3) feeds unit 4 (pin 0). The link of pin 0 stands last because that
  // output is walked first and later links go in front.
  std::vector<Link> expected = {{F, 1, F, 2}, {F, 3, F, 0}};
  EXPECT_EQ(Connections(d), expected);
}

// The expectation for one terminal type. The category is the same in both directions, while the
// name depends on direction: code 3 has one name as an output and another as an input, and code 7
// is named only as an input.
struct PinCase {
  ULONG code;
  const GUID* category;
  const GUID* outName;  // null: none
  const GUID* inName;
};

// The names expected when the registry supplies none. They are written out as literal values, so
// the tests compare GUID contents and not the addresses of the driver's own constants.
const GUID kSpeakers = {0x6F69E1F9, 0x253A, 0x4335, {0xA0, 0xAA, 0x32, 0xB5, 0x40, 0xCE, 0x1A, 0x9E}};
const GUID kHeadphones = {0xCA525104, 0x64BD, 0x4B4C, {0xAC, 0xD1, 0x6A, 0x1A, 0x22, 0xA3, 0xE7, 0x16}};
const GUID kSpdifOut = {0x12C15946, 0xBA58, 0x42C1, {0x9F, 0x11, 0x83, 0x41, 0xE2, 0x19, 0x86, 0x22}};
const GUID kSpdifIn = {0x017D895C, 0x7AE7, 0x4F4D, {0xB7, 0x8C, 0xCD, 0x1F, 0xFC, 0x0C, 0xE7, 0x76}};
const GUID kHdmi = {0x387BFC03, 0xE7EF, 0x4901, {0x86, 0xE0, 0x35, 0xB7, 0xC3, 0x2B, 0x00, 0xEF}};
const GUID kDisplayPort = {0x21FBB329, 0x1A4A, 0x48DA, {0xA0, 0x76, 0x23, 0x18, 0xA3, 0xC5, 0x9B, 0x26}};
const GUID kMicrophone = {0x94FC485C, 0x83E7, 0x4326, {0x9D, 0xA3, 0x85, 0x75, 0xD3, 0x18, 0xF1, 0x55}};
const GUID kAnalog = {0x5F4BB488, 0xA646, 0x408A, {0x92, 0x65, 0x86, 0x47, 0xF9, 0xC3, 0x74, 0xD4}};
const GUID kHeadsetOut = {0x8BF123A3, 0x306A, 0x4776, {0xA8, 0x2D, 0x93, 0x10, 0x89, 0x30, 0x1F, 0xD1}};
const GUID kUnnamed = {0x8C5716E6, 0xC984, 0x492E, {0xA2, 0xFB, 0x13, 0x85, 0xF2, 0xD0, 0xF3, 0xC9}};

// One output and one input terminal of every code, the output fed by the input.
TEST_F(Topology, PinCategoryAndNameFollowTheTerminalTypeAndDirection) {
  const PinCase cases[] = {
      {0, &KSCATEGORY_AUDIO, nullptr, nullptr},
      {1, &KSNODETYPE_SPEAKER, &kSpeakers, nullptr},
      {2, &KSNODETYPE_HEADPHONES, &kHeadphones, nullptr},
      {3, &KSNODETYPE_SPDIF_INTERFACE, &kSpdifOut, &kSpdifIn},
      {4, &KSNODETYPE_HDMI_INTERFACE, &kHdmi, &kHdmi},
      {5, &KSNODETYPE_DISPLAYPORT_INTERFACE, &kDisplayPort, &kDisplayPort},
      {6, &KSNODETYPE_LINE_CONNECTOR, nullptr, nullptr},
      {7, &KSNODETYPE_MICROPHONE, nullptr, &kMicrophone},
      {8, &KSNODETYPE_ANALOG_CONNECTOR, &kAnalog, &kAnalog},
      {9, &KSNODETYPE_CD_PLAYER, nullptr, nullptr},
      {10, &KSNODETYPE_VIDEO_DISC_AUDIO, nullptr, nullptr},
      {11, &KSNODETYPE_DESKTOP_MICROPHONE, nullptr, nullptr},
      {12, &KSNODETYPE_TELEPHONE, nullptr, nullptr},
      {13, &KSNODETYPE_HANDSET, nullptr, nullptr},
      {14, &KSNODETYPE_HEADSET, &kHeadsetOut, nullptr},
      {15, &KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, nullptr, nullptr},
      {16, &KSNODETYPE_ANALOG_CONNECTOR, &kUnnamed, &kUnnamed},
      {17, &KSNODETYPE_HEADPHONES, nullptr, nullptr},
      {18, &KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE, nullptr, nullptr},
      {19, &KSNODETYPE_COMMUNICATION_SPEAKER, nullptr, nullptr},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    // The fake HAL serves all cases, so the units of the previous round are dropped first. The
    // drop has to come before clear(), which discards the pointers, and without the clear a second
    // unit 1 and unit 2 would join the list.
    for (FakeUnit* u : hal_->units) unit_test::Drop(u);
    hal_->units.clear();
    hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = c.code;
    hal_->Add(2, UnitKindOutputTerminal, kTerminal, {1})->terminalType = c.code;
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = Filter();
    ASSERT_EQ(d->PinCount, 2u);
    const ULONG in = c.code == 0 ? 1 : 0;  // both are stream pins for code 0: the later unit comes first
    const KSPIN_DESCRIPTOR& inPin = d->Pins[in].KsPinDescriptor;
    // The two pins are numbered 0 and 1, so 1 - in is the other one. For code 1 the input is pin 0
    // and the output pin 1; for code 0 it is the reverse.
    const KSPIN_DESCRIPTOR& outPin = d->Pins[1 - in].KsPinDescriptor;
    EXPECT_TRUE(SameGuid(inPin.Category, *c.category));
    EXPECT_TRUE(SameGuid(outPin.Category, *c.category));
    // A null entry in the table is an expectation too: the pin must have no name at all. Skipping
    // the check would let a name leak from one direction to the other unnoticed.
    if (c.outName)
      EXPECT_TRUE(SameGuid(outPin.Name, *c.outName));
    else
      EXPECT_EQ(outPin.Name, nullptr);
    if (c.inName)
      EXPECT_TRUE(SameGuid(inPin.Name, *c.inName));
    else
      EXPECT_EQ(inPin.Name, nullptr);
  }
}

TEST_F(Topology, BeforeVistaCodes8And16LoseTheirNames) {
  // Set before Build because Init chooses categories and names by the system version. 5.1 lies
  // below Vista's 6.0. TearDown puts the usual version back, so later tests are not affected.
  km::test::SetSystemVersion(5, 1, 2600, 0x05010000);
  hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 8;
  hal_->Add(2, UnitKindOutputTerminal, 0, {1});  // no ITerminalControl: skipped as a pin
  hal_->Add(3, UnitKindInputTerminal, kTerminal)->terminalType = 16;
  hal_->Add(4, UnitKindOutputTerminal, kTerminal, {3})->terminalType = 16;
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  PPCFILTER_DESCRIPTOR d = Filter();
  // Units 1, 3 and 4 become pins 0, 1 and 2; unit 2 is passed over both as a pin and as a start
  // for the connection walk. Pin 1 is the input of code 16, which loses its name here and also
  // changes category, from the analog connector to KSAUDFNAME_STEREO_MIX.
  ASSERT_EQ(d->PinCount, 3u);
  EXPECT_TRUE(SameGuid(d->Pins[0].KsPinDescriptor.Category, KSNODETYPE_ANALOG_CONNECTOR));
  EXPECT_EQ(d->Pins[0].KsPinDescriptor.Name, nullptr);
  EXPECT_TRUE(SameGuid(d->Pins[1].KsPinDescriptor.Category, KSAUDFNAME_STEREO_MIX));
  EXPECT_EQ(d->Pins[1].KsPinDescriptor.Name, nullptr);
}

TEST_F(Topology, TerminalTypeOutsideTheTableFailsInit) {
  // The table ends at code 19, so 20 is the first value past it and checks the upper bound
  // exactly.
  hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 20;
  hal_->Add(2, UnitKindOutputTerminal, kTerminal, {1})->terminalType = 1;
  EXPECT_EQ(Build(), STATUS_INVALID_PARAMETER);
  // A non-null start value proves that GetDescription clears the caller's pointer on failure. The
  // call is possible because Build stores the miniport before it runs Init, so the object outlives
  // a failed Init and has to answer for itself without a descriptor.
  PPCFILTER_DESCRIPTOR d = reinterpret_cast<PPCFILTER_DESCRIPTOR>(1);
  EXPECT_EQ(miniport_->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(hal_->registrations, 0);
}

// One unit kind and the node it should give. The faces say which optional control interfaces the
// fake unit offers, and a null table means the node has no properties, as with the sum.
struct NodeCase {
  ULONG kind;
  unsigned faces;
  std::vector<ULONG> extraSources;  // beyond the stream pin
  const GUID* type;
  const GUID* name;
  const PCAUTOMATION_TABLE* table;
};

const GUID kDevName8 = {0xBAE3AD68, 0x0CB6, 0x4A9A, {0x94, 0xB5, 0x0B, 0xB6, 0x28, 0xC4, 0x1D, 0x7A}};
const GUID kMidrange = {0xA2CBE478, 0xAE84, 0x49A1, {0x8B, 0x72, 0x4A, 0xD0, 0x9B, 0x78, 0xED, 0x34}};

TEST_F(Topology, NodeTypeNameAndAutomationFollowTheUnitKind) {
  // Has to match the id that the fake effect units report, since an effect node is named after its
  // unit and not by a constant of the driver. Both effect kinds need their face for this, kEffect
  // or kEffectSwitch.
  const GUID effectId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const NodeCase cases[] = {
      {UnitKindMute, 0, {}, &KSNODETYPE_MUTE, nullptr, &TopoMuteAutomation},
      {UnitKindVolume, 0, {}, &KSNODETYPE_VOLUME, nullptr, &TopoVolumeAutomation},
      {UnitKindSelector, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &KSNODETYPE_DEV_SPECIFIC, &TopoDevSpecificValueAutomation},
      {UnitKindSelector, 0, {1}, &KSNODETYPE_MUX, nullptr, &TopoMuxAutomation},
      {UnitKindSum, 0, {}, &KSNODETYPE_SUM, nullptr, nullptr},
      {UnitKindAgc, 0, {}, &KSNODETYPE_AGC, nullptr, &TopoAgcAutomation},
      {UnitKindLoudness, 0, {}, &KSNODETYPE_LOUDNESS, nullptr, &TopoLoudnessAutomation},
      {UnitKindInputGainPad, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &kDevName8, &TopoDevSpecificAutomation},
      {UnitKindBass, 0, {}, &KSNODETYPE_TONE, &KSAUDFNAME_BASS, &TopoToneAutomation},
      {UnitKindMid, 0, {}, &KSNODETYPE_TONE, &kMidrange, &TopoToneAutomation},
      {UnitKindTreble, 0, {}, &KSNODETYPE_TONE, &KSAUDFNAME_TREBLE, &TopoToneAutomation},
      {UnitKindTerminalType, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_TerminalType, &TopoOutputPinTypeAutomation},
      {UnitKindDevSpecificControl,
       0,
       {},
       &KSNODETYPE_DEV_SPECIFIC,
       &NODENAME_DevSpecificControl,
       &TopoDevSpecificAutomation},
      {UnitKindMicBoost, 0, {}, &KSNODETYPE_VOLUME, &KSAUDFNAME_MICROPHONE_BOOST, &TopoVolumeAutomation},
      {UnitKindOutputSelector, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_OutputSelector, &TopoDevSpecificAutomation},
      {UnitKindDeviceSwitch, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DeviceSwitch, &TopoDevSpecificAutomation},
      {UnitKindDevSpecificSwitch, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DeviceSwitch, &TopoDevSpecificAutomation},
      {UnitKindValueArray, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &KSPROPSETID_ValueArray, &TopoValueArrayAutomation},
      {UnitKindExtSwitchA, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_ExtSwitchA, &TopoDevSpecificAutomation},
      {UnitKindExtSwitchB, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_ExtSwitchB, &TopoDevSpecificAutomation},
      {UnitKindExtSwitchC, 0, {}, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_ExtSwitchC, &TopoDevSpecificAutomation},
      {UnitKindEffect, kEffect, {}, &KSNODETYPE_DEV_SPECIFIC, &effectId, &TopoEffectAutomation},
      {UnitKindReservedEffect, kEffectSwitch, {}, &KSNODETYPE_DEV_SPECIFIC, &effectId, &TopoEffectAutomation},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    for (FakeUnit* u : hal_->units) unit_test::Drop(u);
    hal_->units.clear();
    // Each unit is fed by stream unit 1, and extra sources are appended. A selector with the
    // single source {1} has nothing to choose and becomes a device-specific node; with {1, 1} it
    // becomes a multiplexer, so it is the number of sources that counts, even if they are equal.
    std::vector<ULONG> sources = {1};
    sources.insert(sources.end(), c.extraSources.begin(), c.extraSources.end());
    hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 0;
    hal_->Add(5, UnitKindClock, 0);  // neither pin nor node
    hal_->Add(2, c.kind, c.faces, sources);
    hal_->Add(3, UnitKindOutputTerminal, kTerminal, {2})->terminalType = 1;
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = Filter();
    ASSERT_EQ(d->NodeCount, 1u);
    EXPECT_EQ(d->Nodes[0].Flags, 0u);
    EXPECT_TRUE(SameGuid(d->Nodes[0].Type, *c.type));
    if (c.name)
      EXPECT_TRUE(SameGuid(d->Nodes[0].Name, *c.name));
    else
      EXPECT_EQ(d->Nodes[0].Name, nullptr);
    EXPECT_EQ(d->Nodes[0].AutomationTable, c.table);
    if (c.extraSources.size() == 1) {
      // The multiplexer's two input pins both come from the stream pin; node pin 1 is
      // added last, so it leads.
      std::vector<Link> expected = {{0, 0, F, 1}, {F, 0, 0, 2}, {F, 0, 0, 1}};
      // Source 0 enters at node pin 1 and source 1 at node pin 2. Both links start at the same
      // stream pin but count as different because their target pins differ, so a check for
      // duplicates has to compare all four numbers.
      EXPECT_EQ(Connections(d), expected);
    }
  }
}

TEST_F(Topology, UnitKindsWithoutANodeFailInit) {
  struct Case {
    ULONG kind;
    unsigned faces;
    NTSTATUS status;
  };
  // The last two rows use kinds that give a node in the test above, but with no faces. The driver
  // then can't obtain the effect's id and refuses the whole topology instead of listing a node
  // without a name.
  const Case cases[] = {
      {UnitKindUnused14, 0, STATUS_INVALID_PARAMETER},
      {UnitKindUnused21, 0, STATUS_INVALID_PARAMETER},
      {UnitKindCount, 0, STATUS_INVALID_PARAMETER},
      {UnitKindEffect, 0, STATUS_INVALID_PARAMETER},          // no IEffectControl
      {UnitKindReservedEffect, 0, STATUS_INVALID_PARAMETER},  // no effect switch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    for (FakeUnit* u : hal_->units) unit_test::Drop(u);
    hal_->units.clear();
    hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 0;
    hal_->Add(2, c.kind, c.faces, {1});
    hal_->Add(3, UnitKindOutputTerminal, kTerminal, {2})->terminalType = 1;
    EXPECT_EQ(Build(), c.status);
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(miniport_->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
  }
}

// Each case: the unit list (id, kind, sources), and Init's answer.
struct WalkCase {
  const char* what;
  std::vector<std::pair<ULONG, std::vector<ULONG>>> nodes;  // volume nodes: id, sources
  std::vector<ULONG> outputSources;                         // one output terminal per entry
  NTSTATUS status;
};

TEST_F(Topology, TheConnectionWalkRefusesWhatItCannotFollow) {
  // The cycle cases and the diamond mark the two sides of one rule. In "a cycle behind a good
  // source" the walk goes 2, 3, 4 and meets 2 again on its own path, so it fails. In the diamond
  // unit 2 is also met twice, through 3 and through 4, but on separate paths, which is allowed.
  // Refusing any unit seen before would break the diamond.
  const WalkCase cases[] = {
      {"no output terminal", {{2, {1}}}, {}, STATUS_UNSUCCESSFUL},
      {"output fed by an unknown id", {}, {42}, STATUS_UNSUCCESSFUL},
      {"node fed by an unknown id", {{2, {42}}}, {2}, STATUS_UNSUCCESSFUL},
      {"node with no sources and no pin of its id", {{2, {}}}, {2}, STATUS_UNSUCCESSFUL},
      {"a node feeding itself", {{2, {2}}}, {2}, STATUS_UNSUCCESSFUL},
      {"two nodes feeding each other", {{2, {3}}, {3, {2}}}, {2}, STATUS_UNSUCCESSFUL},
      {"a cycle behind a good source", {{2, {1, 3}}, {3, {4}}, {4, {2}}}, {2}, STATUS_UNSUCCESSFUL},
      {"a diamond", {{2, {1}}, {3, {2}}, {4, {2}}, {5, {3, 4}}}, {5}, STATUS_SUCCESS},
      {"two outputs on one path", {{2, {1}}}, {2, 2}, STATUS_SUCCESS},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (FakeUnit* u : hal_->units) unit_test::Drop(u);
    hal_->units.clear();
    // Present in every case, so a walk that reaches unit 1 ends well at a pin. A walk that stops
    // at a unit with no sources and no pin, or at an id that isn't in the list, has led nowhere
    // and fails Init.
    hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 0;
    for (const auto& [id, sources] : c.nodes) hal_->Add(id, UnitKindVolume, kVolume, sources);
    // Output terminals are numbered from 100, clear of the volume units 2 to 5 and of 42, which
    // must stay unknown for the cases that refer to it.
    ULONG id = 100;
    for (ULONG source : c.outputSources) hal_->Add(id++, UnitKindOutputTerminal, kTerminal, {source})->terminalType = 1;
    EXPECT_EQ(Build(), c.status);
  }
}

TEST_F(Topology, ConnectionsReachedTwiceAreListedOnce) {
  // Diamond: stream 1 -> volume 2 -> {volume 3, volume 4} -> volume 5 -> two speakers.
  hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 0;
  // Unit 2 is the shared part of the graph: it is reached through 3 and through 4, and once more
  // for each of the two speakers.
  hal_->Add(2, UnitKindVolume, kVolume, {1});
  hal_->Add(3, UnitKindVolume, kVolume, {2});
  hal_->Add(4, UnitKindVolume, kVolume, {2});
  hal_->Add(5, UnitKindVolume, kVolume, {3, 4});
  hal_->Add(6, UnitKindOutputTerminal, kTerminal, {5})->terminalType = 1;
  hal_->Add(7, UnitKindOutputTerminal, kTerminal, {5})->terminalType = 1;
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  // Nodes in reverse: 0 = unit 5, 1 = unit 4, 2 = unit 3, 3 = unit 2.
  std::vector<Link> expected = {
      {0, 0, F, 2}, {0, 0, F, 1}, {1, 0, 0, 2}, {3, 0, 1, 1}, {2, 0, 0, 1}, {3, 0, 2, 1}, {F, 0, 3, 1},
  };
  // Each speaker's walk passes seven links: one into the speaker, three by way of unit 3 and three
  // by way of unit 4. Two walks would list 14. Dropping repeats leaves the seven expected here,
  // with {F, 0, 3, 1} at the end because it was added first.
  EXPECT_EQ(Connections(Filter()), expected);
}

TEST_F(Topology, AllocationFailuresLeaveNoDescriptorAndNoReference) {
  FourUnits(hal_);
  // Fails the first allocation, then the second, and so on, each time on a new miniport. If Init
  // makes N allocations, round N + 1 is the first with no failure; it must succeed, and it ends
  // the loop.
  for (std::uint64_t nth = 1; nth < 200; ++nth) {
    ReleaseMiniport();
    ASSERT_EQ(CreateTopoMiniport(&unknown_, CLSID_PortTopology, nullptr, NonPagedPoolNx, 0), STATUS_SUCCESS);
    PVOID face = nullptr;
    ASSERT_EQ(unknown_->QueryInterface(IID_IMiniportTopology, &face), STATUS_SUCCESS);
    miniport_ = static_cast<PMINIPORTTOPOLOGY>(face);
    // Counted after creation and before Init, so a difference afterwards comes from Init alone. A
    // failed Init has to give back the references it took on the HAL and the port.
    const LONG halRefs = hal_->GetRefCount();
    const LONG portRefs = port_->GetRefCount();
    const std::uint64_t failuresBefore = km::test::PoolFailures();
    // Armed after the object exists, so nth counts from Init's own first allocation. Arming it
    // earlier would make creation fail and shift the numbering.
    km::test::FailAllocation(nth);
    NTSTATUS s = miniport_->Init(hal_->GetNonDelegatingUnknown(), nullptr, static_cast<PPORTTOPOLOGY>(port_));
    // The status alone can't tell whether the nth allocation was ever reached. The failure counter
    // can: it rises only when the armed failure struck. The failure is then disarmed, so that it
    // can't hit an allocation of the next round or of the test itself.
    const bool failed = km::test::PoolFailures() > failuresBefore;
    km::test::ClearPoolFailures();
    if (!failed) {
      EXPECT_EQ(s, STATUS_SUCCESS);
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(nth));
    EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(miniport_->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(hal_->GetRefCount(), halRefs);
    EXPECT_EQ(port_->GetRefCount(), portRefs);
    EXPECT_EQ(hal_->registrations, 0);
  }
}

TEST_F(Topology, CreationFacesAndPower) {
  FourUnits(hal_);
  // A local pointer, not the fixture's, so this test owns the object outright and can require the
  // last Release to return 0.
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(CreateTopoMiniport(&unknown, CLSID_PortTopology, nullptr, NonPagedPoolNx, 0), STATUS_SUCCESS);
  // Tag and type start with values other than the expected ones, so the checks below can't pass
  // unless IsPoolBlock filled them in.
  ULONG tag = 0;
  POOL_TYPE type = PagedPool;
  // The object itself comes from the pool type the creator asks for, tagged "TOPO".
  bool found = false;
  for (const GUID* iid :
       {&IID_IUnknown, &IID_IMiniport, &IID_IMiniportTopology, &IID_ISubdeviceInfo, &IID_IPowerNotify}) {
    PUNKNOWN face = unit_test::Query<IUnknown>(unknown, *iid);
    EXPECT_NE(face, nullptr);
    if (face) face->Release();
  }
  EXPECT_EQ(unit_test::Query<IUnknown>(unknown, IID_IAudioHal), nullptr);
  PVOID any = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_IPortEvents, &any), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(any, nullptr);
  // The non-delegating IUnknown the creator hands out lives inside the object.
  PMINIPORTTOPOLOGY miniport = unit_test::Query<IMiniportTopology>(unknown, IID_IMiniportTopology);
  auto* topo = static_cast<CTopoMiniport*>(miniport);
  std::size_t size = 0;
  // With several base classes the address of the object depends on the type it is seen through.
  // The block is looked up at the CTopoMiniport address first and then at its CUnknown base, and
  // one of them has to match.
  found = km::test::IsPoolBlock(topo, &size, &tag, &type) ||
          km::test::IsPoolBlock(static_cast<CUnknown*>(topo), &size, &tag, &type);
  EXPECT_TRUE(found);
  EXPECT_EQ(tag, TAG_TOPO_MINIPORT);
  EXPECT_EQ(type, NonPagedPoolNx);
  KSDATARANGE range{};
  ULONG got = 0;
  EXPECT_EQ(miniport->DataRangeIntersection(0, &range, &range, 0, nullptr, &got), STATUS_NOT_IMPLEMENTED);
  // Init without a port is refused, and the next call on the same object succeeds. The refusal
  // must therefore leave no half-set state that would block a later Init.
  EXPECT_EQ(miniport->Init(hal_->GetNonDelegatingUnknown(), nullptr, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(miniport->Init(hal_->GetNonDelegatingUnknown(), nullptr, static_cast<PPORTTOPOLOGY>(port_)),
            STATUS_SUCCESS);

  PPOWERNOTIFY power = unit_test::Query<IPowerNotify>(unknown, IID_IPowerNotify);
  // 1 is PowerDeviceD0, full power, which holds until a first notification arrives.
  EXPECT_EQ(topo->PowerState(), 1u);
  // Pairs of the state sent and the state then stored. 4 (D3) and 2 (D1) are real device states
  // and are kept. 0 (unspecified) and 5 (the maximum marker) lie outside D0 to D3 and are ignored,
  // so the earlier 4 stays.
  for (auto [state, stored] : {std::pair{4u, 4u}, std::pair{0u, 4u}, std::pair{5u, 4u}, std::pair{2u, 2u}}) {
    POWER_STATE p;
    p.DeviceState = DEVICE_POWER_STATE(state);
    power->PowerChangeNotify(p);
    EXPECT_EQ(topo->PowerState(), stored) << state;
  }
  power->Release();
  miniport->Release();
  // The faces queried above have been released by now, so this drops the last reference and runs
  // the destructor. A leaked reference would show as a non-zero count.
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(hal_->registrations, 0) << "the destructor unregisters the HAL callback";
}

TEST_F(Topology, ControlChangeRecordsOfNodeUnitsRaiseNodeEvents) {
  FourUnits(hal_);
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  ASSERT_EQ(hal_->registrations, 1);
  // The arguments are class, event and unit id. An event is raised when class and event are both 1
  // and the unit is a node; the four calls further down break one of these conditions at a time.
  hal_->Notify(1, 1, 2);  // mute: node 1
  hal_->Notify(1, 1, 3);  // volume: node 0
  hal_->Notify(1, 1, 4);  // a pin's unit: nothing
  hal_->Notify(1, 1, 9);  // no unit: nothing
  hal_->Notify(2, 1, 2);  // another class: nothing
  hal_->Notify(1, 2, 2);  // another event: nothing
  ASSERT_EQ(port_->raised.size(), 2u);
  const ULONG nodes[] = {1, 0};
  for (size_t i = 0; i < 2; ++i) {
    // The event is addressed to a node, so the pin number stays at ~0 and the pin flag is false.
    // Events arrive in the order of the records: unit 2 as node 1, then unit 3 as node 0.
    const RaisedEvent& e = port_->raised[i];
    EXPECT_TRUE(IsEqualGUID(e.set, KSEVENTSETID_AudioControlChange));
    EXPECT_EQ(e.id, ULONG(KSEVENT_CONTROL_CHANGE));
    EXPECT_FALSE(e.pinEvent);
    EXPECT_EQ(e.pin, ~0u);
    EXPECT_TRUE(e.nodeEvent);
    EXPECT_EQ(e.node, nodes[i]);
  }
}

TEST_F(Topology, AFailedCallbackRegistrationFailsInit) {
  FourUnits(hal_);
  hal_->registerAnswer = STATUS_UNSUCCESSFUL;
  // Taken before Build creates the miniport. By the time registration fails, Init already holds
  // references on the port, and its failure path has to return them while the miniport itself
  // lives on.
  const LONG portRefs = port_->GetRefCount();
  EXPECT_EQ(Build(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(port_->GetRefCount(), portRefs + 0) << "port and port events released";
}

// Pin names from the driver's "Settings" key, on a port-class adapter device whose
// driver key lives in the kernel stand-in's registry.
class TopologyNames : public TopoFixture {
 protected:
  static NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }
  // Port-class adds the functional device on top of the bus device. The device is never started in
  // these tests; it exists so that its driver key can be opened. 20 is the most subdevice objects
  // it may have.
  static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, StartDevice, 20, 0);
  }
  void SetUp() override {
    TopoFixture::SetUp();
    io::ResetRegistry();
    io::PhysicalDeviceInfo info;
    info.instancePath = u"USB\\VID_1209&PID_A701\\5&1234";
    info.hardwareIds = {u"USB\\VID_1209&PID_A701"};
    bus_ = std::make_unique<io::BusDevice>(u"topobus", info);
    driver_ = io::CreateDriverObject(u"VAREN_A7_CREST");
    ASSERT_EQ(io::LoadDriver(
                  driver_,
                  [](PDRIVER_OBJECT d, PUNICODE_STRING path) { return PcInitializeAdapterDriver(d, path, AddDevice); },
                  u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\VAREN_A7_CREST"),
              STATUS_SUCCESS);
    ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, bus_->Pdo()), STATUS_SUCCESS);
    // Returns the top of the device stack with a reference added, which is given back at once.
    // fdo_ is thus a borrowed pointer, valid until TearDown sends the remove request.
    fdo_ = IoGetAttachedDeviceReference(bus_->Pdo());
    ObDereferenceObject(fdo_);
    // The miniport finds the driver key through the device the HAL reports, so this must be set
    // before Build or the stored names would not be found.
    hal_->device = fdo_;
  }
  void TearDown() override {
    // The miniport goes first, while device and HAL still exist. Then the device is removed, the
    // driver unloaded and the bus device destroyed, each before what it rests on. The handle count
    // comes after that, so a key left open by Init or by Store is caught. The base TearDown
    // releases the miniport again, which does nothing on null pointers.
    ReleaseMiniport();
    io::SendPnp(fdo_, IRP_MN_REMOVE_DEVICE);
    io::UnloadDriver(driver_);
    bus_.reset();
    EXPECT_EQ(io::OpenKeyHandles(), 0u);
    TopoFixture::TearDown();
  }
  void Store(const char16_t* name, const GUID& value) {
    // AccessSettingsValue reads or writes through the same buffer argument and so takes it as
    // writable; the constant is copied to a local first.
    GUID v = value;
    ASSERT_EQ(AccessSettingsValue(fdo_, SETTINGS_WRITE, &v, sizeof(v), name), STATUS_SUCCESS);
  }
  std::unique_ptr<io::BusDevice> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
};

TEST_F(TopologyNames, PinsReadTheirNamesUnderTheirOwnIndexAndShareOneFieldPerType) {
  const GUID first = {0xA1, 1, 1, {1}}, second = {0xA2, 2, 2, {2}}, line = {0xA3, 3, 3, {3}},
             headsetIn = {0xA4, 4, 4, {4}}, stray = {0xA5, 5, 5, {5}};
  // The suffix is the pin index in two digits, not the unit id: unit 2 is pin 1 and reads
  // SpeakerOutName_01. The values are stored before Build because Init reads them while it makes
  // the pins.
  Store(u"SpeakerOutName_01", first);
  Store(u"SpeakerOutName_02", second);
  Store(u"LineInName_04", line);
  Store(u"HeadSetInName_05", headsetIn);
  Store(u"SpeakerOutName_1", stray);     // not the "%s_%02d" form: never read
  Store(u"MicroPhoneInName_06", stray);  // no pin 6 of that type
  hal_->Add(1, UnitKindInputTerminal, kTerminal)->terminalType = 0;
  hal_->Add(2, UnitKindOutputTerminal, kTerminal, {1})->terminalType = 1;
  hal_->Add(3, UnitKindOutputTerminal, kTerminal, {1})->terminalType = 1;
  hal_->Add(4, UnitKindInputTerminal, kTerminal)->terminalType = 7;   // pin 3: no value, the default
  hal_->Add(5, UnitKindInputTerminal, kTerminal)->terminalType = 6;   // pin 4
  hal_->Add(6, UnitKindInputTerminal, kTerminal)->terminalType = 14;  // pin 5
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  PPCFILTER_DESCRIPTOR d = Filter();
  ASSERT_EQ(d->PinCount, 6u);
  // Pins 1 and 2 are both speaker outputs and point at the same field. Pin 1 fills it with first,
  // then pin 2 overwrites it with second, so both show second. Comparing the pointers proves the
  // sharing, which equal contents alone would not.
  const GUID* speakerA = d->Pins[1].KsPinDescriptor.Name;
  const GUID* speakerB = d->Pins[2].KsPinDescriptor.Name;
  EXPECT_EQ(speakerA, speakerB) << "one name field per pin type";
  EXPECT_TRUE(SameGuid(speakerA, second)) << "the pin read last wins";
  EXPECT_TRUE(SameGuid(d->Pins[3].KsPinDescriptor.Name, kMicrophone));
  // Codes 6 and 14 have no default name as inputs, so a name on pins 4 and 5 can only come from
  // the registry. Pin 3 shows the opposite case: its type has a stored value, but under index 06,
  // so the default stays.
  EXPECT_TRUE(SameGuid(d->Pins[4].KsPinDescriptor.Name, line));
  EXPECT_TRUE(SameGuid(d->Pins[5].KsPinDescriptor.Name, headsetIn));
}

}  // namespace
}  // namespace topo_test
