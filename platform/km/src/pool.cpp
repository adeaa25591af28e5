// Pool: a ledger of every block by tag, injected failures, and the verifier checks
// Windows makes on allocation and free.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace {

// The pool's own bookkeeping lives on malloc: its containers must not allocate or
// free through operator new and delete, which lead back into the pool.
template <class T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  template <class U>
  MallocAllocator(const MallocAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* p = std::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  bool operator==(const MallocAllocator&) const { return true; }
};

template <class T>
using Vec = std::vector<T, MallocAllocator<T>>;

struct Block {
  size_t size;
  ULONG tag;
  POOL_TYPE type;
  const void* driver;  // the driver whose code allocated it, or null
};

// Like special pool, every block is followed by guard bytes: the slack up to the next
// 16 bytes and a trailing guard of 16 more, all filled with one pattern that is
// checked when the block is freed and when a driver unloads. A write past the
// requested size shows up there.
constexpr size_t kTrailingGuard = 16;
constexpr unsigned char kGuardByte = 0xB7;

size_t GuardedSize(size_t n) { return ((n + 15) & ~size_t{15}) + kTrailingGuard; }

// The offset of the first guard byte that was overwritten, or -1.
std::ptrdiff_t BrokenGuard(const void* block, size_t size) {
  auto* bytes = static_cast<const unsigned char*>(block);
  const size_t end = GuardedSize(size);
  for (size_t i = size; i < end; ++i)
    if (bytes[i] != kGuardByte) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

struct Pool {
  std::mutex mu;
  std::unordered_map<void*, Block, std::hash<void*>, std::equal_to<void*>,
                     MallocAllocator<std::pair<void* const, Block>>>
      live;
  // Recently freed addresses, to tell a double free from the free of a block the
  // pool never handed out: each address with the number of its last free, and the
  // last kFreedMemory frees in a ring of fixed size, whose oldest goes as each new one
  // comes (the address with it when that was its last free). Made at full size, so a
  // long run holds the same from its first frees on.
  std::unordered_map<void*, std::uint64_t, std::hash<void*>, std::equal_to<void*>,
                     MallocAllocator<std::pair<void* const, std::uint64_t>>>
      freed;
  struct Freed {
    void* block = nullptr;
    std::uint64_t number = 0;
  };
  Vec<Freed> freedRing;
  std::uint64_t frees = 0;
  std::map<ULONG, km::test::PoolUsage, std::less<ULONG>, MallocAllocator<std::pair<const ULONG, km::test::PoolUsage>>>
      ledger;
  std::uint64_t attempts = 0;
  std::uint64_t failAt = 0;  // attempt number to fail, 0 = none
  std::set<ULONG, std::less<ULONG>, MallocAllocator<ULONG>> failTags;
  std::uint64_t failures = 0;
  Vec<km::internal::FreeCheck> freeChecks;
};

constexpr size_t kFreedMemory = 1 << 16;

Pool& P() {
  static Pool* p = [] {
    auto* pool = new (std::malloc(sizeof(Pool))) Pool;
    pool->freed.reserve(kFreedMemory);
    pool->freedRing.resize(kFreedMemory);
    return pool;
  }();
  return *p;
}

std::atomic<int> noAllocation{0};

bool IsPaged(POOL_TYPE type) { return (type & 1) != 0; }

bool ValidType(POOL_TYPE type) {
  switch (type) {
    case NonPagedPool:
    case PagedPool:
    case NonPagedPoolCacheAligned:
    case PagedPoolCacheAligned:
    case NonPagedPoolSession:
    case PagedPoolSession:
    case NonPagedPoolNx:
    case NonPagedPoolNxCacheAligned:
    case NonPagedPoolSessionNx:
      return true;
    default:
      return false;
  }
}

std::string Hex(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// ---- Blocks of the C++ heap ----------------------------------------------------
//
// A Windows driver defines the global operator delete itself (ExFreePool). Here the
// driver shares its process with the test framework and the C++ library, whose
// plain `new` allocations then reach ExFreePool too. So plain operator new is
// replaced below to remember every heap block, and ExFreePool frees such a block
// without the pool's checks. Anything else it does not know stays a verifier stop.

struct HeapShard {
  std::mutex mu;
  std::unordered_set<void*, std::hash<void*>, std::equal_to<void*>, MallocAllocator<void*>>* blocks = nullptr;
};
constexpr std::size_t kHeapShards = 64;
HeapShard heapShards[kHeapShards];

HeapShard& ShardOf(const void* p) { return heapShards[(reinterpret_cast<std::uintptr_t>(p) >> 4) % kHeapShards]; }

void RememberHeapBlock(void* p) {
  HeapShard& s = ShardOf(p);
  std::lock_guard g(s.mu);
  if (s.blocks == nullptr) {
    using Set = std::remove_pointer_t<decltype(s.blocks)>;
    s.blocks = new (std::malloc(sizeof(Set))) Set();
  }
  s.blocks->insert(p);
}

// True (and the block forgotten) when `p` came from plain operator new.
bool ForgetHeapBlock(void* p) {
  HeapShard& s = ShardOf(p);
  std::lock_guard g(s.mu);
  return s.blocks != nullptr && s.blocks->erase(p) != 0;
}

void* HeapNew(std::size_t n) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p != nullptr) RememberHeapBlock(p);
  return p;
}

