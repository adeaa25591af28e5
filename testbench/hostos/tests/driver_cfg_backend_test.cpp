// The configuration library's driver backend on filters of a shape our driver does
// not build but a driver may: a headphone path with two plain effect switches and,
// between them, an effect without an identifier that has parameters; a wave filter
// whose streaming pin is not pin 0 and whose range joins formats of several settings.
// The adapter is written here, as a port-class adapter would be; the backend finds
// its filters as it finds the driver's.
#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devcfglink/backend.h"
#include "hostos/driver_cfg_backend.h"
#include "hostos/pnp_manager.h"
#include "platform/stop.h"
#include "portcls/test.h"

namespace {

namespace dc = testbench::devcfglink;

// The class the topology filter is registered under (the backend opens the topology
// of the class it is given).
const GUID kShapeClass = {0x7D1A2E55, 0x0C4B, 0x4F1E, {0x9A, 0x61, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
// The effect-parameter set the backend asks an effect node (1 its identifier, 2 its
// parameter count).
const GUID kEffectParams = {0x369C31B9, 0x34E6, 0x4640, {0x99, 0xB6, 0xAD, 0xD1, 0x6C, 0xF1, 0x19, 0x94}};

// The headphone path, from the connector: node 0 a plain switch, node 1 an effect of
// three parameters and no identifier (not a switch: its on/off belongs to its own
// page), node 2 a plain switch that refuses when told to.
constexpr ULONG kNodes = 3;
constexpr ULONG kParameterizedNode = 1;
constexpr ULONG kRefusingNode = 2;

struct Format {
  ULONG rate, channels, bits;
  bool operator==(const Format&) const = default;
};

// What the adapter holds and saw.
struct Shape {
  std::mutex mu;
  ULONG on[kNodes] = {};
  bool refuse = false;
  std::vector<std::pair<ULONG, ULONG>> sets;  // node, value of every switch set asked
  std::vector<Format> offered;                // the formats the streaming pin gives
};
Shape& TheShape() {
  static Shape* shape = new Shape();
  return *shape;
}

// ---- Topology -------------------------------------------------------------------

NTSTATUS EffectHandler(PPCPROPERTY_REQUEST r) {
  Shape& s = TheShape();
  if (r->Node >= kNodes) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(*r->PropertyItem->Set, kEffectParams)) {
    if (r->Verb != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;
    if (r->PropertyItem->Id == 1) {
      if (r->ValueSize < sizeof(GUID)) return STATUS_BUFFER_TOO_SMALL;
      std::memset(r->Value, 0, sizeof(GUID));
      r->ValueSize = sizeof(GUID);
      return STATUS_SUCCESS;
    }
    if (r->ValueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    *static_cast<ULONG*>(r->Value) = r->Node == kParameterizedNode ? 3 : 0;
    r->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  if (r->ValueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  std::lock_guard lk(s.mu);
  if (r->Verb == KSPROPERTY_TYPE_GET) {
    *static_cast<ULONG*>(r->Value) = s.on[r->Node];
  } else if (r->Verb == KSPROPERTY_TYPE_SET) {
    const ULONG v = *static_cast<ULONG*>(r->Value);
    s.sets.emplace_back(r->Node, v);
    if (r->Node == kRefusingNode && s.refuse) return STATUS_UNSUCCESSFUL;
    s.on[r->Node] = v;
  } else {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  r->ValueSize = sizeof(ULONG);
  return STATUS_SUCCESS;
}

const PCPROPERTY_ITEM kEffectProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET,
     EffectHandler},
    {&kEffectParams, 1, PCPROPERTY_ITEM_FLAG_GET, EffectHandler},
    {&kEffectParams, 2, PCPROPERTY_ITEM_FLAG_GET, EffectHandler},
};
DEFINE_PCAUTOMATION_TABLE_PROP(kEffectAutomation, kEffectProperties);

KSDATARANGE kBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO),
                              STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG), STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}};
const PKSDATARANGE kBridgeRanges[] = {&kBridgeRange};

PCPIN_DESCRIPTOR Pin(ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION comm,
                     const GUID* category) {
  PCPIN_DESCRIPTOR p{};
  p.MaxGlobalInstanceCount = p.MaxFilterInstanceCount = instances;
  p.KsPinDescriptor.DataRangesCount = 1;
  p.KsPinDescriptor.DataRanges = ranges;
  p.KsPinDescriptor.DataFlow = flow;
  p.KsPinDescriptor.Communication = comm;
  p.KsPinDescriptor.Category = category;
  return p;
}

// Pin 0 the host side (bridged to the wave filter), pin 1 the headphones.
const PCPIN_DESCRIPTOR kTopologyPins[] = {
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_HEADPHONES),
};
const PCNODE_DESCRIPTOR kTopologyNodes[kNodes] = {
    {0, &kEffectAutomation, &KSNODETYPE_DEV_SPECIFIC, nullptr},
    {0, &kEffectAutomation, &KSNODETYPE_DEV_SPECIFIC, nullptr},
    {0, &kEffectAutomation, &KSNODETYPE_DEV_SPECIFIC, nullptr},
};
const PCCONNECTION_DESCRIPTOR kTopologyConnections[] = {
    {PCFILTER_NODE, 0, 2, 1},
    {2, 0, 1, 1},
    {1, 0, 0, 1},
    {0, 0, PCFILTER_NODE, 1},
};
const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY, kShapeClass};
PCFILTER_DESCRIPTOR kTopologyFilter = {0,
                                       nullptr,
                                       sizeof(PCPIN_DESCRIPTOR),
                                       SIZEOF_ARRAY(kTopologyPins),
                                       kTopologyPins,
                                       sizeof(PCNODE_DESCRIPTOR),
                                       SIZEOF_ARRAY(kTopologyNodes),
                                       kTopologyNodes,
                                       SIZEOF_ARRAY(kTopologyConnections),
                                       kTopologyConnections,
                                       SIZEOF_ARRAY(kTopologyCategories),
                                       kTopologyCategories};

