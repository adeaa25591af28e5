// Port-class with a loopback adapter on a scripted bus device: installation, the
// registries, KS property and event routing with the Windows size rules, pin
// creation and the WaveRT state and buffer path, power, and removal.
#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <cstring>
#include <memory>

#include "loopback_fixture.h"

namespace {

// A topology miniport that keeps its port's IPortEvents, as real miniports do: the
// port and the miniport hold each other until port-class breaks the cycle.
class CHoldingMiniport : public CUnknown, public IMiniportTopology {
 public:
  // The standard macros supply reference counting that starts at zero and a constructor taking the
  // outer unknown; the tests pass null, which makes the object its own outer.
  DECLARE_STD_UNKNOWN();
  DEFINE_STD_CONSTRUCTOR(CHoldingMiniport);
  // Drops the reference taken in Init, which is this side's hold on the port. It is null when Init
  // never ran or got no interface.
  ~CHoldingMiniport() override {
    if (events_) events_->Release();
  }
  // The descriptors are static because the caller receives a pointer that has to stay valid after
  // the return.
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    static PCFILTER_DESCRIPTOR empty{};
    static PCFILTER_DESCRIPTOR broken{};
    broken.PinCount = 2;  // pins counted, no pin table
    *d = brokenDescriptor ? &broken : &empty;
    return STATUS_SUCCESS;
  }
  // Set this before the port's Init, which is where the port judges the description.
  bool brokenDescriptor = false;
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // A successful QueryInterface returns a counted reference. Keeping it until the destructor is
  // what closes the cycle: the port holds the miniport, and the miniport holds the port.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY port) override {
    PVOID e = nullptr;
    NTSTATUS s = port->QueryInterface(IID_IPortEvents, &e);
    events_ = static_cast<PPORTEVENTS>(e);
    return s;
  }

 private:
  PPORTEVENTS events_ = nullptr;
};

// Both miniport identifiers get the same pointer, because IMiniportTopology derives from
// IMiniport. The cast matters: the class has two bases, and a plain this could point at the wrong
// one.
NTSTATUS CHoldingMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
    *out = static_cast<IMiniportTopology*>(this);
    // The caller owns the returned pointer, so it is counted before it is handed out.
    AddRef();
    return STATUS_SUCCESS;
  }
  // IUnknown itself, and the refusal of unknown identifiers, are left to the base class.
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Fixes the picture the other tests build on: Topology is subdevice 0, Wave is subdevice 1, and
// one connection runs from Wave pin 1 to Topology pin 0.
TEST_F(PortClass, InstallRegistersBothSubdevicesTheirInterfacesAndTheConnection) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  auto subs = portcls::test::Subdevices(fdo_);
  // A fatal check, because the indexing below would run past a shorter list.
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].name, u"Topology");
  EXPECT_EQ(subs[1].name, u"Wave");
  ASSERT_EQ(subs[1].categories.size(), 3u);
  EXPECT_TRUE(IsEqualGUID(subs[1].categories[1], KSCATEGORY_RENDER));
  // Each category of the filter is a device interface on the physical device, enabled.
  auto render = io::ListInterfaces(KSCATEGORY_RENDER);
  ASSERT_EQ(render.size(), 1u);
  EXPECT_TRUE(render[0].enabled);
  EXPECT_EQ(render[0].referenceString, u"Wave");
  // The interface belongs to the physical device, not to the adapter's device object that
  // registered it.
  EXPECT_EQ(render[0].pdo, pdo_);
  auto conns = portcls::test::Connections(fdo_);
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].fromName, u"Wave");
  EXPECT_EQ(conns[0].fromPin, 1u);
  EXPECT_EQ(conns[0].toName, u"Topology");
  EXPECT_EQ(conns[0].toPin, 0u);
}

// Asks both ends of the one connection in turn, so each must name the pin at the other end: Wave
// pin 1 answers pin 0, and Topology pin 0 answers pin 1.
TEST_F(PortClass, BridgePinsAnswerTheirPhysicalConnection) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave, topo;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  ASSERT_EQ(Filter::Open(fdo_, u"Topology", &topo), STATUS_SUCCESS);
  auto req = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, 1);
  ULONG size = 0;
  // The answer ends in a symbolic link of unknown length, so the first call passes no buffer and
  // receives the needed size in the last argument.
  ASSERT_EQ(wave.Property(&req, sizeof(req), nullptr, &size), STATUS_BUFFER_OVERFLOW);
  std::vector<UCHAR> buf(size);
  ASSERT_EQ(wave.Property(&req, sizeof(req), buf.data(), &size), STATUS_SUCCESS);
  auto* pc = reinterpret_cast<KSPIN_PHYSICALCONNECTION*>(buf.data());
  EXPECT_EQ(pc->Pin, 0u);
  std::u16string link(pc->SymbolicLinkName);
  // The link must be the very interface name under which the other subdevice was registered, since
  // a client opens that filter with it.
  EXPECT_EQ(link, portcls::test::Subdevices(fdo_)[0].interfaces[0]);
  // The other end answers back; an unconnected pin has none.
  req.PinId = 0;
  // The answer now carries the other filter's link, which may be longer than the first, so the
  // buffer gets 64 spare bytes instead of a second size query.
  size = ULONG(buf.size()) + 64;
  std::vector<UCHAR> back(size);
  ASSERT_EQ(topo.Property(&req, sizeof(req), back.data(), &size), STATUS_SUCCESS);
  EXPECT_EQ(reinterpret_cast<KSPIN_PHYSICALCONNECTION*>(back.data())->Pin, 1u);
  // The size argument is both input and output, so it is set back to the buffer's length before it
  // is reused.
  size = ULONG(back.size());
  // Wave pin 0 is the streaming pin and has no physical connection, which is reported as not found
  // and not as a bad request.
  EXPECT_EQ(wave.Property(&req, sizeof(req), back.data(), &size), STATUS_NOT_FOUND);
}

