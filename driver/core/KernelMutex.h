// CKernelMutex: a kernel mutex embedded in its owner. Usable at PASSIVE_LEVEL and
// APC_LEVEL only; being a kernel mutex, the owning thread may take it again.
#pragma once

#include <ntddk.h>

class CKernelMutex {
 public:
  CKernelMutex();
  CKernelMutex(const CKernelMutex&) = delete;
  CKernelMutex& operator=(const CKernelMutex&) = delete;

  // The virtual table keeps its slot order: other code may hold a CKernelMutex
  // only as its table.
  virtual BOOLEAN Lock();       // slot 0: waits without limit; TRUE
  virtual BOOLEAN Reserved1();  // slot 1: FALSE
  virtual BOOLEAN Unlock();     // slot 2: releases once; TRUE
  virtual BOOLEAN Reserved3();  // slot 3: FALSE
  virtual BOOLEAN TryLock();    // slot 4: TRUE only when taken at once
  virtual BOOLEAN Unlock2();    // slot 5: the same as Unlock

 private:
  KMUTEX m_Mutex;
};
