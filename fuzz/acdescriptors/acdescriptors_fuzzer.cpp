// Feeds arbitrary bytes through the check of class-specific audio descriptors, as
// the descriptors that follow an audio interface. The first byte picks the
// interface: its subclass (control or streaming) and revision (1.0, 2.0 or one the
// driver does not know). The buffer is exactly as long as the input, so a read past
// any descriptor is caught by the address sanitizer. Every descriptor handed on
// must lie inside the buffer and carry a length of at least 2; the same bytes are
// also walked as a whole configuration.
#include <usb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "USBDescriptorValidate.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Bounds {
  const UCHAR* begin;
  const UCHAR* end;
  ULONG visits;
};

VOID Visit(PVOID context, const UCHAR* d) {
  auto* b = static_cast<Bounds*>(context);
  Check(d >= b->begin && d + 2 <= b->end && d[0] >= 2 && d + d[0] <= b->end);
  Check(++b->visits <= 0x10000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  static const UCHAR kProtocols[] = {0x00, 0x20, 0x30};
  USB_AUDIO_INTERFACE_INFO info = {0x1234, 0x5678, 0, static_cast<UCHAR>(1 + (data[0] & 1)),
                                   kProtocols[(data[0] >> 1) % 3]};
  const std::size_t length = size - 1;
  std::unique_ptr<UCHAR[]> buffer(new UCHAR[length ? length : 1]);
  if (length) std::memcpy(buffer.get(), data + 1, length);

  Bounds bounds = {buffer.get(), buffer.get() + length, 0};
  ULONG consumed = 0;
  USBAudioValidateInterface(&info, buffer.get(), static_cast<ULONG>(length), Visit, &bounds, &consumed);
  Check(consumed <= length);

  bounds.visits = 0;
  USBAudioValidateConfiguration(info.VendorId, info.ProductId, buffer.get(), static_cast<ULONG>(length), Visit,
                                &bounds);
  return 0;
}
