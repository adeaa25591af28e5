// The USB device object with the driver's own creators on UAC 1.0 devices: the
// reference headset and every UAC 1.0 device of the real devices' descriptor dumps
// are selected, probed and walked into units and engines, started and stopped, and
// leave nothing behind when they are unplugged; no verifier stop on the way.
//
// The UAC 1.0 abstraction's probe needs a product string at index 0x50 or 0x32; the
// dumps hold descriptors only, so each device gets a plain product string at 0x32.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "UnitTestSupport.h"
#include "UsbDevFixture.h"
#include "descriptor_dumps.h"
#include "usbdevices/reference_devices.h"

namespace usbdev_test {
namespace {

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UsbDevUac10 : public UsbDevFixture {
 protected:
  // What the driver traced, to tell which step refused a device.
  static std::string Traces() {
    std::string text;
    for (const auto& record : km::test::TraceRecords()) text += record.message + "\n";
    return text;
  }

  // The whole life of one device: start, run, stop, unplug, release.
  void RunDevice(std::unique_ptr<usbdevices::UsbDevice> model, const std::string& name,
                 NTSTATUS expected = STATUS_SUCCESS) {
    SCOPED_TRACE(name);
    model->SetString(0x32, u"USB Audio Device");
    Plug(std::move(model));
    std::string stop = platform::testing::StopRule([&] {
      km::test::ClearTraceRecords();
      NTSTATUS status = Start(UsbHalCreatorTable());
      ASSERT_EQ(status, expected) << Traces();
      if (!NT_SUCCESS(status)) return;
      EXPECT_NE(Dev()->HalObject(), nullptr);
      EXPECT_GT(Dev()->GetUnitCount(), 0u);
      EXPECT_GT(Dev()->GetStreamEngineCount(), 0u);
      EXPECT_EQ(Dev()->GetRefCount(), 1);
      PVOID usb = nullptr;
      ASSERT_EQ(unknown_->QueryInterface(IID_IUsbAudioHal, &usb), STATUS_SUCCESS);
      static_cast<PUNKNOWN>(usb)->Release();
      EXPECT_EQ(Dev()->Start(), STATUS_SUCCESS);
      EXPECT_EQ(Dev()->Stop(), STATUS_SUCCESS);
    });
    EXPECT_EQ(stop, "");
    stop = platform::testing::StopRule([&] {
      Host().Unplug();
      EXPECT_TRUE(Dev()->CheckPortStatus());
      Release();
    });
    EXPECT_EQ(stop, "");
    EXPECT_EQ(km::test::PoolBlocks(), poolBaseline_) << km::test::LeakReport();
  }
};

TEST_F(UsbDevUac10, TheReferenceHeadsetRunsThroughTheDeviceObject) {
  RunDevice(usbdevices::MakeUac1Headset(), "reference headset");
}

// Pulled while the walk asks a unit for its first control value: the start fails,
// and the device object, the half-built abstraction and its units give everything back.
TEST_F(UsbDevUac10, SurpriseRemovalDuringTheWalkFailsTheStartCleanly) {
  auto model = usbdevices::MakeUac1Headset();
  model->SetString(0x32, u"USB Audio Device");
  Plug(std::move(model));
  platform::usb::Fault hang;
  hang.match.function = URB_FUNCTION_CLASS_INTERFACE;
  hang.kind = platform::usb::FaultKind::kNeverComplete;
  Host().InjectFault(hang);
  NTSTATUS status = STATUS_PENDING;
  std::string stop = platform::testing::StopRule([&] {
    unit_test::SystemThread thread([&] { status = Start(UsbHalCreatorTable()); });
    ASSERT_TRUE(unit_test::Eventually([&] {
      for (const auto& urb : Host().Urbs()) {
        if (urb.function == URB_FUNCTION_CLASS_INTERFACE && urb.irpStatus == STATUS_PENDING) return true;
      }
      return false;
    }));
    Host().Unplug();
    thread.Join();
  });
  EXPECT_EQ(stop, "");
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_EQ(Dev()->DeviceActive(), 0);
  Release();
  EXPECT_EQ(km::test::PoolBlocks(), poolBaseline_) << km::test::LeakReport();
}

// The start's result per dump: every UAC 1.0 dump starts (the DJ console's feature
// unit 2, with only a delay control, is transparent).
NTSTATUS ExpectedStart(const std::string&) { return STATUS_SUCCESS; }

class UsbDevUac10Dumps : public UsbDevUac10, public ::testing::WithParamInterface<std::string> {};

TEST_P(UsbDevUac10Dumps, EveryUac10DumpRunsThroughTheDeviceObject) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  const auto base = usbtest::DescriptorDumps() / GetParam();
  Bytes device = ReadFile(base.string() + ".dev.bin");
  Bytes config = ReadFile(base.string() + ".cfg.bin");
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(config.empty());
  RunDevice(usbdevices::MakeFromDescriptors(platform::usb::Speed::kFull, device, {config}), GetParam(),
            ExpectedStart(GetParam()));
}

// The UAC 1.0 dumps, by the base name their three files share.
std::vector<std::string> Uac10Dumps() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps(), error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".dev.bin";
    if (file.rfind("uac1-", 0) == 0 && file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  // Without the folder one case stays, so that the case skips (or fails under CI).
  if (names.empty()) names.push_back("missing");
  return names;
}

INSTANTIATE_TEST_SUITE_P(Dumps, UsbDevUac10Dumps, ::testing::ValuesIn(Uac10Dumps()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace usbdev_test
