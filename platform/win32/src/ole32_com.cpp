// COM thread start-up and the RPC runtime's UUID parser.
#include <objbase.h>
#include <rpc.h>

#include <cstring>

namespace {

// Counts COM initialisations for each thread and parses UUID text into its binary fields.
// CoInitialize and CoUninitialize only move the counter. UuidFromStringW checks the layout first,
// then reads every group through ReadHex, and fills in the result only when all of them are valid.
thread_local int t_comInits = 0;

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// `digits` hexadecimal characters at `s` as a number; false when one is not a digit.
bool ReadHex(const char16_t* s, int digits, unsigned long long* out) {
  unsigned long long v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(s[i]);
    if (d < 0) return false;
    // The first digit ends up highest. The longest group read here has 12 digits, or 48 bits, so
    // nothing is shifted out.
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

}  // namespace

// Nested calls return S_FALSE, which is still a success and needs its own CoUninitialize.
HRESULT WINAPI CoInitialize(LPVOID) { return t_comInits++ == 0 ? S_OK : S_FALSE; }

void WINAPI CoUninitialize() {
  if (t_comInits > 0) --t_comInits;
}

RPC_STATUS WINAPI UuidFromStringW(RPC_WSTR text, UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_STRING_UUID;
  // Null text is not an error: it yields the all-zero UUID.
  if (text == nullptr) {
    std::memset(uuid, 0, sizeof *uuid);
    return RPC_S_OK;
  }
  std::size_t n = 0;
  while (n <= 36 && text[n] != 0) ++n;
  // The length is tested first, so the dash positions are read only in a string of exactly 36
  // characters.
  if (n != 36 || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-') {
    return RPC_S_INVALID_STRING_UUID;
  }
  unsigned long long d1, d2, d3, d4, node;
  if (!ReadHex(text, 8, &d1) || !ReadHex(text + 9, 4, &d2) || !ReadHex(text + 14, 4, &d3) ||
      !ReadHex(text + 19, 4, &d4) || !ReadHex(text + 24, 12, &node)) {
    return RPC_S_INVALID_STRING_UUID;
  }
  uuid->Data1 = static_cast<DWORD>(d1);
  uuid->Data2 = static_cast<WORD>(d2);
  uuid->Data3 = static_cast<WORD>(d3);
  // The last two groups are stored as bytes in the order written: "8899" becomes 0x88, 0x99.
  uuid->Data4[0] = static_cast<BYTE>(d4 >> 8);
  uuid->Data4[1] = static_cast<BYTE>(d4);
  // The shift runs from 40 down to 0, so the first two digits of the node go into Data4[2].
  for (int i = 0; i < 6; ++i) uuid->Data4[2 + i] = static_cast<BYTE>(node >> (8 * (5 - i)));
  return RPC_S_OK;
}
