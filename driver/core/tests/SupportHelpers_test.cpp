// The driver's allocation operators, CKernelMutex and CObjectList.
#include <gtest/gtest.h>
#include <ntddk.h>

#include <atomic>
#include <vector>

#include "KernelMutex.h"
#include "ObjectList.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"

namespace {

constexpr ULONG kTag = 'tseT';

// Injected failures are cleared before the leak check, and each test body has to give back what it
// allocated: a block still out when TearDown runs fails the test that left it there.
class SupportHelpers : public ::testing::Test {
 protected:
  void TearDown() override {
    km::test::ClearPoolFailures();
    EXPECT_EQ(km::test::LeakReport(), "");
  }
};

// The constructor counts its runs but leaves bytes alone, so zeros found there can only have come
// from operator new.
struct Block {
  static int constructed;
  Block() { ++constructed; }
  UCHAR bytes[200];
};
int Block::constructed = 0;

TEST_F(SupportHelpers, NewAnswersAZeroFilledBlockWithPoolTypeAndTag) {
  auto* b = new (PagedPool, kTag) Block;
  ASSERT_NE(b, nullptr);
  for (UCHAR byte : b->bytes) ASSERT_EQ(byte, 0);  // pool itself is not zeroed
  size_t size = 0;
  ULONG tag = 0;
  POOL_TYPE type = NonPagedPool;
  ASSERT_TRUE(km::test::IsPoolBlock(b, &size, &tag, &type));
  EXPECT_EQ(size, sizeof(Block));
  EXPECT_EQ(tag, kTag);
  EXPECT_EQ(type, PagedPool);
  delete b;

  auto* array = new (NonPagedPoolNx, kTag) ULONG[64];
  ASSERT_NE(array, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(array[i], 0u);
  delete[] array;
}

TEST_F(SupportHelpers, NewAnswersNullWithoutTouchingAnythingWhenThePoolIsExhausted) {
  // The counter is static and another test constructs a Block too, so it has to restart here.
  Block::constructed = 0;
  km::test::FailAllocation(1);
  // A new-expression skips the constructor on null only when the allocation function is declared
  // non-throwing. The counter staying at 0 shows that it is; otherwise the constructor would run
  // on a null pointer.
  Block* b = new (NonPagedPoolNx, kTag) Block;
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(Block::constructed, 0);
  EXPECT_EQ(km::test::PoolBlocks(), 0u);
  km::test::FailTag(kTag);
  EXPECT_EQ(new (NonPagedPoolNx, kTag) UCHAR[16], nullptr);
}

TEST_F(SupportHelpers, DeleteReturnsAnyBlockAndIgnoresNull) {
  Block* none = nullptr;
  delete none;
  // A block from another allocator of the driver goes back the same way.
  void* raw = ExAllocatePoolWithTag(NonPagedPoolNx, 24, 'rhtO');
  operator delete(raw);
  // The call with a size is the sized form of delete, which has to free the block just like the
  // plain form above.
  operator delete(ExAllocatePoolWithTag(NonPagedPoolNx, 24, 'rhtO'), 24);
  EXPECT_EQ(km::test::PoolBlocks(), 0u);
}

TEST_F(SupportHelpers, ListAddsAtBothEndsAndWalksInOrder) {
  auto* list = new (NonPagedPoolNx, kTag) CObjectList();
  ASSERT_NE(list, nullptr);
  int a, b, c;
  EXPECT_TRUE(list->IsEmpty());
  EXPECT_NE(list->AddTail(&b), nullptr);
  EXPECT_NE(list->AddTail(&c), nullptr);
  EXPECT_NE(list->AddHead(&a), nullptr);
  EXPECT_EQ(list->GetCount(), 3u);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_OBJECT_LIST_NODE).blocks, 3u);  // nodes carry "Lis"

  std::vector<PVOID> walked;
  // GetNext hands out the element at position and then moves position on, so after &c it is spent
  // and the extra call after the walk fails as well.
  PVOID position = list->GetHeadPosition();
  PVOID element = nullptr;
  while (list->GetNext(&position, &element)) walked.push_back(element);
  EXPECT_EQ(walked, (std::vector<PVOID>{&a, &b, &c}));
  EXPECT_FALSE(list->GetNext(&position, &element));

  PVOID at = nullptr;
  EXPECT_TRUE(list->GetAt(2, &at));
  EXPECT_EQ(at, &c);
  EXPECT_FALSE(list->GetAt(3, &at));  // index equal to the count
  EXPECT_EQ(at, &c);

  // Two nodes stay in the list, so the delete below has something to free and the leak check can
  // catch a destructor that forgets them.
  EXPECT_TRUE(list->RemoveHead(&element));
  EXPECT_EQ(element, &a);
  EXPECT_EQ(list->GetCount(), 2u);
  delete list;  // the nodes go with the list; the elements were never its own
}