class CShapeTopology : public CUnknown, public IMiniportTopology {
 public:
  DECLARE_STD_UNKNOWN();
  DEFINE_STD_CONSTRUCTOR(CShapeTopology);
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &kTopologyFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override { return STATUS_SUCCESS; }
};

NTSTATUS CShapeTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
    *out = static_cast<IMiniportTopology*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- Wave -----------------------------------------------------------------------

// One range that joins the formats of several settings: up to 6 channels, 16 to 24
// bits, 44.1 to 96 kHz; which combinations the pin gives is the shape's list.
KSDATARANGE_AUDIO kPcmRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO),
                                  STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM),
                                  STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}},
                               6,
                               16,
                               24,
                               44100,
                               96000};
const PKSDATARANGE kPcmRanges[] = {reinterpret_cast<PKSDATARANGE>(&kPcmRange)};

// The bridge pin first, the streaming pin second.
const PCPIN_DESCRIPTOR kWavePins[] = {
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(1, kPcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO),
};
const PCNODE_DESCRIPTOR kWaveNodes[] = {{0, nullptr, &KSNODETYPE_DAC, nullptr}};
const PCCONNECTION_DESCRIPTOR kWaveConnections[] = {{PCFILTER_NODE, 1, 0, 1}, {0, 0, PCFILTER_NODE, 0}};
const GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_REALTIME};
PCFILTER_DESCRIPTOR kWaveFilter = {0,
                                   nullptr,
                                   sizeof(PCPIN_DESCRIPTOR),
                                   SIZEOF_ARRAY(kWavePins),
                                   kWavePins,
                                   sizeof(PCNODE_DESCRIPTOR),
                                   SIZEOF_ARRAY(kWaveNodes),
                                   kWaveNodes,
                                   SIZEOF_ARRAY(kWaveConnections),
                                   kWaveConnections,
                                   SIZEOF_ARRAY(kWaveCategories),
                                   kWaveCategories};

