// The stream-engine test fixture: fake stream controls and clients, a test engine that
// exposes the protected steps, and the fixture that ends every engine with its lists checked.
#pragma once

#include <gtest/gtest.h>

#include <intrin.h>

#include <ntstrsafe.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StreamEngine.h"
#include "OnOffUnits.h"
#include "StreamEngineFakes.h"
#include "TerminalType.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/testing.h"

namespace stream_engine_test {

using unit_test::Create;
using unit_test::Drop;
using engine_test::Extensible;
using engine_test::FakeTerminal;

// A stream-control object: records each call, optionally overwrites every sample of
// the channel buffers, fails on a chosen call.
class FakeControl : public IStreamControl, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit FakeControl(PUNKNOWN outer) : CUnknown(outer) {}
  std::vector<ULONG> frames;
  std::vector<PVOID> buffers;
  bool overwrite = false;
  float value = 0.0f;
  size_t failAt = SIZE_MAX;
  unsigned csr = 0;  // the float mode seen by the last call

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Flush() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* format, PVOID b, ULONG n) override {
    csr = _mm_getcsr();
    if (frames.size() == failAt) return STATUS_UNSUCCESSFUL;
    frames.push_back(n);
    buffers.push_back(b);
    if (overwrite) {
      float* const* ch = static_cast<float* const*>(b);
      for (int c = 0; c < format->Format.nChannels; ++c) {
        for (ULONG i = 0; i < n; ++i) ch[c][i] = value;
      }
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }
};

inline NTSTATUS FakeControl::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamControl)) {
    *object = PVOID(static_cast<PSTREAMCONTROL>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// A client object: records every call and adds a constant to its buffers.
class FakeClient : public IStreamClient, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  FakeClient(PUNKNOWN outer, std::string name, std::vector<std::string>* log)
      : CUnknown(outer), name_(std::move(name)), log_(log) {}
  float add = 0.0f;
  NTSTATUS answer = STATUS_SUCCESS;
  size_t failAt = SIZE_MAX;  // the call (from 0) that answers STATUS_UNSUCCESSFUL
  std::vector<float* const*> seen;  // the channel array of every call
  STDMETHODIMP_(NTSTATUS) ClientSlot3() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ClientSlot4() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ClientSlot5() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ClientSlot6() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) RunSecond(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override {
    return Run("2", f, ch, n);
  }
  STDMETHODIMP_(NTSTATUS) RunFirst(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override {
    return Run("1", f, ch, n);
  }

 private:
  NTSTATUS Run(const char* list, const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) {
    log_->push_back(name_ + list + ":" + std::to_string(n));
    seen.push_back(ch);
    if (seen.size() - 1 == failAt) return STATUS_UNSUCCESSFUL;
    for (int c = 0; c < f->Format.nChannels; ++c) {
      for (ULONG i = 0; i < n; ++i) ch[c][i] += add;
    }
    return answer;
  }
  std::string name_;
  std::vector<std::string>* log_;
};

inline NTSTATUS FakeClient::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = PVOID(static_cast<PSTREAMCLIENT>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The engine with its client lists in view, so that a test can read their order and
// the fixture can see a record left listed before the destructor waits for it.
class TestEngine : public CStreamEngine {
 public:
  using CStreamEngine::CStreamEngine;
  enum class List { kRegistered, kOpened, kStarted };
  std::vector<PVOID> Records(List which) {
    CObjectList* list = ListOf(which);
    std::vector<PVOID> out;
    PVOID pos = list ? list->GetHeadPosition() : nullptr;
    PVOID element = nullptr;
    while (list && list->GetNext(&pos, &element)) out.push_back(element);
    return out;
  }
  PKSPIN_LOCK SpinLock() { return &m_SpinLock; }
  // Unlinks every record, so that the destructor does not wait for them.
  void ForgetRecords() {
    for (List which : {List::kRegistered, List::kOpened, List::kStarted}) {
      PVOID element = nullptr;
      while (ListOf(which) && ListOf(which)->RemoveHead(&element)) {
      }
    }
  }

 private:
  CObjectList* ListOf(List which) {
    return which == List::kRegistered ? m_RegisteredList : which == List::kOpened ? m_OpenedList : m_StartedList;
  }
};

inline ULONG RefCount(PUNKNOWN object) {
  object->AddRef();
  return object->Release();
}

class StreamEngine : public unit_test::PoolBalanced {
 protected:
  TestEngine* NewEngine(ULONG type) {
    TestEngine* e = Create<TestEngine>(ULONG{1});
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(e->Init(type, 0), STATUS_SUCCESS);
    EXPECT_EQ(e->AllocateBuffers(), STATUS_SUCCESS);
    return e;
  }
  // Drops the engine. A client record still listed would make its destructor wait on
  // virtual time that never moves: the test fails here and names the lists instead.
  static void End(TestEngine* e) {
    const size_t registered = e->Records(TestEngine::List::kRegistered).size();
    const size_t opened = e->Records(TestEngine::List::kOpened).size();
    const size_t started = e->Records(TestEngine::List::kStarted).size();
    if (registered + opened + started != 0) {
      ADD_FAILURE() << "client records left listed: " << registered << " registered, " << opened << " opened, "
                    << started << " started";
      e->ForgetRecords();
    }
    Drop(e);
  }
  // The packet pass as the transfer path runs it: at DISPATCH_LEVEL, allocating nothing.
  static NTSTATUS Fill(CStreamEngine* e, std::vector<UCHAR>& packet) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = e->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
    });
    return status;
  }
  // The stream-control pass alone, as its callers run it.
  static NTSTATUS Controls(CStreamEngine* e, std::vector<UCHAR>& packet) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = e->ProcessPacketStreamControls(packet.data(), static_cast<ULONG>(packet.size()));
    });
    return status;
  }
};

}  // namespace stream_engine_test
