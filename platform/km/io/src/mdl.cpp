// MDLs: describing buffers, locking them, pages allocated for an MDL, and mapping
// them into the system or into a user process. A user mapping is a second view of
// the same memory that belongs to one process: that process reaches it through the
// test bench's process object, and only that process may unmap it.
#include "io_internal.h"

#include <km/io_test.h>
#include <km/testapi.h>

#include <platform/stop.h>

#include <cstdlib>
#include <unordered_map>

namespace km::io {
namespace {

// The source says where the memory came from, not whether it is usable. An MDL whose pages are
// locked stays Described, and the lock itself is recorded only in MdlFlags.
enum class MdlSource { Described, Pool, Pages };

struct MdlState {
  MdlSource source = MdlSource::Described;
  PUCHAR pages = nullptr;  // MmAllocatePagesForMdl: the block behind the MDL
  // Every mapping is derived from this pointer. It is set when the MDL is built for pool, locked
  // or given pages, so it stays null for one that has only been described.
  PUCHAR kernelView = nullptr;  // first byte of the described buffer in the kernel
  bool systemMapped = false;
  // Counts mappings over all processes. While it is above zero the MDL can't be freed or unlocked,
  // nor its pages freed.
  int userMappings = 0;
};

// Guards g_mdls and the states in it. Where a process's mu is needed as well, this lock is taken
// first; the reverse order could deadlock. It is not recursive, so no routine may call another
// that takes it while holding it.
std::mutex g_mdlMu;
std::unordered_map<PMDL, MdlState> g_mdls;

// Callers hold g_mdlMu, and the reference is good only until the entry is erased. The final return
// relies on Stop not coming back, since the iterator is end() in that case.
MdlState& StateOf(PMDL mdl, const char* routine) {
  auto it = g_mdls.find(mdl);
  if (it == g_mdls.end()) platform::Stop("unknown MDL", std::string(routine) + " on an MDL that is not allocated");
  return it->second;
}

// The page count comes from the MDL's own address and length, the frame numbers from base, which
// differs when a user address was translated. With 4 KiB pages, offset 0xF00 and length 0x200 span
// two pages, so a base of 0x12345F00 gives frames 0x12345 and 0x12346.
void FillPfns(PMDL mdl, PUCHAR base) {
  ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
  auto* pfn = MmGetMdlPfnArray(mdl);
  auto start = reinterpret_cast<ULONG_PTR>(PAGE_ALIGN(base));
  for (ULONG i = 0; i < pages; ++i) pfn[i] = (start >> PAGE_SHIFT) + i;
}

// Allocates the header and the PFN array as one block, one entry per page touched, but leaves the
// entries zero. The caller must remember fromPool, because the two kinds of block are released
// differently.
PMDL NewMdl(PVOID va, ULONG length, bool fromPool) {
  ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, length);
  SIZE_T size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
  auto* mdl = static_cast<PMDL>(fromPool ? ExAllocatePoolWithTag(NonPagedPoolNx, size, km::test::MakeTag("Mdl "))
                                         : std::calloc(1, size));
  if (!mdl) return nullptr;
  // Pool memory may hold old contents, and later code depends on clear flags and null links.
  std::memset(mdl, 0, size);
  mdl->Size = static_cast<CSHORT>(size);
  mdl->StartVa = PAGE_ALIGN(va);
  mdl->ByteOffset = BYTE_OFFSET(va);
  mdl->ByteCount = length;
  return mdl;
}

// Hands out address ranges without allocating anything; callers hold process->mu. The length is
// rounded up to whole pages and one more page is added as a gap, so 0x1800 bytes advance the next
// address by 0x3000. Ranges are not reused after an unmap.
ULONG_PTR NextUserAddress(PEPROCESS process, SIZE_T length) {
  if (process->nextUserAddress == 0) process->nextUserAddress = process->is32bit ? 0x10000000 : 0x0000020000000000ULL;
  ULONG_PTR base = process->nextUserAddress;
  process->nextUserAddress += (length + 2 * PAGE_SIZE - 1) & ~ULONG_PTR(PAGE_SIZE - 1);
  return base;
}

}  // namespace

PUCHAR TranslateUser(PEPROCESS process, ULONG_PTR address, SIZE_T length) {
  std::lock_guard lk(process->mu);
  for (auto& m : process->mappings) {
    // The whole range must lie inside one mapping. The last test rejects a length that wraps past
    // the top of the address space, which would otherwise look like a small end address.
    if (address >= m.userAddress && address + length <= m.userAddress + m.length && address + length >= address)
      return m.backing + (address - m.userAddress);
  }
  return nullptr;
}

