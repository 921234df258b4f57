#include "service/job_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrovane::service {
namespace {

using nlohmann::json;
using Standing = JobLedger::Standing;
using namespace std::chrono_literals;

TEST(JobLedger, AJobIsInHandUntilItsLastHoldGoesThenForgottenOrUnconfirmed) {
  JobLedger ledger;
  {
    JobLedger::Claim first = ledger.take(42);
    ASSERT_EQ(first.standing, Standing::TAKEN);
    std::shared_ptr<JobLedger::Hold> entry = first.hold;  // a batch entry's copy
    first.hold.reset();
    EXPECT_EQ(ledger.take(42).standing, Standing::IN_HAND);
    // The number and the text are two jobs, as their status addresses are.
    EXPECT_EQ(ledger.take("42").standing, Standing::TAKEN);
  }
  // Every hold gone and nothing unconfirmed: forgotten, free to print again.
  EXPECT_EQ(ledger.size(), 0u);
  EXPECT_EQ(ledger.take(42).standing, Standing::TAKEN);
}

TEST(JobLedger, AnUnconfirmedPrintIsHandedBackForItsReportUntilConfirmed) {
  JobLedger ledger;
  const json done = {
      {"printed_at", "2026-12-19T10:00:00+00:00"}, {"printer", "Kitchen"}, {"status", "done"}};
  ledger.take(7).hold->unconfirmed(done);

  JobLedger::Claim again = ledger.take(7);
  ASSERT_EQ(again.standing, Standing::UNCONFIRMED);
  EXPECT_EQ(ledger.take(7).standing, Standing::IN_HAND) << "held while its report is sent";
  // A cycle that fails before it sends leaves the job as it was.
  again.hold.reset();
  again = ledger.take(7);
  ASSERT_EQ(again.standing, Standing::UNCONFIRMED);
  std::vector<json> reports = again.hold->take_unconfirmed();
  EXPECT_EQ(reports, std::vector<json>{done});
  // Refused once more: given back, and handed out as it was first sent.
  again.hold->unconfirmed(reports.front());
  again.hold.reset();
  again = ledger.take(7);
  ASSERT_EQ(again.standing, Standing::UNCONFIRMED);
  EXPECT_EQ(again.hold->take_unconfirmed(), std::vector<json>{done});
  // Confirmed: nothing given back, and the job is forgotten.
  again.hold.reset();
  EXPECT_EQ(ledger.size(), 0u);
}

TEST(JobLedger, OfCyclesReachingOneJobAtOnceExactlyOneTakesIt) {
  JobLedger ledger;
  std::atomic<int> taken{0};
  std::atomic<bool> go{false};
  std::vector<std::shared_ptr<JobLedger::Hold>> holds(16);
  std::vector<std::thread> cycles;
  for (std::size_t i = 0; i < holds.size(); ++i) {
    cycles.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      JobLedger::Claim claim = ledger.take(9);
      if (claim.standing == Standing::TAKEN) ++taken;
      holds[i] = std::move(claim.hold);
    });
  }
  go = true;
  for (auto& cycle : cycles) cycle.join();
  EXPECT_EQ(taken, 1);
}

TEST(JobLedger, EntriesLeaveAfterADayAndTheOldestLeaveFirstWhenFull) {
  auto now = JobLedger::TimePoint{};
  JobLedger ledger([&] { return now; }, 3, 24h);
  const json done = {{"status", "done"}};
  for (int id : {1, 2, 3}) {
    ledger.take(id).hold->unconfirmed(done);
    now += 1h;
  }
  // A fourth job makes room by dropping the oldest.
  ledger.take(4).hold->unconfirmed(done);
  EXPECT_EQ(ledger.size(), 3u);
  EXPECT_EQ(ledger.take(1).standing, Standing::TAKEN) << "the oldest left";
  // A day after they were taken, unconfirmed jobs are served as new ones.
  now += 23h;
  EXPECT_EQ(ledger.take(2).standing, Standing::TAKEN);
  EXPECT_EQ(ledger.take(4).standing, Standing::UNCONFIRMED);
}

}  // namespace
}  // namespace kestrovane::service
