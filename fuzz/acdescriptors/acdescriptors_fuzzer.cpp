// Feeds arbitrary bytes through the check of class-specific audio descriptors, as
// the descriptors that follow an audio interface. The first byte picks the
// interface: its subclass (control or streaming) and revision (1.0, 2.0 or one the
// driver does not know). The buffer is exactly as long as the input, so a read past
// any descriptor is caught by the address sanitizer. Every descriptor handed on
// must lie inside the buffer and carry a length of at least 2; the same bytes are
// also walked as a whole configuration. UAC 1.0 feature units that pass are fed to
// the channel addressing.
#include <usb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "USB10FeatureAddressing.h"
#include "USBDescriptorValidate.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Bounds {
  const UCHAR* begin;
  const UCHAR* end;
  ULONG visits;
  bool uac1Control;
};

// A UAC 1.0 feature unit that passed is addressed for every control and channel,
// from a copy exactly bLength long: nothing may be read past it.
void AddressFeatureUnit(const UCHAR* d) {
  std::unique_ptr<UCHAR[]> copy(new UCHAR[d[0]]);
  std::memcpy(copy.get(), d, d[0]);
  for (ULONG control = 1; control <= 12; ++control) {
    ULONG n = 0;
    if (NT_SUCCESS(USB10FeatureChannelCount(copy.get(), nullptr, control, &n))) Check(n > 0 && n < 256);
    for (ULONG channel = 0; channel < 10; ++channel) {
      USHORT value = 0;
      if (NT_SUCCESS(USB10FeatureAddress(copy.get(), nullptr, control, channel, &value))) {
        Check((value >> 8) == control && channel < n);
      }
    }
  }
}

VOID Visit(PVOID context, const UCHAR* d) {
  auto* b = static_cast<Bounds*>(context);
  Check(d >= b->begin && d + 2 <= b->end && d[0] >= 2 && d + d[0] <= b->end);
  Check(++b->visits <= 0x10000);
  if (b->uac1Control && d[1] == 0x24 && d[0] >= 3 && d[2] == 0x06) AddressFeatureUnit(d);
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

  Bounds bounds = {buffer.get(), buffer.get() + length, 0, info.Subclass == 1 && info.Protocol == 0x00};
  ULONG consumed = 0;
  USBAudioValidateInterface(&info, buffer.get(), static_cast<ULONG>(length), Visit, &bounds, &consumed);
  Check(consumed <= length);

  bounds.visits = 0;
  bounds.uac1Control = false;  // the configuration walk mixes revisions
  USBAudioValidateConfiguration(info.VendorId, info.ProductId, buffer.get(), static_cast<ULONG>(length), Visit,
                                &bounds);
  return 0;
}
