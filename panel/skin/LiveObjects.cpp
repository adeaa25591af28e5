/*
 * Keeps two maps keyed by address, one of elements and one of handlers with a count of bindings,
 * behind a single mutex. Record, forget and find calls each take the mutex once, and it is not
 * recursive, so none may call another while holding it. FindInTree uses neither map nor lock; it
 * walks the tree itself.
 */
#include "LiveObjects.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "LayerWnd.h"

namespace {

std::mutex& Lock() {
  // Never freed, like the two maps, so an element destroyed during process exit can still take
  // itself out.
  static auto* lock = new std::mutex;
  return *lock;
}

// Keyed by address: a lookup compares numbers and never reads through the value.
std::unordered_map<std::uintptr_t, CLayerWnd*>& Elements() {
  static auto* elements = new std::unordered_map<std::uintptr_t, CLayerWnd*>;
  return *elements;
}

struct HandlerRecord {
  IHandler* handler;
  int bindings;
};

std::unordered_map<std::uintptr_t, HandlerRecord>& Handlers() {
  static auto* handlers = new std::unordered_map<std::uintptr_t, HandlerRecord>;
  return *handlers;
}

std::uintptr_t Key(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

void RecordLiveElement(CLayerWnd* element) {
  std::lock_guard lock(Lock());
  Elements()[Key(element)] = element;
}

void ForgetLiveElement(CLayerWnd* element) {
  std::lock_guard lock(Lock());
  Elements().erase(Key(element));
}

CLayerWnd* FindLiveElement(WPARAM value) {
  if (!value) return nullptr;
  std::lock_guard lock(Lock());
  auto it = Elements().find(static_cast<std::uintptr_t>(value));
  return it == Elements().end() ? nullptr : it->second;
}

void RecordBoundHandler(IHandler* handler) {
  if (!handler) return;
  std::lock_guard lock(Lock());
  // An existing record keeps its count: two binds give 2, and the handler is found until the
  // second ForgetBoundHandler brings it to 0.
  auto [it, added] = Handlers().try_emplace(Key(handler), HandlerRecord{handler, 0});
  ++it->second.bindings;
}

void ForgetBoundHandler(IHandler* handler) {
  if (!handler) return;
  std::lock_guard lock(Lock());
  auto it = Handlers().find(Key(handler));
  if (it == Handlers().end()) return;
  if (--it->second.bindings <= 0) Handlers().erase(it);
}

IHandler* FindBoundHandler(WPARAM value) {
  if (!value) return nullptr;
  std::lock_guard lock(Lock());
  auto it = Handlers().find(static_cast<std::uintptr_t>(value));
  return it == Handlers().end() ? nullptr : it->second.handler;
}

CLayerWnd* FindInTree(CLayerWnd* root, WPARAM value) {
  if (!root || !value) return nullptr;
  for (int i = 0; i < root->GetChildCount(); ++i) {
    CLayerWnd* child = root->GetChild(i);
    // Compares before descending, parents ahead of their children, and returns the tree's own
    // pointer.
    if (static_cast<WPARAM>(Key(child)) == value) return child;
    if (CLayerWnd* found = FindInTree(child, value)) return found;
  }
  return nullptr;
}
