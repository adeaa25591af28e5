// The port-class fixture: the loopback adapter loaded on a test bus device, with
// helpers for the requests its filters answer.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <cstring>
#include <memory>

#include "km/io_test.h"
#include "km/testapi.h"
#include "loopback/miniports.h"
#include "platform/clock.h"
#include "platform/stop.h"
#include "platform/testing.h"
#include "portcls/test.h"

namespace io = km::io::test;
using portcls::test::Filter;
using portcls::test::Pin;

// Brings up a bus device and loads the driver before each test, but leaves adding and starting the
// device to the test, which calls AddAndStart when it needs one. The static helpers fill in
// request records, and Intersect feeds its result to OpenRenderPin. TearDown undoes everything and
// then expects nothing to be left alive, so a test that leaks a port or an open object fails
// there.
class PortClass : public ::testing::Test {
 protected:
  // The adapter driver's entry point (a test may wrap the loopback adapter's).
  virtual PDRIVER_INITIALIZE Entry() { return loopback::DriverEntry; }

  // The recorded stops and the loopback adapter's record outlive a single test, so they are
  // cleared before the driver loads and can add to them.
  void SetUp() override {
    platform::ClearStopsSeen();
    loopback::ResetSeen();
    io::PhysicalDeviceInfo info;
    info.instancePath = u"ROOT\\LOOPBACK\\0000";
    info.hardwareIds = {u"ROOT\\LOOPBACK"};
    bus_ = std::make_unique<io::BusDevice>(u"loopbus", info);
    pdo_ = bus_->Pdo();
    driver_ = io::CreateDriverObject(u"loopback");
    ASSERT_EQ(io::LoadDriver(driver_, Entry(), u"\\Registry\\Machine\\System\\Loopback"),
              STATUS_SUCCESS);
  }

  // The counts mean something only after removal and unload, so they come last. Filters and pins
  // local to the test body are already destroyed by now.
  void TearDown() override {
    if (started_) Remove();
    io::UnloadDriver(driver_);
    bus_->Remove();
    EXPECT_EQ(km::test::PoolUsageOf(loopback::kTag).bytes, 0u);
    EXPECT_EQ(portcls::test::LivePorts(), 0u);
    EXPECT_EQ(portcls::test::AdapterDevices(), 0u);
    EXPECT_EQ(portcls::test::OpenKsObjects(), 0u);
  }

  NTSTATUS AddAndStart() {
    NTSTATUS s = driver_->DriverExtension->AddDevice(driver_, pdo_);
    if (!NT_SUCCESS(s)) return s;
    // The device attached directly above the physical one is the adapter's.
    fdo_ = pdo_->AttachedDevice;
    // Set before the start request, so a device that was added but failed to start is still
    // removed in TearDown.
    started_ = true;
    return io::SendPnp(pdo_, IRP_MN_START_DEVICE).status;
  }

  // Clears started_, so a test may call this itself without TearDown removing the device twice.
  void Remove() {
    EXPECT_EQ(io::SendPnp(pdo_, IRP_MN_SURPRISE_REMOVAL).status, STATUS_SUCCESS);
    EXPECT_EQ(io::SendPnp(pdo_, IRP_MN_REMOVE_DEVICE).status, STATUS_SUCCESS);
    started_ = false;
  }

  static KSP_PIN PinRequest(const GUID& set, ULONG id, ULONG pin, ULONG flags = KSPROPERTY_TYPE_GET) {
    KSP_PIN r{};
    r.Property.Set = set;
    r.Property.Id = id;
    r.Property.Flags = flags;
    r.PinId = pin;
    return r;
  }

  static KSNODEPROPERTY_AUDIO_CHANNEL NodeRequest(ULONG id, ULONG node, ULONG flags, LONG channel) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property.Set = KSPROPSETID_Audio;
    r.NodeProperty.Property.Id = id;
    // The topology flag marks the request as addressed to a node, so callers pass only the verb.
    r.NodeProperty.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    r.NodeProperty.NodeId = node;
    r.Channel = channel;
    return r;
  }

  // Sends pin, list header and range as one block of 32 + 8 + 88 = 128 bytes, with limits wide
  // enough to leave the choice of format to the device.
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE Intersect(Filter& wave) {
    struct {
      KSP_PIN pin;
      KSMULTIPLE_ITEM items;
      KSDATARANGE_AUDIO range;
    } req{};
    req.pin = PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, 0);
    // The list size counts its own header: 8 + 88 = 96 bytes for one range.
    req.items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 1};
    req.range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    req.range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    req.range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    req.range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    req.range.MaximumChannels = 8;
    req.range.MinimumBitsPerSample = 8;
    req.range.MaximumBitsPerSample = 32;
    req.range.MinimumSampleFrequency = 8000;
    req.range.MaximumSampleFrequency = 192000;
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    ULONG size = sizeof(f);
    EXPECT_EQ(wave.Property(&req, sizeof(req), &f, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, sizeof(f));
    return f;
  }

  // A connect request on the standard streaming interface and medium.
  static KSPIN_CONNECT Connect(ULONG pin) {
    KSPIN_CONNECT c{};
    c.Interface.Set = KSINTERFACESETID_Standard;
    c.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
    c.Medium.Set = KSMEDIUMSETID_Standard;
    c.Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
    c.PinId = pin;
    c.Priority.PriorityClass = KSPRIORITY_NORMAL;
    c.Priority.PrioritySubClass = 1;
    return c;
  }

  // Failures here are recorded without stopping the test, so the result can be null and callers
  // check it before use.
  std::unique_ptr<Pin> OpenRenderPin(Filter& wave) {
    auto f = Intersect(wave);
    KSPIN_CONNECT c = Connect(0);
    std::unique_ptr<Pin> pin;
    EXPECT_EQ(wave.CreatePin(c, &f.DataFormat, sizeof(f), &pin), STATUS_SUCCESS);
    return pin;
  }

  std::unique_ptr<io::BusDevice> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  // Null until AddAndStart, and not reset by Remove, so it must not be used after removal.
  PDEVICE_OBJECT fdo_ = nullptr;
  bool started_ = false;
};

