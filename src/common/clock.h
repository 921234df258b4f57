#pragma once
// UTC time: an injectable clock, RFC 3339 text and Unix seconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrovane::common {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The clock every part of the agent reads. Tests replace it.
TimePoint now_utc();
void set_clock_for_tests(
    std::function<TimePoint()> clock);  // empty function restores the system clock

// "2026-03-05T14:07:09.123456700+00:00": fraction only when non-zero, with 3,
// 6 or 9 digits (the fewest that are exact), offset always +00:00.
std::string rfc3339(TimePoint t);

std::int64_t unix_seconds(TimePoint t);

}  // namespace kestrovane::common