void Release(void* block, ULONG expectedTag, bool checkTag) {
  if (block == nullptr) platform::Stop("free of a null pointer", "ExFreePool(NULL)");
  if (ForgetHeapBlock(block)) {
    std::free(block);
    return;
  }
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  Pool& p = P();
  Block b{};
  Vec<km::internal::FreeCheck> checks;
  bool known = false, twice = false;
  {
    std::lock_guard g(p.mu);
    auto it = p.live.find(block);
    if (it != p.live.end()) {
      known = true;
      b = it->second;
      checks = p.freeChecks;
    } else {
      twice = p.freed.count(block) != 0;
    }
  }
  if (twice) platform::Stop("double free", "pool block " + Hex(block) + " freed twice");
  if (!known) platform::Stop("free of an unknown block", Hex(block) + " was not allocated from pool");
  if (IsPaged(b.type) && km::internal::Current().irql >= DISPATCH_LEVEL) {
    platform::Stop("paged pool freed at DISPATCH_LEVEL",
                   "block " + Hex(block) + " tag '" + km::test::TagName(b.tag) + "'");
  }
  if (checkTag && expectedTag != b.tag) {
    platform::Stop("pool tag mismatch", "block " + Hex(block) + " has tag '" + km::test::TagName(b.tag) +
                                            "', freed with '" + km::test::TagName(expectedTag) + "'");
  }
  if (std::ptrdiff_t at = BrokenGuard(block, b.size); at >= 0) {
    platform::Stop("pool block overrun", "block " + Hex(block) + " tag '" + km::test::TagName(b.tag) + "' of " +
                                             std::to_string(b.size) + " bytes: written at byte " +
                                             std::to_string(at) + " past its end, found at free");
  }
  for (auto check : checks) check(block, static_cast<char*>(block) + b.size);
  bool raced = false;
  {
    std::lock_guard g(p.mu);
    // Another thread may have freed the same block while the checks ran.
    raced = p.live.erase(block) == 0;
    if (!raced) {
      auto& use = p.ledger[b.tag];
      use.blocks -= 1;
      use.bytes -= b.size;
      if (use.blocks == 0) p.ledger.erase(b.tag);
      Pool::Freed& slot = p.freedRing[p.frees % kFreedMemory];
      if (slot.block != nullptr) {
        auto last = p.freed.find(slot.block);
        if (last != p.freed.end() && last->second == slot.number) p.freed.erase(last);
      }
      slot = {block, ++p.frees};
      p.freed[block] = slot.number;
    }
  }
  if (raced) platform::Stop("double free", "pool block " + Hex(block) + " freed twice");
  // Freed memory reads as garbage, so a use after free shows up.
  std::memset(block, 0xDD, b.size);
  std::free(block);
}

}  // namespace