// Meant for the end of a process: a mapping still in the list can no longer be removed from the
// right context, so it stops the run.
void CheckNoMappings(PEPROCESS process) {
  std::lock_guard lk(process->mu);
  if (!process->mappings.empty())
    platform::Stop("process ended with user mappings",
                   "a locked-pages mapping into process \"" + process->name + "\" was never unmapped");
}

}  // namespace km::io

using namespace km::io;

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  if (ShouldFail("IoAllocateMdl")) return nullptr;
  PMDL mdl = NewMdl(VirtualAddress, Length, false);
  if (!mdl) return nullptr;
  {
    std::lock_guard lk(g_mdlMu);
    // Registers the MDL so that StateOf accepts it; a fresh state also replaces anything recorded
    // for that address.
    g_mdls[mdl] = MdlState{};
  }
  ++Ledger().mdls;
  if (Irp) {
    if (!SecondaryBuffer) {
      Irp->MdlAddress = mdl;
    } else {
      // Walks the links rather than the MDLs, so an IRP without a chain needs no special case: the
      // new MDL then becomes its MdlAddress.
      PMDL* link = &Irp->MdlAddress;
      while (*link) link = &(*link)->Next;
      *link = mdl;
    }
  }
  return mdl;
}

VOID IoFreeMdl(PMDL Mdl) {
  bool fromPool;
  {
    std::lock_guard lk(g_mdlMu);
    // MmFreePagesFromMdl has already dropped the entry and lowered the ledger, so this path must
    // not count the MDL again. An unknown pointer that is not a pool block falls through to
    // StateOf and stops.
    if (!g_mdls.count(Mdl) && km::test::IsPoolBlock(Mdl)) {
      // The MDL of pages already freed with MmFreePagesFromMdl is plain pool now.
      ExFreePool(Mdl);
      return;
    }
    auto& state = StateOf(Mdl, "IoFreeMdl");
    if (state.userMappings > 0)
      platform::Stop("MDL freed while mapped", "IoFreeMdl on an MDL still mapped into a user process");
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
      platform::Stop("MDL freed while locked", "IoFreeMdl on an MDL whose pages are still locked");
    // Copied out because the state is gone after the erase, while the choice of deallocator comes
    // later.
    fromPool = state.source == MdlSource::Pages;
    if (fromPool && state.pages)
      platform::Stop("MDL freed with its pages", "IoFreeMdl on an MDL whose pages were not freed with MmFreePagesFromMdl");
    // Erased before the memory is released, so a new MDL at the same address can't meet a stale
    // entry.
    g_mdls.erase(Mdl);
  }
  --Ledger().mdls;
  if (fromPool)
    ExFreePool(Mdl);
  else
    std::free(Mdl);
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
  std::lock_guard lk(g_mdlMu);
  auto& state = StateOf(MemoryDescriptorList, "MmBuildMdlForNonPagedPool");
  state.source = MdlSource::Pool;
  // Pool already has a kernel address, so the buffer's own address serves as the system mapping.
  // MmGetSystemAddressForMdlSafe then returns it at once, without a lock on the pages or an
  // injected failure.
  state.kernelView = static_cast<PUCHAR>(MmGetMdlVirtualAddress(MemoryDescriptorList));
  MemoryDescriptorList->MappedSystemVa = state.kernelView;
  MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  FillPfns(MemoryDescriptorList, state.kernelView);
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
  std::lock_guard lk(g_mdlMu);
  auto& state = StateOf(MemoryDescriptorList, "MmProbeAndLockPages");
  if (MemoryDescriptorList->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))
    platform::Stop("MDL locked twice", "MmProbeAndLockPages on an MDL already locked or built for pool");
  auto va = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(MemoryDescriptorList));
  PUCHAR view = reinterpret_cast<PUCHAR>(va);
  PEPROCESS process = CurrentProcess();
  // User addresses from NextUserAddress are only numbers, so the view must be the backing memory
  // for later mappings to be usable. If no mapping covers the whole buffer, the address is kept as
  // it stands.
  if (!process->system) {
    // A user address of the current process: lock the memory behind it.
    if (PUCHAR backing = TranslateUser(process, va, MemoryDescriptorList->ByteCount)) view = backing;
  }
  // A null address is accepted only for an empty buffer.
  if (view == nullptr && MemoryDescriptorList->ByteCount)
    platform::Stop("probe of an invalid address", "MmProbeAndLockPages on a null buffer");
  state.kernelView = view;
  if (AccessMode == UserMode) MemoryDescriptorList->Process = process;
  // Both write and modify access set the flag; only a pure read leaves it clear.
  if (Operation != IoReadAccess) MemoryDescriptorList->MdlFlags |= MDL_WRITE_OPERATION;
  MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
  FillPfns(MemoryDescriptorList, view);
}