// Takes the registrations apart by hand while the device is still running: first the connection,
// then the Wave subdevice, checking the lists after each step.
TEST_F(PortClass, DuplicateSubdeviceNameIsRefusedAndUnregisterRemovesInterfaces) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  auto subs = portcls::test::Subdevices(fdo_);
  // A second registration under an existing name, whatever its case, is refused.
  static WCHAR upper[] = u"WAVE";
  // The port passed here is the Topology one, so it is the name alone that collides: "WAVE" meets
  // the registered "Wave".
  EXPECT_EQ(PcRegisterSubdevice(fdo_, upper, subs[0].port), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(portcls::test::Subdevices(fdo_).size(), 2u);

  PVOID u = nullptr;
  // The unregister interfaces are obtained from the port, and each query adds a reference that the
  // test releases once it is done.
  ASSERT_EQ(subs[1].port->QueryInterface(IID_IUnregisterPhysicalConnection, &u), STATUS_SUCCESS);
  auto* upc = static_cast<PUNREGISTERPHYSICALCONNECTION>(u);
  // A connection is matched by its pins as well as its ports: from pin 0 there is none, from pin 1
  // there is. The failed attempt must leave the real one in place for the next call.
  EXPECT_EQ(upc->UnregisterPhysicalConnection(fdo_, subs[1].port, 0, subs[0].port, 0), STATUS_NOT_FOUND);
  EXPECT_EQ(upc->UnregisterPhysicalConnection(fdo_, subs[1].port, 1, subs[0].port, 0), STATUS_SUCCESS);
  upc->Release();
  EXPECT_TRUE(portcls::test::Connections(fdo_).empty());

  ASSERT_EQ(subs[1].port->QueryInterface(IID_IUnregisterSubdevice, &u), STATUS_SUCCESS);
  auto* us = static_cast<PUNREGISTERSUBDEVICE>(u);
  EXPECT_EQ(us->UnregisterSubdevice(fdo_, subs[1].port), STATUS_SUCCESS);
  // The first call removed the entry, so repeating it finds nothing; the call is not idempotent in
  // its status.
  EXPECT_EQ(us->UnregisterSubdevice(fdo_, subs[1].port), STATUS_NOT_FOUND);
  us->Release();
  // Unregistering disables the interface but keeps it listed, which is why element 0 can still be
  // read.
  EXPECT_FALSE(io::ListInterfaces(KSCATEGORY_RENDER)[0].enabled);
  ASSERT_EQ(portcls::test::Subdevices(fdo_).size(), 1u);
}

// Shows that removal also breaks the reference cycle of a port that was initialised on the device
// but never made it into the subdevice list.
TEST_F(PortClass, APortRefusedRegistrationIsFreedAtRemoval) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
  auto* m = new CHoldingMiniport(nullptr);
  PUNKNOWN mu = m->GetNonDelegatingUnknown();
  // The miniport starts with a count of zero, so the test takes a reference before lending it to
  // Init. Without it, a balanced AddRef and Release inside the call would destroy the object.
  mu->AddRef();
  ASSERT_EQ(port->Init(fdo_, nullptr, mu, nullptr, nullptr), STATUS_SUCCESS);
  // After a successful Init the port has its own reference, so the test can give up its one.
  mu->Release();
  static WCHAR taken[] = u"Topology";
  EXPECT_EQ(PcRegisterSubdevice(fdo_, taken, port), STATUS_OBJECT_NAME_COLLISION);
  port->Release();  // the miniport still holds the port through IPortEvents
  // Two ports of the adapter and this one, which the test no longer references.
  EXPECT_EQ(portcls::test::LivePorts(), 3u);
  // Called here and not left to TearDown, so that the count can be checked straight afterwards.
  Remove();
  EXPECT_EQ(portcls::test::LivePorts(), 0u);
}

// The adapter already uses two of its four places, so the third and fourth names fit and the fifth
// is refused, although the name is new.
TEST_F(PortClass, RegistrationsBeyondMaxObjectsExceedTheAllottedSpace) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);  // two of the adapter's four objects
  std::vector<PPORT> ports;
  auto registerOne = [&](PWSTR name) {
    PPORT port = nullptr;
    EXPECT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
    auto* m = new CHoldingMiniport(nullptr);
    PUNKNOWN mu = m->GetNonDelegatingUnknown();
    mu->AddRef();
    EXPECT_EQ(port->Init(fdo_, nullptr, mu, nullptr, nullptr), STATUS_SUCCESS);
    mu->Release();
    // Stored before the registration is tried, so the refused port is released at the end like the
    // others.
    ports.push_back(port);
    return PcRegisterSubdevice(fdo_, name, port);
  };
  static WCHAR third[] = u"Third", fourth[] = u"Fourth", fifth[] = u"Fifth";
  EXPECT_EQ(registerOne(third), STATUS_SUCCESS);
  EXPECT_EQ(registerOne(fourth), STATUS_SUCCESS);
  EXPECT_EQ(registerOne(fifth), STATUS_ALLOTTED_SPACE_EXCEEDED);
  // The refused registration must not have changed the list.
  EXPECT_EQ(portcls::test::Subdevices(fdo_).size(), 4u);
  // Gives back only the test's references. The miniports still hold their ports, and the removal
  // in TearDown has to free them, the unregistered fifth included.
  for (PPORT p : ports) p->Release();
}

// No device is added: a port answers this query straight after creation, before any Init. That
// matters to miniports that ask for the interface while they are being initialised.
TEST_F(PortClass, EveryPortKindAnswersIPortEvents) {
  for (const GUID* kind : {&CLSID_PortTopology, &CLSID_PortWaveRT, &CLSID_PortWaveCyclic}) {
    PPORT port = nullptr;
    ASSERT_EQ(PcNewPort(&port, *kind), STATUS_SUCCESS);
    PVOID events = nullptr;
    EXPECT_EQ(port->QueryInterface(IID_IPortEvents, &events), STATUS_SUCCESS);
    // The check above is not fatal, so the pointer is tested before it is released.
    if (events) static_cast<PPORTEVENTS>(events)->Release();
    port->Release();
  }
}