TEST_F(SupportHelpers, InsertBeforeLinksTheNewNodeBothWays) {
  // In front of the head, of an inner node and of nothing (the tail); then every node
  // is unlinked from the middle out, which reads the previous links too.
  CObjectList list;
  int a, b, c, d, e;
  PVOID nodeC = list.AddTail(&c);
  PVOID nodeA = list.InsertBefore(nodeC, &a);  // head
  ASSERT_NE(nodeA, nullptr);
  PVOID nodeB = list.InsertBefore(nodeC, &b);  // inner
  ASSERT_NE(nodeB, nullptr);
  PVOID nodeE = list.InsertBefore(nullptr, &e);  // tail
  ASSERT_NE(nodeE, nullptr);
  PVOID nodeD = list.InsertBefore(nodeE, &d);
  ASSERT_NE(nodeD, nullptr);
  auto order = [&list] {
    std::vector<PVOID> out;
    PVOID pos = list.GetHeadPosition();
    PVOID element = nullptr;
    while (list.GetNext(&pos, &element)) out.push_back(element);
    return out;
  };
  EXPECT_EQ(order(), (std::vector<PVOID>{&a, &b, &c, &d, &e}));
  EXPECT_EQ(list.GetCount(), 5u);
  // With c gone, b and d are neighbours. Removing b has to make a the predecessor of d, and
  // removing d joins a and e; a stale link would show in the order below.
  list.RemoveAt(nodeC);
  list.RemoveAt(nodeB);
  list.RemoveAt(nodeD);
  EXPECT_EQ(order(), (std::vector<PVOID>{&a, &e}));
  // This is the tail, so the list's tail has to fall back to a; the AddTail that follows would
  // otherwise link c behind a freed node.
  list.RemoveAt(nodeE);
  EXPECT_NE(list.AddTail(&c), nullptr);
  EXPECT_EQ(order(), (std::vector<PVOID>{&a, &c}));
  PVOID element = nullptr;
  while (list.RemoveHead(&element)) {
  }
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(SupportHelpers, RemovingTheOnlyNodeEmptiesHeadAndTail) {
  CObjectList list;
  int a, b, c;
  PVOID node = list.AddTail(&a);
  list.RemoveAt(node);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  // With head and tail both clear, new nodes link correctly from either end.
  list.AddTail(&b);
  list.AddHead(&a);
  list.AddTail(&c);
  PVOID middle = list.GetHeadPosition();
  PVOID element;
  list.GetNext(&middle, &element);  // middle is now the node of b
  list.RemoveAt(middle);
  std::vector<PVOID> walked;
  for (PVOID p = list.GetHeadPosition(); list.GetNext(&p, &element);) walked.push_back(element);
  EXPECT_EQ(walked, (std::vector<PVOID>{&a, &c}));
  while (list.RemoveHead(&element)) {
  }
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  list.AddHead(&b);
  EXPECT_TRUE(list.GetAt(0, &element));
  EXPECT_EQ(element, &b);
  list.RemoveHead(&element);
}

TEST_F(SupportHelpers, RemoveHeadOfAnEmptyListAndNullArguments) {
  CObjectList list;
  PVOID element = nullptr;
  EXPECT_FALSE(list.RemoveHead(&element));
  EXPECT_EQ(list.GetCount(), 0u);
  int a;
  list.AddTail(&a);
  // A null output is refused before anything is unlinked, so the count stays 1 and the element is
  // not lost.
  EXPECT_FALSE(list.RemoveHead(nullptr));
  EXPECT_EQ(list.GetCount(), 1u);
  PVOID position = nullptr;
  EXPECT_FALSE(list.GetNext(&position, &element));
  EXPECT_FALSE(list.GetAt(0, nullptr));
  list.RemoveHead(&element);
}

TEST_F(SupportHelpers, AddWithoutMemoryLeavesTheListUnchanged) {
  CObjectList list;
  int a, b;
  list.AddTail(&a);
  // The failure stays on for this tag until it is switched off again, so all three ways of adding
  // run into it.
  km::test::FailTag(TAG_OBJECT_LIST_NODE);
  EXPECT_EQ(list.AddTail(&b), nullptr);
  EXPECT_EQ(list.AddHead(&b), nullptr);
  EXPECT_EQ(list.InsertBefore(list.GetHeadPosition(), &b), nullptr);
  km::test::FailTag(TAG_OBJECT_LIST_NODE, false);
  EXPECT_EQ(list.GetCount(), 1u);
  PVOID element;
  EXPECT_TRUE(list.GetAt(0, &element));
  EXPECT_EQ(element, &a);
  EXPECT_TRUE(list.RemoveHead(&element));
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(SupportHelpers, KernelMutexIsRecursiveAndTryLockFromAnotherThreadFailsAtOnce) {
  CKernelMutex mutex;
  EXPECT_TRUE(mutex.TryLock());
  // The mutex is now held twice and needs two releases: after Unlock it is still held once, after
  // Unlock2 it is free for another thread.
  EXPECT_TRUE(mutex.Lock());  // its owner may take it again
  BOOLEAN other = TRUE;
  // Join returns before other is read, so a plain BOOLEAN will do. It starts as TRUE, so FALSE has
  // to come from the TryLock on the other thread.
  unit_test::SystemThread([&] { other = mutex.TryLock(); }).Join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(mutex.Unlock());
  unit_test::SystemThread([&] { other = mutex.TryLock(); }).Join();
  EXPECT_FALSE(other);  // still held once
  EXPECT_TRUE(mutex.Unlock2());
  unit_test::SystemThread([&] {
    other = mutex.TryLock();
    if (other) mutex.Unlock();
  }).Join();
  EXPECT_TRUE(other);
  EXPECT_FALSE(mutex.Reserved1());
  EXPECT_FALSE(mutex.Reserved3());
}

TEST_F(SupportHelpers, KernelMutexLockWaitsForTheOwner) {
  CKernelMutex mutex;
  mutex.Lock();
  std::atomic<bool> got{false};
  // Read before the thread starts; taken later, the number could already include the waiter, and
  // the wait for a higher one would fail.
  const std::size_t waitingBefore = km::test::WaitingThreads();
  unit_test::SystemThread waiter([&] {
    mutex.Lock();
    got = true;
    mutex.Unlock();
  });
  // Once the waiter blocks on the mutex it cannot have taken it.
  ASSERT_TRUE(unit_test::Eventually([&] { return km::test::WaitingThreads() > waitingBefore; }));
  EXPECT_FALSE(got.load());
  mutex.Unlock();
  waiter.Join();
  EXPECT_TRUE(got.load());
}

}  // namespace
