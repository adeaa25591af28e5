// Global and local memory blocks (the clipboard's currency), MulDiv, debug output.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <windows.h>

#include "platform/stop.h"
#include "platform/win32_test.h"
#include "text_internal.h"

namespace {

// The record and its memory are separate allocations, and the flags decide which of the two
// addresses callers hold as the handle. The size is the one asked for, so a zero-byte block
// reports 0.
struct Block {
  SIZE_T size;
  UINT flags;
  int locks = 0;
  void* data;
};

// Guards the set of blocks and their lock counts. FindBlock does not take it, so its callers must
// hold it.
std::mutex gMemoryMu;
std::set<Block*>& Blocks() {
  static auto* s = new std::set<Block*>;
  return *s;
}

// A moveable block's handle is its record; a fixed block's handle is its memory, as
// on Windows (LPTR memory is used through the handle without a lock).
bool IsFixed(const Block* b) { return (b->flags & GMEM_MOVEABLE) == 0; }

Block* FindBlock(HGLOBAL h) {
  auto* b = static_cast<Block*>(h);
  // The handle may be a data address or garbage, so it is only compared with known records before
  // its flags are read. The order of the two tests matters.
  if (Blocks().count(b) && !IsFixed(b)) return b;
  // Fixed blocks are not indexed by their data address, so finding one walks the whole set.
  for (Block* each : Blocks()) {
    if (IsFixed(each) && each->data == h) return each;
  }
  return nullptr;
}

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Memory is zeroed whatever the flags say. A request for 0 bytes still takes 1, so the block has
  // a real address to serve as its handle.
  void* data = std::calloc(bytes ? bytes : 1, 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new Block{bytes, flags, 0, data};
  std::lock_guard lk(gMemoryMu);
  Blocks().insert(b);
  return IsFixed(b) ? static_cast<HGLOBAL>(data) : static_cast<HGLOBAL>(b);
}

LPVOID WINAPI GlobalLock(HGLOBAL h) {
  std::lock_guard lk(gMemoryMu);
  Block* b = FindBlock(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  return b->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL h) {
  std::lock_guard lk(gMemoryMu);
  Block* b = FindBlock(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (b->locks > 0) --b->locks;
  // FALSE means both "now unlocked" and "failed", and the last error tells them apart. After two
  // locks, the first unlock returns TRUE with one left, the second FALSE with ERROR_SUCCESS.
  SetLastError(ERROR_SUCCESS);
  return b->locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  Block* b;
  {
    std::lock_guard lk(gMemoryMu);
    b = FindBlock(h);
    // Erased under the lock, so of two threads freeing the same block only one gets the record.
    // The lock count is not consulted.
    if (b) Blocks().erase(b);
  }
  if (!b) platform::Stop("invalid handle", "GlobalFree of a block that is not allocated");
  std::free(b->data);
  delete b;
  return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL h) {
  std::lock_guard lk(gMemoryMu);
  Block* b = FindBlock(h);
  return b ? b->size : 0;
}

// Local and global blocks share one set, so either family of calls accepts the other's handles.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL WINAPI LocalFree(HLOCAL h) { return GlobalFree(h); }

int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The 64-bit product of two ints cannot overflow. Half the divisor's size is then added away
  // from zero before dividing: 7*1/2 gives (7+1)/2 = 4, and -7*1/2 gives (-7-1)/2 = -4.
  long long p = static_cast<long long>(number) * numerator;
  // Rounds half away from zero, as Windows does.
  long long q = (p >= 0) == (denominator > 0) ? (p + (denominator > 0 ? denominator : -denominator) / 2) / denominator
                                              : (p - (denominator > 0 ? denominator : -denominator) / 2) / denominator;
  // Checked before narrowing: 0x7FFFFFFF * 2 / 1 does not fit an int and gives -1, the same result
  // as a zero denominator.
  if (q > 0x7FFFFFFF || q < -0x7FFFFFFFll - 1) return -1;
  return static_cast<int>(q);
}

namespace {

std::mutex gDebugMu;
std::function<void(const std::u16string&)>& DebugListener() {
  static auto* f = new std::function<void(const std::u16string&)>;
  return *f;
}

void ToDebugListener(const std::u16string& s) {
  std::function<void(const std::u16string&)> listener;
  {
    std::lock_guard lock(gDebugMu);
    // Copied under the lock and called after it is released, so a listener may itself write debug
    // output or replace the listener without deadlock.
    listener = DebugListener();
  }
  if (listener) listener(s);
}

}  // namespace

void platform::win32::test::SetDebugOutputListener(std::function<void(const std::u16string&)> listener) {
  std::lock_guard lock(gDebugMu);
  DebugListener() = std::move(listener);
}

void WINAPI OutputDebugStringW(LPCWSTR s) {
  // The variable only has to exist; its value is not read. The listener gets the text either way.
  if (std::getenv("VAREN_DEBUG_OUTPUT")) std::fprintf(stderr, "%s", platform::win32::Utf16ToUtf8(s ? s : u"").c_str());
  ToDebugListener(s ? s : u"");
}
void WINAPI OutputDebugStringA(LPCSTR s) {
  if (std::getenv("VAREN_DEBUG_OUTPUT")) std::fprintf(stderr, "%s", s ? s : "");
  std::u16string wide;
  // Each byte becomes one UTF-16 unit of the same value, without decoding. Going through unsigned
  // char keeps 0xE9 as 0x00E9 where a signed char would give 0xFFE9.
  for (const char* c = s ? s : ""; *c != 0; ++c) wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
  ToDebugListener(wide);
}

void WINAPI ExitProcess(UINT code) { std::exit(static_cast<int>(code)); }