TEST_F(PortClass, ADescriptorWithCountsButNoTablesFailsInit) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
  auto* m = new CHoldingMiniport(nullptr);
  // Has to precede Init; from then on the description counts two pins without supplying a table
  // for them.
  m->brokenDescriptor = true;
  PUNKNOWN mu = m->GetNonDelegatingUnknown();
  mu->AddRef();
  EXPECT_EQ(port->Init(fdo_, nullptr, mu, nullptr, nullptr), STATUS_DEVICE_CONFIGURATION_ERROR);
  mu->Release();  // the failed Init gave the miniport back, so this frees it and its hold on the port
  port->Release();
  // Only the adapter's own two ports are left. A failed Init that kept the miniport would leave a
  // third one alive through the cycle.
  EXPECT_EQ(portcls::test::LivePorts(), 2u);
}

TEST_F(PortClass, FailedStartKeepsTheDeviceAddedWithNothingRegistered) {
  // SetUp resets this record, so the refusal has to be requested after it and before the start.
  loopback::Seen().refuseStart = true;
  // The start status comes back to the caller unchanged. Adding had succeeded, so TearDown still
  // sends the removal.
  EXPECT_EQ(AddAndStart(), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(portcls::test::Subdevices(fdo_).empty());
}

// Opens and closes a filter and a pin first, so removal is tested on a device that has been in
// use.
TEST_F(PortClass, RemovalLeavesNoSubdeviceConnectionOrDevice) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  {
    // The inner block closes the handles before removal. Locals are destroyed in reverse order, so
    // the pin goes before the filter it was created on.
    Filter wave;
    ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
    auto pin = OpenRenderPin(wave);
    ASSERT_NE(pin, nullptr);
  }
  Remove();
  // The lists are read without a device argument, because fdo_ still holds the address of the
  // removed device object.
  EXPECT_TRUE(portcls::test::Subdevices().empty());
  EXPECT_TRUE(portcls::test::Connections().empty());
  // As after unregistering, the interface remains listed and is merely disabled.
  EXPECT_FALSE(io::ListInterfaces(KSCATEGORY_TOPOLOGY)[0].enabled);
  EXPECT_EQ(pdo_->AttachedDevice, nullptr);
}

// Walks through properties the port answers itself from the filter's description. Each call resets
// the size where the previous one may have changed it.
TEST_F(PortClass, PortOwnedPinPropertiesFollowTheSizeRules) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);

  KSPROPERTY ctypes{};
  ctypes.Set = KSPROPSETID_Pin;
  ctypes.Id = KSPROPERTY_PIN_CTYPES;
  ctypes.Flags = KSPROPERTY_TYPE_GET;
  ULONG count = 0, size = 0;
  // A zero-length query answers the size; a short buffer is too small; then the value.
  EXPECT_EQ(wave.Property(&ctypes, sizeof(ctypes), nullptr, &size), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size, sizeof(ULONG));
  // Two bytes are more than none but less than the four a ULONG needs, which selects the error and
  // not the size query.
  UCHAR small[2];
  size = sizeof(small);
  EXPECT_EQ(wave.Property(&ctypes, sizeof(ctypes), small, &size), STATUS_BUFFER_TOO_SMALL);
  size = sizeof(count);
  EXPECT_EQ(wave.Property(&ctypes, sizeof(ctypes), &count, &size), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);

  auto flow = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, 1);
  KSPIN_DATAFLOW df{};
  size = sizeof(df);
  EXPECT_EQ(wave.Property(&flow, sizeof(flow), &df, &size), STATUS_SUCCESS);
  EXPECT_EQ(df, KSPIN_DATAFLOW_OUT);
  // With two pins the valid ids are 0 and 1, so 2 is the first one out of range.
  flow.PinId = 2;
  EXPECT_EQ(wave.Property(&flow, sizeof(flow), &df, &size), STATUS_INVALID_PARAMETER);

  auto ranges = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, 0);
  size = 0;
  EXPECT_EQ(wave.Property(&ranges, sizeof(ranges), nullptr, &size), STATUS_BUFFER_OVERFLOW);
  // One range behind the list header: 8 + 88 = 96 bytes.
  EXPECT_EQ(size, sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO));
  std::vector<UCHAR> buf(size);
  EXPECT_EQ(wave.Property(&ranges, sizeof(ranges), buf.data(), &size), STATUS_SUCCESS);
  // The range starts after the 8-byte header, not at the start of the buffer.
  auto* r = reinterpret_cast<KSDATARANGE_AUDIO*>(buf.data() + sizeof(KSMULTIPLE_ITEM));
  EXPECT_EQ(r->MaximumSampleFrequency, loopback::kRate);

  KSPROPERTY nodes{};
  nodes.Set = KSPROPSETID_Topology;
  nodes.Id = KSPROPERTY_TOPOLOGY_NODES;
  nodes.Flags = KSPROPERTY_TYPE_GET;
  // Room for exactly one node: an 8-byte header followed by a 16-byte GUID.
  struct {
    KSMULTIPLE_ITEM m;
    GUID g[1];
  } n{};
  size = sizeof(n);
  EXPECT_EQ(wave.Property(&nodes, sizeof(nodes), &n, &size), STATUS_SUCCESS);
  EXPECT_EQ(n.m.Count, 1u);
  EXPECT_TRUE(IsEqualGUID(n.g[0], KSNODETYPE_DAC));
}