VOID MmUnlockPages(PMDL MemoryDescriptorList) {
  std::lock_guard lk(g_mdlMu);
  auto& state = StateOf(MemoryDescriptorList, "MmUnlockPages");
  if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED))
    platform::Stop("unlock of unlocked pages", "MmUnlockPages on an MDL that is not locked");
  if (state.userMappings > 0)
    platform::Stop("pages unlocked while mapped", "MmUnlockPages on an MDL still mapped into a user process");
  // Unlocking also ends a system mapping, so the caller need not unmap that first. User mappings
  // are not ended this way and must be gone already.
  MemoryDescriptorList->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA | MDL_WRITE_OPERATION);
  MemoryDescriptorList->MappedSystemVa = nullptr;
  MemoryDescriptorList->Process = nullptr;
  state.systemMapped = false;
}

PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T TotalBytes,
                             MEMORY_CACHING_TYPE, ULONG) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "MmAllocatePagesForMdl");
  if (ShouldFail("MmAllocatePagesForMdl")) return nullptr;
  // Rounds up to whole pages: 5000 bytes become 8192. Zero stays zero, and a size that wraps also
  // ends at zero, so both are refused by the check below.
  SIZE_T bytes = (TotalBytes + PAGE_SIZE - 1) & ~SIZE_T(PAGE_SIZE - 1);
  // A partial result is still a success: a request for 16384 bytes yields 8192, while a single
  // page is never cut. Callers have to read ByteCount to learn what they got.
  NTSTATUS partial;
  // An injected "partial" failure hands back fewer pages than asked, as Windows may.
  if (ShouldFail("MmAllocatePagesForMdl:partial", &partial)) bytes = bytes > PAGE_SIZE ? bytes / 2 : bytes;
  // The upper bound is the largest page multiple that fits in the ULONG ByteCount.
  if (bytes == 0 || bytes > 0xFFFFF000u) return nullptr;
  auto* pages = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, bytes));
  if (!pages) return nullptr;
  std::memset(pages, 0, bytes);
  PMDL mdl = NewMdl(nullptr, static_cast<ULONG>(bytes), true);
  if (!mdl) {
    std::free(pages);
    return nullptr;
  }
  mdl->ByteCount = static_cast<ULONG>(bytes);
  {
    std::lock_guard lk(g_mdlMu);
    MdlState state;
    state.source = MdlSource::Pages;
    state.pages = pages;
    // These pages count as resident from the start, so they can be mapped without
    // MmProbeAndLockPages.
    state.kernelView = pages;
    g_mdls[mdl] = state;
  }
  // The PFN array describes the pages; StartVa stays null until they are mapped.
  auto* pfn = MmGetMdlPfnArray(mdl);
  for (SIZE_T i = 0; i < bytes / PAGE_SIZE; ++i) pfn[i] = (reinterpret_cast<ULONG_PTR>(pages) >> PAGE_SHIFT) + i;
  ++Ledger().mdls;
  ++Ledger().pageAllocations;
  return mdl;
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                           SIZE_T TotalBytes) {
  return MmAllocatePagesForMdlEx(LowAddress, HighAddress, SkipBytes, TotalBytes, MmCached, 0);
}

