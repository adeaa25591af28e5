// The fixture of the DSP effect unit tests: a UAC 1.0 feature unit (id 2) whose
// vendor control block names the effect switch 0x8C, on a simulated device that
// answers that switch as a vendor request and keeps what was set; planar blocks to
// run through a unit's stream-control face at DISPATCH_LEVEL with allocation
// forbidden, as the stream engine's packet pass runs them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "USBUAUnitFeature.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitSurround.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "usbdevices/uac.h"

namespace surround_test {

constexpr UCHAR kFeature = 2;
constexpr ULONG kEffectControl = 0x8C;
constexpr ULONG kUnitId = 5;

inline WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate = 48000, WORD bits = 16) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Planar channels of one block.
struct Block {
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
  Block(int channels, int frames) : data(channels, std::vector<float>(frames, 0.0f)) {
    for (auto& c : data) ptrs.push_back(c.data());
  }
  float* const* get() { return ptrs.data(); }
  int frames() const { return data.empty() ? 0 : static_cast<int>(data[0].size()); }
  // Every channel holds its constant level.
  static Block Levels(const std::vector<float>& levels, int frames) {
    Block b(static_cast<int>(levels.size()), frames);
    for (size_t c = 0; c < levels.size(); ++c) std::fill(b.data[c].begin(), b.data[c].end(), levels[c]);
    return b;
  }
};

// The packet pass's call: DISPATCH_LEVEL, no allocation.
inline NTSTATUS RunBlock(IStreamControl* control, const WAVEFORMATEXTENSIBLE& format, Block& block) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    km::test::NoAllocationScope guard;
    status = control->Process(&format, block.ptrs.data(), static_cast<ULONG>(block.frames()));
  });
  return status;
}

class SurroundUnitFixture : public usb_test::UsbUnitFixture {
 protected:
  void SetUp() override {
    UsbUnitFixture::SetUp();
    PlugModel();
  }
  void TearDown() override {
    ReleaseAll();
    km::test::ClearPoolFailures();
    UsbUnitFixture::TearDown();
  }

  usbdevices::ConfigBuilder Builder() const {
    using namespace usbdevices;
    return ConfigBuilder()
        .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
        .Uac1Header({})
        .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
        .Uac1FeatureUnit(kFeature, 1, 1, {0x01, 0x00, 0x00})
        .Uac1OutputTerminal(3, kTermHeadphones, kFeature);
  }

  // Plugs a fresh device and walks the feature unit's descriptor.
  void PlugModel() {
    using namespace usbdevices;
    const ConfigBuilder builder = Builder();
    auto model = usb_test::MakeDevice(builder);
    Bytes memory(21, 0);
    memory[16] = 21;
    memory[18] = 2;
    memory[20] = 0x08;  // bit (0x8C - 1) mod 32 = 11
    model->SetEntityMemory(kFeature, memory);
    model->Router().Route(RequestMatch(0xC1, 0x81, 0x8C00), [this](const SetupPacket&, std::span<const UCHAR>) {
      return ControlReply::Ack({deviceEnable_});
    });
    model->Router().Route(RequestMatch(0x41, 0x01, 0x8C00), [this](const SetupPacket&, std::span<const UCHAR> out) {
      if (out.size() != 1) return ControlReply::Stall();
      deviceEnable_ = out[0];
      return ControlReply::Ack();
    });
    PlugStarted(std::move(model));
    feature_ = unit_test::Create<CUSB10FeatureUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(builder.Build(), 6, kFeature);
    ASSERT_EQ(feature_->InitFeatureUnit10(d.data(), Device(), Hal()), STATUS_SUCCESS);
    Model().Router().ClearLog();
  }

  // Drops the test's units and the feature unit, then the device.
  void ReleaseAll() {
    if (stream_) stream_->Release();
    stream_ = nullptr;
    unit_test::Drop(unit_);
    unit_ = nullptr;
    unit_test::Drop(feature_);
    feature_ = nullptr;
  }
  void Replug() {
    ReleaseAll();
    UsbUnitFixture::Replug();
    PlugModel();
  }

  // A unit of class T set up on the feature unit's effect switch.
  template <class T>
  NTSTATUS Make() {
    if (stream_) stream_->Release();
    stream_ = nullptr;
    unit_test::Drop(unit_);
    T* unit = unit_test::Create<T>(kUnitId);
    unit_ = unit;
    if (!unit_) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = unit->Init(static_cast<PAUDIOUNIT>(feature_), kEffectControl, Hal()->GetDeviceContext());
    stream_ = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(unit_), IID_IStreamControl);
    return status;
  }
  IStreamControl* Stream() { return stream_; }
  NTSTATUS Start(const WAVEFORMATEXTENSIBLE& format) { return stream_->SetFormat(&format); }
  // Runs `frames` frames of constant levels through the unit in blocks of `block`.
  void Warm(const WAVEFORMATEXTENSIBLE& format, const std::vector<float>& levels, int frames, int block = 480) {
    for (int done = 0; done < frames; done += block) {
      Block b = Block::Levels(levels, block);
      ASSERT_EQ(RunBlock(stream_, format, b), STATUS_SUCCESS);
    }
  }

  std::uint8_t deviceEnable_ = 0;
  CUSB10FeatureUnit* feature_ = nullptr;
  CUSB20ZorvSurroundHeadPhoneUnit* unit_ = nullptr;
  IStreamControl* stream_ = nullptr;
};

}  // namespace surround_test
