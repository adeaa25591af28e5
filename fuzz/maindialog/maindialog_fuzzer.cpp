// The main dialog's readers of outside input: a WM_DEVICECHANGE record of any bytes
// (its size field as the sender gives it, the buffer exactly that long), a
// configuration-library notice of any type and kind, and any activation parameter.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LumetraDlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4) {
    std::uint32_t claimed = 0;
    std::memcpy(&claimed, data, 4);
    // The system hands the record in a buffer of the size it states: only as much
    // as the input holds is real, the rest of the claimed size is zeros.
    const size_t length = claimed < 4096 ? claimed : 4096;
    std::vector<uint8_t> record(length > 4 ? length : 4, 0);
    std::memcpy(record.data(), data, size < record.size() ? size : record.size());
    std::memcpy(record.data(), &claimed, 4);
    if (claimed <= record.size()) IsAudioInterfaceRecord(reinterpret_cast<LPARAM>(record.data()));
  }
  if (size >= 8) {
    INT32 type = 0, kind = 0;
    std::memcpy(&type, data, 4);
    std::memcpy(&kind, data + 4, 4);
    for (bool win7 : {false, true}) {
      const DriverNoticePost post = RouteDriverNotice(type, kind, win7);
      if (post.message != 0 && (post.message < 1074 || post.message > 1143)) __builtin_trap();
    }
  }
  WPARAM wParam = 0;
  std::memcpy(&wParam, data, size < sizeof wParam ? size : sizeof wParam);
  const int flags = StartFlagsOfActivation(wParam);
  if (flags != -1 && (flags < 1 || flags > 0x1F)) __builtin_trap();
  return 0;
}
