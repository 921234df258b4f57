/*
 * Pins down how time points become RFC 3339 text and whole Unix seconds, and that the clock behind
 * now_utc can be replaced. Fixed moments keep the expected texts exact, and the test that replaces
 * the clock also puts it back, since the replacement would outlast it.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_dir.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono;

TimePoint at(sys_days day, nanoseconds time_of_day) {
  return TimePoint(day) + time_of_day;
}

const nanoseconds T_14_07_09 = hours(14) + minutes(7) + seconds(9);

TEST(Rfc3339, WritesTheFewestExactFractionDigitsAndAFixedOffset) {
  // Fractions come in groups of three digits: 100 ms gives .100, not .1, and 123456700 ns needs
  // all nine. The last case lies before the epoch, so it must borrow from the previous second.
  const std::pair<TimePoint, const char*> cases[] = {
      {at(2026y / 3 / 5, T_14_07_09), "2026-03-05T14:07:09+00:00"},
      {at(2026y / 3 / 5, T_14_07_09 + milliseconds(123)), "2026-03-05T14:07:09.123+00:00"},
      {at(2026y / 3 / 5, T_14_07_09 + milliseconds(100)), "2026-03-05T14:07:09.100+00:00"},
      {at(2026y / 3 / 5, T_14_07_09 + microseconds(123456)), "2026-03-05T14:07:09.123456+00:00"},
      {at(2026y / 3 / 5, T_14_07_09 + microseconds(1)), "2026-03-05T14:07:09.000001+00:00"},
      {at(2026y / 3 / 5, T_14_07_09 + nanoseconds(123456700)),
       "2026-03-05T14:07:09.123456700+00:00"},
      {at(2026y / 3 / 5, T_14_07_09 + nanoseconds(1)), "2026-03-05T14:07:09.000000001+00:00"},
      {at(1970y / 1 / 1, nanoseconds(0)), "1970-01-01T00:00:00+00:00"},
      {at(2024y / 2 / 29, hours(23) + minutes(59) + seconds(59) + milliseconds(999)),
       "2024-02-29T23:59:59.999+00:00"},
      {TimePoint(nanoseconds(-1)), "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& [time, expected] : cases) EXPECT_EQ(rfc3339(time), expected);
}

TEST(Rfc3339, IgnoresTheLocalTimeZone) {
  const TimePoint time = at(2026y / 3 / 5, T_14_07_09);
  for (const char* zone : {"Asia/Kolkata", "America/New_York", "Pacific/Chatham"}) {
    testing::ScopedEnv tz("TZ", zone);
    // The C library takes up a changed TZ for certain only when tzset is called.
    tzset();
    EXPECT_EQ(rfc3339(time), "2026-03-05T14:07:09+00:00") << zone;
  }
  tzset();
}

TEST(UnixSeconds, CountsWholeSecondsSinceTheEpochRoundingDown) {
  EXPECT_EQ(unix_seconds(TimePoint(seconds(1765000000) + milliseconds(999))), 1765000000);
  EXPECT_EQ(unix_seconds(TimePoint(nanoseconds(0))), 0);
  // One nanosecond before the epoch belongs to second -1; plain integer division would give 0.
  EXPECT_EQ(unix_seconds(TimePoint(nanoseconds(-1))), -1);
}

TEST(NowUtc, FollowsAReplacedClockUntilRestored) {
  const TimePoint fixed = at(2026y / 3 / 5, T_14_07_09);
  set_clock_for_tests([fixed] { return fixed; });
  EXPECT_EQ(now_utc(), fixed);

  // An empty function brings the system clock back.
  set_clock_for_tests({});
  const auto before = system_clock::now();
  EXPECT_GE(now_utc(), before);
}

}  // namespace
}  // namespace kestrovane::common
