// The driver's allocation operators. Every object of the driver lives in kernel
// pool: `new (PoolType, Tag) T(...)` allocates a zero-filled block with the owner's
// pool tag and answers null when the pool has no memory (the operators do not
// throw), and `delete` returns any block to the pool.
#pragma once

#include <ntddk.h>

#include <cstddef>

void* __cdecl operator new(std::size_t Size, POOL_TYPE PoolType, ULONG Tag) noexcept;
void* __cdecl operator new[](std::size_t Size, POOL_TYPE PoolType, ULONG Tag) noexcept;

// The global operator delete (and its sized and array forms) is replaced: the size
// is ignored and a non-null pointer goes back with ExFreePool.
