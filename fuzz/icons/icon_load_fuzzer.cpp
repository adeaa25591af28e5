// Feeds arbitrary bytes as an .ico file to LoadImageW at a few sizes (an exact entry,
// a scaled one, the first entry's), draws what loads into a small DIB and frees it.
#include <unistd.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32_test.h"

namespace {
std::filesystem::path g_root;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) {
    g_root = std::filesystem::temp_directory_path() / ("varen-icon-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_root);
    platform::win32::test::SetDriveRoot('C', g_root.string());
  }
  std::ofstream(g_root / "f.ico", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                             static_cast<std::streamsize>(size));
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 24, -24, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  const int sizes[][2] = {{16, 16}, {20, 20}, {0, 0}};
  for (const auto& s : sizes) {
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, u"C:\\f.ico", IMAGE_ICON, s[0], s[1], LR_LOADFROMFILE));
    if (!icon) continue;
    DrawIconEx(dc, 2, 2, icon, 0, 0, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
  }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return 0;
}