// Uses the same request layout as Intersect, but narrowed to one format, so that the expected
// result can be calculated and a mismatch provoked.
TEST_F(PortClass, IntersectionAsksTheMiniportWithTheCallersSizes) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  struct {
    KSP_PIN pin;
    KSMULTIPLE_ITEM items;
    KSDATARANGE_AUDIO range;
  } req{};
  req.pin = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, 0);
  req.items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 1};
  req.range.DataRange = {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                          KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}};
  req.range.MaximumChannels = 2;
  // Equal minimum and maximum pin each limit to a single value: 16 bits here and 48000 Hz below.
  req.range.MinimumBitsPerSample = req.range.MaximumBitsPerSample = 16;
  req.range.MinimumSampleFrequency = req.range.MaximumSampleFrequency = 48000;
  ULONG size = 0;
  EXPECT_EQ(wave.Property(&req, sizeof(req), nullptr, &size), STATUS_BUFFER_OVERFLOW);
  // 64 bytes of KSDATAFORMAT and 40 of WAVEFORMATEXTENSIBLE make 104.
  EXPECT_EQ(size, 104u);
  // 64 bytes would hold the KSDATAFORMAT part alone; a partial format is not returned.
  UCHAR shortBuf[64];
  size = sizeof(shortBuf);
  EXPECT_EQ(wave.Property(&req, sizeof(req), shortBuf, &size), STATUS_BUFFER_TOO_SMALL);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
  size = sizeof(f);
  ASSERT_EQ(wave.Property(&req, sizeof(req), &f, &size), STATUS_SUCCESS);
  EXPECT_EQ(f.WaveFormatExt.Format.nSamplesPerSec, 48000u);
  // Two channels of 16 bits are 2 * 2 = 4 bytes per frame.
  EXPECT_EQ(f.WaveFormatExt.Format.nBlockAlign, 4);
  // A range the device cannot meet matches nothing.
  req.range.MinimumSampleFrequency = req.range.MaximumSampleFrequency = 96000;
  size = sizeof(f);
  // The request is well formed, so the answer is that nothing matches, not that a parameter is
  // wrong.
  EXPECT_EQ(wave.Property(&req, sizeof(req), &f, &size), STATUS_NO_MATCH);
  // A range list that claims more bytes than the request carries is refused.
  req.items.Size = 4096;
  size = sizeof(f);
  // The header now claims 4096 bytes while only 96 follow the pin part. The claim must be checked
  // against the real request length before the list is walked.
  EXPECT_EQ(wave.Property(&req, sizeof(req), &f, &size), STATUS_INVALID_PARAMETER);
}

// Follows node requests to the miniport's handlers and compares the sizes they were given with
// those the caller passed, then tries requests that port-class has to stop itself.
TEST_F(PortClass, NodePropertiesReachTheMiniportWithExactSizes) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter topo;
  ASSERT_EQ(Filter::Open(fdo_, u"Topology", &topo), STATUS_SUCCESS);
  // A reference to the live record, so the fields read below show the most recent request.
  auto& seen = loopback::Seen();

  auto set = NodeRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, KSPROPERTY_TYPE_SET, 1);
  // Volume levels count in 1/65536 dB, so -6 dB is -6 * 65536 = -393216.
  LONG level = -6 << 16;
  ULONG size = sizeof(level);
  ASSERT_EQ(topo.Property(&set, sizeof(set), &level, &size), STATUS_SUCCESS);
  EXPECT_EQ(seen.lastVerb, ULONG(KSPROPERTY_TYPE_SET));
  // The request is 40 bytes and KSNODEPROPERTY takes 32 of them, which leaves 8 as instance data.
  EXPECT_EQ(seen.lastInstanceSize, 8u);  // channel and reserved word behind KSNODEPROPERTY
  EXPECT_EQ(seen.lastValueSize, 4u);
  EXPECT_EQ(seen.lastChannel, 1u);
  EXPECT_EQ(seen.volume[1], -6 << 16);

  auto get = NodeRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, KSPROPERTY_TYPE_GET, 1);
  LONG back = 0;
  size = 16;  // a larger buffer is passed on as it is and answered with 4 bytes
  LONG big[4] = {};
  ASSERT_EQ(topo.Property(&get, sizeof(get), big, &size), STATUS_SUCCESS);
  EXPECT_EQ(seen.lastValueSize, 16u);
  // The size returned is what the handler wrote, not the 16 bytes that were offered.
  EXPECT_EQ(size, 4u);
  back = big[0];
  EXPECT_EQ(back, -6 << 16);

  // Basic support: below 4 bytes the miniport answers the size it needs.
  auto basic = NodeRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, KSPROPERTY_TYPE_BASICSUPPORT, -1);
  size = 0;
  // The status is the miniport's own. The properties answered by the port report overflow for a
  // zero length, so this shows that a handler's answer is not rewritten.
  EXPECT_EQ(topo.Property(&basic, sizeof(basic), nullptr, &size), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 88u);
  // The size learned from the failed call is enough for the whole description, whose first field
  // repeats it.
  std::vector<UCHAR> desc(88);
  size = 88;
  ASSERT_EQ(topo.Property(&basic, sizeof(basic), desc.data(), &size), STATUS_SUCCESS);
  auto* d = reinterpret_cast<KSPROPERTY_DESCRIPTION*>(desc.data());
  EXPECT_EQ(d->DescriptionSize, 88u);
  EXPECT_EQ(d->MembersListCount, 1u);

  // The mute node lists only GET: port-class refuses a SET and answers basic support itself.
  auto muteSet = NodeRequest(KSPROPERTY_AUDIO_MUTE, 1, KSPROPERTY_TYPE_SET, 0);
  ULONG on = 1;
  size = sizeof(on);
  // The refusal is about the verb: the node and the property both exist.
  EXPECT_EQ(topo.Property(&muteSet, sizeof(muteSet), &on, &size), STATUS_INVALID_DEVICE_REQUEST);
  auto muteBasic = NodeRequest(KSPROPERTY_AUDIO_MUTE, 1, KSPROPERTY_TYPE_BASICSUPPORT, 0);
  ULONG access = 0;
  size = sizeof(access);
  EXPECT_EQ(topo.Property(&muteBasic, sizeof(muteBasic), &access, &size), STATUS_SUCCESS);
  // The flags for basic support and GET are present and SET is absent, matching what the node
  // lists.
  EXPECT_EQ(access, ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT));

  // Unknown nodes and properties.
  auto noNode = NodeRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, 7, KSPROPERTY_TYPE_GET, 0);
  size = 4;
  // A node id beyond the filter's nodes is an invalid request, whereas an existing node without
  // the property, tried next, gives not found. Callers can tell the two cases apart.
  EXPECT_EQ(topo.Property(&noNode, sizeof(noNode), &back, &size), STATUS_INVALID_DEVICE_REQUEST);
  auto bass = NodeRequest(KSPROPERTY_AUDIO_BASS, 0, KSPROPERTY_TYPE_GET, 0);
  size = 4;
  EXPECT_EQ(topo.Property(&bass, sizeof(bass), &back, &size), STATUS_NOT_FOUND);
  // A node request shorter than KSNODEPROPERTY never reaches a handler.
  EXPECT_EQ(topo.Property(&noNode, sizeof(KSPROPERTY) + 4, &back, &size), STATUS_BUFFER_TOO_SMALL);
}

