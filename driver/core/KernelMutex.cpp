/*
 * Puts a kernel mutex behind a fixed virtual table. Each successful Lock or TryLock needs its own
 * Unlock on the same thread, because the mutex counts repeated acquisitions.
 */
#include "KernelMutex.h"

CKernelMutex::CKernelMutex() { KeInitializeMutex(&m_Mutex, 0); }

BOOLEAN CKernelMutex::Lock() {
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, NULL);
  return TRUE;
}

BOOLEAN CKernelMutex::Reserved1() { return FALSE; }

BOOLEAN CKernelMutex::Unlock() {
  KeReleaseMutex(&m_Mutex, FALSE);
  return TRUE;
}

BOOLEAN CKernelMutex::Reserved3() { return FALSE; }

BOOLEAN CKernelMutex::TryLock() {
  LARGE_INTEGER timeout;
  // Zero makes the wait return at once; a null timeout pointer would wait without limit.
  timeout.QuadPart = 0;
  return KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS ? TRUE : FALSE;
}

BOOLEAN CKernelMutex::Unlock2() { return Unlock(); }
