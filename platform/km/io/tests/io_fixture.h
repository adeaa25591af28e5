// Shared helpers of the kernel I/O tests: a two-driver stack (a bus driver's PDO with
// a function driver's device attached above it) whose lower driver a test scripts.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>

#include <functional>
#include <optional>
#include <string>

#include "km/io_test.h"
#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/stop.h"
#include "platform/testing.h"

namespace iotest {

namespace io = km::io::test;

using platform::testing::StopRule;

// What the lower (bus) driver does with each request it receives.
inline std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> g_lower;
// A test's script for the function driver. While it is null, UpperDispatch passes requests
// straight down.
inline std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> g_upper;

// The device extension holds one pointer, the device below, which SetUp stores there. Skipping the
// location lets the lower driver use the same one, so a pending mark made below also stands for
// this driver.
inline NTSTATUS UpperDispatch(PDEVICE_OBJECT d, PIRP irp) {
  if (g_upper) return g_upper(d, irp);
  IoSkipCurrentIrpStackLocation(irp);
  auto* ext = static_cast<PDEVICE_OBJECT*>(d->DeviceExtension);
  return IoCallDriver(*ext, irp);
}

class Stack : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    io::ClearFaults();
    g_lower = nullptr;
    g_upper = nullptr;
    // Taken before the stack is built, so that TearDown can compare the counts once the stack is
    // gone again.
    before_ = io::Outstanding();
    io::PhysicalDeviceInfo info;
    info.instancePath = u"USB\\VID_1234&PID_5678\\TEST0001";
    info.hardwareIds = {u"USB\\VID_1234&PID_5678&REV_0100", u"USB\\VID_1234&PID_5678"};
    bus_.emplace(u"testbus", info);
    // The script is looked up on each request, so a test can swap g_lower at any time without
    // setting the dispatch again.
    bus_->SetDispatch([](PDEVICE_OBJECT d, PIRP irp) {
      return g_lower ? g_lower(d, irp) : io::BusDevice::CompleteRequest(irp);
    });
    pdo_ = bus_->Pdo();
    function_ = io::CreateDriverObject(u"testfn");
    for (auto& f : function_->MajorFunction) f = UpperDispatch;
    ASSERT_EQ(IoCreateDevice(function_, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_SOUND, 0, FALSE, &fdo_),
              STATUS_SUCCESS);
    *static_cast<PDEVICE_OBJECT*>(fdo_->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo_, pdo_);
    fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  }

  void TearDown() override {
    // Scripts often capture locals of the test body, which has returned by now, so they are
    // dropped before the stack comes down.
    g_lower = nullptr;
    g_upper = nullptr;
    // IoDetachDevice takes the lower device, not the attached one. The function driver's device is
    // detached and deleted before its driver unloads, and the bus device goes last.
    IoDetachDevice(pdo_);
    IoDeleteDevice(fdo_);
    io::UnloadDriver(function_);
    bus_->Remove();
    io::ClearFaults();
    auto after = io::Outstanding();
    EXPECT_EQ(after.irps, before_.irps);
    EXPECT_EQ(after.mdls, before_.mdls);
    EXPECT_EQ(after.workItems, before_.workItems);
    EXPECT_EQ(after.userMappings, before_.userMappings);
    EXPECT_EQ(km::test::LeakReport(), "");
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  }

  PDEVICE_OBJECT Lower() { return pdo_; }

  std::optional<io::BusDevice> bus_;
  PDRIVER_OBJECT function_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  io::IoLedger before_{};
};

}  // namespace iotest
