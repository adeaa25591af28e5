// The topology miniport on a fake hardware abstraction and a fake topology port,
// with requests sent to the handlers the way port-class sends them: the item is
// found in the node's (or the filter's) automation table, a verb the item does not
// list is refused before any handler runs, and the instance starts after the
// KSNODEPROPERTY (node) or KSPROPERTY (filter) header.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TopoFakes.h"
#include "km/testapi.h"

namespace topo_test {

using Bytes = std::vector<UCHAR>;

inline Bytes Words(std::initializer_list<ULONG> words) {
  Bytes b(words.size() * 4);
  size_t i = 0;
  for (ULONG w : words) std::memcpy(&b[4 * i++], &w, 4);
  return b;
}
inline ULONG WordAt(const Bytes& b, size_t offset) {
  ULONG w;
  std::memcpy(&w, &b[offset], 4);
  return w;
}

class TopoFixture : public unit_test::PoolBalanced {
 protected:
  void SetUp() override {
    PoolBalanced::SetUp();
    hal_ = unit_test::Create<FakeHal>();
    port_ = unit_test::Create<FakePort>();
  }
  void TearDown() override {
    ReleaseMiniport();
    unit_test::Drop(port_);
    unit_test::Drop(hal_);
    km::test::SetSystemVersion(10, 0, 19045, 0x0A000008);
    PoolBalanced::TearDown();
  }

  NTSTATUS Build() {
    ReleaseMiniport();
    NTSTATUS s = CreateTopoMiniport(&unknown_, CLSID_PortTopology, nullptr, NonPagedPoolNx, 0);
    if (!NT_SUCCESS(s)) return s;
    PVOID face = nullptr;
    EXPECT_EQ(unknown_->QueryInterface(IID_IMiniportTopology, &face), STATUS_SUCCESS);
    miniport_ = static_cast<PMINIPORTTOPOLOGY>(face);
    return miniport_->Init(hal_->GetNonDelegatingUnknown(), nullptr, static_cast<PPORTTOPOLOGY>(port_));
  }
  void ReleaseMiniport() {
    if (miniport_) miniport_->Release();
    miniport_ = nullptr;
    if (unknown_) unknown_->Release();
    unknown_ = nullptr;
  }
  CTopoMiniport* Topo() { return static_cast<CTopoMiniport*>(miniport_); }
  PPCFILTER_DESCRIPTOR Filter() {
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(miniport_->GetDescription(&d), STATUS_SUCCESS);
    return d;
  }

  static const PCPROPERTY_ITEM* Find(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    if (!table) return nullptr;
    for (ULONG i = 0; i < table->PropertyCount; ++i) {
      const PCPROPERTY_ITEM* item = &table->Properties[i];
      if (IsEqualGUID(*item->Set, set) && item->Id == id) return item;
    }
    return nullptr;
  }

  // A request through an automation table. STATUS_NOT_FOUND when the table has no
  // such item, STATUS_INVALID_DEVICE_REQUEST when the item does not list the verb.
  NTSTATUS Send(const PCAUTOMATION_TABLE* table, ULONG node, const GUID& set, ULONG id, ULONG verb, Bytes instance,
                Bytes* value, ULONG* size = nullptr) {
    const PCPROPERTY_ITEM* item = Find(table, set, id);
    if (!item) return STATUS_NOT_FOUND;
    if (!(item->Flags & verb)) return STATUS_INVALID_DEVICE_REQUEST;
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = unknown_;
    r.Node = node;
    r.PropertyItem = item;
    r.Verb = verb;
    r.InstanceSize = ULONG(instance.size());
    r.Instance = instance.empty() ? nullptr : instance.data();
    r.ValueSize = ULONG(value ? value->size() : 0);
    r.Value = value && !value->empty() ? value->data() : nullptr;
    NTSTATUS s = item->Handler(&r);
    if (size) *size = r.ValueSize;
    return s;
  }
  NTSTATUS Node(ULONG node, const GUID& set, ULONG id, ULONG verb, Bytes instance, Bytes* value,
                ULONG* size = nullptr) {
    PPCFILTER_DESCRIPTOR d = Filter();
    const PCAUTOMATION_TABLE* table = node < d->NodeCount ? d->Nodes[node].AutomationTable : nullptr;
    return Send(table, node, set, id, verb, std::move(instance), value, size);
  }
  NTSTATUS Pin(ULONG pin, const GUID& set, ULONG id, ULONG verb, Bytes* value, ULONG* size = nullptr,
               Bytes instance = {}) {
    if (instance.empty()) instance = Words({pin, 0});
    return Send(Filter()->AutomationTable, KSFILTER_NODE, set, id, verb, std::move(instance), value, size);
  }

  FakeHal* hal_ = nullptr;
  FakePort* port_ = nullptr;
  PUNKNOWN unknown_ = nullptr;
  PMINIPORTTOPOLOGY miniport_ = nullptr;
};

}  // namespace topo_test
