// The USBD parse helpers over real devices' configuration descriptors and over
// malformed ones. Buffers are allocated at exactly the length the walk may read, so
// an overread shows under AddressSanitizer.
#include <usbdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "descriptor_dumps.h"

namespace {

namespace fs = std::filesystem;

// Runs the descriptor search helpers over captured dumps and a small handmade configuration, then
// checks the select-configuration URB built from the results. AllInterfaces and CountDescriptors
// collect matches by restarting each search just past the previous hit. For dumps, those counts
// are compared with the matching text listing, read by CountLines. The handmade configuration has
// fixed offsets, which the malformed cases patch and the later tests rely on.
std::vector<UCHAR> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<UCHAR>(std::istreambuf_iterator<char>(f), {});
}

// Counts lines that equal needle once trimmed, so "AudioControl Interface Descriptor:" does not
// count as "Interface Descriptor:". A file that cannot be opened gives 0.
int CountLines(const fs::path& p, const std::string& needle) {
  std::ifstream f(p);
  std::string line;
  int n = 0;
  while (std::getline(f, line)) {
    // Some dumps indent with non-breaking spaces (UTF-8 C2 A0).
    std::size_t start = line.find_first_not_of(" \t\xC2\xA0");
    std::size_t end = line.find_last_not_of(" \t\r");
    if (start != std::string::npos && line.substr(start, end + 1 - start) == needle) ++n;
  }
  return n;
}

// Copies bytes into a heap block of exactly their size.
struct Exact {
  explicit Exact(const std::vector<UCHAR>& b) : size(b.size()), data(new UCHAR[b.size()]) {
    std::copy(b.begin(), b.end(), data.get());
  }
  // The pointer, and each descriptor found through it, points into data and dies with this object.
  // Reading wTotalLength needs at least four bytes in the block.
  PUSB_CONFIGURATION_DESCRIPTOR cfg() { return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(data.get()); }
  size_t size;
  std::unique_ptr<UCHAR[]> data;
};

std::vector<PUSB_INTERFACE_DESCRIPTOR> AllInterfaces(PUSB_CONFIGURATION_DESCRIPTOR cfg) {
  std::vector<PUSB_INTERFACE_DESCRIPTOR> out;
  PVOID pos = cfg;
  while (auto* d = USBD_ParseConfigurationDescriptorEx(cfg, pos, -1, -1, -1, -1, -1)) {
    out.push_back(d);
    // Stepping over the hit is what ends the loop, since a search started on an interface
    // descriptor returns that same one. In SmallConfig() the hits at 9, 27 and 36 restart the
    // search at 18, 36 and 45.
    pos = reinterpret_cast<UCHAR*>(d) + d->bLength;
  }
  return out;
}

// Uses wTotalLength as the buffer limit, so the caller must first know that it matches the bytes
// really held.
int CountDescriptors(PUSB_CONFIGURATION_DESCRIPTOR cfg, LONG type) {
  int n = 0;
  PVOID pos = cfg;
  while (auto* d = USBD_ParseDescriptors(cfg, cfg->wTotalLength, pos, type)) {
    ++n;
    pos = reinterpret_cast<UCHAR*>(d) + d->bLength;
  }
  return n;
}

// A small well-formed configuration: AC interface, streaming interface with two
// alternate settings, the second with an isochronous endpoint.
std::vector<UCHAR> SmallConfig() {
  std::vector<UCHAR> b = {9, 2, 0, 0, 2, 1, 0, 0x80, 50,
                          9, 4, 0, 0, 0, 1, 1, 0, 0,
                          9, 0x24, 1, 0, 1, 9, 0, 1, 1,
                          9, 4, 1, 0, 0, 1, 2, 0, 0,
                          9, 4, 1, 1, 1, 1, 2, 0, 0,
                          7, 0x24, 1, 1, 1, 1, 0,
                          9, 5, 0x01, 0x09, 0xC0, 0, 1, 0, 0};
  // The seven descriptors add up to 61 bytes, which fits the low byte of wTotalLength; the high
  // byte stays 0. Growing the configuration past 255 bytes would need both bytes set.
  b[2] = static_cast<UCHAR>(b.size());
  return b;
}

}  // namespace

