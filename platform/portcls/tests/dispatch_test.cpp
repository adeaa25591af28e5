// KS requests as IRPs: what a driver that chains its own dispatch routines in front of
// port-class sees of a user-mode client's filter and pin handles, the port's own
// answers to basic support, bad create parameters, and the life of a stream whose
// subdevice or device goes while its handle is open.
#include <gtest/gtest.h>

#include <vector>

#include "loopback_fixture.h"

namespace {

using portcls::test::KsDeviceControl;
using portcls::test::PinCreateName;

// What the chained dispatch routine saw of one request before passing it on.
struct SeenIrp {
  UCHAR major;
  KPROCESSOR_MODE mode;
  PFILE_OBJECT file;
  PFILE_OBJECT related;
  std::u16string fileName;
  ULONG code;
  const void* type3Input;
  ULONG inLen;
  void* userBuffer;
  ULONG outLen;
};
std::vector<SeenIrp> g_seen;

NTSTATUS Chained(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  SeenIrp s{sp->MajorFunction, irp->RequestorMode, sp->FileObject, nullptr, {}, 0, nullptr, 0, nullptr, 0};
  if (sp->FileObject) {
    s.related = sp->FileObject->RelatedFileObject;
    s.fileName.assign(sp->FileObject->FileName.Buffer ? sp->FileObject->FileName.Buffer : u"",
                      sp->FileObject->FileName.Length / sizeof(WCHAR));
  }
  if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    s.code = sp->Parameters.DeviceIoControl.IoControlCode;
    s.type3Input = sp->Parameters.DeviceIoControl.Type3InputBuffer;
    s.inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
    s.userBuffer = irp->UserBuffer;
    s.outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  }
  g_seen.push_back(std::move(s));
  return PcDispatchIrp(device, irp);
}

// The loopback adapter with its own routines for the file requests in front of port-class.
NTSTATUS ChainingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  NTSTATUS s = loopback::DriverEntry(driver, path);
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
    driver->MajorFunction[major] = Chained;
  return s;
}

class KsIrps : public PortClass {
 protected:
  PDRIVER_INITIALIZE Entry() override { return ChainingEntry; }
  void SetUp() override {
    g_seen.clear();
    PortClass::SetUp();
  }

  std::u16string Link(std::u16string_view subdevice) {
    for (auto& s : portcls::test::Subdevices(fdo_))
      if (s.name == subdevice) return s.interfaces[0];
    return {};
  }

  static KSPROPERTY Request(const GUID& set, ULONG id, ULONG flags = KSPROPERTY_TYPE_GET) {
    KSPROPERTY r{};
    r.Set = set;
    r.Id = id;
    r.Flags = flags;
    return r;
  }

  // The render format the loopback device runs, as a pin-create would carry it.
  static KSDATAFORMAT_WAVEFORMATEXTENSIBLE RenderFormat() {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    f.DataFormat.FormatSize = sizeof(f);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.WaveFormatExt.Format.nChannels = loopback::kChannels;
    f.WaveFormatExt.Format.nSamplesPerSec = loopback::kRate;
    f.WaveFormatExt.Format.wBitsPerSample = loopback::kBits;
    f.WaveFormatExt.Format.nBlockAlign = loopback::kBlockAlign;
    f.WaveFormatExt.Format.nAvgBytesPerSec = loopback::kBytesPerSecond;
    f.WaveFormatExt.Format.cbSize = 22;
    f.WaveFormatExt.Samples.wValidBitsPerSample = loopback::kBits;
    f.WaveFormatExt.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
  }
};

