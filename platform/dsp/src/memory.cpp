#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/dsp.h"

namespace platform::dsp {
namespace {

const MemoryFunctions kDefault = {std::malloc, std::calloc, std::realloc, std::free};
std::atomic<const MemoryFunctions*> installed{&kDefault};

// In front of every aligned block: where the underlying block starts and which table
// allocated it, so Free always goes back to the right allocator.
struct Header {
  void* base;
  const MemoryFunctions* functions;
};
// A cache line: no vector access of a block from its start splits one.
constexpr std::size_t kAlign = 64;

}  // namespace

void SetMemoryFunctions(const MemoryFunctions* functions) {
  installed.store(functions ? functions : &kDefault, std::memory_order_release);
}

const MemoryFunctions* GetMemoryFunctions() { return installed.load(std::memory_order_acquire); }

void* MallocAligned(std::size_t bytes) {
  const std::size_t extra = sizeof(Header) + kAlign - 1;
  if (bytes > SIZE_MAX - extra) return nullptr;
  const MemoryFunctions* fns = GetMemoryFunctions();
  void* base = fns->allocate(bytes + extra);
  if (!base) return nullptr;
  std::uintptr_t p = reinterpret_cast<std::uintptr_t>(base) + sizeof(Header);
  p = (p + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
  Header h{base, fns};
  std::memcpy(reinterpret_cast<void*>(p - sizeof(Header)), &h, sizeof h);
  return reinterpret_cast<void*>(p);
}

float* MallocFloat(int count) {
  if (count <= 0) return nullptr;
  return static_cast<float*>(MallocAligned(static_cast<std::size_t>(count) * sizeof(float)));
}

void Free(void* block) {
  if (!block) return;
  Header h;
  std::memcpy(&h, static_cast<char*>(block) - sizeof(Header), sizeof h);
  h.functions->free(h.base);
}

}  // namespace platform::dsp