namespace km::internal {
void AddFreeCheck(FreeCheck check) {
  std::lock_guard g(P().mu);
  P().freeChecks.push_back(check);
}

void CheckPoolAtUnload(const void* driver, std::string_view driverName) {
  std::string overrun;
  std::map<ULONG, km::test::PoolUsage> left;
  {
    Pool& p = P();
    std::lock_guard g(p.mu);
    for (auto& [block, b] : p.live) {
      if (overrun.empty()) {
        if (std::ptrdiff_t at = BrokenGuard(block, b.size); at >= 0)
          overrun = "block " + Hex(block) + " tag '" + km::test::TagName(b.tag) + "' of " + std::to_string(b.size) +
                    " bytes: written at byte " + std::to_string(at) + " past its end, found at the unload of " +
                    std::string(driverName);
      }
      if (driver != nullptr && b.driver == driver) {
        auto& use = left[b.tag];
        use.tag = b.tag;
        use.blocks += 1;
        use.bytes += b.size;
        b.driver = nullptr;
      }
    }
  }
  if (!overrun.empty()) platform::Stop("pool block overrun", overrun);
  if (left.empty()) return;
  std::string detail = std::string(driverName) + " unloaded with pool it allocated still live:\n";
  for (auto& [tag, use] : left)
    detail += "  tag '" + km::test::TagName(tag) + "': " + std::to_string(use.blocks) + " block(s), " +
              std::to_string(use.bytes) + " bytes\n";
  platform::Stop("driver unloaded with pool allocated", detail);
}
}  // namespace km::internal

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  KIRQL irql = km::internal::Current().irql;
  if (irql > DISPATCH_LEVEL) km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  if (!ValidType(PoolType)) platform::Stop("invalid pool type", "pool type " + std::to_string(PoolType));
  if (IsPaged(PoolType) && irql >= DISPATCH_LEVEL) {
    platform::Stop("paged allocation at DISPATCH_LEVEL",
                   std::to_string(NumberOfBytes) + " bytes of paged pool, tag '" + km::test::TagName(Tag) + "'");
  }
  if (noAllocation.load() > 0) {
    platform::Stop("allocation where none is allowed",
                   std::to_string(NumberOfBytes) + " bytes, tag '" + km::test::TagName(Tag) + "'");
  }
  if (NumberOfBytes == 0) platform::Stop("zero-byte allocation", "tag '" + km::test::TagName(Tag) + "'");
  if (Tag == 0) platform::Stop("pool tag of zero", std::to_string(NumberOfBytes) + " bytes");

  Pool& p = P();
  {
    std::lock_guard g(p.mu);
    ++p.attempts;
    bool fail = p.attempts == p.failAt || p.failTags.count(Tag) != 0;
    if (p.attempts == p.failAt) p.failAt = 0;
    if (fail) {
      ++p.failures;
      return nullptr;
    }
  }
  if (NumberOfBytes > SIZE_MAX - 2 * kTrailingGuard) return nullptr;
  const size_t guarded = GuardedSize(NumberOfBytes);
  void* block = std::aligned_alloc(16, guarded);
  if (block == nullptr) return nullptr;
  // Pool is not zeroed: fill it so code that forgets to initialise shows it.
  std::memset(block, 0xC5, NumberOfBytes);
  std::memset(static_cast<char*>(block) + NumberOfBytes, kGuardByte, guarded - NumberOfBytes);
  const void* driver = km::internal::Current().driver;
  std::lock_guard g(p.mu);
  ForgetHeapBlock(block);  // an address the C++ heap once used and freed without us
  p.live.emplace(block, Block{NumberOfBytes, Tag, PoolType, driver});
  p.freed.erase(block);
  auto& use = p.ledger[Tag];
  use.tag = Tag;
  use.blocks += 1;
  use.bytes += NumberOfBytes;
  return block;
}

PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag) {
  constexpr POOL_FLAGS kKnown = POOL_FLAG_USE_QUOTA | POOL_FLAG_UNINITIALIZED | POOL_FLAG_SESSION |
                                POOL_FLAG_CACHE_ALIGNED | POOL_FLAG_RAISE_ON_FAILURE | POOL_FLAG_NON_PAGED |
                                POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED;
  const POOL_FLAGS kinds = Flags & (POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED);
  // Exactly one kind of pool, and no flag Windows does not know: Windows bug-checks.
  if ((Flags & ~kKnown & (POOL_FLAG_REQUIRED_END * 2 - 1)) != 0 || kinds == 0 || (kinds & (kinds - 1)) != 0) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "ExAllocatePool2 with flags 0x%llX", static_cast<unsigned long long>(Flags));
    platform::Stop("invalid pool flags", detail);
  }
  const bool paged = kinds == POOL_FLAG_PAGED;
  const bool session = (Flags & POOL_FLAG_SESSION) != 0;
  const bool aligned = (Flags & POOL_FLAG_CACHE_ALIGNED) != 0;
  POOL_TYPE type = paged ? (session ? PagedPoolSession : aligned ? PagedPoolCacheAligned : PagedPool)
                   : kinds == POOL_FLAG_NON_PAGED_EXECUTE
                       ? (aligned ? NonPagedPoolCacheAligned : NonPagedPool)
                       : (session ? NonPagedPoolSessionNx : aligned ? NonPagedPoolNxCacheAligned : NonPagedPoolNx);
  void* block = ExAllocatePoolWithTag(type, NumberOfBytes, Tag);
  if (block == nullptr) {
    if (Flags & POOL_FLAG_RAISE_ON_FAILURE)
      platform::Stop("pool allocation raised", "ExAllocatePool2 with POOL_FLAG_RAISE_ON_FAILURE failed");
    return nullptr;
  }
  if (!(Flags & POOL_FLAG_UNINITIALIZED)) std::memset(block, 0, NumberOfBytes);
  return block;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 'enoN');
}