// The whole life of a render stream from a user process, request by request: what
// the chained routine sees is what Windows delivers.
TEST_F(KsIrps, AStreamFromAUserProcessTravelsAsKsIrpsEndToEnd) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  io::Process audiodg("audiodg");
  HANDLE filter = nullptr;
  ASSERT_EQ(audiodg.Open(Link(u"Wave"), &filter), STATUS_SUCCESS);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].major, IRP_MJ_CREATE);
  EXPECT_EQ(g_seen[0].fileName, u"\\Wave");
  EXPECT_EQ(g_seen[0].related, nullptr);
  PFILE_OBJECT filterFile = g_seen[0].file;

  // A property: the request record and the value buffer arrive as the caller gave them.
  KSPROPERTY ctypes = Request(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES);
  ULONG count = 0;
  ULONG size = sizeof(count);
  ASSERT_EQ(KsDeviceControl(audiodg, filter, IOCTL_KS_PROPERTY, &ctypes, sizeof(ctypes), &count, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, sizeof(ULONG));
  const SeenIrp& prop = g_seen.back();
  EXPECT_EQ(prop.major, IRP_MJ_DEVICE_CONTROL);
  EXPECT_EQ(prop.code, 0x2F0003u);  // IOCTL_KS_PROPERTY: KS device type, function 0, METHOD_NEITHER
  EXPECT_EQ(METHOD_FROM_CTL_CODE(prop.code), ULONG(METHOD_NEITHER));
  EXPECT_EQ(prop.mode, UserMode);
  EXPECT_EQ(prop.file, filterFile);
  EXPECT_EQ(prop.type3Input, &ctypes);
  EXPECT_EQ(prop.inLen, sizeof(KSPROPERTY));
  EXPECT_EQ(prop.userBuffer, &count);
  EXPECT_EQ(prop.outLen, sizeof(ULONG));

  // The pin: a create relative to the filter, named by KSSTRING_Pin and the connect
  // request with its format.
  auto format = RenderFormat();
  KSPIN_CONNECT connect = Connect(0);
  std::u16string name = PinCreateName(connect, &format.DataFormat, sizeof(format));
  HANDLE pin = nullptr;
  ASSERT_EQ(audiodg.OpenRelative(filter, name, &pin), STATUS_SUCCESS);
  const SeenIrp& create = g_seen.back();
  EXPECT_EQ(create.major, IRP_MJ_CREATE);
  EXPECT_EQ(create.related, filterFile);
  ASSERT_EQ(create.fileName.size(), name.size());
  EXPECT_EQ(create.fileName.substr(0, 39), std::u16string(KSSTRING_Pin) + u"\\");
  EXPECT_EQ(std::memcmp(create.fileName.data() + 39, &connect, sizeof(connect)), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const UCHAR*>(create.fileName.data() + 39) + sizeof(connect), &format,
                        sizeof(format)),
            0);
  PFILE_OBJECT pinFile = create.file;

  // Its buffer is mapped into the process; it runs, and its position moves with time.
  KSRTAUDIO_BUFFER_PROPERTY br{};
  br.Property = Request(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER);
  br.RequestedBufferSize = loopback::kPeriodBytes * 2;
  KSRTAUDIO_BUFFER b{};
  size = sizeof(b);
  ASSERT_EQ(KsDeviceControl(audiodg, pin, IOCTL_KS_PROPERTY, &br, sizeof(br), &b, &size), STATUS_SUCCESS);
  ASSERT_EQ(audiodg.Mappings().size(), 1u);
  EXPECT_EQ(audiodg.Mappings()[0].userAddress, reinterpret_cast<ULONG_PTR>(b.BufferAddress));
  KSPROPERTY state = Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET);
  KSSTATE run = KSSTATE_RUN;
  size = sizeof(run);
  ASSERT_EQ(KsDeviceControl(audiodg, pin, IOCTL_KS_PROPERTY, &state, sizeof(state), &run, &size), STATUS_SUCCESS);
  EXPECT_EQ(g_seen.back().file, pinFile);
  platform::clock::Advance(30 * platform::clock::kMillisecond);
  KSPROPERTY position = Request(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION);
  KSAUDIO_POSITION pos{};
  size = sizeof(pos);
  ASSERT_EQ(KsDeviceControl(audiodg, pin, IOCTL_KS_PROPERTY, &position, sizeof(position), &pos, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(pos.PlayOffset, ULONGLONG(loopback::kPeriodBytes));  // three periods round a two-period buffer

  // Closing: cleanup then close for the pin, whose stream steps down and is gone; the
  // filter's close comes only after its pin's, whose create named it.
  std::size_t before = g_seen.size();
  ASSERT_EQ(audiodg.Close(filter), STATUS_SUCCESS);
  ASSERT_EQ(g_seen.size(), before + 1);
  EXPECT_EQ(g_seen.back().major, IRP_MJ_CLEANUP);
  EXPECT_EQ(g_seen.back().file, filterFile);
  ASSERT_EQ(audiodg.Close(pin), STATUS_SUCCESS);
  ASSERT_EQ(g_seen.size(), before + 4);
  EXPECT_EQ(g_seen[before + 1].major, IRP_MJ_CLEANUP);
  EXPECT_EQ(g_seen[before + 2].major, IRP_MJ_CLOSE);
  EXPECT_EQ(g_seen[before + 2].file, pinFile);
  EXPECT_EQ(g_seen[before + 3].major, IRP_MJ_CLOSE);
  EXPECT_EQ(g_seen[before + 3].file, filterFile);
  std::vector<KSSTATE> states = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN,
                                 KSSTATE_PAUSE,   KSSTATE_ACQUIRE, KSSTATE_STOP};
  EXPECT_EQ(loopback::Seen().states, states);
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);
  EXPECT_TRUE(audiodg.Mappings().empty());
  EXPECT_EQ(portcls::test::OpenKsObjects(), 0u);
}

