// Input layout: byte 0 picks the parse or delivery and its geometry; the rest is the
// device's bytes. Feedback: the values, with the count, value size, packets per
// millisecond and nominal rate taken from the header, or a packet table (offset and
// received length per packet) and the transfer's bytes. Capture: a packet table (offset,
// length and status per packet, as the host reports them) and the transfer's data,
// staged into a small ring repeatedly, so that wraps and partial frames pile up.
// Checked: nothing is read or written outside the buffers (the sanitizers), the ring
// positions stay inside the ring and every delivery lies in the ring or the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "USBStreamFeedback.h"
#include "USBStreamPackets.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  uint32_t Take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && size > 0; ++i, ++data, --size) v |= static_cast<uint32_t>(*data) << (8 * i);
    return v;
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Reader in{data + 1, size - 1};
  const uint8_t mode = data[0];
  if (mode & 1) {
    USB_FEEDBACK_PARSE parse = {};
    parse.ValueBytes = (mode & 2) ? 4 : 3;
    parse.Uac20 = (mode & 4) ? TRUE : FALSE;
    parse.PacketsPerMs = 1u << ((mode >> 3) & 3);
    parse.Nominal = in.Take(3);
    // Mode bit 5: the packets as the bus completed them (offset and received length
    // each), then the transfer's bytes.
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets;
    if (mode & 0x20) {
      const uint32_t count = in.Take(1) % 33;
      for (uint32_t i = 0; i < count; ++i) packets.push_back({in.Take(1), in.Take(1) % 8, 0});
    }
    std::vector<UCHAR> values(in.data, in.data + in.size);
    parse.Count = static_cast<ULONG>(values.size() / parse.ValueBytes);
    if (mode & 0x20) {
      parse.Count = static_cast<ULONG>(packets.size());
      parse.Packets = packets.data();
      parse.DataBytes = static_cast<ULONG>(values.size());
      parse.StepFrames = parse.Count % 11;
    }
    parse.Data = values.data();
    LONG rate = 12345;
    if (ParseFeedbackValues(parse, &rate)) {
      const long long off = static_cast<long long>(rate) - parse.Nominal;
      // The average of accepted values, moved at most once more by the step.
      Check(off <= 2 * USB_FEEDBACK_ACCEPT_HZ && off >= -2 * USB_FEEDBACK_ACCEPT_HZ);
    }
    return 0;
  }
  const USB_CAPTURE_DELIVERY kind = static_cast<USB_CAPTURE_DELIVERY>((mode >> 1) % 3);
  const ULONG blockAlign = 1 + (mode >> 3) % 8;
  const ULONG slot = blockAlign * (1 + in.Take(1) % 64);
  const ULONG count = 1 + in.Take(1) % 16;
  const ULONG ringBytes = blockAlign * (1 + in.Take(2) % 400);
  std::vector<USBD_ISO_PACKET_DESCRIPTOR> table(count);
  for (auto& p : table) {
    p.Offset = in.Take(2);
    p.Length = in.Take(2);
    p.Status = (in.Take(1) & 1) ? USBD_STATUS_ISO_TD_ERROR : USBD_STATUS_SUCCESS;
  }
  const ULONG capacity = slot * count;
  std::vector<UCHAR> buffer(capacity);
  std::vector<UCHAR> ring(ringBytes);
  USB_CAPTURE_RING r = {ring.data(), ringBytes, 0, 0};
  USB_CAPTURE_GEOMETRY geometry = {kind, blockAlign, slot, CaptureSilentBytes(kind, 48000, 1, blockAlign, slot)};
  for (int round = 0; round < 4; ++round) {
    for (ULONG i = 0; i < capacity; ++i) buffer[i] = static_cast<UCHAR>(in.Take(1));
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets = table;
    USB_CAPTURE_TAKEN taken;
    StageCapturedPackets(geometry, &r, buffer.data(), capacity, packets.data(), count, &taken);
    Check(r.Read < ringBytes && r.Write < ringBytes);
    if (taken.Bytes) {
      const bool inRing = taken.Data >= ring.data() && taken.Data + taken.Bytes <= ring.data() + ringBytes;
      const bool inBuffer = taken.Data >= buffer.data() && taken.Data + taken.Bytes <= buffer.data() + capacity;
      Check(inRing || inBuffer);
      volatile UCHAR sink = 0;
      for (ULONG i = 0; i < taken.Bytes; ++i) sink = sink + taken.Data[i];
      if (kind != UsbCaptureDelivery20) Check(taken.Bytes % blockAlign == 0);
    }
  }
  return 0;
}