void ExFreePoolWithTag(PVOID P, ULONG Tag) { Release(P, Tag, Tag != 0); }

void ExFreePool(PVOID P) { Release(P, 0, false); }

}  // extern "C"

namespace km::test {

std::string TagName(ULONG tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (c == 0) c = ' ';
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

std::vector<PoolUsage> PoolLedger() {
  Vec<PoolUsage> copy;
  {
    std::lock_guard g(P().mu);
    copy.reserve(P().ledger.size());
    for (auto& [tag, use] : P().ledger) copy.push_back(use);
  }
  return {copy.begin(), copy.end()};
}

PoolUsage PoolUsageOf(ULONG tag) {
  std::lock_guard g(P().mu);
  auto it = P().ledger.find(tag);
  if (it == P().ledger.end()) return PoolUsage{tag, 0, 0};
  return it->second;
}

size_t PoolBlocks() {
  std::lock_guard g(P().mu);
  return P().live.size();
}

PoolTypeUsage PoolUsageByType() {
  PoolTypeUsage use;
  std::lock_guard g(P().mu);
  for (const auto& [block, b] : P().live) {
    if (IsPaged(b.type)) {
      ++use.pagedBlocks;
      use.pagedBytes += b.size;
    } else {
      ++use.nonPagedBlocks;
      use.nonPagedBytes += b.size;
    }
  }
  return use;
}

std::string LeakReport() {
  std::string out;
  for (const PoolUsage& use : PoolLedger()) {
    out += "  tag '" + TagName(use.tag) + "': " + std::to_string(use.blocks) + " block(s), " +
           std::to_string(use.bytes) + " bytes\n";
  }
  return out;
}

void CheckNoLeaks(std::string_view when) {
  std::string report = LeakReport();
  if (!report.empty())
    platform::Stop("pool leaked", std::string("pool still allocated ") + std::string(when) + ":\n" + report);
}

bool IsPoolBlock(const void* p, size_t* size, ULONG* tag, POOL_TYPE* type) {
  std::lock_guard g(P().mu);
  auto it = P().live.find(const_cast<void*>(p));
  if (it == P().live.end()) return false;
  if (size) *size = it->second.size;
  if (tag) *tag = it->second.tag;
  if (type) *type = it->second.type;
  return true;
}

void FailAllocation(std::uint64_t nth) {
  std::lock_guard g(P().mu);
  P().failAt = nth == 0 ? 0 : P().attempts + nth;
}

void FailTag(ULONG tag, bool fail) {
  std::lock_guard g(P().mu);
  if (fail)
    P().failTags.insert(tag);
  else
    P().failTags.erase(tag);
}

void ClearPoolFailures() {
  std::lock_guard g(P().mu);
  P().failAt = 0;
  P().failTags.clear();
}

std::uint64_t PoolAttempts() {
  std::lock_guard g(P().mu);
  return P().attempts;
}

std::uint64_t PoolFailures() {
  std::lock_guard g(P().mu);
  return P().failures;
}

NoAllocationScope::NoAllocationScope() { noAllocation.fetch_add(1); }
NoAllocationScope::~NoAllocationScope() { noAllocation.fetch_sub(1); }

}  // namespace km::test

// Plain operator new: the C++ heap, remembered so a driver's operator delete
// (ExFreePool) can return these blocks too. See "Blocks of the C++ heap" above.
void* operator new(std::size_t n) {
  void* p = HeapNew(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = HeapNew(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return HeapNew(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return HeapNew(n); }

#if defined(__SANITIZE_ADDRESS__)
#define KM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KM_ASAN 1
#endif
#endif
#ifdef KM_ASAN
// Plain new takes its blocks from malloc (above) while the C++ library's operator
// delete may free them: tell the address sanitizer that this pairing is intended.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif
