// The topology's property handlers and its control-change event, sent through the
// automation tables of a filter whose nodes are one unit of every kind in a chain
// from a stream pin to a speaker pin, and whose speaker pin has two jacks.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TopoFixture.h"

namespace topo_test {
namespace {

constexpr ULONG GET = KSPROPERTY_TYPE_GET;
constexpr ULONG SET = KSPROPERTY_TYPE_SET;
constexpr ULONG BASIC = KSPROPERTY_TYPE_BASICSUPPORT;

// Unit ids of the chain; each node is fed by the one before it.
enum : ULONG {
  // Only the ids are fixed here, counting up from 10 for the mute to 23 for the effect switch.
  // They are unit ids, not node numbers, so a test has to translate one through NodeOf before it
  // puts it in a request.
  idStream = 1,
  idMute = 10,
  idVolume,
  idSelector1,  // one source: a device-specific node
  idMux,        // two sources: a multiplexer
  idGainPad,
  idMidTone,
  idPinType,
  idDevControl,
  idOutSelector,
  idSwitch,
  idDevSwitch,
  idArray,
  idEffect,
  idEffectSw,
  idSpeaker = 40,
};

// SetUp fills the fake hardware and builds the filter before each test. Afterwards a test sends
// requests in one of two ways: On and Pin go through the filter's automation tables, while Direct
// calls a handler with an item the test invents. The effect is then read from the FakeUnit objects
// and from port_, which are shared with the code under test, so a test that sends several requests
// has to clear or count the recorded calls.
class TopoProperties : public TopoFixture {
 protected:
  void SetUp() override {
    TopoFixture::SetUp();
    hal_->Add(idStream, UnitKindInputTerminal, kTerminal)->terminalType = 0;
    struct U {
      ULONG id, kind;
      unsigned faces;
    };
    // The order of the rows is the order of the chain, because the loop below feeds each unit from
    // the row before it. The last column selects the interfaces the fake unit offers; a handler
    // that asks for another one gets the query's failure, as DispatchersRefuseWhatTheyDoNotServe
    // shows.
    const U chain[] = {
        {idMute, UnitKindMute, kOnOff},
        {idVolume, UnitKindVolume, kVolume},
        {idSelector1, UnitKindSelector, kSelector},
        {idMux, UnitKindSelector, kSelector},
        {idGainPad, UnitKindInputGainPad, kVolume},
        {idMidTone, UnitKindMid, kVolume},
        {idPinType, UnitKindTerminalType, kTerminalType},
        {idDevControl, UnitKindDevSpecificControl, kDevControl},
        {idOutSelector, UnitKindOutputSelector, kOutSelector},
        {idSwitch, UnitKindExtSwitchB, kOnOff},
        {idDevSwitch, UnitKindDevSpecificSwitch, kDevSwitch},
        {idArray, UnitKindValueArray, kValueArray},
        {idEffect, UnitKindEffect, kEffect},
        {idEffectSw, UnitKindReservedEffect, kEffectSwitch},
    };
    ULONG previous = idStream;
    for (const U& u : chain) {
      // Each unit has one source except idMux, which also takes the stream terminal. That second
      // source is what separates the two selector units: both have the kind UnitKindSelector, yet
      // idSelector1 becomes a device-specific node and idMux a multiplexer.
      std::vector<ULONG> sources = {previous};
      if (u.id == idMux) sources.push_back(idStream);
      units_[u.id] = hal_->Add(u.id, u.kind, u.faces, sources);
      previous = u.id;
    }
    // The two terminals are kept out of units_: the speaker is reached through speaker_ and the
    // stream terminal is not kept at all.
    speaker_ = hal_->Add(idSpeaker, UnitKindOutputTerminal, kTerminal, {previous});
    speaker_->terminalType = 1;
    // The two jacks differ in every field the answers show except the reserved-looking zeros, so
    // swapped or mixed records are noticed. Jack b carries JACK_NO_PRESENCE_DETECTION in the
    // seventh field and jack a does not, which JackDescriptions later sees as capability words 0
    // and 1.
    JACK_RECORD a = {3, 0x00FF0000, 1, 2, 0, 0, 0, 1, 0};
    JACK_RECORD b = {4, 0x0000FF00, 6, 1, 1, 1, JACK_NO_PRESENCE_DETECTION, 0, 0};
    speaker_->jacks = {a, b};
    // Build comes last so that it sees the complete chain. A fatal failure in SetUp makes the test
    // framework skip the test body, so no test runs on a filter that was not built.
    ASSERT_EQ(Build(), STATUS_SUCCESS);
  }

  // Searches the built topology in node order, so the result holds for the current Build. A
  // missing unit is recorded as a non-fatal failure and ~0u is returned, so the caller still goes
  // on with a number that is no valid node index.
  ULONG NodeOf(ULONG unitId) {
    for (ULONG i = 0; i < Topo()->NodeCount(); ++i)
      if (Topo()->NodeUnit(i)->GetUnitId() == unitId) return i;
    ADD_FAILURE() << "no node for unit " << unitId;
    return ~0u;
  }
  // Meant for the ids in the chain table. The map's index operator inserts a null pointer for an
  // id it does not hold, so U(idSpeaker) would return null.
  FakeUnit* U(ULONG id) { return units_[id]; }
  // A node request with the channel (or first word) in the instance.
  NTSTATUS On(ULONG unitId, const GUID& set, ULONG id, ULONG verb, Bytes instance, Bytes* value,
              ULONG* size = nullptr) {
    return Node(NodeOf(unitId), set, id, verb, std::move(instance), value, size);
  }
  // The handler named by the node's table for (set, id), called with another item's
  // set and id, as a dispatcher sees a request that reached it by a wrong table.
  NTSTATUS Direct(PCPFNPROPERTY_HANDLER handler, ULONG node, const GUID& set, ULONG id, ULONG verb, Bytes instance,
                  Bytes* value) {
    // The item lives on this stack frame and allows all three verbs, so any refusal comes from the
    // handler and not from the item's flags. This is fine because the handler is called before the
    // frame ends.
    PCPROPERTY_ITEM item = {&set, id, GET | SET | BASIC, handler};
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = unknown_;
    r.Node = node;
    r.PropertyItem = &item;
    r.Verb = verb;
    r.InstanceSize = ULONG(instance.size());
    // An empty buffer is passed as a null pointer with size 0. The size the handler leaves in the
    // request is not handed back, so callers of Direct can check the status and the buffer
    // contents but not the reported size.
    r.Instance = instance.empty() ? nullptr : instance.data();
    r.ValueSize = ULONG(value->size());
    r.Value = value->empty() ? nullptr : value->data();
    return handler(&r);
  }