TEST(UsbdParse, RealDevicesWalkToEveryInterfaceAndEndpoint) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  fs::path dir = usbtest::DescriptorDumps();
  int devices = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // The size test comes first because size() - 8 would wrap for a shorter name and make substr
    // throw.
    if (name.size() < 8 || name.substr(name.size() - 8) != ".cfg.bin") continue;
    ++devices;
    SCOPED_TRACE(name);
    std::vector<UCHAR> bytes = ReadFile(entry.path());
    Exact buf(bytes);
    // Must hold before any walk, because the walks below are bounded by wTotalLength and not by
    // the size of the file.
    ASSERT_EQ(buf.cfg()->wTotalLength, bytes.size());
    fs::path txt = dir / (name.substr(0, name.size() - 8) + ".txt");
    // lsusb prints every descriptor of every configuration; a device with two
    // identical configurations lists them twice.
    int configs = std::max(1, CountLines(txt, "Configuration Descriptor:"));
    // The binary count is scaled up to the listing: three interfaces in a device listed with two
    // configurations must match six lines.
    EXPECT_EQ(static_cast<int>(AllInterfaces(buf.cfg()).size()) * configs, CountLines(txt, "Interface Descriptor:"));
    EXPECT_EQ(CountDescriptors(buf.cfg(), USB_ENDPOINT_DESCRIPTOR_TYPE) * configs,
              CountLines(txt, "Endpoint Descriptor:"));

    auto* ac = USBD_ParseConfigurationDescriptorEx(buf.cfg(), buf.cfg(), -1, -1, 1, 1, -1);
    ASSERT_NE(ac, nullptr);
    // A file name starting with "uac2" marks an Audio Class 2.0 device, whose control interface
    // reports protocol 0x20.
    EXPECT_EQ(ac->bInterfaceProtocol, name.rfind("uac2", 0) == 0 ? 0x20 : 0x00);
    auto* as = USBD_ParseConfigurationDescriptorEx(buf.cfg(), buf.cfg(), -1, -1, 1, 2, -1);
    ASSERT_NE(as, nullptr);
    // Searching from an interface descriptor finds that descriptor itself.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(buf.cfg(), as, -1, -1, 1, 2, -1), as);
  }
  // Without a minimum, a directory holding no dumps would pass with the loop body never run.
  EXPECT_GE(devices, 11);
}

TEST(UsbdParse, MatchesOnEveryCriterionWithWildcards) {
  Exact buf(SmallConfig());
  auto* cfg = buf.cfg();
  // The criteria run interface number, alternate setting, class, subclass, protocol, with -1
  // matching anything. Here the search must pass alternate 0 at offset 27, which has no endpoints,
  // and stop at offset 36.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, 1, -1, -1, -1)->bNumEndpoints, 1);
  // With the alternate setting left open, the first match in buffer order wins.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, -1, -1, -1, -1)->bAlternateSetting, 0);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, 1, 1, 0)->bInterfaceNumber, 0);
  // Class and subclass match interface 0, but its protocol is 0, so one failed criterion is enough
  // to reject it.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, 1, 1, 0x20), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 2, -1, -1, -1, -1), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptor(cfg, 1, 1)->bNumEndpoints, 1);
  // A null start position still searches the configuration, finding alternate 0 of interface 1.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, nullptr, 1, 0, -1, -1, -1)->bInterfaceNumber, 1);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(nullptr, nullptr, -1, -1, -1, -1, -1), nullptr);
}

