#include "common/clock.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace kestrovane::common {
namespace {

// Nearly every line of the activity log reads the clock, so the real clock
// must not pay for a lock; only a replaced clock does.
struct ClockSlot {
  std::atomic<bool> replaced{false};
  std::mutex mutex;
  std::function<TimePoint()> clock;
};

ClockSlot& clock_slot() {
  // Never destroyed: threads of the run time may still log during exit.
  static ClockSlot* slot = new ClockSlot;
  return *slot;
}

}  // namespace

TimePoint now_utc() {
  ClockSlot& slot = clock_slot();
  if (slot.replaced.load(std::memory_order_acquire)) {
    std::function<TimePoint()> clock;
    {
      std::lock_guard lock(slot.mutex);
      clock = slot.clock;
    }
    if (clock) return clock();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void set_clock_for_tests(std::function<TimePoint()> clock) {
  ClockSlot& slot = clock_slot();
  std::lock_guard lock(slot.mutex);
  const bool replaced = static_cast<bool>(clock);
  slot.clock = std::move(clock);
  slot.replaced.store(replaced, std::memory_order_release);
}

std::string rfc3339(TimePoint t) {
  using namespace std::chrono;
  // Calendar arithmetic on the time point itself: the local time zone never
  // enters, so the offset is always +00:00.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{t - day};
  const auto nanos = time.subseconds().count();

  std::string fraction;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      fraction = fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fraction = fmt::format(".{:06}", nanos / 1'000);
    } else {
      fraction = fmt::format(".{:09}", nanos);
    }
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     fraction);
}

std::int64_t unix_seconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace kestrovane::common