VOID MmFreePagesFromMdl(PMDL MemoryDescriptorList) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "MmFreePagesFromMdl");
  std::lock_guard lk(g_mdlMu);
  auto& state = StateOf(MemoryDescriptorList, "MmFreePagesFromMdl");
  if (state.source != MdlSource::Pages || state.pages == nullptr)
    platform::Stop("free of pages not allocated for the MDL", "MmFreePagesFromMdl on an MDL without allocated pages");
  // Unlike MmUnlockPages, this does not end a system mapping; MmUnmapLockedPages has to come
  // first.
  if (state.userMappings > 0 || state.systemMapped)
    platform::Stop("pages freed while mapped", "MmFreePagesFromMdl on an MDL that is still mapped");
  std::free(state.pages);
  // What is left is a block of pool the caller frees with ExFreePool.
  g_mdls.erase(MemoryDescriptorList);
  // The descriptor outlives its pages, so it must no longer claim to describe any bytes.
  MemoryDescriptorList->ByteCount = 0;
  --Ledger().pageAllocations;
  --Ledger().mdls;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE,
                                   PVOID, ULONG, ULONG) {
  // Must come before g_mdlMu is taken, because the called routine locks it itself.
  if (AccessMode == KernelMode) return MmGetSystemAddressForMdlSafe(MemoryDescriptorList, NormalPagePriority);
  km::internal::RequireIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache (UserMode)");
  PEPROCESS process = CurrentProcess();
  if (process->system)
    platform::Stop("user mapping outside a user process",
                   "MmMapLockedPagesSpecifyCache(UserMode) called in the system process's context");
  // Checked before the count is raised, so a failed mapping leaves nothing to undo.
  if (ShouldFail("MmMapLockedPagesSpecifyCache")) return nullptr;
  PUCHAR view;
  {
    std::lock_guard lk(g_mdlMu);
    auto& state = StateOf(MemoryDescriptorList, "MmMapLockedPagesSpecifyCache");
    bool locked = (MemoryDescriptorList->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) ||
                  (state.source == MdlSource::Pages && state.pages);
    if (!locked) platform::Stop("mapping of unlocked pages", "MmMapLockedPagesSpecifyCache on an MDL that is not locked");
    view = state.kernelView;
    // Counted before the mapping is listed in the process, so from here on a free or unlock of the
    // MDL stops.
    ++state.userMappings;
  }
  SIZE_T length = MemoryDescriptorList->ByteCount;
  ULONG offset = MemoryDescriptorList->ByteOffset;
  std::lock_guard lk(process->mu);
  // The offset is added to the reservation and again to the result, so the user address keeps the
  // buffer's place within its page. In a new 32-bit process, offset 0x34 gives 0x10000034.
  ULONG_PTR base = NextUserAddress(process, length + offset) + offset;
  process->mappings.push_back(UserMapping{base, length, view, MemoryDescriptorList});
  ++Ledger().userMappings;
  return reinterpret_cast<PVOID>(base);
}

PVOID MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode) {
  return MmMapLockedPagesSpecifyCache(MemoryDescriptorList, AccessMode, MmCached, nullptr, TRUE, NormalPagePriority);
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
  auto address = reinterpret_cast<ULONG_PTR>(BaseAddress);
  std::lock_guard lk(g_mdlMu);
  auto& state = StateOf(MemoryDescriptorList, "MmUnmapLockedPages");
  // A system mapping can be undone from any process. The flag test keeps pool MDLs out, whose
  // MappedSystemVa is set without it.
  if (BaseAddress == MemoryDescriptorList->MappedSystemVa && (MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
    MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    MemoryDescriptorList->MappedSystemVa = nullptr;
    state.systemMapped = false;
    return;
  }
  PEPROCESS process = CurrentProcess();
  {
    std::lock_guard plk(process->mu);
    for (auto it = process->mappings.begin(); it != process->mappings.end(); ++it) {
      // The address must be exactly the one returned by the mapping call, and belong to this MDL;
      // an address further inside the view does not match.
      if (it->userAddress == address && it->mdl == MemoryDescriptorList) {
        process->mappings.erase(it);
        --state.userMappings;
        --Ledger().userMappings;
        return;
      }
    }
  }
  // Reached only if the current process has no matching mapping. The count then selects the
  // message, and both cases stop.
  if (state.userMappings > 0)
    platform::Stop("user mapping unmapped outside its process",
                   "MmUnmapLockedPages for a user mapping called in the context of process \"" + process->name + "\"");
  platform::Stop("unmap of an address not mapped", "MmUnmapLockedPages with an address the MDL is not mapped at");
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) {
  std::lock_guard lk(g_mdlMu);
  auto& state = StateOf(Mdl, "MmGetSystemAddressForMdlSafe");
  // Repeated calls return the same address and can't fail once the first has succeeded.
  if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return Mdl->MappedSystemVa;
  bool locked = (Mdl->MdlFlags & MDL_PAGES_LOCKED) || (state.source == MdlSource::Pages && state.pages);
  if (!locked) platform::Stop("mapping of unlocked pages", "MmGetSystemAddressForMdlSafe on an MDL that is not locked");
  // Nothing has been changed at this point, so the caller may try again after a null result.
  if (ShouldFail("MmGetSystemAddressForMdlSafe")) return nullptr;
  Mdl->MappedSystemVa = state.kernelView;
  Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  state.systemMapped = true;
  return Mdl->MappedSystemVa;
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress) {
  PHYSICAL_ADDRESS pa;
  // Physical addresses equal the bench's own addresses, which agrees with the PFN arrays: shifting
  // this value right by PAGE_SHIFT gives the frame number of the page.
  pa.QuadPart = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(BaseAddress));
  return pa;
}

SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length) {
  // Same formula as NewMdl. The base matters as well as the length: two bytes starting at page
  // offset 0xFFF need two PFN entries.
  return sizeof(MDL) + ADDRESS_AND_SIZE_TO_SPAN_PAGES(Base, Length) * sizeof(PFN_NUMBER);
}
