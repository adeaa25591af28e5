/*
 * Checks reference counting and interface lookup in CUnknown, once for an object standing alone
 * and once for one aggregated in another. CInner exposes a test interface, and COuter owns a
 * CInner and forwards requests for that interface to it. Both tests watch the counts and a shared
 * destruction counter to see when the inner object dies.
 */
#include <gtest/gtest.h>
#include <stdunk.h>

namespace {

DEFINE_GUID(IID_ITestFace, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

struct ITestFace : public IUnknown {
  STDMETHOD_(int, Answer)() PURE;
};

// Counts CInner destructions across the whole file, so each test sets it back to zero first.
int g_destroyed = 0;
DEFINE_GUID(kMissing, 0x99999999, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

class CInner : public CUnknown, public ITestFace {
 public:
  DECLARE_STD_UNKNOWN();
  DEFINE_STD_CONSTRUCTOR(CInner);
  ~CInner() override { ++g_destroyed; }
  STDMETHODIMP_(int) Answer() override { return 42; }
};

NTSTATUS CInner::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
  if (IsEqualGUID(iid, IID_ITestFace)) {
    *out = static_cast<ITestFace*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// An outer object that aggregates CInner and answers its face through it.
class COuter : public CUnknown {
 public:
  explicit COuter() : CUnknown(nullptr) {
    inner_ = new CInner(GetNonDelegatingUnknown());
    // The hold must be non-delegating: a plain AddRef would count on the outer object itself,
    // which could then never reach zero.
    inner_->NonDelegatingAddRef();
  }
  ~COuter() override { inner_->NonDelegatingRelease(); }
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* out) override {
    if (IsEqualGUID(iid, IID_ITestFace)) return inner_->NonDelegatingQueryInterface(iid, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  CInner* inner_;
};

TEST(CUnknown, StandaloneObjectCountsItsOwnReferencesAndDiesAtZero) {
  g_destroyed = 0;
  auto* obj = new CInner(nullptr);
  auto* unk = obj->GetNonDelegatingUnknown();
  // New objects start at zero, so the first AddRef returns 1.
  EXPECT_EQ(unk->AddRef(), 1u);
  ITestFace* face = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_ITestFace, reinterpret_cast<PVOID*>(&face)), STATUS_SUCCESS);
  EXPECT_EQ(obj->GetRefCount(), 2);
  EXPECT_EQ(face->Answer(), 42);
  // The face's AddRef and Release reach the same count through the outer unknown.
  EXPECT_EQ(face->Release(), 1u);
  PVOID none = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(unk->QueryInterface(kMissing, &none), STATUS_INVALID_PARAMETER);
  // The failed query must overwrite the non-null starting value.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(unk->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(CUnknown, AggregatedObjectDelegatesToTheOuterCount) {
  g_destroyed = 0;
  auto* outer = new COuter();
  auto* unk = outer->GetNonDelegatingUnknown();
  unk->AddRef();
  ITestFace* face = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_ITestFace, reinterpret_cast<PVOID*>(&face)), STATUS_SUCCESS);
  EXPECT_EQ(outer->GetRefCount(), 2);          // the inner face counted on the outer object
  EXPECT_EQ(outer->inner_->GetRefCount(), 1);  // only the outer's own hold
  // IUnknown asked through the inner face gives the outer object's identity.
  PVOID identity = nullptr;
  ASSERT_EQ(face->QueryInterface(IID_IUnknown, &identity), STATUS_SUCCESS);
  EXPECT_EQ(identity, static_cast<PVOID>(outer->GetNonDelegatingUnknown()));
  // The identity query raised the outer count from 2 to 3, so three releases are needed, and only
  // the last destroys the pair.
  unk->Release();
  face->Release();
  EXPECT_EQ(g_destroyed, 0);
  unk->Release();
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
