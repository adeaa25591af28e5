/*
 * Backs the driver's new and delete with tagged kernel pool and clears each block before handing
 * it out. A failed allocation gives null, and because the operators are noexcept the new
 * expression then runs no constructor, so callers must test the pointer.
 */
#include "KernelAlloc.h"

void* __cdecl operator new(std::size_t Size, POOL_TYPE PoolType, ULONG Tag) noexcept {
  PVOID block = ExAllocatePoolWithTag(PoolType, Size, Tag);
  if (block != NULL) RtlZeroMemory(block, Size);
  return block;
}

void* __cdecl operator new[](std::size_t Size, POOL_TYPE PoolType, ULONG Tag) noexcept {
  PVOID block = ExAllocatePoolWithTag(PoolType, Size, Tag);
  if (block != NULL) RtlZeroMemory(block, Size);
  return block;
}

void __cdecl operator delete(void* Pointer) noexcept {
  if (Pointer != NULL) ExFreePool(Pointer);
}

void __cdecl operator delete(void* Pointer, std::size_t) noexcept {
  if (Pointer != NULL) ExFreePool(Pointer);
}

void __cdecl operator delete[](void* Pointer) noexcept {
  if (Pointer != NULL) ExFreePool(Pointer);
}

void __cdecl operator delete[](void* Pointer, std::size_t) noexcept {
  if (Pointer != NULL) ExFreePool(Pointer);
}
