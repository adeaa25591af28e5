// Pool: a ledger of every block by tag, injected failures, and the verifier checks
// Windows makes on allocation and free.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace {

struct Block {
  size_t size;
  ULONG tag;
  POOL_TYPE type;
};

struct Pool {
  std::mutex mu;
  std::unordered_map<void*, Block> live;
  // Recently freed addresses, to tell a double free from the free of a block the
  // pool never handed out.
  std::unordered_set<void*> freed;
  std::deque<void*> freedOrder;
  std::map<ULONG, km::test::PoolUsage> ledger;
  std::uint64_t attempts = 0;
  std::uint64_t failAt = 0;  // attempt number to fail, 0 = none
  std::set<ULONG> failTags;
  std::uint64_t failures = 0;
  std::vector<km::internal::FreeCheck> freeChecks;
};

Pool& P() {
  static Pool* p = new Pool;
  return *p;
}

std::atomic<int> noAllocation{0};
constexpr size_t kFreedMemory = 1 << 16;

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

void Release(void* block, ULONG expectedTag, bool checkTag) {
  if (block == nullptr) platform::Stop("free of a null pointer", "ExFreePool(NULL)");
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  Pool& p = P();
  Block b{};
  std::vector<km::internal::FreeCheck> checks;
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
  for (auto check : checks) check(block, static_cast<char*>(block) + b.size);
  {
    std::lock_guard g(p.mu);
    p.live.erase(block);
    auto& use = p.ledger[b.tag];
    use.blocks -= 1;
    use.bytes -= b.size;
    if (use.blocks == 0) p.ledger.erase(b.tag);
    p.freed.insert(block);
    p.freedOrder.push_back(block);
    if (p.freedOrder.size() > kFreedMemory) {
      p.freed.erase(p.freedOrder.front());
      p.freedOrder.pop_front();
    }
  }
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
  size_t rounded = (NumberOfBytes + 15) & ~size_t{15};
  void* block = std::aligned_alloc(16, rounded);
  if (block == nullptr) return nullptr;
  // Pool is not zeroed: fill it so code that forgets to initialise shows it.
  std::memset(block, 0xC5, NumberOfBytes);
  std::lock_guard g(p.mu);
  p.live.emplace(block, Block{NumberOfBytes, Tag, PoolType});
  p.freed.erase(block);
  auto& use = p.ledger[Tag];
  use.tag = Tag;
  use.blocks += 1;
  use.bytes += NumberOfBytes;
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
  std::lock_guard g(P().mu);
  std::vector<PoolUsage> out;
  for (auto& [tag, use] : P().ledger) out.push_back(use);
  return out;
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
  if (!report.empty()) platform::Stop("pool leaked", std::string("pool still allocated ") + std::string(when) + ":\n" + report);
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