// The jack property is addressed to a pin but handled by the filter's own table. Its three
// answers, for no buffer, a short one and a full one, must arrive as the handler gave them.
TEST_F(PortClass, FilterPropertyOnAPinKeepsTheHandlersSizeAnswers) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter topo;
  ASSERT_EQ(Filter::Open(fdo_, u"Topology", &topo), STATUS_SUCCESS);
  auto jack = PinRequest(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, 1);
  ULONG size = 0;
  EXPECT_EQ(topo.Property(&jack, sizeof(jack), nullptr, &size), STATUS_BUFFER_OVERFLOW);
  // A list header and one jack description: 8 + 28 = 36 bytes.
  EXPECT_EQ(size, 36u);
  UCHAR buf[36];
  // 20 bytes hold the header and part of the description, which still counts as too small.
  size = 20;
  EXPECT_EQ(topo.Property(&jack, sizeof(jack), buf, &size), STATUS_BUFFER_TOO_SMALL);
  size = sizeof(buf);
  ASSERT_EQ(topo.Property(&jack, sizeof(jack), buf, &size), STATUS_SUCCESS);
  auto* j = reinterpret_cast<KSJACK_DESCRIPTION*>(buf + sizeof(KSMULTIPLE_ITEM));
  EXPECT_EQ(j->ConnectionType, eConnType3Point5mm);
  EXPECT_TRUE(j->IsConnected);
}

// Follows one volume subscription from enabling through delivery to disabling, then a one-shot one
// up to the closing of the filter. The counters in the loopback record show when the miniport is
// told.
TEST_F(PortClass, ControlChangeEventReachesItsSubscriberOnly) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter topo;
  ASSERT_EQ(Filter::Open(fdo_, u"Topology", &topo), STATUS_SUCCESS);
  KSE_NODE req{};
  req.Event.Set = KSEVENTSETID_AudioControlChange;
  req.Event.Id = KSEVENT_CONTROL_CHANGE;
  // The topology flag makes the node id part of the address; node 0 is the volume node.
  req.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
  req.NodeId = 0;
  portcls::test::Event onVolume;
  ASSERT_EQ(topo.EnableEvent(&req, sizeof(req), &onVolume), STATUS_SUCCESS);
  EXPECT_EQ(loopback::Seen().eventsAdded, 1u);
  // The mute node has no event; enabling one there is refused.
  req.NodeId = 1;
  portcls::test::Event onMute;
  // The refused request adds no subscription, so it plays no part in the removal counts below.
  EXPECT_EQ(topo.EnableEvent(&req, sizeof(req), &onMute), STATUS_NOT_FOUND);

  loopback::RaiseVolumeChange();
  EXPECT_EQ(onVolume.Signalled(), 1u);
  EXPECT_TRUE(onVolume.IsSet());
  // An event on another node does not reach this subscriber, nor does a pin event.
  loopback::Seen().topologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange),
                                                     KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE, 1);
  loopback::Seen().topologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange),
                                                     KSEVENT_CONTROL_CHANGE, TRUE, 1, TRUE, 0);
  // Still one: the first call named node 1, and the second was a pin event, so neither fits a
  // subscription on node 0 made without a pin.
  EXPECT_EQ(onVolume.Signalled(), 1u);

  EXPECT_EQ(topo.DisableEvent(&onVolume), STATUS_SUCCESS);
  EXPECT_EQ(loopback::Seen().eventsRemoved, 1u);
  // The subscription is gone after the first disable, so a second one finds nothing and must not
  // notify the miniport again.
  EXPECT_EQ(topo.DisableEvent(&onVolume), STATUS_NOT_FOUND);
  loopback::RaiseVolumeChange();
  // A change raised after disabling no longer reaches the event object.
  EXPECT_EQ(onVolume.Signalled(), 1u);

  // A one-shot subscription is delivered once.
  req.NodeId = 0;
  // One-shot takes the place of the enable flag; the node is addressed as before.
  req.Event.Flags = KSEVENT_TYPE_ONESHOT | KSEVENT_TYPE_TOPOLOGY;
  portcls::test::Event once;
  ASSERT_EQ(topo.EnableEvent(&req, sizeof(req), &once), STATUS_SUCCESS);
  loopback::RaiseVolumeChange();
  loopback::RaiseVolumeChange();
  // The change was raised twice, and the second time found no subscriber.
  EXPECT_EQ(once.Signalled(), 1u);
  // Closing the handle takes its remaining subscriptions away with it.
  topo.Close();
  // One removal for the disabled subscription and one for the one-shot: each added event is
  // reported as removed exactly once.
  EXPECT_EQ(loopback::Seen().eventsRemoved, 2u);
}

// The counterpart for pins: the subscription names pin 1, and events are then raised for that pin,
// for another pin and for no pin in particular.
TEST_F(PortClass, PinEventsReachThatPinsSubscribersOnly) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter topo;
  ASSERT_EQ(Filter::Open(fdo_, u"Topology", &topo), STATUS_SUCCESS);
  KSE_PIN req{};
  req.Event.Set = KSEVENTSETID_PinCapsChange;
  req.Event.Id = KSEVENT_PINCAPS_JACKINFOCHANGE;
  req.Event.Flags = KSEVENT_TYPE_ENABLE;
  req.PinId = 1;
  portcls::test::Event onSpeaker;
  ASSERT_EQ(topo.EnableEvent(&req, sizeof(req), &onSpeaker), STATUS_SUCCESS);
  // The bridge pin has no such event.
  req.PinId = 0;
  portcls::test::Event onBridge;
  // Events are looked up per pin, so the same set and id that pin 1 accepted are unknown on pin 0.
  EXPECT_EQ(topo.EnableEvent(&req, sizeof(req), &onBridge), STATUS_NOT_FOUND);

  loopback::RaiseJackChange(1);
  EXPECT_EQ(onSpeaker.Signalled(), 1u);
  EXPECT_TRUE(onSpeaker.IsSet());
  // Another pin's event is not this pin's.
  loopback::RaiseJackChange(0);
  // The count stays at one, because the pin number is compared as well as the event id.
  EXPECT_EQ(onSpeaker.Signalled(), 1u);
  // An event raised as not a pin event matches every pin, as KS matches it.
  loopback::Seen().topologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_PinCapsChange),
                                                     KSEVENT_PINCAPS_JACKINFOCHANGE, FALSE, 0, FALSE, 0);
  // With the pin flag false, the pin number passed along is ignored, so the subscriber on pin 1 is
  // reached as well.
  EXPECT_EQ(onSpeaker.Signalled(), 2u);
}

// An event of the filter's own table subscribed for one pin keeps that pin: a pin
// event reaches the subscribers of its pin, and those on the filter only when the
// caller says it is not a pin event.
TEST_F(PortClass, AFilterEventSubscribedForAPinKeepsThePin) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter topo;
  ASSERT_EQ(Filter::Open(fdo_, u"Topology", &topo), STATUS_SUCCESS);
  KSE_PIN forPin{};
  forPin.Event.Set = KSEVENTSETID_PinCapsChange;
  forPin.Event.Id = KSEVENT_PINCAPS_FORMATCHANGE;
  forPin.Event.Flags = KSEVENT_TYPE_ENABLE;
  forPin.PinId = 1;
  portcls::test::Event onPin;
  ASSERT_EQ(topo.EnableEvent(&forPin, sizeof(forPin), &onPin), STATUS_SUCCESS);
  // Copies just the leading KSEVENT, so the second request is shorter and carries no pin id. That
  // length is what makes it a subscription on the filter.
  KSEVENT forFilter = forPin.Event;
  portcls::test::Event onFilter;
  ASSERT_EQ(topo.EnableEvent(&forFilter, sizeof(forFilter), &onFilter), STATUS_SUCCESS);

  // Varies the pin arguments alone; the node flag stays false throughout.
  auto raise = [](BOOL pinEvent, ULONG pinId) {
    loopback::Seen().topologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_PinCapsChange),
                                                       KSEVENT_PINCAPS_FORMATCHANGE, pinEvent, pinId, FALSE, 0);
  };
  raise(TRUE, 1);
  EXPECT_EQ(onPin.Signalled(), 1u);
  EXPECT_EQ(onFilter.Signalled(), 0u) << "a pin event is not the filter's";
  // A pin event for pin 0 matches neither subscriber, so both counts stay as they were.
  raise(TRUE, 0);
  EXPECT_EQ(onPin.Signalled(), 1u) << "another pin's event";
  raise(FALSE, 0);
  // The call with the pin flag false reaches both: the pin's count goes from 1 to 2 and the
  // filter's from 0 to 1.
  EXPECT_EQ(onPin.Signalled(), 2u);
  EXPECT_EQ(onFilter.Signalled(), 1u);
  // The same holds for nodes: an event that is not a node event reaches a node's
  // subscriber.
  KSE_NODE onNode{};
  onNode.Event.Set = KSEVENTSETID_AudioControlChange;
  onNode.Event.Id = KSEVENT_CONTROL_CHANGE;
  onNode.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
  onNode.NodeId = 0;
  portcls::test::Event onVolume;
  ASSERT_EQ(topo.EnableEvent(&onNode, sizeof(onNode), &onVolume), STATUS_SUCCESS);
  loopback::Seen().topologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange),
                                                     KSEVENT_CONTROL_CHANGE, FALSE, 0, FALSE, 0);
  EXPECT_EQ(onVolume.Signalled(), 1u);
}