class CShapeWave : public CUnknown, public IMiniportWaveRT {
 public:
  DECLARE_STD_UNKNOWN();
  DEFINE_STD_CONSTRUCTOR(CShapeWave);
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &kWaveFilter;
    return STATUS_SUCCESS;
  }
  // The client's maxima within the pin's, when the pin gives that combination.
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG pin, PKSDATARANGE client, PKSDATARANGE mine, ULONG outLength,
                                                PVOID out, PULONG outSize) override {
    if (pin != 1 || client->FormatSize < sizeof(KSDATARANGE_AUDIO) ||
        !IsEqualGUID(client->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX))
      return STATUS_NO_MATCH;
    const ULONG size = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
    if (outLength == 0) {
      *outSize = size;
      return STATUS_BUFFER_OVERFLOW;
    }
    if (outLength < size) return STATUS_BUFFER_TOO_SMALL;
    const auto* c = reinterpret_cast<PKSDATARANGE_AUDIO>(client);
    const Format wanted{std::min(c->MaximumSampleFrequency, kPcmRange.MaximumSampleFrequency),
                        std::min(c->MaximumChannels, kPcmRange.MaximumChannels),
                        std::min(c->MaximumBitsPerSample, kPcmRange.MaximumBitsPerSample)};
    bool given = false;
    {
      std::lock_guard lk(TheShape().mu);
      for (const Format& f : TheShape().offered) given |= f == wanted;
    }
    if (!given) return STATUS_NO_MATCH;
    auto* f = static_cast<KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(out);
    std::memset(f, 0, size);
    f->DataFormat = *mine;
    f->DataFormat.FormatSize = size;
    const auto align = USHORT(wanted.channels * wanted.bits / 8);
    f->DataFormat.SampleSize = align;
    f->WaveFormatExt.Format = {WAVE_FORMAT_EXTENSIBLE, USHORT(wanted.channels), wanted.rate, wanted.rate * align, align,
                               USHORT(wanted.bits), 22};
    f->WaveFormatExt.Samples.wValidBitsPerSample = USHORT(wanted.bits);
    f->WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    *outSize = size;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVERT) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVERTSTREAM*, PPORTWAVERTSTREAM, ULONG, BOOLEAN, PKSDATAFORMAT) override {
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceDescription(PDEVICE_DESCRIPTION) override { return STATUS_NOT_SUPPORTED; }
};

NTSTATUS CShapeWave::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveRT)) {
    *out = static_cast<IMiniportWaveRT*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- Adapter --------------------------------------------------------------------

template <class Miniport>
NTSTATUS Install(PDEVICE_OBJECT fdo, PIRP irp, REFCLSID portClass, PWSTR name, PPORT* outPort) {
  PPORT port = nullptr;
  NTSTATUS s = PcNewPort(&port, portClass);
  if (!NT_SUCCESS(s)) return s;
  auto* miniport = new Miniport(nullptr);
  PUNKNOWN unknown = miniport->GetNonDelegatingUnknown();
  unknown->AddRef();
  s = port->Init(fdo, irp, unknown, nullptr, nullptr);
  if (NT_SUCCESS(s)) s = PcRegisterSubdevice(fdo, name, port);
  unknown->Release();
  if (NT_SUCCESS(s)) {
    *outPort = port;
  } else {
    port->Release();
  }
  return s;
}

NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST) {
  static WCHAR topologyName[] = u"ShapeTopology";
  static WCHAR waveName[] = u"ShapeWave";
  PPORT topology = nullptr, wave = nullptr;
  NTSTATUS s = Install<CShapeTopology>(fdo, irp, CLSID_PortTopology, topologyName, &topology);
  if (NT_SUCCESS(s)) s = Install<CShapeWave>(fdo, irp, CLSID_PortWaveRT, waveName, &wave);
  if (NT_SUCCESS(s)) s = PcRegisterPhysicalConnection(fdo, wave, 0, topology, 0);
  if (topology) topology->Release();
  if (wave) wave->Release();
  return s;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartDevice, 2, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

NTSTATUS ShapeDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, AddDevice);
}

// ---- Tests ----------------------------------------------------------------------

class ShapedBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    {
      Shape& s = TheShape();
      std::lock_guard lk(s.mu);
      std::fill(std::begin(s.on), std::end(s.on), 0);
      s.refuse = false;
      s.sets.clear();
      s.offered = {{48000, 2, 16}};
    }
    ASSERT_EQ(pnp_.LoadDriver(u"shape", ShapeDriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(pnp_.Install(driver_, root_.pdo()), STATUS_SUCCESS);
    installed_ = true;
    backend_ = std::make_unique<hostos::DriverCfgBackend>(hostos::PnpManager::Stack(root_.pdo()).front(),
                                                          hostos::DriverCfgBackend::Identity{});
    Open();
  }
  void TearDown() override {
    backend_.reset();
    if (installed_) {
      EXPECT_EQ(pnp_.Unplug(root_.pdo()), STATUS_SUCCESS);
    }
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    EXPECT_EQ(portcls::test::OpenKsObjects(), 0u);
  }
  // (Re)opens the library on the device: the endpoint list is made again.
  void Open() {
    backend_->UnInit();
    std::uint8_t bytes[16];
    std::memcpy(bytes, &kShapeClass, 16);
    ASSERT_EQ(backend_->Init(bytes), 0);
    ASSERT_EQ(backend_->CreateDeviceList(), 0);
    std::int32_t count = 0;
    ASSERT_EQ(backend_->DeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1) << "the headphones";
    ASSERT_EQ(backend_->DeviceById(0, 0, &headphones_), 0);
  }
  std::int32_t SetInt(const char16_t* name, std::int32_t v) {
    std::uint8_t value[dc::kPropertyBufferBytes] = {};
    std::memcpy(value, &v, 4);
    return backend_->Property(headphones_, name, value, nullptr, true);
  }
  // A get's answer, as the text the library writes.
  std::u16string Get(const char16_t* name, std::uint8_t* aux = nullptr) {
    std::uint8_t value[dc::kPropertyBufferBytes] = {};
    if (backend_->Property(headphones_, name, value, aux, false) != 0) return u"(failed)";
    return std::u16string(reinterpret_cast<const char16_t*>(value));
  }
  Format StartFormat() {
    std::uint8_t value[dc::kPropertyBufferBytes] = {};
    if (backend_->Property(headphones_, u"DevFormatControl", value, nullptr, false) != 0) return {};
    std::uint32_t words[3];  // rate, bits, channels
    std::memcpy(words, value, sizeof words);
    return {words[0], words[2], words[1]};
  }
  bool Offered(const Format& f) {
    std::uint8_t aux[dc::kPropertyBufferBytes] = {};
    const auto channels = std::uint16_t(f.channels), bits = std::uint16_t(f.bits);
    const std::uint32_t rate = f.rate;
    std::memcpy(aux, &channels, 2);
    std::memcpy(aux + 2, &bits, 2);
    std::memcpy(aux + 4, &rate, 4);
    return Get(u"IsSupportFormat", aux) == u"1";
  }
  std::vector<std::pair<ULONG, ULONG>> Sets() {
    std::lock_guard lk(TheShape().mu);
    return TheShape().sets;
  }
  std::vector<ULONG> Switches() {
    std::lock_guard lk(TheShape().mu);
    return {TheShape().on[0], TheShape().on[1], TheShape().on[2]};
  }

  hostos::PnpManager pnp_;
  hostos::RootDevice root_;
  PDRIVER_OBJECT driver_ = nullptr;
  bool installed_ = false;
  std::unique_ptr<hostos::DriverCfgBackend> backend_;
  dc::Key headphones_{};
};

