/*
 * Checks the timestamped activity log against exact text, which a clock frozen at one instant
 * makes possible. Each test starts from a reset log, appends lines and compares what
 * latest_log_lines returns, oldest first. The log is shared by the whole process, so the fixture
 * resets it before and after a test, and writer threads are joined before the final checks.
 */
#include "common/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono;

// The fraction ends in two zeros, so a stamp that trimmed digits would not match STAMP.
const TimePoint FIXED_TIME = TimePoint(sys_days(2026y / 3 / 5)) + hours(14) + minutes(7) +
                             seconds(9) + nanoseconds(123456700);
const std::string STAMP = "[2026-03-05T14:07:09.123456700+00:00] ";

class ActivityLog : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_for_tests();
    set_clock_for_tests([] { return FIXED_TIME; });
  }
  void TearDown() override {
    set_clock_for_tests({});
    reset_log_for_tests();
  }
};

TEST_F(ActivityLog, LinesCarryTheStampAndTheMessageUnchanged) {
  EXPECT_TRUE(latest_log_lines().empty());

  append_log_line("✅ Printed");
  append_log_line("");
  append_log_line("first\nsecond\r\n");

  // An empty message still makes an entry, the bare stamp with its trailing space, and line breaks
  // inside a message do not split it.
  const std::vector<std::string> expected = {STAMP + "✅ Printed", STAMP,
                                             STAMP + "first\nsecond\r\n"};
  EXPECT_EQ(latest_log_lines(), expected);
  // Reading leaves the log as it was.
  EXPECT_EQ(latest_log_lines(), expected);
}

TEST_F(ActivityLog, KeepsTheNewestLinesUpToTheLimit) {
  for (int appends : {199, 200, 201, 250}) {
    reset_log_for_tests();
    for (int i = 1; i <= appends; ++i) append_log_line("line " + std::to_string(i));

    const auto lines = latest_log_lines();
    const int held = std::min<int>(appends, MAX_LOG_LINES);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(held)) << appends;
    const int first = appends - held + 1;
    for (int k = 0; k < held; ++k) {
      ASSERT_EQ(lines[k], STAMP + "line " + std::to_string(first + k)) << appends;
    }
  }
}

TEST_F(ActivityLog, ConcurrentWritersLoseNoLineAndNeverExceedTheLimit) {
  constexpr int THREADS = 8;
  // 8 x 25 = exactly the limit: every line must survive.
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < 25; ++i) append_log_line(std::to_string(t) + ":" + std::to_string(i));
      });
    }
    for (auto& w : writers) w.join();
    const auto lines = latest_log_lines();
    // The thread number in front makes all 200 texts different, so a lost line would shrink the
    // set.
    const std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), MAX_LOG_LINES);
  }

  // Far over the limit, with a reader watching the size meanwhile.
  std::atomic<bool> writing{true};
  // The reader thread alone stores this value, so its separate load and store lose no update.
  std::atomic<std::size_t> largest{0};
  std::thread reader([&] {
    while (writing) largest = std::max(largest.load(), latest_log_lines().size());
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 500; ++i) append_log_line("more");
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_LE(largest.load(), MAX_LOG_LINES);
  EXPECT_EQ(latest_log_lines().size(), MAX_LOG_LINES);
}

TEST_F(ActivityLog, ABrokenLogDropsAppendsAndReadsEmpty) {
  append_log_line("before");
  mark_log_broken_for_tests();
  EXPECT_TRUE(latest_log_lines().empty());
  append_log_line("after");
  EXPECT_TRUE(latest_log_lines().empty());

  // A reset also has to lift the broken state, and the line appended while broken must not
  // reappear.
  reset_log_for_tests();
  append_log_line("again");
  EXPECT_EQ(latest_log_lines(), std::vector<std::string>{STAMP + "again"});
}

TEST_F(ActivityLog, ReportPrintsAWholeLineAndLogsTheSameWords) {
  ::testing::internal::CaptureStdout();
  report("🖨️ Printing to Kitchen");
  print_line("stdout only");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🖨️ Printing to Kitchen\nstdout only\n");
  EXPECT_EQ(latest_log_lines(), std::vector<std::string>{STAMP + "🖨️ Printing to Kitchen"});
}

}  // namespace
}  // namespace kestrovane::common
