// Feeds arbitrary bytes to the USBD parse helpers as a configuration descriptor. The
// buffer is exactly as long as the input and wTotalLength never claims more, as a
// driver guarantees by reading wTotalLength bytes; every walk must stay inside it,
// end, and hand back descriptors that lie wholly inside.
#include <usbdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 0xFFFF) return 0;
  std::unique_ptr<UCHAR[]> buffer(new UCHAR[size]);
  std::memcpy(buffer.get(), data, size);
  UCHAR* base = buffer.get();
  UCHAR* end = base + size;
  auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(base);
  if (cfg->wTotalLength > size) cfg->wTotalLength = static_cast<USHORT>(size);
  UCHAR* limit = base + cfg->wTotalLength;

  // Every descriptor type, from the start and from every descriptor found.
  for (LONG type : {1, 2, 4, 5, 0x0B, 0x21, 0x24, 0x25}) {
    PVOID pos = base;
    int steps = 0;
    while (auto* d = USBD_ParseDescriptors(base, cfg->wTotalLength, pos, type)) {
      auto* p = reinterpret_cast<UCHAR*>(d);
      Check(p >= base && p + 2 <= limit && p + d->bLength <= limit && d->bLength >= 2);
      pos = p + d->bLength;
      Check(++steps <= 0xFFFF);
    }
  }

  // Interfaces by every criterion the first bytes suggest, and all of them.
  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  PVOID pos = cfg;
  while (auto* i = USBD_ParseConfigurationDescriptorEx(cfg, pos, -1, -1, -1, -1, -1)) {
    auto* p = reinterpret_cast<UCHAR*>(i);
    Check(p >= base && p + sizeof(USB_INTERFACE_DESCRIPTOR) <= limit && p + i->bLength <= limit);
    if (list.size() < 64) list.push_back({i, nullptr});
    USBD_ParseConfigurationDescriptorEx(cfg, p, i->bInterfaceNumber, i->bAlternateSetting, i->bInterfaceClass,
                                        i->bInterfaceSubClass, i->bInterfaceProtocol);
    pos = p + i->bLength;
  }
  USBD_ParseConfigurationDescriptorEx(cfg, cfg, data[0], data[1], 1, 1, -1);
  USBD_ParseConfigurationDescriptor(cfg, data[2], data[3]);

  list.push_back({nullptr, nullptr});
  if (PURB urb = USBD_CreateConfigurationRequestEx(cfg, list.data())) {
    auto* first = reinterpret_cast<UCHAR*>(urb);
    for (const auto& e : list) {
      if (e.InterfaceDescriptor == nullptr) break;
      auto* info = reinterpret_cast<UCHAR*>(e.Interface);
      Check(info >= first && info + e.Interface->Length <= first + urb->UrbHeader.Length);
    }
    ExFreePool(urb);
  }
  (void)end;
  return 0;
}
