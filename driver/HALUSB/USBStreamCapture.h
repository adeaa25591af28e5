// The capture engines: UAC 1.0 and UAC 2.0 capture interfaces and the
// per-controller variants built on them (USBStreamVariants.h).
//
// Capture transfers ask for whole slots (nBlockAlign x the maximum samples per
// packet) per packet; each completed transfer is copied packet by packet into the
// ring of 1/25 s, and what leaves the ring goes to the packet fill (which hands it to
// the acquired streams) and to the clients as reason-4 and reason-1 records. Data
// that does not wrap in the ring is handed on in place.
#pragma once

#include "USBStreamEngine.h"
#include "USBStreamPackets.h"

// The part every capture engine shares: the transfer, the completion shape, the
// maximum samples per packet, and the delivery over the ring under a lock.
class CUSBStreamCaptureBase : public CUSBStreamEngine {
 public:
  // wMaxPacketSize of the alternate setting's first endpoint / nBlockAlign; when the
  // device or the endpoint cannot be reached, or the packet holds no whole frame,
  // nSamplesPerSec / (ppm x 1000) + 6.
  ULONG GetMaxSamplesPerPacket(UCHAR AlternateSetting, const WAVEFORMATEX* Format);
  // One capture transfer of whole slots; STATUS_BUFFER_TOO_SMALL when the pool is
  // empty.
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override;
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) override;

 protected:
  CUSBStreamCaptureBase(PUNKNOWN UnknownOuter, ULONG InterfaceNumber);

  // The class's delivery of a completed transfer.
  virtual void Deliver(PUSB_STREAM_TRANSFER Context) = 0;
  // Copies the transfer into the ring and hands on what leaves it, under Lock.
  void DeliverThrough(PKSPIN_LOCK Lock, USB_CAPTURE_DELIVERY Kind, PUSB_STREAM_TRANSFER Context);

  // Open hooks: URBs in flight raised so that one tenth of a second is in flight,
  // base samples per packet = the maximum, the data buffer of whole slots.
  void AdjustClientGeometry(PUSB_STREAM_CLIENT Client) override;
  ULONG ComputeBaseSamplesPerPacket(const WAVEFORMATEX* Format) override;
  ULONG ComputeDataBufferBytes(const WAVEFORMATEX* Format) override;
  void OnOpened(const WAVEFORMATEX* Format) override;

  // Pipes: an IN endpoint is the data pipe (traced with its packet size).
  void TakeCapturePipes();

  WAVEFORMATEXTENSIBLE m_StreamFormat;
};

class CUSBStream10Capture : public CUSBStreamCaptureBase {
 public:
  CUSBStream10Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId);
  // Pipes: an IN endpoint is the data pipe. A rejected sampling-frequency request
  // fails the selection.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  // SendStreamUrb up to URBs-in-flight times; no context left:
  // STATUS_INSUFFICIENT_RESOURCES.
  STDMETHODIMP_(NTSTATUS) SendStartUrb() override;
  // Whole frames under the capture lock; packets cut to one slot. (Slot 24 stays
  // the base's: only the UAC 2.0 engine answers it.)
  using CUSBStreamEngine::DeliverCapturedData;
  static void DeliverCapturedData(CUSBStream10Capture* Engine, PUSB_STREAM_TRANSFER Context) {
    Engine->DeliverThrough(&Engine->m_CaptureLock, UsbCaptureDelivery10, Context);
  }
  ULONG LinkUnitId() const { return m_LinkUnitId; }

 protected:
  void Deliver(PUSB_STREAM_TRANSFER Context) override { DeliverCapturedData(this, Context); }

 private:
  ULONG m_LinkUnitId;
};

class CUSBStream20Capture : public CUSBStreamCaptureBase {
 public:
  CUSBStream20Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG ClockEntityId);
  // Pipes as the UAC 1.0 engine; the clock unit takes the rate when the engine opens.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  STDMETHODIMP_(BOOLEAN) IsAlternateSettingValid(UCHAR AlternateSetting, ULONG Rate) override;
  // This transfer's bytes, whole frames or not, under the capture lock.
  STDMETHODIMP_(NTSTATUS) DeliverCapturedData(PUSB_STREAM_TRANSFER Transfer) override;
  ULONG ClockEntityId() const { return m_ClockEntityId; }

 protected:
  void Deliver(PUSB_STREAM_TRANSFER Context) override { DeliverCapturedData(Context); }
  NTSTATUS PrepareClock(const WAVEFORMATEX* Format) override;
  ULONG RingTag() const override { return TAG_US20; }

 private:
  ULONG m_ClockEntityId;
};