TEST_F(KsIrps, PortOwnedPropertiesAnswerBasicSupportWithTheirAccess) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  auto pin = OpenRenderPin(wave);
  ASSERT_NE(pin, nullptr);
  struct Case {
    const char* label;
    bool onPin;
    GUID set;
    ULONG id;
    ULONG access;
  } cases[] = {
      {"pin types", false, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET},
      {"pin data flow", false, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET},
      {"pin data ranges", false, KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET},
      {"topology nodes", false, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET},
      {"connection state", true, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE,
       KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET},
      {"audio position", true, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET},
      {"write packet", true, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_SETWRITEPACKET, KSPROPERTY_TYPE_SET},
  };
  for (const Case& c : cases) {
    KSP_PIN r{};
    r.Property = Request(c.set, c.id, KSPROPERTY_TYPE_BASICSUPPORT);
    ULONG access = 0;
    ULONG size = sizeof(access);
    NTSTATUS s = c.onPin ? pin->Property(&r, sizeof(r), &access, &size) : wave.Property(&r, sizeof(r), &access, &size);
    EXPECT_EQ(s, STATUS_SUCCESS) << c.label;
    EXPECT_EQ(access, c.access | KSPROPERTY_TYPE_BASICSUPPORT) << c.label;
    // The whole description when the buffer holds one.
    KSPROPERTY_DESCRIPTION d{};
    size = sizeof(d);
    s = c.onPin ? pin->Property(&r, sizeof(r), &d, &size) : wave.Property(&r, sizeof(r), &d, &size);
    EXPECT_EQ(s, STATUS_SUCCESS) << c.label;
    EXPECT_EQ(size, sizeof(d)) << c.label;
    EXPECT_EQ(d.AccessFlags, c.access | KSPROPERTY_TYPE_BASICSUPPORT) << c.label;
  }
  // A verb a port-owned property does not have is refused, not passed to the miniport.
  KSPROPERTY set = Request(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_SET);
  ULONG value = 3;
  ULONG size = sizeof(value);
  EXPECT_EQ(wave.Property(&set, sizeof(set), &value, &size), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(KsIrps, BadCreateParametersAndRequestsAreRefusedWithoutHarm) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  io::Process client("client");
  HANDLE filter = nullptr;
  ASSERT_EQ(client.Open(Link(u"Wave"), &filter), STATUS_SUCCESS);
  auto format = RenderFormat();
  KSPIN_CONNECT good = Connect(0);
  struct Case {
    const char* label;
    std::u16string name;
    NTSTATUS expected;
  };
  KSPIN_CONNECT badPin = Connect(7);
  KSPIN_CONNECT badInterface = Connect(0);
  badInterface.Interface.Id = 5;
  KSPIN_CONNECT badMedium = Connect(0);
  badMedium.Medium.Set = KSINTERFACESETID_Standard;
  auto oversized = format;
  oversized.DataFormat.FormatSize = sizeof(format) + 64;
  auto wrongType = format;
  wrongType.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  std::u16string truncated = PinCreateName(good, &format.DataFormat, sizeof(format));
  truncated.resize(39 + sizeof(KSPIN_CONNECT) / 2 + 8);
  Case cases[] = {
      {"no parameters", std::u16string(KSSTRING_Pin) + u"\\", STATUS_INVALID_BUFFER_SIZE},
      {"parameters cut short", truncated, STATUS_INVALID_BUFFER_SIZE},
      {"another object type", u"{00000000-0000-0000-0000-000000000000}\\xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       STATUS_OBJECT_NAME_NOT_FOUND},
      {"no such pin", PinCreateName(badPin, &format.DataFormat, sizeof(format)), STATUS_INVALID_PARAMETER},
      {"interface not the pin's", PinCreateName(badInterface, &format.DataFormat, sizeof(format)), STATUS_NO_MATCH},
      {"medium not the pin's", PinCreateName(badMedium, &format.DataFormat, sizeof(format)), STATUS_NO_MATCH},
      {"format larger than sent", PinCreateName(good, &oversized.DataFormat, sizeof(format)),
       STATUS_INVALID_PARAMETER},
      {"format outside the ranges", PinCreateName(good, &wrongType.DataFormat, sizeof(format)), STATUS_NO_MATCH},
  };
  for (const Case& c : cases) {
    HANDLE h = nullptr;
    EXPECT_EQ(client.OpenRelative(filter, c.name, &h), c.expected) << c.label;
    EXPECT_EQ(h, nullptr) << c.label;
  }
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);

  // A pin is created below a filter only, and a filter only by a registered name.
  HANDLE pin = nullptr;
  ASSERT_EQ(client.OpenRelative(filter, PinCreateName(good, &format.DataFormat, sizeof(format)), &pin),
            STATUS_SUCCESS);
  HANDLE below = nullptr;
  EXPECT_EQ(client.OpenRelative(pin, PinCreateName(good, &format.DataFormat, sizeof(format)), &below),
            STATUS_INVALID_DEVICE_REQUEST);

  // Device controls with buffers that do not hold their request.
  KSPROPERTY ctypes = Request(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES);
  ULONG size = 4;
  ULONG value = 0;
  EXPECT_EQ(KsDeviceControl(client, filter, IOCTL_KS_PROPERTY, &ctypes, 8, &value, &size), STATUS_BUFFER_TOO_SMALL);
  size = 4;
  EXPECT_EQ(KsDeviceControl(client, filter, IOCTL_KS_PROPERTY, nullptr, sizeof(ctypes), &value, &size),
            STATUS_INVALID_PARAMETER);
  size = 4;
  EXPECT_EQ(KsDeviceControl(client, filter, CTL_CODE(FILE_DEVICE_KS, 0x7, METHOD_NEITHER, FILE_ANY_ACCESS), &ctypes,
                            sizeof(ctypes), &value, &size),
            STATUS_INVALID_DEVICE_REQUEST);
  // An event object pointer means nothing coming from user mode.
  KSE_NODE ev{};
  ev.Event.Set = KSEVENTSETID_AudioControlChange;
  ev.Event.Id = KSEVENT_CONTROL_CHANGE;
  ev.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
  HANDLE topo = nullptr;
  ASSERT_EQ(client.Open(Link(u"Topology"), &topo), STATUS_SUCCESS);
  KEVENT kernelEvent;
  KeInitializeEvent(&kernelEvent, NotificationEvent, FALSE);
  KSEVENTDATA data{};
  data.NotificationType = KSEVENTF_EVENT_OBJECT;
  data.EventHandle.Event = &kernelEvent;
  size = sizeof(data);
  EXPECT_EQ(KsDeviceControl(client, topo, IOCTL_KS_ENABLE_EVENT, &ev, sizeof(ev), &data, &size),
            STATUS_INVALID_PARAMETER);
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.EventHandle.Event = reinterpret_cast<HANDLE>(0x7777);
  size = sizeof(data);
  EXPECT_EQ(KsDeviceControl(client, topo, IOCTL_KS_ENABLE_EVENT, &ev, sizeof(ev), &data, &size),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(loopback::Seen().eventsAdded, 0u);
  // The process's end closes what it left open.
}

// Sizes inside a request are the caller's and may be any 32-bit value: a sum of an
// offset and such a size that wraps in 32 bits must not pass a bounds check. Each
// case is refused with STATUS_INVALID_PARAMETER and reads nothing past the request.
TEST_F(KsIrps, SizesWhoseSumsWouldWrapIn32BitsAreRefused) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  io::Process client("client");
  HANDLE filter = nullptr;
  ASSERT_EQ(client.Open(Link(u"Wave"), &filter), STATUS_SUCCESS);

  // Data intersection: two client ranges, the first one the device cannot meet so
  // that the walk reaches the second.
  struct Intersection {
    KSP_PIN pin;
    KSMULTIPLE_ITEM items;
    KSDATARANGE_AUDIO range[2];
  };
  auto intersection = [](ULONG first, ULONG second) {
    Intersection r{};
    r.pin.Property.Set = KSPROPSETID_Pin;
    r.pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    r.pin.Property.Flags = KSPROPERTY_TYPE_GET;
    r.pin.PinId = 0;
    r.items = {sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(KSDATARANGE_AUDIO), 2};
    for (auto& range : r.range) {
      range.DataRange = {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                          KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}};
      range.MaximumChannels = loopback::kChannels;
      range.MinimumBitsPerSample = range.MaximumBitsPerSample = loopback::kBits;
      range.MinimumSampleFrequency = range.MaximumSampleFrequency = loopback::kRate;
    }
    r.range[0].MinimumSampleFrequency = r.range[0].MaximumSampleFrequency = 7;  // no match
    r.range[0].DataRange.FormatSize = first;
    r.range[1].DataRange.FormatSize = second;
    return r;
  };
  constexpr ULONG kRange = sizeof(KSDATARANGE_AUDIO);
  constexpr ULONG kSecondAt = sizeof(KSMULTIPLE_ITEM) + kRange;
  struct IntersectionCase {
    const char* label;
    ULONG first, second;
    NTSTATUS expected;
  } intersections[] = {
      {"both ranges whole", kRange, kRange, STATUS_SUCCESS},
      {"first range 0xFFFFFFFF (wraps to 7)", 0xFFFFFFFFu, kRange, STATUS_INVALID_PARAMETER},
      {"first range 0xFFFFFFF8 (wraps to 0)", 0xFFFFFFF8u, kRange, STATUS_INVALID_PARAMETER},
      {"second range whose end wraps to the first's", kRange, ULONG(kRange - kSecondAt), STATUS_INVALID_PARAMETER},
      {"second range 0xFFFFFFFF", kRange, 0xFFFFFFFFu, STATUS_INVALID_PARAMETER},
      {"second range one byte past", kRange, kRange + 1, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : intersections) {
    Intersection r = intersection(c.first, c.second);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE answer{};
    ULONG size = sizeof(answer);
    EXPECT_EQ(KsDeviceControl(client, filter, IOCTL_KS_PROPERTY, &r, sizeof(r), &answer, &size), c.expected)
        << c.label;
  }

  // A pin create whose format says an attribute list follows it: the list's header
  // and its stated size must lie within what was sent.
  struct Attributed {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format;
    KSMULTIPLE_ITEM list;
    KSATTRIBUTE attribute;
  };
  static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) % 8 == 0);
  struct CreateCase {
    const char* label;
    ULONG listSize;
    ULONG sentBytes;
  } creates[] = {
      {"no list sent", sizeof(KSMULTIPLE_ITEM), sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)},
      {"list header cut", sizeof(KSMULTIPLE_ITEM), sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) + 4},
      {"list larger than sent", sizeof(KSMULTIPLE_ITEM) + sizeof(KSATTRIBUTE) + 8, sizeof(Attributed)},
      {"list of 0xFFFFFFF8 bytes", 0xFFFFFFF8u, sizeof(Attributed)},
      {"list of 0xFFFFFFFF bytes", 0xFFFFFFFFu, sizeof(Attributed)},
      {"list smaller than its header", 4, sizeof(Attributed)},
  };
  for (const auto& c : creates) {
    Attributed a{};
    a.format = RenderFormat();
    a.format.DataFormat.Flags = KSDATAFORMAT_ATTRIBUTES;
    a.list = {c.listSize, 1};
    a.attribute = {sizeof(KSATTRIBUTE), 0, GUID_NULL};
    HANDLE h = nullptr;
    EXPECT_EQ(client.OpenRelative(filter, PinCreateName(Connect(0), &a.format.DataFormat, c.sentBytes), &h),
              STATUS_INVALID_PARAMETER)
        << c.label;
    EXPECT_EQ(h, nullptr) << c.label;
  }
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);
}