// Takes a render pin through its life: one instance, one buffer, a run and a stop, then closing,
// after which the stream and its pages must be gone.
TEST_F(PortClass, PinStepsThroughEveryStateAndOwnsOneBuffer) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  auto pin = OpenRenderPin(wave);
  ASSERT_NE(pin, nullptr);
  // A second instance of a one-instance pin is refused.
  auto f = Intersect(wave);
  KSPIN_CONNECT c = Connect(0);
  std::unique_ptr<Pin> second;
  // The first pin is still open and fills the pin's instance limit. The format is a valid one, so
  // the limit is what causes the refusal.
  EXPECT_EQ(wave.CreatePin(c, &f.DataFormat, sizeof(f), &second), STATUS_INSUFFICIENT_RESOURCES);

  KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION br{};
  // The extra braces step through the nested structure and union that wrap the set, id and flags.
  br.Property = {{{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, KSPROPERTY_TYPE_GET}}};
  br.RequestedBufferSize = 10000;
  br.NotificationCount = 2;
  KSRTAUDIO_BUFFER b{};
  ULONG size = sizeof(b);
  ASSERT_EQ(pin->Property(&br, sizeof(br), &b, &size), STATUS_SUCCESS);
  // 10000 bytes are about 2.6 periods of 3840, so the size is rounded up to three: 11520 bytes.
  EXPECT_EQ(b.ActualBufferSize, 3840u * 3);  // whole 10 ms periods
  // The buffer is mapped into the client's process: its whole length is addressable there.
  auto* view = static_cast<UCHAR*>(pin->View(b.BufferAddress, b.ActualBufferSize));
  view[0] = 1;
  // Writing the first and the last byte touches both ends of the mapping, so one that is too short
  // would show.
  view[b.ActualBufferSize - 1] = 2;
  size = sizeof(b);
  // The pin already owns a buffer, and a second request must neither replace it nor allocate
  // another.
  EXPECT_EQ(pin->Property(&br, sizeof(br), &b, &size), STATUS_DEVICE_BUSY);

  KSPROPERTY st{};
  st.Set = KSPROPSETID_Connection;
  st.Id = KSPROPERTY_CONNECTION_STATE;
  st.Flags = KSPROPERTY_TYPE_SET;
  KSSTATE run = KSSTATE_RUN;
  size = sizeof(run);
  // The client asks for RUN straight from STOP. The port supplies the steps between, because the
  // miniport expects to move one state at a time.
  ASSERT_EQ(pin->Property(&st, sizeof(st), &run, &size), STATUS_SUCCESS);
  KSSTATE stop = KSSTATE_STOP;
  size = sizeof(stop);
  ASSERT_EQ(pin->Property(&st, sizeof(st), &stop, &size), STATUS_SUCCESS);
  std::vector<KSSTATE> expected = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN,
                                   KSSTATE_PAUSE,   KSSTATE_ACQUIRE, KSSTATE_STOP};
  // Three steps up and three down. STOP appears at the end only, since the stream starts out in
  // that state.
  EXPECT_EQ(loopback::Seen().states, expected);
  pin.reset();
  // Closing the pin destroys the miniport's stream, and the buffer's pages have to go with it.
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);
  EXPECT_EQ(io::Outstanding().pageAllocations, 0);
}

// Calls the port stream directly, as a miniport would, to check its page functions apart from the
// buffer property.
TEST_F(PortClass, PortStreamAllocatesMapsAndDescribesPages) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  auto pin = OpenRenderPin(wave);
  ASSERT_NE(pin, nullptr);
  // The test takes no reference of its own, so the pointer is used only while the pin is open.
  PPORTWAVERTSTREAM ps = loopback::Seen().lastPortStream;
  ASSERT_NE(ps, nullptr);
  PHYSICAL_ADDRESS low{}, high{};
  // Limits the allocation to physical addresses below 4 GB.
  high.QuadPart = 0xFFFFFFFF;
  // Zero bytes yield no MDL, not an empty one that the caller would have to free.
  EXPECT_EQ(ps->AllocatePagesForMdl(high, 0), nullptr);
  PMDL mdl = ps->AllocateContiguousPagesForMdl(low, high, 2 * PAGE_SIZE);
  ASSERT_NE(mdl, nullptr);
  // Page indexes therefore run from 0 to 1, and index 2 below is the first invalid one.
  EXPECT_EQ(ps->GetPhysicalPagesCount(mdl), 2u);
  EXPECT_NE(ps->GetPhysicalPageAddress(mdl, 1).QuadPart, 0);
  EXPECT_EQ(ps->GetPhysicalPageAddress(mdl, 2).QuadPart, 0);  // past the last page
  auto* va = static_cast<UCHAR*>(ps->MapAllocatedPages(mdl, MmCached));
  ASSERT_NE(va, nullptr);
  va[0] = 1;
  // The last byte of the second page shows that the mapping covers both pages.
  va[2 * PAGE_SIZE - 1] = 2;
  // The mapping refers to the pages, so it is undone before they are freed.
  ps->UnmapAllocatedPages(va, mdl);
  ps->FreePagesFromMdl(mdl);
  pin.reset();
  EXPECT_EQ(io::Outstanding().pageAllocations, 0);
  EXPECT_EQ(io::Outstanding().mdls, 0);
}

// One power change down and one up must each be seen twice, once by the adapter's power management
// and once by the miniport's notification, in the order they were sent.
TEST_F(PortClass, PowerIrpsReachTheAdapterAndTheMiniports) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  POWER_STATE d3{};
  d3.DeviceState = PowerDeviceD3;
  EXPECT_EQ(io::SendPower(pdo_, IRP_MN_SET_POWER, DevicePowerState, d3).status, STATUS_SUCCESS);
  POWER_STATE d0{};
  d0.DeviceState = PowerDeviceD0;
  EXPECT_EQ(io::SendPower(pdo_, IRP_MN_SET_POWER, DevicePowerState, d0).status, STATUS_SUCCESS);
  std::vector<DEVICE_POWER_STATE> expected = {PowerDeviceD3, PowerDeviceD0};
  EXPECT_EQ(loopback::Seen().power, expected);
  EXPECT_EQ(loopback::Seen().notified, expected);
  // The power manager's record for the adapter's device must follow too, ending in D0.
  EXPECT_EQ(io::PowerOf(fdo_).device, PowerDeviceD0);

  // The capabilities pass the bus driver first, then the adapter's power management.
  DEVICE_CAPABILITIES caps{};
  // The caller has to fill in size and version; the rest stays zero, so a capability found set
  // below was set by a driver on the way.
  caps.Size = sizeof(caps);
  caps.Version = 1;
  auto r = io::SendIrp(pdo_, [&](PIO_STACK_LOCATION sp) {
    sp->MajorFunction = IRP_MJ_PNP;
    sp->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    sp->Parameters.DeviceCapabilities.Capabilities = &caps;
  });
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_TRUE(caps.SurpriseRemovalOK);
}

