// The per-controller engines: render engines that run the stream through the
// engine's gain limiter and reduce it to two channels before it goes on the bus,
// the Birch engine with its format sets by jack state and its chip register, and the
// capture engines that deliver under their own lock and keep long packets whole.
#pragma once

#include "USBStreamCapture.h"
#include "USBStreamRender.h"

// Limiter and compaction, no feedback transfers.
class CUSBAlderRender : public CUSBStream10Render {
 public:
  using CUSBStream10Render::CUSBStream10Render;
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override;
  // Reports the bytes before the compaction; no second record on failure.
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) override;

 protected:
  BOOLEAN CompactsToTwoChannels() const override { return TRUE; }
  // The steps of SendStreamUrb (the feedback transfer is the Alder engine's only
  // difference from the Maple family).
  virtual ULONG SendSteps() const { return RenderZeroBuffer | RenderUseResync | RenderPacketHook; }
};

// As the Alder engine, with a feedback transfer when the interface has two pipes.
class CUSBMapleRender : public CUSBAlderRender {
 public:
  using CUSBAlderRender::CUSBAlderRender;

 protected:
  ULONG SendSteps() const override { return CUSBAlderRender::SendSteps() | RenderSendFeedback; }
};

// The Cedar, Hazel and Larch parsers' render engine: as the Maple engine (it is made
// with the HAL's context, InitWithHal).
class CUSBCedarRender : public CUSBMapleRender {
 public:
  using CUSBMapleRender::CUSBMapleRender;
};

// As the Maple engine; the packet fill runs only while the HAL's idle state
// (IAudioHal slot 17) is nonzero, else the transfer carries silence.
class CUSBOliveRender : public CUSBMapleRender {
 public:
  using CUSBMapleRender::CUSBMapleRender;

 protected:
  ULONG SendSteps() const override { return CUSBMapleRender::SendSteps() | RenderGateFill; }
};

// The Rowan family: UAC 2.0 render with the limiter, the compaction and the UAC 2.0
// feedback.
class CRhuneRowanRender : public CUSBStream20Render {
 public:
  using CUSBStream20Render::CUSBStream20Render;
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override;

 protected:
  BOOLEAN CompactsToTwoChannels() const override { return TRUE; }
};

// What the Birch engine needs of its hardware abstraction (the HAL context the engine
// is made with, InitWithHal): a masked write of one chip register.
class IBirchChipAccess {
 public:
  // Register bits under Mask take Value; the others stay.
  virtual NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) = 0;

 protected:
  ~IBirchChipAccess() = default;
};

// UAC 1.0 render without a feedback pool; on Open the chip register 0 takes the
// rate and whether the stream is PCM; naming the engine decides its formats by the
// jack state (IStreamEngine slot 4).
class CUSBBirchRender : public CUSBStream10Render {
 public:
  using CUSBStream10Render::CUSBStream10Render;
  // CStreamEngine::SetName, then the format set: jack state 1 offers neither AC-3 nor
  // 96 kHz PCM, 2 adds 96 kHz PCM, 3 adds AC-3 at 44.1, 48 and 96 kHz and 96 kHz PCM;
  // other states change nothing.
  STDMETHODIMP_(NTSTATUS) SetName(PCWSTR Name) override;

  // Each removal applies to both format lists and to the alternate-setting table.
  void RemoveAc3Formats();
  void RemovePcm96Formats();
  NTSTATUS AddAc3Formats();
  NTSTATUS AddPcm96Format();

 protected:
  BOOLEAN UsesFeedbackPool() const override { return FALSE; }
  NTSTATUS AfterSelection(PUSB_STREAM_CLIENT Client) override;

 private:
  template <class Match>
  void RemoveFormats(Match Matches);
};

// Chip register 0 of the Birch engines and its fields.
#define BIRCH_CHIP_REGISTER_RATE 0
#define BIRCH_CHIP_RATE_MASK 0x7000
#define BIRCH_CHIP_RATE_48000 0x2000
#define BIRCH_CHIP_RATE_96000 0x6000
#define BIRCH_CHIP_NON_PCM_MASK 0x0002

// Per-controller capture engines: delivery under their second lock, an empty packet
// becomes a whole silent slot, long packets are kept whole.
class CUSBCedarCapture : public CUSBStream10Capture {
 public:
  CUSBCedarCapture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId);
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) override;
  using CUSBStreamEngine::DeliverCapturedData;
  static void DeliverCapturedData(CUSBCedarCapture* Engine, PUSB_STREAM_TRANSFER Context) {
    Engine->DeliverThrough(&Engine->m_SecondLock, UsbCaptureDeliveryPerController, Context);
  }

 protected:
  void Deliver(PUSB_STREAM_TRANSFER Context) override { DeliverCapturedData(this, Context); }
  KSPIN_LOCK m_SecondLock;
};

class CUSBLarchCapture : public CUSBCedarCapture {
 public:
  using CUSBCedarCapture::CUSBCedarCapture;
};

class CUSBOliveCapture : public CUSBCedarCapture {
 public:
  using CUSBCedarCapture::CUSBCedarCapture;
};

// The channel count of a per-controller format: the headphone terminal's, or when the
// device has none (0 channels) the streaming descriptor's bNrChannels.
USHORT ControllerFormatChannels(USHORT TerminalChannels, UCHAR DescriptorChannels);
// A per-controller PCM format (WAVEFORMATEXTENSIBLE) with its block alignment and
// byte rate from those channels; STATUS_INVALID_PARAMETER when neither count is
// usable.
NTSTATUS MakeControllerFormat(USHORT TerminalChannels, UCHAR DescriptorChannels, ULONG Rate, USHORT Bits,
                              PWAVEFORMATEXTENSIBLE Format);
