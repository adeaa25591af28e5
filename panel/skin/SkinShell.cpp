/*
 * Keeps the installed shell's pointer in one atomic, without owning it.
 */
#include "SkinShell.h"

#include <atomic>

namespace {

std::atomic<ISkinShell*> gShell{nullptr};

}  // namespace

ISkinShell* GetSkinShell() { return gShell.load(); }

void SetSkinShell(ISkinShell* shell) { gShell.store(shell); }
