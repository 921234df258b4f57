#include "service/job_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kestrovane::service {
namespace {

using nlohmann::json;
using Standing = JobLedger::Standing;
using namespace std::chrono_literals;

const json DONE = {
    {"printed_at", "2026-12-19T10:00:00+00:00"}, {"printer", "Kitchen"}, {"status", "done"}};

TEST(JobLedger, AJobIsInHandUntilItsLastHoldGoesThenForgotten) {
  JobLedger ledger;
  const JobLedger::Cycle cycle = ledger.begin_cycle();
  {
    JobLedger::Claim first = ledger.take(42, cycle);
    ASSERT_EQ(first.standing, Standing::TAKEN);
    std::shared_ptr<JobLedger::Hold> entry = first.hold;  // a batch entry's copy
    first.hold.reset();
    EXPECT_EQ(ledger.take(42, cycle).standing, Standing::IN_HAND);
    EXPECT_EQ(ledger.in_hand(), 1u);
    // The number and the text are two jobs, as their status addresses are.
    EXPECT_EQ(ledger.take("42", cycle).standing, Standing::TAKEN);
  }
  // Every hold gone and nothing printed: forgotten, free to print again.
  EXPECT_EQ(ledger.size(), 0u);
  EXPECT_EQ(ledger.take(42, cycle).standing, Standing::TAKEN);
}

TEST(JobLedger, APrintedJobIsHandedBackForItsReportsUntilEachIsConfirmed) {
  JobLedger ledger;
  const JobLedger::Cycle cycle = ledger.begin_cycle();
  const json second = {{"printer", "Bar"}, {"status", "done"}};
  {
    JobLedger::Claim taken = ledger.take(7, cycle);
    taken.hold->printed(DONE);
    taken.hold->printed(second);  // the job maps to two printers
  }

  JobLedger::Claim again = ledger.take(7, cycle);
  ASSERT_EQ(again.standing, Standing::UNCONFIRMED);
  EXPECT_EQ(ledger.take(7, cycle).standing, Standing::IN_HAND) << "held while its reports go";
  EXPECT_EQ(again.hold->unconfirmed(), (std::vector<json>{DONE, second}));
  // The first confirmed, then the sender fails (a throw, a cycle that ends):
  // the second stays, as it was first sent.
  again.hold->confirmed(DONE);
  again.hold.reset();
  again = ledger.take(7, cycle);
  ASSERT_EQ(again.standing, Standing::UNCONFIRMED);
  EXPECT_EQ(again.hold->unconfirmed(), std::vector<json>{second});
  again.hold->confirmed(second);
  again.hold.reset();
  // Confirmed, and this cycle's pull was sent before that: it skips the job.
  EXPECT_EQ(ledger.take(7, cycle).standing, Standing::CONFIRMED_SINCE_PULL);
}

TEST(JobLedger, AConfirmedJobIsSkippedByOlderPullsOnlyAndKeptWhileTheyRun) {
  auto now = JobLedger::TimePoint{} + 1h;
  JobLedger ledger([&] { return now; });
  // Its list is made now, its answer comes late.
  std::unique_ptr<JobLedger::Cycle> slow_pull(new JobLedger::Cycle(ledger.begin_cycle()));
  now += 1s;
  {
    const JobLedger::Cycle first = ledger.begin_cycle();
    JobLedger::Claim printing = ledger.take(5, first);
    ASSERT_EQ(printing.standing, Standing::TAKEN);
    printing.hold->printed(DONE);
    now += 1s;
    printing.hold->confirmed(DONE);
  }
  now += 1s;
  EXPECT_EQ(ledger.take(5, *slow_pull).standing, Standing::CONFIRMED_SINCE_PULL);
  EXPECT_EQ(ledger.size(), 1u) << "kept while the slow pull runs";
  {
    // A pull sent after the confirmation carries the job only as a reprint.
    const JobLedger::Cycle later = ledger.begin_cycle();
    JobLedger::Claim reprint = ledger.take(5, later);
    EXPECT_EQ(reprint.standing, Standing::TAKEN);
  }
  {
    const JobLedger::Cycle first = ledger.begin_cycle();
    JobLedger::Claim printing = ledger.take(6, first);
    printing.hold->printed(DONE);
    printing.hold->confirmed(DONE);
  }
  EXPECT_EQ(ledger.size(), 1u);
  slow_pull.reset();
  EXPECT_EQ(ledger.size(), 0u) << "no cycle left that began before the confirmation";
  // With no cycle running, a confirmation is not kept at all.
  const JobLedger::Cycle last = ledger.begin_cycle();
  now += 1s;
  ledger.take(8, last).hold->confirmed(DONE);
  EXPECT_EQ(ledger.size(), 1u);
}

TEST(JobLedger, OfCyclesReachingOneJobAtOnceExactlyOneTakesIt) {
  JobLedger ledger;
  const JobLedger::Cycle cycle = ledger.begin_cycle();
  std::atomic<int> taken{0};
  std::atomic<bool> go{false};
  std::vector<std::shared_ptr<JobLedger::Hold>> holds(16);
  std::vector<std::thread> cycles;
  for (std::size_t i = 0; i < holds.size(); ++i) {
    cycles.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      JobLedger::Claim claim = ledger.take(9, cycle);
      if (claim.standing == Standing::TAKEN) ++taken;
      holds[i] = std::move(claim.hold);
    });
  }
  go = true;
  for (auto& cycle_thread : cycles) cycle_thread.join();
  EXPECT_EQ(taken, 1);
}

TEST(JobLedger, ExpiryAndCapacityNeverDropAJobInHand) {
  auto now = JobLedger::TimePoint{};
  JobLedger ledger([&] { return now; }, 3, 24h);
  const JobLedger::Cycle cycle = ledger.begin_cycle();
  // Job 1 stays in hand throughout (a print that ran past its limit).
  JobLedger::Claim in_hand = ledger.take(1, cycle);
  now += 1h;
  for (int id : {2, 3}) {
    ledger.take(id, cycle).hold->printed(DONE);
    now += 1h;
  }
  // A fourth job makes room by dropping the oldest entry not in hand.
  JobLedger::Claim fourth = ledger.take(4, cycle);
  EXPECT_EQ(ledger.size(), 3u);
  EXPECT_EQ(ledger.take(1, cycle).standing, Standing::IN_HAND);
  EXPECT_EQ(ledger.take(3, cycle).standing, Standing::UNCONFIRMED);
  // Full of jobs in hand, the ledger grows rather than forget one.
  JobLedger::Claim fifth = ledger.take(5, cycle);
  JobLedger::Claim sixth = ledger.take(6, cycle);
  EXPECT_EQ(ledger.size(), 4u);
  EXPECT_EQ(ledger.in_hand(), 4u);

  // A day on: an unconfirmed job is served as a new one, a job in hand stays so.
  JobLedger day([&] { return now; }, 10, 24h);
  const JobLedger::Cycle day_cycle = day.begin_cycle();
  JobLedger::Claim held = day.take(1, day_cycle);
  day.take(2, day_cycle).hold->printed(DONE);
  now += 25h;
  EXPECT_EQ(day.take(1, day_cycle).standing, Standing::IN_HAND);
  EXPECT_EQ(day.take(2, day_cycle).standing, Standing::TAKEN);
}

}  // namespace
}  // namespace kestrovane::service
