/*
 * Links, unlinks and frees the nodes of a doubly linked list, each node carrying one untyped
 * pointer. The add methods return the node itself as an opaque position, which InsertBefore and
 * RemoveAt cast back without checking that it belongs to this list. A null Prev marks the head and
 * a null Next the tail, and both ends are null together when the list is empty.
 */
#include "ObjectList.h"

CObjectList::CObjectList() : m_Head(NULL), m_Tail(NULL), m_Count(0) {}

CObjectList::~CObjectList() {
  Node* node = m_Head;
  while (node != NULL) {
    // Read before the delete, after which the node's links are gone.
    Node* next = node->Next;
    delete node;
    node = next;
  }
  m_Head = m_Tail = NULL;
  m_Count = 0;
}

PVOID CObjectList::AddHead(PVOID Element) {
  Node* node = new (NonPagedPoolNx, TAG_OBJECT_LIST_NODE) Node;
  if (node == NULL) return NULL;
  node->Element = Element;
  node->Prev = NULL;
  node->Next = m_Head;
  if (m_Head != NULL) {
    m_Head->Prev = node;
  } else {
    m_Tail = node;
  }
  m_Head = node;
  InterlockedIncrement(&m_Count);
  return node;
}

PVOID CObjectList::AddTail(PVOID Element) {
  Node* node = new (NonPagedPoolNx, TAG_OBJECT_LIST_NODE) Node;
  if (node == NULL) return NULL;
  node->Element = Element;
  node->Next = NULL;
  node->Prev = m_Tail;
  if (m_Tail != NULL) {
    m_Tail->Next = node;
  } else {
    m_Head = node;
  }
  m_Tail = node;
  InterlockedIncrement(&m_Count);
  return node;
}

PVOID CObjectList::InsertBefore(PVOID Position, PVOID Element) {
  Node* next = static_cast<Node*>(Position);
  if (next == NULL) return AddTail(Element);
  if (next == m_Head) return AddHead(Element);
  Node* node = new (NonPagedPoolNx, TAG_OBJECT_LIST_NODE) Node;
  if (node == NULL) return NULL;
  node->Element = Element;
  node->Next = next;
  node->Prev = next->Prev;
  // Prev cannot be null here, because an insert before the head went to AddHead above.
  next->Prev->Next = node;
  next->Prev = node;
  InterlockedIncrement(&m_Count);
  return node;
}

BOOLEAN CObjectList::GetAt(ULONG Index, PVOID* Element) {
  if (Element == NULL || Index >= static_cast<ULONG>(m_Count)) return FALSE;
  Node* node = m_Head;
  // With three nodes, index 2 takes two steps from the head, while index 3 was refused above.
  for (ULONG i = 0; i < Index && node != NULL; ++i) node = node->Next;
  if (node == NULL) return FALSE;
  *Element = node->Element;
  return TRUE;
}

// Position dangles after this call, so a walk must have moved past the node first, as GetNext does
// before it returns.
void CObjectList::RemoveAt(PVOID Position) {
  Node* node = static_cast<Node*>(Position);
  if (node == NULL) return;
  if (node->Prev != NULL) {
    node->Prev->Next = node->Next;
  } else {
    m_Head = node->Next;
  }
  if (node->Next != NULL) {
    node->Next->Prev = node->Prev;
  } else {
    m_Tail = node->Prev;
  }
  delete node;
  InterlockedDecrement(&m_Count);
}

BOOLEAN CObjectList::RemoveHead(PVOID* Element) {
  // With nowhere to put the element the node stays linked, so its pointer is not lost.
  if (Element == NULL || m_Head == NULL) return FALSE;
  Node* node = m_Head;
  *Element = node->Element;
  m_Head = node->Next;
  if (m_Head != NULL) {
    m_Head->Prev = NULL;
  } else {
    m_Tail = NULL;
  }
  delete node;
  InterlockedDecrement(&m_Count);
  return TRUE;
}