// A stream under an open pin outlives its subdevice's registration; the port lets
// its miniport go when the last handle closes.
TEST_F(KsIrps, UnregisteringASubdeviceLeavesAnOpenPinsStreamUntilItsHandleCloses) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  auto pin = OpenRenderPin(wave);
  ASSERT_NE(pin, nullptr);
  auto subs = portcls::test::Subdevices(fdo_);
  PVOID u = nullptr;
  ASSERT_EQ(subs[1].port->QueryInterface(IID_IUnregisterSubdevice, &u), STATUS_SUCCESS);
  auto* us = static_cast<PUNREGISTERSUBDEVICE>(u);
  ASSERT_EQ(us->UnregisterSubdevice(fdo_, subs[1].port), STATUS_SUCCESS);
  us->Release();
  EXPECT_EQ(portcls::test::Subdevices(fdo_).size(), 1u);
  Filter again;
  EXPECT_EQ(Filter::Open(fdo_, u"Wave", &again), STATUS_OBJECT_NAME_NOT_FOUND);

  // The stream still answers and runs.
  EXPECT_EQ(loopback::Seen().streams.load(), 1u);
  KSPROPERTY st = Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET);
  KSSTATE pause = KSSTATE_PAUSE;
  ULONG size = sizeof(pause);
  EXPECT_EQ(pin->Property(&st, sizeof(st), &pause, &size), STATUS_SUCCESS);
  EXPECT_EQ(pin->State(), KSSTATE_PAUSE);
  std::size_t ports = portcls::test::LivePorts();
  pin->Close();
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);
  wave.Close();
  EXPECT_EQ(portcls::test::LivePorts(), ports - 1);  // the port and its miniport are gone
}

