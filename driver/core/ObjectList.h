// CObjectList: a doubly linked list of untyped element pointers. It does not own
// its elements and takes no lock: its owner guards it (a spin lock on the transfer
// path, a CKernelMutex elsewhere). Only the count changes with interlocked
// operations, so it may be read without the owner's lock.
//
// A position is a node; GetHeadPosition and GetNext walk the list:
//   PVOID pos = list->GetHeadPosition(); PVOID element;
//   while (list->GetNext(&pos, &element)) { ... }
#pragma once

#include <ntddk.h>

#include "KernelAlloc.h"
#include "PoolTags.h"

class CObjectList {
 public:
  CObjectList();
  // Frees the nodes still linked (never the elements).
  ~CObjectList();
  CObjectList(const CObjectList&) = delete;
  CObjectList& operator=(const CObjectList&) = delete;

  // The new node, or null (the list unchanged) when no memory is left.
  PVOID AddHead(PVOID Element);
  PVOID AddTail(PVOID Element);
  // The new node linked in front of the node at Position (at the tail for a null
  // position), or null (the list unchanged) when no memory is left.
  PVOID InsertBefore(PVOID Position, PVOID Element);

  // The walk and the count are inline: the packet pass walks its client lists on
  // every packet, where a call per step costs more than the step.
  PVOID GetHeadPosition() { return m_Head; }
  // FALSE at the end (a null position); else the element at *Position, and
  // *Position moves to the next node.
  BOOLEAN GetNext(PVOID* Position, PVOID* Element) {
    if (Position == NULL || *Position == NULL) return FALSE;
    Node* node = static_cast<Node*>(*Position);
    if (Element != NULL) *Element = node->Element;
    *Position = node->Next;
    return TRUE;
  }
  BOOLEAN GetAt(ULONG Index, PVOID* Element);
  ULONG GetCount() { return static_cast<ULONG>(m_Count); }
  BOOLEAN IsEmpty() { return m_Count == 0 ? TRUE : FALSE; }

  void RemoveAt(PVOID Node);
  BOOLEAN RemoveHead(PVOID* Element);

 private:
  struct Node {
    Node* Next;
    Node* Prev;
    PVOID Element;
  };

  Node* m_Head;
  Node* m_Tail;
  volatile LONG m_Count;
};
