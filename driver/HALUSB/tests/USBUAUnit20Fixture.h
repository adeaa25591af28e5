// The fixture of the UAC 2.0 unit classes' tests: the USB unit fixture with a
// high-speed UAC 2.0 device built from a configuration, and helpers that read the
// logical units a USB unit object made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "USBUAUnitFixture.h"
#include "USBUnit.h"
#include "usbdevices/audio_device.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace usb20_test {

// A UAC 2.0 device (high speed) around the configuration the builder wrote.
inline std::unique_ptr<usbdevices::AudioDevice> MakeDevice20(const usbdevices::ConfigBuilder& builder) {
  usbdevices::DeviceDescriptorSpec spec;
  spec.idVendor = 0x1209;
  spec.idProduct = 0xA7F2;
  return std::make_unique<usbdevices::AudioDevice>(platform::usb::Speed::kHigh, usbdevices::DeviceDescriptor(spec),
                                                   std::vector<usbdevices::Bytes>{builder.Build()});
}

// The start of every test configuration: the audio-control interface (number 0) and
// its header.
inline usbdevices::ConfigBuilder Uac2Control() {
  using namespace usbdevices;
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
      .Uac2Header(0x04);
}

inline std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  std::vector<ULONG> ids(count + 1);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

// The logical units of a USB unit object in list (signal) order, borrowed.
inline std::vector<PAUDIOUNIT> Units(CUSBUnit* owner) {
  std::vector<PAUDIOUNIT> units;
  ULONG count = 0;
  EXPECT_EQ(owner->GetUnitCount(&count), STATUS_SUCCESS);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(owner->GetUnitAt(i, &unit), STATUS_SUCCESS);
    units.push_back(unit);
  }
  return units;
}

inline std::vector<ULONG> Kinds(CUSBUnit* owner) {
  std::vector<ULONG> kinds;
  for (PAUDIOUNIT unit : Units(owner)) kinds.push_back(unit->GetUnitType());
  return kinds;
}

class Unit20Fixture : public usb_test::UsbUnitFixture {
 protected:
  usbdevices::AudioDevice& Audio() { return static_cast<usbdevices::AudioDevice&>(Model()); }

  // Plugs a started HAL on the device of `builder`; `prepare` may change the model
  // before it is plugged.
  template <class Prepare>
  void Plug20(const usbdevices::ConfigBuilder& builder, Prepare prepare) {
    config_ = builder.Build();
    auto model = MakeDevice20(builder);
    prepare(*model);
    PlugStarted(std::move(model));
  }
  void Plug20(const usbdevices::ConfigBuilder& builder) {
    Plug20(builder, [](usbdevices::AudioDevice&) {});
  }
  usbdevices::Bytes Descriptor(UCHAR subtype, UCHAR id) { return usb_test::ClassDescriptor(config_, subtype, id); }

  usbdevices::Bytes config_;
};

}  // namespace usb20_test