TEST_F(KsIrps, SurpriseRemovalRefusesNewOpensAndKeepsOpenHandlesUntilTheyClose) {
  ASSERT_EQ(AddAndStart(), STATUS_SUCCESS);
  Filter wave;
  ASSERT_EQ(Filter::Open(fdo_, u"Wave", &wave), STATUS_SUCCESS);
  auto pin = OpenRenderPin(wave);
  ASSERT_NE(pin, nullptr);
  KSPROPERTY st = Request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET);
  KSSTATE pause = KSSTATE_PAUSE;
  ULONG size = sizeof(pause);
  ASSERT_EQ(pin->Property(&st, sizeof(st), &pause, &size), STATUS_SUCCESS);
  EXPECT_EQ(io::SendPnp(pdo_, IRP_MN_SURPRISE_REMOVAL).status, STATUS_SUCCESS);
  EXPECT_FALSE(io::ListInterfaces(KSCATEGORY_RENDER)[0].enabled);
  Filter late;
  EXPECT_EQ(Filter::Open(fdo_, u"Wave", &late), STATUS_OBJECT_NAME_NOT_FOUND);
  // Nor does a filter handle still open create pins on a device that is gone.
  auto format = Intersect(wave);
  std::unique_ptr<Pin> another;
  EXPECT_EQ(wave.CreatePin(Connect(0), &format.DataFormat, sizeof(format), &another), STATUS_DEVICE_REMOVED);
  // The open pin still answers; its stream is there until the handle goes.
  EXPECT_EQ(pin->State(), KSSTATE_PAUSE);
  EXPECT_EQ(loopback::Seen().streams.load(), 1u);
  EXPECT_EQ(io::OpenFiles(pdo_), 2u);
  pin.reset();
  wave.Close();
  EXPECT_EQ(io::OpenFiles(pdo_), 0u);
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);
  EXPECT_EQ(io::SendPnp(pdo_, IRP_MN_REMOVE_DEVICE).status, STATUS_SUCCESS);
  started_ = false;
  EXPECT_EQ(pdo_->AttachedDevice, nullptr);
}

}  // namespace
