// CHalRowan: the hardware abstraction of the Rowan controller (USB Audio Class 2.0),
// chosen for a device whose model text begins with "Rowan" and whose ids are not
// those of a customer edition. It is CHalUAC20 with its own probe and two of the
// walk's choices:
//   - the probe sets the capability flags 0x43E0004 and no ASIO word, runs the two
//     walks and nothing else of the UAC 2.0 probe (no microphone jack flags, no ASIO
//     registration);
//   - the render engines are CRhuneRowanRender (the engine's limiter, then the
//     stream reduced to the device's two channels), initialised with 5 buffers; their
//     formats announce 8 channels (mask 0x63F) when the linked input terminal was the
//     first unit made (logical id 0), else 2 channels (mask 0x3), whatever the
//     streaming descriptor says;
//   - feature units are CUSBRowanFeatureUnit, which carry the surround-headphone
//     effect units;
//   - output terminals of speakers or headphones are CUSBRowanOutputTerminal with
//     the type SPK (CHalQLMRowanT40R: headphones HP), of a communication speaker
//     with CommSPK; others stay the UAC 2.0 output terminal.
// It does not answer IUsbAudioHal: the device object keeps no such face for it. The
// object is allocated with "RWNA", its units and engines with "UAC2".
//
// The customers' editions of the Rowan controller (CHalZDLRowanWQX,
// CHalQLMRowanT40GRANDE, CHalQLMRowanT40R) are the same abstraction under their own
// names (traces); CHalQLMRowanT40R alone answers IUsbAudioHal.
//
// Pageable, PASSIVE_LEVEL, as its base.
#pragma once

#include "HalUAC20.h"

class CHalRowan : public CHalUAC20 {
 public:
  // The capability flags the probe sets.
  static constexpr ULONG kCapsFlags = 0x43E0004;

  CHalRowan(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
      : CHalRowan(UnknownOuter, VendorId, ProductId, "CHalRowan", FALSE) {}

  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

  // IUsbAudioHal20 slot 7: the Rowan output terminal; slot 10: the Rowan feature unit.
  STDMETHODIMP_(NTSTATUS) CreateOutputTerminal20(const UCHAR* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) CreateFeatureUnit20(const UCHAR* Descriptor) override;
  // IAudioHal slot 18.
  STDMETHODIMP_(NTSTATUS) ProbHW() override;

 protected:
  CHalRowan(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCSTR Name, BOOLEAN AnswersUsbAudioHal)
      : CHalUAC20(UnknownOuter, VendorId, ProductId), m_Name(Name), m_AnswersUsbAudioHal(AnswersUsbAudioHal) {}
  // Whether a headphone output terminal keeps its own type (else it is speakers).
  virtual BOOLEAN KeepsHeadphoneType() const { return FALSE; }
  CUSBStreamEngine* NewRenderEngine20(UCHAR InterfaceNumber, ULONG ClockUnitId, PULONG BufferCount) override;
  void RenderFormatChannels20(ULONG LinkUnitId, PUCHAR Channels, PULONG ChannelMask) override;

  PCSTR m_Name;  // the class name the traces carry
  BOOLEAN m_AnswersUsbAudioHal;
};

class CHalZDLRowanWQX : public CHalRowan {
 public:
  CHalZDLRowanWQX(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
      : CHalRowan(UnknownOuter, VendorId, ProductId, "CHalZDLRowanWQX", FALSE) {}
};

class CHalQLMRowanT40GRANDE : public CHalRowan {
 public:
  CHalQLMRowanT40GRANDE(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
      : CHalRowan(UnknownOuter, VendorId, ProductId, "CHalQLMRowanT40GRANDE", FALSE) {}
};

class CHalQLMRowanT40R : public CHalRowan {
 public:
  CHalQLMRowanT40R(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
      : CHalRowan(UnknownOuter, VendorId, ProductId, "CHalQLMRowanT40R", TRUE) {}

 protected:
  BOOLEAN KeepsHeadphoneType() const override { return TRUE; }
};

NTSTATUS CreateHalRowan(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalZDLRowanWQX(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalQLMRowanT40GRANDE(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalQLMRowanT40R(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
