// The USB logical terminals' jack refresh against a USB terminal of our own whose
// jacks we change: what a refresh keeps when the read fails or writes nothing, the
// path for more jacks than the refresh's own buffer holds, and KS-style readers
// (count, then records) on another thread while the count changes under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "TerminalUnits.h"
#include "USBUAUnitTerminal.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_terminal_refresh_test {
namespace {

using unit_test::Create;
using unit_test::Drop;

// Jack i of a set of n: the set's count in the colour, the jack's number in the
// channel mask, so that a record tells which set and which place it came from.
JACK_RECORD JackOf(ULONG n, ULONG i) { return JACK_RECORD{i + 1, n, 1, 1, 0, 0, 0, 1, 0}; }
std::vector<JACK_RECORD> SetOf(ULONG n) {
  std::vector<JACK_RECORD> set;
  for (ULONG i = 0; i < n; ++i) set.push_back(JackOf(n, i));
  return set;
}

// A USB terminal whose jacks the test replaces (under the base's lock), and whose
// description can fail or answer success without writing a record.
class ChangingTerminal : public COutputTerminalUnit {
 public:
  enum Answer { Records, Fails, WritesNothing };
  ChangingTerminal(PUNKNOWN outer, ULONG id) : COutputTerminalUnit(outer, id) {}
  NTSTATUS StartWith(ULONG n) {
    const ULONG type = 1;
    const auto set = SetOf(n);
    return COutputTerminalUnit::Init(0, 1, &type, n, set.data());
  }
  void Have(ULONG n) { ASSERT_EQ(StoreJacks(SetOf(n).data(), n), STATUS_SUCCESS); }
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG bytes, PJACK_RECORD jacks, ULONG index) override {
    if (answer == Fails) return failure;
    if (answer == WritesNothing) return STATUS_SUCCESS;
    return COutputTerminalUnit::GetJackDescription(bytes, jacks, index);
  }
  Answer answer = Records;
  NTSTATUS failure = STATUS_INVALID_PARAMETER;
};

class TerminalRefreshTest : public unit_test::PoolBalanced {
 protected:
  void TearDown() override {
    km::test::ClearPoolFailures();
    Drop(logical_);
    Drop(usb_);
    PoolBalanced::TearDown();
  }
  void Start(ULONG n) {
    usb_ = Create<ChangingTerminal>(ULONG(30));
    ASSERT_EQ(usb_->StartWith(n), STATUS_SUCCESS);
    logical_ = Create<CUSBOutputTerminalUnit>(ULONG(31), ULONG(0));
    HAL_CAPS info = {};
    ASSERT_EQ(logical_->Init(static_cast<PAUDIOUNIT>(usb_), &info), STATUS_SUCCESS);
  }
  // The logical terminal's records, read as the topology reads them.
  std::vector<JACK_RECORD> Held() {
    PTERMINALCONTROL t = logical_;
    ULONG n = 0;
    EXPECT_EQ(t->GetJackCount(&n, 0), STATUS_SUCCESS);
    std::vector<JACK_RECORD> records(n);
    if (n) {
      EXPECT_EQ(t->GetJackDescription(ULONG(n * sizeof(JACK_RECORD)), records.data(), 0), STATUS_SUCCESS);
    }
    return records;
  }

  ChangingTerminal* usb_ = nullptr;
  CUSBOutputTerminalUnit* logical_ = nullptr;
};

bool Same(const std::vector<JACK_RECORD>& a, const std::vector<JACK_RECORD>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(JACK_RECORD)) == 0;
}

struct RefreshCase {
  const char* label;
  ULONG before, after;  // jacks held at the start, on the USB terminal at the refresh
  ChangingTerminal::Answer answer;
  NTSTATUS failure;
  std::vector<JACK_RECORD> held;  // what the logical terminal holds after the refresh
};