// The headphones' virtualiser switches the path's plain effect switches together, and
// not the effect with parameters (a switch of its own page). When a later switch
// refuses, the one switched before it goes back, so that the path never holds half a
// switch; the refusal is answered and the value not kept.
TEST_F(ShapedBackend, TheVirtualiserSwitchesThePlainSwitchesWhollyOrNotAtAll) {
  // Set for speakers, the virtualiser leaves the headphones' effects off.
  ASSERT_EQ(SetInt(u"TARNEL_HPSPK_USEHP", 0), 0);
  ASSERT_EQ(SetInt(u"Enable_TARNEL_HPSPK_LFX", 1), 0);
  EXPECT_EQ(Switches(), (std::vector<ULONG>{0, 0, 0}));
  ASSERT_EQ(SetInt(u"TARNEL_HPSPK_USEHP", 1), 0);
  EXPECT_EQ(Switches(), (std::vector<ULONG>{1, 0, 1}));
  ASSERT_EQ(SetInt(u"Enable_TARNEL_HPSPK_LFX", 0), 0);
  EXPECT_EQ(Switches(), (std::vector<ULONG>{0, 0, 0}));
  for (const auto& [node, value] : Sets()) EXPECT_NE(node, kParameterizedNode) << "set to " << value;

  {
    std::lock_guard lk(TheShape().mu);
    TheShape().refuse = true;
    TheShape().sets.clear();
  }
  EXPECT_NE(SetInt(u"Enable_TARNEL_HPSPK_LFX", 1), 0);
  EXPECT_EQ(Sets(), (std::vector<std::pair<ULONG, ULONG>>{{0, 1}, {kRefusingNode, 1}, {0, 0}}))
      << "the first switch is put back after the second refused";
  EXPECT_EQ(Switches(), (std::vector<ULONG>{0, 0, 0}));
  EXPECT_EQ(Get(u"Enable_TARNEL_HPSPK_LFX"), u"0");
}

// The room page's distance of a speaker's level and back: 38 + 2 dB, levels from
// -13 dB to +4 dB (12 to 46, inside the room's edge at 50).
TEST_F(ShapedBackend, SpeakerShiftConvertsWithinTheRoom) {
  struct Case {
    const char16_t* name;
    std::int32_t argument;
    const char16_t* answer;
  } cases[] = {
      {u"GetSpeakerShiftDistanceByDB", -20, u"12"}, {u"GetSpeakerShiftDistanceByDB", -13, u"12"},
      {u"GetSpeakerShiftDistanceByDB", 0, u"38"},   {u"GetSpeakerShiftDistanceByDB", 4, u"46"},
      {u"GetSpeakerShiftDistanceByDB", 5, u"46"},   {u"GetSpeakerShiftVolumeLevel", 46, u"4"},
      {u"GetSpeakerShiftVolumeLevel", 50, u"4"},    {u"GetSpeakerShiftVolumeLevel", 12, u"-13"},
      {u"GetSpeakerShiftVolumeLevel", 0, u"-13"},   {u"GetSpeakerShiftVolumeLevel", 39, u"0"},
  };
  for (const Case& c : cases) {
    std::uint8_t aux[dc::kPropertyBufferBytes] = {};
    const std::int32_t record[2] = {28, c.argument};  // the query's id, then its argument
    std::memcpy(aux, record, sizeof record);
    EXPECT_EQ(Get(c.name, aux), c.answer) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                          << " of " << c.argument;
  }
}

// The start format is one the endpoint's streaming pin gives (pin 1 here: pin 0 is the
// bridge): the first range at its most when the pin gives it, else the first of
// 48 kHz 16-bit stereo and the range's corners that it gives.
TEST_F(ShapedBackend, TheStartFormatIsOneTheStreamingPinGives) {
  struct Case {
    const char* label;
    std::vector<Format> offered;
    Format start;
  } cases[] = {
      {"the range at its most", {{48000, 2, 16}, {96000, 6, 24}}, {96000, 6, 24}},
      {"48 kHz stereo, the most not given", {{48000, 2, 16}, {44100, 6, 24}}, {48000, 2, 16}},
      {"neither: a corner", {{44100, 2, 16}, {96000, 6, 16}}, {96000, 6, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard lk(TheShape().mu);
      TheShape().offered = c.offered;
    }
    Open();
    const Format start = StartFormat();
    EXPECT_EQ(start, c.start) << start.rate << " Hz, " << start.channels << " ch, " << start.bits << " bits";
    EXPECT_TRUE(Offered(start));
  }
}

}  // namespace