  std::map<ULONG, FakeUnit*> units_;
  FakeUnit* speaker_ = nullptr;
};

// ---- Basic-support layouts --------------------------------------------------------

struct Layout {
  // The size of the caller's buffer, followed by the status and the reported size expected for it.
  // On STATUS_BUFFER_TOO_SMALL or STATUS_BUFFER_OVERFLOW the size is what the caller would need,
  // except in the filter basic-support rows, which expect 0.
  ULONG given;
  NTSTATUS status;
  ULONG size;
};

// Compares the 40-byte header that starts a basic-support answer. The caller must pass at least 40
// bytes, since the copy does not check the length. The size argument is the size of the full
// answer, header and member lists together, even when only the header fitted.
void CheckDescription(const Bytes& v, ULONG access, ULONG size, ULONG varType, ULONG lists) {
  KSPROPERTY_DESCRIPTION d;
  std::memcpy(&d, v.data(), sizeof(d));
  EXPECT_EQ(d.AccessFlags, access);
  EXPECT_EQ(d.DescriptionSize, size);
  EXPECT_TRUE(IsEqualGUID(d.PropTypeSet.Set, KSPROPTYPESETID_General));
  EXPECT_EQ(d.PropTypeSet.Id, varType);
  EXPECT_EQ(d.PropTypeSet.Flags, 0u);
  EXPECT_EQ(d.MembersListCount, lists);
  EXPECT_EQ(d.Reserved, 0u);
}

// The answer grows in three steps: under 4 bytes fails, 4 to 39 bytes get only the access word, 40
// bytes up to one short of the full size get the header, and from the full size on everything is
// written. Extra room does not change the reported size.
TEST_F(TopoProperties, SteppedBasicSupportSizesFollowTheChannelCount) {
  struct Case {
    ULONG unit;
    ULONG prop;
    ULONG channels;
    ULONG varType;
  };
  for (const Case& c :
       {Case{idMute, KSPROPERTY_AUDIO_MUTE, 2, VT_BOOL}, Case{idVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 2, VT_I4},
        Case{idVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 6, VT_I4}, Case{idMidTone, KSPROPERTY_AUDIO_MID, 1, VT_I4}}) {
    SCOPED_TRACE("unit " + std::to_string(c.unit) + " channels " + std::to_string(c.channels));
    // The channel count is changed after Build, so the expected sizes hold only if the handler
    // asks the unit at the time of the request and does not keep a count from when the topology
    // was built.
    U(c.unit)->channels = c.channels;
    // A 40-byte header, a 16-byte member header and one 16-byte range for each channel: 2 channels
    // need 88 bytes, 6 need 152 and 1 needs 72.
    const ULONG full = 16 * c.channels + 56;
    for (const Layout& l : {Layout{0, STATUS_BUFFER_TOO_SMALL, full}, Layout{3, STATUS_BUFFER_TOO_SMALL, full},
                            Layout{4, STATUS_SUCCESS, 4}, Layout{39, STATUS_SUCCESS, 4}, Layout{40, STATUS_SUCCESS, 40},
                            Layout{full - 1, STATUS_SUCCESS, 40}, Layout{full, STATUS_SUCCESS, full},
                            Layout{full + 8, STATUS_SUCCESS, full}}) {
      SCOPED_TRACE("given " + std::to_string(l.given));
      // The buffer starts as 0xCD bytes so that a reserved field the handler forgot to clear does
      // not pass the checks for zero.
      Bytes v(l.given, 0xCD);
      ULONG size = 0;
      EXPECT_EQ(On(c.unit, KSPROPSETID_Audio, c.prop, BASIC, Words({0, 0}), &v, &size), l.status);
      EXPECT_EQ(size, l.size);
      if (l.status != STATUS_SUCCESS) continue;
      if (l.size == 4) {
        // 0x203 is GET, SET and BASICSUPPORT combined: 1 + 2 + 0x200.
        EXPECT_EQ(WordAt(v, 0), 0x203u);
      }
      // The stepped answers announce one member list even when only the header fits, so the caller
      // learns that more follows. The device-specific answers in the next test announce 0 in that
      // case.
      if (l.size >= 40) CheckDescription(v, 0x203, full, c.varType, 1);
      if (l.size != full || l.given < full) continue;
      EXPECT_EQ(WordAt(v, 40), ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
      EXPECT_EQ(WordAt(v, 44), 16u);
      EXPECT_EQ(WordAt(v, 48), c.channels);
      EXPECT_EQ(WordAt(v, 52), ULONG(KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL));
      for (ULONG ch = 0; ch < c.channels; ++ch) {
        // Ranges are packed one after another: channel 1 starts at 72 and, with two channels, ends
        // at 88, the full size. Inside a range the step is at +0, the reserved word at +4, the
        // minimum at +8 and the maximum at +12.
        const size_t m = 56 + 16 * ch;
        // An on/off control is described as the range 0 to 1 with step 1 instead of the limits of
        // the unit.
        if (c.varType == VT_BOOL) {
          EXPECT_EQ(WordAt(v, m), 1u);
          EXPECT_EQ(WordAt(v, m + 8), 0u);
          EXPECT_EQ(WordAt(v, m + 12), 1u);
        } else {
          EXPECT_EQ(WordAt(v, m), ULONG(U(c.unit)->resolution));
          EXPECT_EQ(WordAt(v, m + 8), ULONG(U(c.unit)->minimum));
          EXPECT_EQ(WordAt(v, m + 12), ULONG(U(c.unit)->maximum));
        }
        EXPECT_EQ(WordAt(v, m + 4), 0u);
      }
    }
  }
}

// The full size depends on the kind. All start with the 40-byte header; idSwitch stops there, the
// two selectors add a 16-byte member header and an 8-byte range for 64, and the gain pad adds the
// same member header and 36 bytes of values for 92.
TEST_F(TopoProperties, DeviceSpecificBasicSupportLayouts) {
  struct Case {
    ULONG unit;
    ULONG access;
    ULONG full;
    ULONG varType;
  };
  // idSelector1 reports 0x202, which is SET and BASICSUPPORT without GET. This agrees with
  // DeviceSpecificValuesPerKind, where a GET on that unit fails.
  for (const Case& c : {Case{idGainPad, 0x203, 92, VT_I4}, Case{idOutSelector, 0x203, 64, VT_UI4},
                        Case{idSwitch, 0x203, 40, VT_BOOL}, Case{idSelector1, 0x202, 64, VT_UI4}}) {
    SCOPED_TRACE("unit " + std::to_string(c.unit));
    for (const Layout& l : {Layout{0, STATUS_BUFFER_TOO_SMALL, c.full}, Layout{4, STATUS_SUCCESS, 4},
                            Layout{40, STATUS_SUCCESS, 40}, Layout{c.full, STATUS_SUCCESS, c.full}}) {
      SCOPED_TRACE("given " + std::to_string(l.given));
      Bytes v(l.given, 0xCD);
      ULONG size = 0;
      EXPECT_EQ(On(c.unit, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, BASIC, Words({0, 0}), &v, &size),
                l.status);
      EXPECT_EQ(size, l.size);
      if (l.status != STATUS_SUCCESS) continue;
      if (l.size == 4) {
        EXPECT_EQ(WordAt(v, 0), c.access);
      }
      if (l.size < 40) continue;
      // Here the header counts a member list only when the list is really in the buffer. The
      // second condition keeps idSwitch out of the member checks, because its full answer of 40
      // bytes is the header alone.
      const bool full = l.size == c.full && c.full > 40;
      CheckDescription(v, c.access, c.full, c.varType, full ? 1 : 0);
      if (!full) continue;
      if (c.unit == idGainPad) {
        EXPECT_EQ(WordAt(v, 40), ULONG(KSPROPERTY_MEMBER_VALUES));
        EXPECT_EQ(WordAt(v, 44), 36u);
        EXPECT_EQ(WordAt(v, 48), 1u);
        EXPECT_EQ(WordAt(v, 52), 0u);
        // The 36 bytes run from offset 56 to the end at 92: this length word, a 16-byte name at
        // 60, a second length of 12 at 76, and three values. The values come as maximum, minimum
        // and resolution, unlike the step, minimum, maximum order of the stepped ranges.
        EXPECT_EQ(WordAt(v, 56), 36u);
        GUID name;
        std::memcpy(&name, &v[60], 16);
        EXPECT_TRUE(IsEqualGUID(name, NODENAME_InputGainPad));
        EXPECT_EQ(WordAt(v, 76), 12u);
        EXPECT_EQ(WordAt(v, 80), ULONG(U(idGainPad)->maximum));
        EXPECT_EQ(WordAt(v, 84), ULONG(U(idGainPad)->minimum));
        EXPECT_EQ(WordAt(v, 88), ULONG(U(idGainPad)->resolution));
      } else {
        EXPECT_EQ(WordAt(v, 40), ULONG(KSPROPERTY_MEMBER_RANGES));
        EXPECT_EQ(WordAt(v, 44), 8u);
        EXPECT_EQ(WordAt(v, 48), 1u);
        EXPECT_EQ(WordAt(v, 52), 0u);
        const bool selector = c.unit == idOutSelector;
        // The output selector is limited to 1 through 7, while idSelector1 gives the whole 32-bit
        // range.
        EXPECT_EQ(WordAt(v, 56), selector ? 1u : 0u);           // minimum
        EXPECT_EQ(WordAt(v, 60), selector ? 7u : 0xFFFFFFFFu);  // maximum
      }
    }
  }
  // Kinds whose basic support is refused.
  for (ULONG unit : {idPinType, idDevControl, idDevSwitch, idArray, idEffect}) {
    Bytes v(64);
    EXPECT_EQ(On(unit, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, BASIC, Words({0, 0}), &v),
              STATUS_NOT_SUPPORTED)
        << unit;
  }
}

// ---- GET and SET of the node kinds -------------------------------------------------

TEST_F(TopoProperties, OnOffAndLevelRequests) {
  // Only channel 1 is switched on, so the GET below has to use the channel from the instance. A
  // handler that read channel 0 would not see the 1 set here.
  FakeUnit* mute = U(idMute);
  mute->values[1] = 1;
  // All bits are set beforehand: a handler that wrote just one byte of the answer would leave
  // 0xFFFFFF01 here, not 1.
  Bytes v(4, 0xFF);
  ULONG size = 0;
  ASSERT_EQ(On(idMute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, GET, Words({1, 0}), &v, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(WordAt(v, 0), 1u) << "the upper bytes are cleared";
  // The low byte of 0x100 is zero, so a handler that cut the value to a byte before testing it
  // would switch the mute off.
  v = Words({0x100});
  EXPECT_EQ(On(idMute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, SET, Words({0, 0}), &v), STATUS_SUCCESS);
  EXPECT_EQ(mute->values[0], 1) << "any non-zero 32-bit value is on";

  // As a signed number this is -1048576. It goes in and comes back through channel 1 to show that
  // the sign survives both directions.
  v = Words({0xFFF00000u});
  EXPECT_EQ(On(idVolume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SET, Words({1, 0}), &v), STATUS_SUCCESS);
  EXPECT_EQ(U(idVolume)->values[1], LONG(0xFFF00000));
  // The buffer is emptied first, otherwise the value left over from the SET would satisfy the
  // check even if the GET wrote nothing.
  v = Bytes(4);
  EXPECT_EQ(On(idVolume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, Words({1, 0}), &v), STATUS_SUCCESS);
  EXPECT_EQ(WordAt(v, 0), 0xFFF00000u);
  EXPECT_TRUE(port_->raised.empty()) << "a plain level SET raises no event";

  // Sizes below four bytes on either side are refused before the unit is told.
  struct Case {
    ULONG unit, prop, verb;
    Bytes instance;
    ULONG valueBytes;
  };
  // Each row makes just one side too short, the instance or the value, and keeps the other at four
  // bytes or more, so a check that looked at only one of them would let some row through. Three
  // bytes is the largest size that must fail.
  const Case bad[] = {
      {idMute, KSPROPERTY_AUDIO_MUTE, GET, {}, 4},
      {idMute, KSPROPERTY_AUDIO_MUTE, SET, Words({0}), 3},
      {idVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, Bytes(3), 4},
      {idVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, SET, Words({0}), 0},
      {idMidTone, KSPROPERTY_AUDIO_MID, SET, Words({0}), 2},
  };
  for (const Case& c : bad) {
    Bytes value(c.valueBytes);
    EXPECT_EQ(On(c.unit, KSPROPSETID_Audio, c.prop, c.verb, c.instance, &value), STATUS_INVALID_PARAMETER)
        << c.unit << " verb " << c.verb;
  }
  // The fake units log SETs and not GETs, so the one entry on each is the successful SET above and
  // none of the refused requests was passed on.
  EXPECT_EQ(mute->calls.size(), 1u);
  EXPECT_EQ(U(idVolume)->calls.size(), 1u);
}

TEST_F(TopoProperties, LevelPropertiesMustFitTheNodeKind) {
  // The tone table lists bass, mid and treble; a mid node takes only mid.
  Bytes v = Words({5});
  // The property is found in the tone table, so the refusal comes from the handler comparing it
  // with the node's kind. That is why the status is STATUS_INVALID_PARAMETER and not the
  // STATUS_NOT_FOUND the volume node gives below.
  EXPECT_EQ(On(idMidTone, KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, SET, Words({0, 0}), &v), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(On(idMidTone, KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, GET, Words({0, 0}), &v),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(On(idMidTone, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, SET, Words({0, 0}), &v), STATUS_SUCCESS);
  // A volume node's table has no bass; the level dispatcher refuses it too.
  EXPECT_EQ(On(idVolume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, SET, Words({0, 0}), &v), STATUS_NOT_FOUND);
  // Direct skips the table lookup that stopped the previous request, which leaves the dispatcher's
  // own check as the only thing between a bass request and the volume unit.
  EXPECT_EQ(
      Direct(PropertyHandlerLevel, NodeOf(idVolume), KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, SET, Words({0, 0}), &v),
      STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(U(idVolume)->calls.empty());
  // The private level SET fits every level node and raises the node's event.
  v = Words({7});
  ULONG size = 0;
  // This request changes the level just as the plain volume SET does. The difference is that the
  // port is also told about it, with the number of the node whose level changed.
  EXPECT_EQ(On(idVolume, KSPROPSETID_PrivateTopology, TOPO_PROP_LEVEL_WITH_EVENT, SET, Words({0, 0}), &v, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(U(idVolume)->values[0], 7);
  // A fatal check, because the lines below index the first entry.
  ASSERT_EQ(port_->raised.size(), 1u);
  EXPECT_EQ(port_->raised[0].node, NodeOf(idVolume));
  EXPECT_TRUE(port_->raised[0].nodeEvent);
  EXPECT_EQ(On(idVolume, KSPROPSETID_PrivateTopology, TOPO_PROP_LEVEL_WITH_EVENT, GET, Words({0, 0}), &v),
            STATUS_INVALID_DEVICE_REQUEST)
      << "the private level is SET only";
}

// Each request reaches a handler with a property it does not serve, or with a node it cannot
// serve. Node dispatchers answer STATUS_INVALID_PARAMETER and filter dispatchers
// STATUS_INVALID_DEVICE_REQUEST, so a change that merges the two paths must keep the codes apart.
TEST_F(TopoProperties, DispatchersRefuseWhatTheyDoNotServe) {
  Bytes v(64);
  const ULONG mute = NodeOf(idMute);
  EXPECT_EQ(Direct(PropertyHandlerOnOff, mute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, Words({0, 0}), &v),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Direct(PropertyHandlerMux, NodeOf(idMux), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, GET, Words({0}), &v),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Direct(PropertyHandlerNodeClass, NodeOf(idGainPad), KSPROPSETID_Audio, 1, GET, {}, &v),
            STATUS_INVALID_PARAMETER);
  // A node beyond the count, or a node whose unit lacks the interface.
  for (PCPFNPROPERTY_HANDLER h : {PropertyHandlerOnOff, PropertyHandlerDevSpecific}) {
    // Node numbers start at 0, so the count itself is the first number with no node behind it. It
    // has to be refused before it is used as an index.
    EXPECT_EQ(Direct(h, Topo()->NodeCount(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, GET, Words({0, 0}), &v),
              STATUS_INVALID_PARAMETER);
  }
  // The property does belong to this handler and the node exists, so the only thing left to fail
  // is the query for the unit's interface.
  EXPECT_EQ(
      Direct(PropertyHandlerOnOff, NodeOf(idVolume), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, GET, Words({0, 0}), &v),
      STATUS_INVALID_PARAMETER)
      << "the volume unit has no IOnOffControl: the query's failure";
  // Filter dispatchers refuse with STATUS_INVALID_DEVICE_REQUEST.
  for (PCPFNPROPERTY_HANDLER h : {PropertyHandlerFilterPrivate, PropertyHandlerFilterJackGeneral,
                                  PropertyHandlerFilterJack, PropertyHandlerFilterTerminalInfo}) {
    EXPECT_EQ(Direct(h, KSFILTER_NODE, KSPROPSETID_Audio, 1, GET, Words({1}), &v), STATUS_INVALID_DEVICE_REQUEST);
  }
}

TEST_F(TopoProperties, MultiplexerSelection) {
  Bytes v(4);
  // The multiplexer takes no channel, so these requests carry an empty instance, which the mute
  // and level handlers would refuse.
  ASSERT_EQ(On(idMux, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, GET, {}, &v), STATUS_SUCCESS);
  EXPECT_EQ(WordAt(v, 0), 1u);
  for (ULONG pick : {2u, 0u}) {  // 0 is passed on: the unit decides
    v = Words({pick});
    EXPECT_EQ(On(idMux, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, SET, {}, &v), STATUS_SUCCESS);
    EXPECT_EQ(U(idMux)->selection, pick);
  }
  v = Bytes(3);
  EXPECT_EQ(On(idMux, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, SET, {}, &v), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(On(idMux, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, BASIC, {}, &v), STATUS_INVALID_DEVICE_REQUEST);
}

// One handler serves nodes of many kinds, and the kind together with the property set decides
// which interface of the unit is called. The value sent is 9, which shows what each kind does to
// it: a switch turns it into 1, while the others pass 9 on unchanged.
TEST_F(TopoProperties, DeviceSpecificValuesPerKind) {
  struct Case {
    ULONG unit;
    const GUID* set;
    ULONG id;
    ULONG verb;
    ULONG valueBytes;
    NTSTATUS status;
    const char* call;  // what the unit is told; "" for nothing
  };
  const GUID& A = KSPROPSETID_Audio;
  const ULONG DS = KSPROPERTY_AUDIO_DEV_SPECIFIC;
  // The set must fit the kind: the effect switch answers only the EffectSwitch rows, and the plain
  // effect refuses that set but takes the device-specific one. A mismatch gives
  // STATUS_UNSUCCESSFUL, a value that is too short gives STATUS_INVALID_PARAMETER.
  const Case cases[] = {
      {idGainPad, &A, DS, SET, 4, STATUS_SUCCESS, "level 0 9"},
      {idGainPad, &A, DS, SET, 3, STATUS_INVALID_PARAMETER, ""},
      {idSwitch, &A, DS, SET, 4, STATUS_SUCCESS, "onoff 0 1"},
      {idSwitch, &A, DS, GET, 2, STATUS_INVALID_PARAMETER, ""},
      {idOutSelector, &A, DS, SET, 4, STATUS_SUCCESS, "word 9"},
      {idDevControl, &A, DS, SET, 4, STATUS_SUCCESS, "word 9"},
      {idDevSwitch, &A, DS, SET, 4, STATUS_SUCCESS, "word 9"},
      {idDevSwitch, &A, DS, GET, 4, STATUS_SUCCESS, ""},
      {idEffectSw, &KSPROPSETID_EffectSwitch, 1, SET, 4, STATUS_SUCCESS, "word 9"},
      {idEffectSw, &A, DS, SET, 4, STATUS_UNSUCCESSFUL, ""},
      {idEffectSw, &KSPROPSETID_EffectParam, 2, GET, 4, STATUS_UNSUCCESSFUL, ""},
      {idEffect, &KSPROPSETID_EffectSwitch, 1, SET, 4, STATUS_UNSUCCESSFUL, ""},
      {idEffect, &A, DS, SET, 4, STATUS_SUCCESS, "enable 9"},
      {idPinType, &A, DS, SET, 4, STATUS_SUCCESS, "type 9"},
      {idPinType, &A, DS, SET, 2, STATUS_INVALID_PARAMETER, ""},
      {idArray, &A, DS, SET, 4, STATUS_SUCCESS, ""},  // accepted, nothing changes
      // The default: a silent SET, a failing GET.
      {idSelector1, &A, DS, SET, 4, STATUS_SUCCESS, ""},
      {idSelector1, &A, DS, SET, 3, STATUS_INVALID_PARAMETER, ""},
      {idSelector1, &A, DS, GET, 4, STATUS_UNSUCCESSFUL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("unit " + std::to_string(c.unit) + " verb " + std::to_string(c.verb));
    FakeUnit* unit = U(c.unit);
    // Several rows use the same unit, so its log is emptied before each request and the checks
    // below see only the current one.
    unit->calls.clear();
    Bytes v = Words({9});
    v.resize(c.valueBytes);
    ULONG size = 0;
    EXPECT_EQ(On(c.unit, *c.set, c.id, c.verb, Words({0, 0}), &v, &size), c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(size, 4u);
    }
    // An empty text means that the unit must not be called. This covers refused requests and GETs
    // as well as SETs that are accepted but change nothing.
    if (*c.call) {
      ASSERT_EQ(unit->calls.size(), 1u);
      EXPECT_EQ(unit->calls[0], c.call);
    } else {
      EXPECT_TRUE(unit->calls.empty());
    }
  }
  // Values read back.
  U(idDevControl)->word = 0x1234;
  Bytes v(4);
  EXPECT_EQ(On(idDevControl, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {}, &v), STATUS_SUCCESS);
  EXPECT_EQ(WordAt(v, 0), 0x1234u);
  U(idEffect)->enable = 1;
  // Starting from all ones shows that the whole word is written: storing only the low byte of the
  // 1 would leave 0xFFFFFF01.
  v = Words({0xFFFFFFFF});
  EXPECT_EQ(On(idEffect, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {}, &v), STATUS_SUCCESS);
  EXPECT_EQ(WordAt(v, 0), 1u);
}

TEST_F(TopoProperties, NodeClassIdentifiers) {
  struct Case {
    ULONG unit;
    const GUID* cls;
  };
  // The array and the two effect units answer with the same GUID that names their property set, so
  // a client can read the class and use it to address the node. The other kinds answer with a node
  // name.
  for (const Case& c : {Case{idGainPad, &NODENAME_InputGainPad}, Case{idPinType, &NODENAME_TerminalType},
                        Case{idDevControl, &NODENAME_DevSpecificControl}, Case{idOutSelector, &NODENAME_OutputSelector},
                        Case{idSwitch, &NODENAME_ExtSwitchB}, Case{idDevSwitch, &NODENAME_DeviceSwitch},
                        Case{idArray, &KSPROPSETID_ValueArray}, Case{idEffect, &KSPROPSETID_EffectParam},
                        Case{idEffectSw, &KSPROPSETID_EffectSwitch}}) {
    Bytes v(16);
    ULONG size = 0;
    ASSERT_EQ(On(c.unit, KSPROPSETID_NodeClass, 1, GET, {}, &v, &size), STATUS_SUCCESS) << c.unit;
    EXPECT_EQ(size, 16u);
    GUID got;
    std::memcpy(&got, v.data(), 16);
    EXPECT_TRUE(IsEqualGUID(got, *c.cls)) << c.unit;
  }
  // A GUID takes 16 bytes, and one byte less is refused outright, without reporting a needed size.
  Bytes small(15);
  EXPECT_EQ(On(idGainPad, KSPROPSETID_NodeClass, 1, GET, {}, &small), STATUS_INVALID_PARAMETER);
  Bytes v(16);
  EXPECT_EQ(Direct(PropertyHandlerNodeClass, NodeOf(idMute), KSPROPSETID_NodeClass, 1, GET, {}, &v),
            STATUS_INVALID_PARAMETER)
      << "a mute node has no class";
  EXPECT_EQ(Direct(PropertyHandlerNodeClass, NodeOf(idGainPad), KSPROPSETID_NodeClass, 1, SET, {}, &v),
            STATUS_INVALID_PARAMETER);
}

TEST_F(TopoProperties, OutputPinTypeListAndCurrentType) {
  FakeUnit* unit = U(idPinType);
  unit->typeList = {1, 2, 14};
  unit->terminalType = 2;
  struct Case {
    ULONG id;
    ULONG given;
    NTSTATUS status;
    ULONG size;
  };
  // An empty buffer is a question about the size and gets STATUS_BUFFER_OVERFLOW; a buffer that is
  // present but too small gets STATUS_BUFFER_TOO_SMALL. Both report the needed size. The list
  // takes 8 bytes of header and 4 for each type, so three types need 20.
  for (const Case& c : {Case{1, 0, STATUS_BUFFER_OVERFLOW, 20}, Case{1, 19, STATUS_BUFFER_TOO_SMALL, 20},
                        Case{1, 20, STATUS_SUCCESS, 20}, Case{2, 0, STATUS_BUFFER_OVERFLOW, 4},
                        Case{2, 3, STATUS_BUFFER_TOO_SMALL, 4}, Case{2, 4, STATUS_SUCCESS, 4}}) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " given " + std::to_string(c.given));
    Bytes v(c.given);
    ULONG size = 0;
    EXPECT_EQ(On(idPinType, KSPROPSETID_OutputPinType, c.id, GET, {}, &v, &size), c.status);
    EXPECT_EQ(size, c.size);
    if (c.status != STATUS_SUCCESS) continue;
    if (c.id == 1) {
      EXPECT_EQ(v, Words({20, 3, 1, 2, 14}));
    } else {
      EXPECT_EQ(WordAt(v, 0), 2u);
    }
  }
  Bytes v(4);
  // The buffer is large enough, so the size is not the reason for the refusal. The device-specific
  // property can set the type of this node, but reading it goes through the OutputPinType set with
  // id 2.
  EXPECT_EQ(Direct(PropertyHandlerDevSpecific, NodeOf(idPinType), KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET,
                   {}, &v),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Direct(PropertyHandlerDevSpecific, NodeOf(idPinType), KSPROPSETID_ValueArray, 1, GET, {}, &v),
            STATUS_INVALID_PARAMETER);
}

// ---- Value arrays and effect parameters ------------------------------------------

// The first/count checks of both families, against N = 4 values.
struct RangeCase {
  const char* what;
  ULONG first, count;
  ULONG extraBytes;  // instance bytes beyond {first, count, count values}; ~0u: no values at all
  NTSTATUS status;
};

// Rows are checked against four values. The sum 3 + 2 = 5 is a plain overrun; 0xFFFFFFFF + 1
// becomes 0 in 32 bits and would pass a simple comparison of the sum; and 4 x 0x40000000 also
// becomes 0, so a computed size of 8 would fit the 12-byte instance. With 0, 3 and 4 extra bytes
// the instance holds four values while the count says three.
const RangeCase kWrites[] = {
    {"all four", 0, 4, 0, STATUS_SUCCESS},
    {"the last one", 3, 1, 0, STATUS_SUCCESS},
    {"a trailing byte", 1, 2, 3, STATUS_SUCCESS},
    {"one past the end", 3, 2, 0, STATUS_INVALID_PARAMETER},
    {"first beyond N", 5, 1, 0, STATUS_INVALID_PARAMETER},
    {"first + count wraps to 0", 0xFFFFFFFF, 1, 0, STATUS_INVALID_PARAMETER},
    {"count disagrees with the size", 0, 3, 4, STATUS_INVALID_PARAMETER},
    {"count whose 4 x count + 8 wraps", 0, 0x40000000, ~0u, STATUS_INVALID_PARAMETER},
    {"an instance below 12 bytes", 0, 0, 0, STATUS_INVALID_PARAMETER},
};

// Builds the instance of a write: first, count, then the values 100, 101 and so on. The ~0u marker
// must be handled before extraBytes is used as a length. It gives a fixed 12-byte instance,
// because the huge count of that row could not be filled with real values.
Bytes WriteInstance(const RangeCase& c) {
  Bytes b = Words({c.first, c.count});
  if (c.extraBytes == ~0u) return Words({c.first, c.count, 1});
  for (ULONG i = 0; i < c.count && i < 16; ++i) {
    Bytes w = Words({100 + i});
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(b.size() + c.extraBytes);
  return b;
}

TEST_F(TopoProperties, ValueArrayAndParameterWritesStayInsideTheUnit) {
  for (ULONG unitId : {ULONG(idArray), ULONG(idEffect)}) {
    const GUID& set = unitId == idArray ? KSPROPSETID_ValueArray : KSPROPSETID_EffectParam;
    // The two families number their properties differently: an array is written with id 3 and
    // effect parameters with id 4. Reads use id 4 in both.
    const ULONG id = unitId == idArray ? 3 : 4;
    FakeUnit* unit = U(unitId);
    // The count the unit reports and the length of its storage are set together. The handler's
    // range check relies on the count, and the fake's storage has to match it.
    unit->valueCount = 4;
    unit->values = std::vector<LONG>(4, 0);
    for (const RangeCase& c : kWrites) {
      SCOPED_TRACE(std::string(unitId == idArray ? "array: " : "effect: ") + c.what);
      unit->calls.clear();
      Bytes v(4);
      EXPECT_EQ(On(unitId, set, id, SET, WriteInstance(c), &v), c.status);
      EXPECT_EQ(unit->calls.size(), NT_SUCCESS(c.status) ? 1u : 0u) << "a refused write never reaches the unit";
    }
    // The values are not reset between rows, so this is the sum of the three accepted writes. The
    // first leaves 100, 101, 102, 103; the second puts 100 in place 3; the third puts 100 and 101
    // in places 1 and 2. A refused write that got through would show here.
    EXPECT_EQ(unit->values, (std::vector<LONG>{100, 100, 101, 100}));
  }
}

TEST_F(TopoProperties, ValueArrayAndParameterReads) {
  struct Case {
    const char* what;
    ULONG first, count;
    ULONG given;
    NTSTATUS status;
  };
  // An answer takes 8 + 4 x count bytes, so two values need 16 and four need 24, which makes 23
  // one short. The last three rows offer 64 bytes, more than any valid answer needs, so they can
  // fail only on the range: 2 + 3 is 5, 0xFFFFFFFE + 4 wraps to 2, and 4 x 0x40000000 wraps to 0.
  const Case cases[] = {
      {"two from 1", 1, 2, 16, STATUS_SUCCESS},
      {"a larger buffer", 0, 4, 40, STATUS_SUCCESS},
      {"a buffer one short", 0, 4, 23, STATUS_INVALID_PARAMETER},
      {"past the end", 2, 3, 64, STATUS_INVALID_PARAMETER},
      {"first + count wraps", 0xFFFFFFFE, 4, 64, STATUS_INVALID_PARAMETER},
      {"4 x count + 8 wraps to 8", 0, 0x40000000, 64, STATUS_INVALID_PARAMETER},
  };
  for (ULONG unitId : {ULONG(idArray), ULONG(idEffect)}) {
    const GUID& set = unitId == idArray ? KSPROPSETID_ValueArray : KSPROPSETID_EffectParam;
    FakeUnit* unit = U(unitId);
    unit->valueCount = 4;
    unit->values = {10, 11, 12, 13};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(unitId == idArray ? "array: " : "effect: ") + c.what);
      Bytes v(c.given, 0xCD);
      ULONG size = 0;
      EXPECT_EQ(On(unitId, set, 4, GET, Words({c.first, c.count}), &v, &size), c.status);
      if (!NT_SUCCESS(c.status)) continue;
      // The size follows the values returned and not the buffer: the 40-byte buffer still gives
      // 24. The same number is repeated in the first word of the answer.
      EXPECT_EQ(size, 4 * c.count + 8);
      EXPECT_EQ(WordAt(v, 0), 4 * c.count + 8);
      EXPECT_EQ(WordAt(v, 4), c.count);
      for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(WordAt(v, 8 + 4 * i), ULONG(10 + c.first + i));
    }
    Bytes v(8);
    EXPECT_EQ(On(unitId, set, 4, GET, Words({0}), &v), STATUS_INVALID_PARAMETER) << "instance below 8 bytes";
    // Identifier, count and information.
    v = Bytes(16);
    ULONG size = 0;
    EXPECT_EQ(On(unitId, set, 1, GET, {}, &v, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 16u);
    v = Bytes(15);
    EXPECT_EQ(On(unitId, set, 1, GET, {}, &v), STATUS_INVALID_PARAMETER);
    v = Bytes(4);
    EXPECT_EQ(On(unitId, set, 2, GET, {}, &v, &size), STATUS_SUCCESS);
    EXPECT_EQ(WordAt(v, 0), 4u);
    // The information property has a different id in each family. Its instance names the value
    // asked about, here 2, and the answer is three words, so 11 bytes or a missing index is
    // refused.
    const ULONG infoId = unitId == idArray ? 5 : 3;
    v = Bytes(12);
    EXPECT_EQ(On(unitId, set, infoId, GET, Words({2}), &v, &size), STATUS_SUCCESS);
    EXPECT_EQ(v, Words({2, 3, 4}));
    v = Bytes(11);
    EXPECT_EQ(On(unitId, set, infoId, GET, Words({2}), &v), STATUS_INVALID_PARAMETER);
    v = Bytes(12);
    EXPECT_EQ(On(unitId, set, infoId, GET, {}, &v), STATUS_INVALID_PARAMETER);
  }
}

// ---- Filter properties on pins -----------------------------------------------------

TEST_F(TopoProperties, JackDescriptions) {
  const ULONG speakerPin = 1;
  struct Case {
    const GUID* set;
    ULONG id;
    ULONG given;
    NTSTATUS status;
    ULONG size;
  };
  // Both descriptions start with 8 bytes of size and count. A full record takes 28 bytes and a
  // short one 8, so two jacks need 64 and 24. As with the pin type list, an empty buffer asks for
  // the size and a short one is an error.
  const Case cases[] = {
      {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, 0, STATUS_BUFFER_OVERFLOW, 64},
      {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, 63, STATUS_BUFFER_TOO_SMALL, 64},
      {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, 64, STATUS_SUCCESS, 64},
      {&KSPROPSETID_PrivateTopology, TOPO_PROP_JACK_DESCRIPTION, 0, STATUS_BUFFER_OVERFLOW, 64},
      {&KSPROPSETID_PrivateTopology, TOPO_PROP_JACK_DESCRIPTION, 100, STATUS_SUCCESS, 64},
      {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, 0, STATUS_BUFFER_OVERFLOW, 24},
      {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, 23, STATUS_BUFFER_TOO_SMALL, 24},
      {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, 24, STATUS_SUCCESS, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " given " + std::to_string(c.given));
    Bytes v(c.given);
    ULONG size = 0;
    EXPECT_EQ(Pin(speakerPin, *c.set, c.id, GET, &v, &size), c.status);
    EXPECT_EQ(size, c.size);
    if (c.status != STATUS_SUCCESS) continue;
    EXPECT_EQ(WordAt(v, 0), c.size);
    EXPECT_EQ(WordAt(v, 4), 2u);
    if (c.id == KSPROPERTY_JACK_DESCRIPTION2) {
      // After the size and the count, each jack has two words. The second of them is 1 for jack a
      // and 0 for jack b, taken from the JACK_NO_PRESENCE_DETECTION flag in the record.
      EXPECT_EQ(v, Words({24, 2, 0, 1, 0, 0})) << "the second jack cannot detect presence";
    } else {
      // Each 28-byte record holds the first six fields of a JACK_RECORD and then its eighth, 1 for
      // a and 0 for b. The flag in the seventh field is left out here and appears only in the
      // second description.
      Bytes first(v.begin() + 8, v.begin() + 36), second(v.begin() + 36, v.begin() + 64);
      EXPECT_EQ(first, Words({3, 0x00FF0000, 1, 2, 0, 0, 1}));
      EXPECT_EQ(second, Words({4, 0x0000FF00, 6, 1, 1, 1, 0}));
    }
  }
  // The stream pin has no jacks; a pin id at the count, or an instance without one.
  Bytes v(64);
  EXPECT_EQ(Pin(0, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, &v), STATUS_INVALID_DEVICE_REQUEST);
  // Pins are numbered from 0, so the count is the first pin id that does not exist.
  EXPECT_EQ(Pin(Topo()->PinCount(), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, &v),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Pin(speakerPin, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, &v, nullptr, Bytes(3)),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Direct(PropertyHandlerFilterJack, KSFILTER_NODE, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, SET,
                   Words({speakerPin}), &v),
            STATUS_INVALID_DEVICE_REQUEST);
}

// A refresh changes the speaker's jacks between the count the handler reads and the
// records it asks for. The answer is the jacks as they are after the change, never a
// record the terminal did not write (the block it reads into comes from pool).
TEST_F(TopoProperties, JackDescriptionsAreNeverOlderThanTheirCount) {
  const ULONG speakerPin = 1;
  // Copies, because the hook below replaces the whole vector while a request is running.
  const JACK_RECORD a = speaker_->jacks[0], b = speaker_->jacks[1];
  const JACK_RECORD c = {5, 0x000000FF, 2, 3, 0, 0, 0, 1, 0};
  struct Case {
    const char* label;
    std::vector<JACK_RECORD> after;  // the jacks after the change
    // Counts down to 0, after which the jacks stay as they are and a repeated read can succeed. A
    // negative number is not counted down, so the change happens at every read.
    int changes;                     // how many descriptions meet a change (-1: every one)
    NTSTATUS status;
    ULONG size;
  };
  const Case cases[] = {
      {"one jack taken away", {a}, 1, STATUS_SUCCESS, 36},
      {"one jack added: the caller's room is too small now", {a, b, c}, 1, STATUS_BUFFER_TOO_SMALL, 92},
      {"the count changes on every read", {a}, -1, STATUS_DEVICE_BUSY, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    speaker_->jacks = {a, b};
    int left = k.changes;
    // The hook runs after the handler has taken the count and before the records are copied, so
    // the two no longer agree. It switches between two jacks and the other list, which means that
    // with -1 each new attempt meets a different count again and the handler has to give up with
    // STATUS_DEVICE_BUSY.
    speaker_->beforeJackCopy = [&] {
      if (left == 0) return;
      if (left > 0) --left;
      speaker_->jacks = speaker_->jacks.size() == 2 ? k.after : std::vector<JACK_RECORD>{a, b};
    };
    // The buffer fits exactly two jacks. One remaining jack needs 8 + 28 = 36 bytes and leaves 28
    // untouched, while three need 92 and no longer fit.
    Bytes v(64, 0xEE);
    ULONG size = 0;
    EXPECT_EQ(Pin(speakerPin, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, &v, &size), k.status);
    // The hook holds references to variables of this loop pass and must be removed before they go
    // out of scope.
    speaker_->beforeJackCopy = nullptr;
    // Only the needed size matters when the buffer is too small. The busy row's size of 0 is not
    // compared with anything.
    if (k.status == STATUS_BUFFER_TOO_SMALL) {
      EXPECT_EQ(size, k.size);
    }
    if (k.status != STATUS_SUCCESS) continue;
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(WordAt(v, 0), k.size);
    EXPECT_EQ(WordAt(v, 4), 1u);
    EXPECT_EQ(Bytes(v.begin() + 8, v.begin() + 36), Words({3, 0x00FF0000, 1, 2, 0, 0, 1}));
    EXPECT_EQ(Bytes(v.begin() + 36, v.end()), Bytes(28, 0xEE)) << "nothing past the answer";
  }
}

TEST_F(TopoProperties, FilterBasicSupportAndTerminalInfo) {
  const GUID* sets[] = {&KSPROPSETID_Jack, &KSPROPSETID_Jack, &KSPROPSETID_PrivateTopology, &KSPROPSETID_TerminalInfo};
  const ULONG ids[] = {KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_JACK_DESCRIPTION2, TOPO_PROP_JACK_DESCRIPTION, 1};
  for (int i = 0; i < 4; ++i) {
    for (const Layout& l : {Layout{0, STATUS_BUFFER_TOO_SMALL, 0}, Layout{3, STATUS_BUFFER_TOO_SMALL, 0},
                            Layout{4, STATUS_SUCCESS, 4}, Layout{40, STATUS_SUCCESS, 40}}) {
      SCOPED_TRACE("property " + std::to_string(i) + " given " + std::to_string(l.given));
      Bytes v(l.given, 0xCD);
      // Starts at 99 so that the 0 expected for a short buffer has to be written by the request.
      // Unlike the node properties, the filter properties do not report the size they would need
      // here.
      ULONG size = 99;
      EXPECT_EQ(Pin(1, *sets[i], ids[i], BASIC, &v, &size), l.status);
      EXPECT_EQ(size, l.size);
      if (l.status == STATUS_SUCCESS) {
        EXPECT_EQ(WordAt(v, 0), 0x201u);
      }
      if (l.size == 40) {
        // The access is 0x201, GET and BASICSUPPORT, in line with the refused SET in
        // JackDescriptions. The header is the whole answer: its size field says 40, and the type
        // and the member count stay zero.
        EXPECT_EQ(v, (Words({0x201, 40, 0, 0, 0, 0, 0, 0, 0, 0})));
      }
    }
  }
  speaker_->info = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Layout& l : {Layout{0, STATUS_BUFFER_OVERFLOW, 32}, Layout{31, STATUS_BUFFER_TOO_SMALL, 32},
                          Layout{32, STATUS_SUCCESS, 32}}) {
    Bytes v(l.given);
    ULONG size = 0;
    EXPECT_EQ(Pin(1, KSPROPSETID_TerminalInfo, 1, GET, &v, &size), l.status) << l.given;
    EXPECT_EQ(size, l.size);
    if (NT_SUCCESS(l.status) && l.status != STATUS_BUFFER_OVERFLOW) {
      EXPECT_EQ(v, Words({1, 2, 3, 4, 5, 6, 7, 8}));
    }
  }
  Bytes v(4);
  ULONG size = 0;
  EXPECT_EQ(Pin(0, KSPROPSETID_PrivateTopology, TOPO_PROP_VERSION, GET, &v, &size, Words({0})), STATUS_SUCCESS);
  EXPECT_EQ(WordAt(v, 0), 0x00030000u);
  EXPECT_EQ(size, 4u);
  v = Bytes(3);
  EXPECT_EQ(Pin(0, KSPROPSETID_PrivateTopology, TOPO_PROP_VERSION, GET, &v, &size, Words({0})),
            STATUS_INVALID_PARAMETER);
}

// ---- The control-change event -------------------------------------------------------

TEST_F(TopoProperties, ControlChangeEventVerbs) {
  // The handler is called through the item in the volume node's table, so the test also covers
  // that the table points to it. The multiplexer and the array have no event in their tables.
  PPCFILTER_DESCRIPTOR d = Filter();
  const PCAUTOMATION_TABLE* table = d->Nodes[NodeOf(idVolume)].AutomationTable;
  ASSERT_EQ(table->EventCount, 1u);
  const PCEVENT_ITEM* item = &table->Events[0];
  EXPECT_TRUE(IsEqualGUID(*item->Set, KSEVENTSETID_AudioControlChange));
  EXPECT_EQ(item->Id, ULONG(KSEVENT_CONTROL_CHANGE));
  EXPECT_EQ(item->Flags, ULONG(PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT));
  EXPECT_EQ(d->Nodes[NodeOf(idMux)].AutomationTable->EventCount, 0u);
  EXPECT_EQ(d->Nodes[NodeOf(idArray)].AutomationTable->EventCount, 0u);

  // An address with no object behind it. The entry is only handed on and compared, so code that
  // looked inside it would fail here.
  auto entry = reinterpret_cast<PKSEVENT_ENTRY>(0x1000);
  struct Case {
    ULONG node;
    ULONG verb;
    PKSEVENT_ENTRY entry;
    NTSTATUS status;
  };
  const ULONG n = NodeOf(idVolume);
  // ADD needs an entry and fails without one, while the support question needs none. A verb of 0,
  // an unknown verb, and a node at the count are refused as bad parameters.
  const Case cases[] = {
      {n, PCEVENT_VERB_ADD, entry, STATUS_SUCCESS},
      {n, PCEVENT_VERB_ADD, nullptr, STATUS_UNSUCCESSFUL},
      {n, PCEVENT_VERB_REMOVE, entry, STATUS_SUCCESS},
      {n, PCEVENT_VERB_SUPPORT, nullptr, STATUS_SUCCESS},
      {n, PCEVENT_VERB_NONE, entry, STATUS_INVALID_PARAMETER},
      {n, 8, entry, STATUS_INVALID_PARAMETER},
      {Topo()->NodeCount(), PCEVENT_VERB_ADD, entry, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    PCEVENT_REQUEST r{unknown_, nullptr, c.node, item, c.entry, c.verb, nullptr};
    EXPECT_EQ(item->Handler(&r), c.status) << "verb " << c.verb << " node " << c.node;
  }
  // Of all the rows, only the first may reach the port's list. REMOVE succeeds without adding
  // anything.
  ASSERT_EQ(port_->added.size(), 1u);
  EXPECT_EQ(port_->added[0], entry);

  // A port that gives no IPortEvents: ADD fails, nothing raised on a private SET.
  ReleaseMiniport();
  port_->answersEvents = false;
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  PCEVENT_REQUEST r{unknown_, nullptr, n, item, entry, PCEVENT_VERB_ADD, nullptr};
  EXPECT_EQ(item->Handler(&r), STATUS_UNSUCCESSFUL);
  Bytes v = Words({1});
  // The level SET still succeeds: the event is an extra, and a port that cannot deliver it does
  // not make the SET fail. The one added entry below is left from the first part of the test.
  EXPECT_EQ(On(idVolume, KSPROPSETID_PrivateTopology, TOPO_PROP_LEVEL_WITH_EVENT, SET, Words({0, 0}), &v),
            STATUS_SUCCESS);
  EXPECT_EQ(port_->added.size(), 1u);
  EXPECT_TRUE(port_->raised.empty());
}

}  // namespace
}  // namespace topo_test