// Both counts below and above the refresh's own eight records.
TEST_F(TerminalRefreshTest, ARefreshKeepsOnlyRecordsTheTerminalWrote) {
  const RefreshCase cases[] = {
      {"new records, a count of its own", 2, 5, ChangingTerminal::Records, 0, SetOf(5)},
      {"twelve jacks", 12, 12, ChangingTerminal::Records, 0, SetOf(12)},
      {"the read refused: the jacks it had", 3, 3, ChangingTerminal::Fails, STATUS_INVALID_PARAMETER, SetOf(3)},
      {"no memory on the terminal's side: the jacks it had", 3, 3, ChangingTerminal::Fails,
       STATUS_INSUFFICIENT_RESOURCES, SetOf(3)},
      {"success without a record written: zeroes", 3, 3, ChangingTerminal::WritesNothing, 0,
       std::vector<JACK_RECORD>(3, JACK_RECORD{})},
      {"success without a record written, twelve jacks: zeroes", 12, 12, ChangingTerminal::WritesNothing, 0,
       std::vector<JACK_RECORD>(12, JACK_RECORD{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Start(c.before);
    // A refresh of the same records first, so that the refresh's own buffer held
    // records before the one under test.
    ASSERT_EQ(logical_->Update(0, nullptr), STATUS_SUCCESS);
    usb_->Have(c.after);
    usb_->answer = c.answer;
    usb_->failure = c.failure;
    logical_->Update(0, nullptr);
    EXPECT_TRUE(Same(Held(), c.held));
    Drop(logical_);
    Drop(usb_);
    logical_ = nullptr;
    usb_ = nullptr;
  }
}

// More jacks than the refresh's own buffer are read into a temporary of their own:
// without it, the refresh fails and keeps the jacks it had.
TEST_F(TerminalRefreshTest, MoreThanEightJacksAreReadIntoATemporary) {
  Start(12);
  usb_->Have(12);
  km::test::FailTag(km::test::MakeTag("Term"));
  EXPECT_EQ(logical_->Update(0, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  km::test::ClearPoolFailures();
  EXPECT_TRUE(Same(Held(), SetOf(12)));
  usb_->Have(9);
  EXPECT_EQ(logical_->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(Same(Held(), SetOf(9)));
}

// The status thread refreshes while another thread reads the jacks as a KS request
// does: the count, then the records for that count. Every answer is one whole set
// (the count's own records), or a refusal because the count fell in between; never
// a record of another set or of nothing.
TEST_F(TerminalRefreshTest, ReadersMeetingARefreshThatChangesTheCountSeeWholeSets) {
  Start(2);
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0}, refusals{0};
  std::thread reader([&] {
    PTERMINALCONTROL t = logical_;
    std::vector<JACK_RECORD> records(16);
    while (!stop) {
      ULONG n = 0;
      ASSERT_EQ(t->GetJackCount(&n, 0), STATUS_SUCCESS);
      ASSERT_TRUE(n == 2 || n == 5 || n == 12) << n;
      std::fill(records.begin(), records.end(), JACK_RECORD{0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0});
      const NTSTATUS s = t->GetJackDescription(ULONG(n * sizeof(JACK_RECORD)), records.data(), 0);
      if (s == STATUS_INVALID_BUFFER_SIZE) {
        ++refusals;
        continue;
      }
      ASSERT_EQ(s, STATUS_SUCCESS);
      // A count that rose in between gives the first n records of the larger set.
      const ULONG set = records[0].Color;
      ASSERT_TRUE(set >= n) << set << " for " << n;
      for (ULONG i = 0; i < n; ++i) {
        ASSERT_EQ(records[i].Color, set) << "record " << i << " of " << n;
        ASSERT_EQ(records[i].ChannelMapping, i + 1);
      }
      ++answers;
    }
  });
  const ULONG counts[] = {5, 2, 12, 2, 5, 12};
  for (int i = 0; i < 600; ++i) {
    usb_->Have(counts[i % 6]);
    ASSERT_EQ(logical_->Update(0, nullptr), STATUS_SUCCESS);
  }
  EXPECT_TRUE(unit_test::Eventually([&] { return answers.load() >= 20; }));
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace usbuaunit_terminal_refresh_test