TEST(UsbdParse, MalformedDescriptorsEndTheWalkInsideTheBuffer) {
  // The expected counts follow from the offsets. With a total of 40, the interfaces at 9 and 27
  // fit but the one at 36 would end at 45, leaving 2. With a total of 10, only one byte remains at
  // offset 9, too little for a length and a type, leaving 0.
  struct Case {
    const char* name;
    size_t at;      // byte to patch
    UCHAR value;
    int interfaces; // interfaces still found
  };
  // Offsets in SmallConfig(): 9 AC interface, 18 AC header, 27 AS alt 0, 36 AS alt 1,
  // 45 AS general, 52 endpoint.
  const Case cases[] = {
      {"zero length in the middle", 18, 0, 1},
      {"length one", 18, 1, 1},
      {"length past the end", 52, 200, 3},
      {"short interface descriptor skipped", 27, 5, 2},  // 5 bytes: walk resyncs into garbage
      {"zero length first", 9, 0, 0},
      {"total length cuts an interface", 2, 40, 2},
      {"total length cuts inside a header", 2, 10, 0},
      {"total length below the configuration header", 2, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UCHAR> bytes = SmallConfig();
    bytes[c.at] = c.value;
    // Read back after the patch, so cases that change byte 2 also shorten the buffer, while the
    // others keep 61.
    size_t total = bytes[2] | (bytes[3] << 8);
    // Cutting the block to the claimed total exposes reads beyond it. The inner floor of 4 keeps
    // wTotalLength itself readable, and the outer minimum stops resize from padding with zeros.
    bytes.resize(std::min(bytes.size(), std::max<size_t>(total, 4)));
    Exact buf(bytes);
    auto found = AllInterfaces(buf.cfg());
    if (std::string(c.name) == "short interface descriptor skipped") {
      // The 5-byte descriptor is stepped over by its length and the walk goes on
      // from there; whatever it finds lies inside the buffer.
      for (auto* d : found) {
        EXPECT_LE(reinterpret_cast<UCHAR*>(d) + d->bLength, buf.data.get() + buf.size);
      }
      continue;
    }
    EXPECT_EQ(static_cast<int>(found.size()), c.interfaces);
    for (auto* d : found) EXPECT_LE(reinterpret_cast<UCHAR*>(d) + d->bLength, buf.data.get() + buf.size);
  }
}

TEST(UsbdParse, ParseDescriptorsRefusesStartsOutsideTheBuffer) {
  Exact buf(SmallConfig());
  UCHAR* base = buf.data.get();
  ULONG total = static_cast<ULONG>(buf.size);
  // Type 4 does occur earlier in the buffer, so null also shows that a start at the end is not
  // moved back to the beginning.
  EXPECT_EQ(USBD_ParseDescriptors(base, total, base + total, 4), nullptr);
  // Here the buffer begins at offset 9 and the start lies before it.
  EXPECT_EQ(USBD_ParseDescriptors(base + 9, total - 9, base, 4), nullptr);
  EXPECT_EQ(USBD_ParseDescriptors(base, total, base + total - 1, 5), nullptr);  // one byte left
  auto* ep = USBD_ParseDescriptors(base, total, base, USB_ENDPOINT_DESCRIPTOR_TYPE);
  ASSERT_NE(ep, nullptr);
  // Five 9-byte descriptors and one of 7 bytes precede the endpoint: 45 + 7 = 52.
  EXPECT_EQ(reinterpret_cast<UCHAR*>(ep) - base, 52);
  EXPECT_EQ(USBD_ParseDescriptors(base, total, base, 0x21), nullptr);
}

TEST(UsbdParse, ConfigurationRequestSizesEachInterfaceByItsEndpoints) {
  Exact buf(SmallConfig());
  auto* cfg = buf.cfg();
  // Zeroing leaves the third entry with a null InterfaceDescriptor, which ends the list.
  USBD_INTERFACE_LIST_ENTRY list[3] = {};
  list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, 0, -1, -1, -1);
  list[1].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, 1, -1, -1, -1);
  PURB urb = USBD_CreateConfigurationRequestEx(cfg, list);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  // 40 bytes precede the first interface block; interface 0 has no endpoints and takes 24, and
  // interface 1 alternate 1 has one and takes 24 + 24 = 48, giving 112.
  EXPECT_EQ(urb->UrbHeader.Length, 40u + 24u + 48u);
  EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, cfg);
  ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
  EXPECT_EQ(list[0].Interface->Length, 24u);
  EXPECT_EQ(list[0].Interface->NumberOfPipes, 0u);
  // Blocks are packed by their own Length, so the second starts where the first ends, with no room
  // kept for an unused pipe. Code walking them must step by Length, not by sizeof.
  ASSERT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface), reinterpret_cast<UCHAR*>(list[0].Interface) + 24);
  EXPECT_EQ(list[1].Interface->Length, 48u);
  EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
  EXPECT_EQ(list[1].Interface->AlternateSetting, 1);
  EXPECT_EQ(list[1].Interface->Pipes[0].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
  // The caller owns the URB. Both Interface pointers in list point into it and must not be used
  // after this.
  ExFreePool(urb);

  USBD_INTERFACE_LIST_ENTRY none[1] = {};
  PURB empty = USBD_CreateConfigurationRequestEx(cfg, none);
  ASSERT_NE(empty, nullptr);
  // An empty list still produces a URB, sized as the whole structure and not just the 40 bytes
  // ahead of the interface blocks.
  EXPECT_EQ(empty->UrbHeader.Length, sizeof(struct _URB_SELECT_CONFIGURATION));
  ExFreePool(empty);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(cfg, nullptr), nullptr);
}