// Goes through the port's registry object in both directions: a value seeded from outside is read
// through it, and a value written through it is read back from outside.
TEST_F(PortClass, DriverRegistryKeyReadsAndWritesTheDevicesSoftwareKey) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  io::SetDword(io::DriverKeyPath(pdo_), u"Seeded", 7);
  PREGISTRYKEY key = nullptr;
  ASSERT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, fdo_, nullptr, nullptr, 0, nullptr),
            STATUS_SUCCESS);
  UNICODE_STRING seeded;
  RtlInitUnicodeString(&seeded, u"Seeded");
  // Too small for the data: the header comes back with the overflow status.
  UCHAR small[sizeof(KEY_VALUE_PARTIAL_INFORMATION)] = {};
  ULONG result = 0;
  // Twelve bytes are exactly the three ULONGs before the data, so the header fits and the value
  // does not.
  EXPECT_EQ(key->QueryValueKey(&seeded, KeyValuePartialInformation, small, 12, &result), STATUS_BUFFER_OVERFLOW);
  UCHAR big[64] = {};
  ASSERT_EQ(key->QueryValueKey(&seeded, KeyValuePartialInformation, big, sizeof(big), &result), STATUS_SUCCESS);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(big);
  EXPECT_EQ(info->Type, ULONG(REG_DWORD));
  EXPECT_EQ(*reinterpret_cast<ULONG*>(info->Data), 7u);

  PREGISTRYKEY settings = nullptr;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Settings");
  ULONG disposition = 0;
  ASSERT_EQ(key->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &name, REG_OPTION_NON_VOLATILE, &disposition),
            STATUS_SUCCESS);
  // The disposition tells creation from opening; the subkey did not exist, so it must report a new
  // key.
  EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
  UNICODE_STRING value;
  RtlInitUnicodeString(&value, u"Gain");
  ULONG gain = 0x1234;
  EXPECT_EQ(settings->SetValueKey(&value, REG_BINARY, &gain, sizeof(gain)), STATUS_SUCCESS);
  // Each registry object owns a key handle, so both are released before the handle count is
  // checked.
  settings->Release();
  key->Release();
  auto stored = io::GetValue(io::DriverKeyPath(pdo_) + u"\\Settings", u"Gain");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, ULONG(REG_BINARY));
  EXPECT_EQ(stored->data.size(), 4u);
  EXPECT_EQ(io::OpenKeyHandles(), 0u);
  // A device object that is not a port-class adapter's has no device property here.
  ULONG len = 0;
  // The physical device belongs to the bus driver, so the call is refused before any property is
  // looked up.
  EXPECT_EQ(PcGetDeviceProperty(pdo_, DevicePropertyHardwareID, 0, nullptr, &len), STATUS_INVALID_PARAMETER);
}

// Needs no started adapter, because the forward record just has to name a device object.
TEST_F(PortClass, ForwardedContentIsRecorded) {
  // The record of forwarded content is not reset by SetUp, so entries from earlier tests are
  // dropped here.
  portcls::test::ClearForwardedContent();
  DRMFORWARD f{0, pdo_, nullptr, reinterpret_cast<PVOID>(0x55)};
  EXPECT_EQ(PcForwardContentToDeviceObject(9, nullptr, &f), STATUS_SUCCESS);
  EXPECT_EQ(PcForwardContentToDeviceObject(9, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  auto seen = portcls::test::ForwardedContent();
  // A single entry: the call without a forward record was refused and must not have been logged.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].contentId, 9u);
  EXPECT_EQ(seen[0].forward.DeviceObject, pdo_);
}

// Registration is pageable code and may be called at passive level only, so raising the IRQL
// around an otherwise valid call has to trigger the stop.
TEST_F(PortClass, RegistrationAtDispatchLevelIsAVerifierStop) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  auto subs = portcls::test::Subdevices(fdo_);
  static WCHAR name[] = u"Other";
  EXPECT_STOP("pageable code at raised IRQL",
              km::test::AtIrql(DISPATCH_LEVEL, [&] { PcRegisterSubdevice(fdo_, name, subs[0].port); }));
  // The stopped call must not have added "Other" to the list.
  EXPECT_EQ(portcls::test::Subdevices(fdo_).size(), 2u);
  // The stop was expected, so its record is cleared again.
  platform::ClearStopsSeen();
}

// The version is read when GetVersion is called, not when the interface is obtained: it is changed
// to 10 after the query and the new value is returned.
TEST_F(PortClass, VersionIsSettable) {
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
  PVOID v = nullptr;
  ASSERT_EQ(port->QueryInterface(IID_IPortClsVersion, &v), STATUS_SUCCESS);
  portcls::test::SetPortClsVersion(10);
  EXPECT_EQ(static_cast<PPORTCLSVERSION>(v)->GetVersion(), 10u);
  // This setting is shared beyond the test and SetUp does not touch it, so the last value stays
  // for the tests that follow.
  portcls::test::SetPortClsVersion(13);
  static_cast<PPORTCLSVERSION>(v)->Release();
  port->Release();
  PPORT none = nullptr;
  // A category GUID names no kind of port, so creation fails and there is nothing to release.
  EXPECT_EQ(PcNewPort(&none, KSCATEGORY_AUDIO), STATUS_INVALID_PARAMETER);
}

}  // namespace
