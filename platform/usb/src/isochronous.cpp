// Isochronous scheduling: transfers placed on the frame clock, carried packet by
// packet to the device model at the frames they were scheduled for.
#include <algorithm>
#include <cstring>

#include "host_controller_internal.h"

namespace platform::usb {

ULONG HostController::Impl::MaxBytesPerInterval(const Pipe& p) {
  return (p.maxPacket & USB_ENDPOINT_MAX_PACKET_SIZE_MASK) * (1 + USB_ENDPOINT_ADDITIONAL_TRANSACTIONS(p.maxPacket));
}

// The frame packet `index` of a transfer is carried in.
ULONG HostController::Impl::FrameOfPacket(const Transfer& t, ULONG index) {
  return t.start + index / t.packetsPerFrame * t.framesPerPacket;
}

USBD_STATUS HostController::Impl::PrepareIso(Transfer& t) {
  auto& u = t.urb->UrbIsochronousTransfer;
  Pipe& p = *t.pipe;
  if (p.type != USB_ENDPOINT_TYPE_ISOCHRONOUS) return USBD_STATUS_INVALID_PIPE_HANDLE;
  ULONG n = u.NumberOfPackets;
  // A full-speed transfer carries at most 255 packets, a high-speed one 1024.
  ULONG mostPackets = HighSpeed() ? 1024 : 255;
  if (n == 0 || n > mostPackets || u.Hdr.Length < GET_ISO_URB_SIZE(n)) return USBD_STATUS_INVALID_PARAMETER;
  std::uint8_t interval = std::clamp<std::uint8_t>(p.interval, 1, 16);
  if (HighSpeed()) {
    t.packetsPerFrame = interval <= 4 ? 8u >> (interval - 1) : 1;
    t.framesPerPacket = interval <= 4 ? 1 : 1u << (interval - 4);
  } else {
    t.packetsPerFrame = 1;
    t.framesPerPacket = 1u << (interval - 1);
  }
  if (n % t.packetsPerFrame != 0) return USBD_STATUS_INVALID_PARAMETER;
  ULONG maxBytes = MaxBytesPerInterval(p);
  if (t.buffer == nullptr) return USBD_STATUS_INVALID_PARAMETER;
  t.in = (p.address & USB_ENDPOINT_DIRECTION_MASK) != 0;
  for (ULONG i = 0; i < n; ++i) {
    ULONG offset = u.IsoPacket[i].Offset;
    ULONG next = i + 1 < n ? u.IsoPacket[i + 1].Offset : u.TransferBufferLength;
    if (offset > u.TransferBufferLength || next < offset || next > u.TransferBufferLength) return USBD_STATUS_INVALID_PARAMETER;
    // OUT packet sizes follow from the offsets, as the bus driver computes them.
    if (!t.in && next - offset > maxBytes) return USBD_STATUS_INVALID_PARAMETER;
    t.slots.push_back(next - offset);
  }
  t.frames = n / t.packetsPerFrame * t.framesPerPacket;
  ULONG now = CurrentFrame();
  if (u.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
    t.start = p.streaming && static_cast<LONG>(p.nextFrame - now) > 0 ? p.nextFrame : now + options.asapLatencyFrames;
  } else {
    // A start frame behind the bus is taken as given: the packets of frames gone by
    // are marked late below. Only one outside the window is refused.
    LONG ahead = static_cast<LONG>(u.StartFrame - now);
    if (ahead < -USBD_ISO_START_FRAME_RANGE || ahead > USBD_ISO_START_FRAME_RANGE) return USBD_STATUS_BAD_START_FRAME;
    t.start = u.StartFrame;
  }
  t.onTime = now;
  t.carried = now;
  u.StartFrame = t.start;
  u.ErrorCount = 0;
  for (ULONG i = 0; i < n; ++i) {
    bool late = static_cast<LONG>(FrameOfPacket(t, i) - t.onTime) < 0;
    u.IsoPacket[i].Status = late ? USBD_STATUS_ISO_NA_LATE_USBPORT : USBD_STATUS_NOT_ACCESSED;
    if (t.in) u.IsoPacket[i].Length = 0;
  }
  p.streaming = true;
  p.nextFrame = t.start + t.frames;
  for (auto& pf : packetFaults) {
    if (pf.transfers != 0 && pf.endpoint == p.address) {
      t.injected[pf.index] = pf.status;
      if (pf.transfers > 0) --pf.transfers;
    }
  }
  return USBD_STATUS_SUCCESS;
}

void HostController::Impl::ScheduleTickLocked() {
  if (tickScheduled) return;
  tickScheduled = true;
  ULONG now = CurrentFrame();
  tickId = clock::ScheduleAt(FrameStart(now + 1), [this] { Tick(); });
}

void HostController::Impl::Tick() {
  std::lock_guard g(mu_);
  tickScheduled = false;
  ULONG last = CurrentFrame() - 1;
  // Each transfer is carried from its own next frame: one placed against a frame the
  // scheduler had already passed (its sender held up while the clock ran on) still
  // gets every frame up to its last, so it always completes.
  ULONG first = processedUpTo + 1;
  for (auto& [irp, t] : transfers) {
    if (t->iso && !t->hold && static_cast<LONG>(t->carried - first) < 0) first = t->carried;
  }
  for (ULONG f = first; static_cast<LONG>(last - f) >= 0; ++f) ProcessFrame(f);
  if (static_cast<LONG>(last - processedUpTo) > 0) processedUpTo = last;
  bool anyIso = std::any_of(transfers.begin(), transfers.end(), [](auto& e) { return e.second->iso && !e.second->hold; });
  if (anyIso) ScheduleTickLocked();
}

void HostController::Impl::ProcessFrame(ULONG frame) {
  std::vector<PIRP> done;
  for (auto& [irp, tp] : transfers) {
    Transfer& t = *tp;
    if (!t.iso || t.hold) continue;
    if (static_cast<LONG>(frame - t.carried) < 0) continue;  // carried already
    t.carried = frame + 1;
    LONG rel = static_cast<LONG>(frame - t.start);
    if (rel < 0 || rel >= static_cast<LONG>(t.frames)) continue;
    bool late = static_cast<LONG>(frame - t.onTime) < 0;  // its packets are marked already
    if (!late && static_cast<ULONG>(rel) % t.framesPerPacket == 0) {
      auto& u = t.urb->UrbIsochronousTransfer;
      ULONG first = static_cast<ULONG>(rel) / t.framesPerPacket * t.packetsPerFrame;
      ULONG maxBytes = MaxBytesPerInterval(*t.pipe);
      for (ULONG i = first; i < first + t.packetsPerFrame; ++i) {
        auto& pkt = u.IsoPacket[i];
        ULONG micro = HighSpeed() ? (i - first) * (8 / t.packetsPerFrame) : 0;
        auto inj = t.injected.find(i);
        if (inj != t.injected.end()) {
          pkt.Status = inj->second;
          if (t.in) pkt.Length = 0;
          continue;
        }
        std::lock_guard m(modelMu_);
        if (t.in) {
          // The device sends what it has, up to its packet size; it never shrinks a
          // packet to the host's slot. One that does not fit is lost.
          IsoInPacket r = model ? model->IsoIn(t.pipe->address, frame, micro, maxBytes) : IsoInPacket{};
          ULONG n = static_cast<ULONG>(r.data.size());
          if (n > maxBytes) {
            pkt.Length = 0;
            pkt.Status = USBD_STATUS_BABBLE_DETECTED;
          } else if (n > t.slots[i]) {
            pkt.Length = 0;
            pkt.Status = USBD_STATUS_DATA_OVERRUN;
          } else {
            if (n > 0) std::memcpy(t.buffer + pkt.Offset, r.data.data(), n);
            pkt.Length = n;
            pkt.Status = r.status;
          }
        } else {
          ULONG n = t.slots[i];
          if (model) model->IsoOut(t.pipe->address, frame, micro, std::span<const std::uint8_t>(t.buffer + pkt.Offset, n));
          pkt.Length = n;
          pkt.Status = USBD_STATUS_SUCCESS;
        }
      }
    }
    if (rel == static_cast<LONG>(t.frames) - 1) done.push_back(irp);
  }
  for (PIRP irp : done) CompleteIsoLocked(irp);
}

// Ends an isochronous transfer whose last frame has gone by (mu_ held).
void HostController::Impl::CompleteIsoLocked(PIRP irp) {
  Transfer& t = *transfers[irp];
  auto& u = t.urb->UrbIsochronousTransfer;
  ULONG errors = 0;
  ULONG received = 0;
  for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
    errors += USBD_SUCCESS(u.IsoPacket[i].Status) ? 0 : 1;
    received += u.IsoPacket[i].Length;
  }
  u.ErrorCount = errors;
  if (t.in) u.TransferBufferLength = received;
  USBD_STATUS s = errors == u.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
  if (t.late != 0) {
    clock::Nanos late = t.late;
    t.late = 0;
    t.hold = true;
    clock::ScheduleAt(clock::Now() + late, [this, irp, s] { Finish(irp, StatusFromUsbd(s), s); });
    return;
  }
  FinishLocked(irp, StatusFromUsbd(s), s);
}

}  // namespace platform::usb
