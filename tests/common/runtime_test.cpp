/*
 * Exercises two thread pools, one for tasks and one for blocking work, through the free functions
 * and through Runtime objects that a test builds, stops and destroys itself. Promises and latches
 * fix the order of events where an outcome must be certain, so that a thread is known to be inside
 * its work before the next step. Work that throws or is cancelled comes back as an error whose
 * text starts with a task number. That number depends on what ran before, so the texts are matched
 * by pattern.
 */
#include "common/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::common {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

// Reads 12 out of a text such as "task 12 panicked". Another start fails the calling test without
// ending it, and 0 is returned so that the comparison can still be made.
std::uint64_t id_of(const std::string& description) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(description, match, std::regex("^task ([0-9]+) "))) << description;
  return match.empty() ? 0 : std::stoull(match[1]);
}

TEST(RunBlocking, AnswersTheWorkersValueFromAnotherThread) {
  const auto caller = std::this_thread::get_id();
  auto result = run_blocking([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(*result, caller);

  auto text = run_blocking([] { return std::string("done"); });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "done");

  bool ran = false;
  // The type is written out to pin that work returning nothing gives a TaskResult<void>, which
  // still tells success from failure.
  TaskResult<void> nothing = run_blocking([&] { ran = true; });
  EXPECT_TRUE(nothing.has_value());
  EXPECT_TRUE(ran);

  // Move-only results pass through.
  auto owned = run_blocking([] { return std::make_unique<int>(7); });
  ASSERT_TRUE(owned.has_value());
  // The first dereference opens the result, the second the unique_ptr inside it.
  EXPECT_EQ(**owned, 7);
}

TEST(RunBlocking, WorkThatThrowsEndsAbnormallyWithItsDescription) {
  struct Case {
    std::function<int()> work;
    std::string pattern;
  };
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("printer on fire"); },
       R"(task [0-9]+ panicked with message "printer on fire")"},
      {[]() -> int { throw std::runtime_error(""); }, R"(task [0-9]+ panicked with message "")"},
      {[]() -> int { throw std::runtime_error("say \"hi\"\nC:\\tmp\t\x01"); },
       R"(task [0-9]+ panicked with message "say \\"hi\\"\\nC:\\\\tmp\\t\\u\{1\}")"},
      {[]() -> int { throw 42; }, "task [0-9]+ panicked"},
  };
  for (const auto& c : cases) {
    auto result = run_blocking(c.work);
    ASSERT_FALSE(result.has_value()) << c.pattern;
    // MatchesRegex must match the whole text, so anything added after the message would fail too.
    EXPECT_THAT(result.error().text, MatchesRegex(c.pattern));
  }

  // Numbers grow with every piece of work.
  auto first = run_blocking([]() -> int { throw 1; });
  // Handed in only after the first call has returned, so its number must be strictly greater.
  auto second = run_blocking([]() -> int { throw 2; });
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_LT(id_of(first.error().text), id_of(second.error().text));

  // The pool is unharmed by the failures.
  EXPECT_EQ(run_blocking([] { return 5; }).value(), 5);
}

TEST(RunBlockingFor, AnAbandonedWaitLeavesTheWorkRunningToItsEnd) {
  // The work outlives the call that started it, so both promises are shared and the closure holds
  // its own references.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<std::string>>();
  std::shared_future<void> released = release->get_future().share();
  std::future<std::string> finished_value = finished->get_future();

  auto waited = run_blocking_for(
      [released, finished] {
        released.wait();
        finished->set_value("printed");
        return std::string("dropped result");
      },
      10ms);
  EXPECT_FALSE(waited.has_value());
  // One owner is this test, the other the closure. A count of 1 would mean that the work was
  // dropped at the limit.
  EXPECT_EQ(finished.use_count(), 2);  // still held by the running work

  release->set_value();
  EXPECT_EQ(finished_value.get(), "printed");

  // Work that ends within the limit answers as run_blocking does.
  auto quick = run_blocking_for([] { return 3; }, 60s);
  // Two layers: the outer one says whether the work ended within the limit, the inner one whether
  // it returned or threw.
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->value(), 3);
  auto failing = run_blocking_for([] { throw std::logic_error("bad"); }, 60s);
  ASSERT_TRUE(failing.has_value());
  EXPECT_THAT(failing->error().text, MatchesRegex(R"(task [0-9]+ panicked with message "bad")"));
}

// The task blocks its own thread until the blocking pool answers. If that nested wait could not be
// served, the test would hang in get() and not fail.
TEST(SpawnTask, ATaskMayWaitForBlockingWork) {
  std::promise<bool> done;
  spawn_task([&] { done.set_value(run_blocking([] { return true; }).value()); });
  EXPECT_TRUE(done.get_future().get());
}

TEST(Runtime, ATaskThatThrowsEndsAloneAndIsDescribedOnStandardError) {
  // The first number is the core size of the task pool, the second the number of blocking threads.
  Runtime runtime(1, 1);
  // Capturing starts before the spawn, since the task may fail and write its line immediately.
  testing::internal::CaptureStderr();
  std::promise<std::string> described;
  runtime.spawn([] { throw std::runtime_error("lost"); },
                [&](const std::string& description) { described.set_value(description); });
  const std::string description = described.get_future().get();  // after the line was written
  EXPECT_THAT(description, MatchesRegex(R"(task [0-9]+ panicked with message "lost")"));
  // Equality with one line also shows that nothing else was written.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), description + "\n");
  // The task pool goes on.
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  after.get_future().wait();
}

TEST(Runtime, TheTaskPoolGrowsWhileEveryThreadWaits) {
  Runtime runtime(2, 1);
  constexpr int WAITING = 12;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  // Each task copies the shared_future and so waits on an object of its own, while the counter is
  // shared by reference.
  for (int i = 0; i < WAITING; ++i)
    runtime.spawn([&, released] {
      ++started;
      released.wait();
    });
  // Every task got a thread of its own although the pool has two at its core.
  for (int i = 0; i < 2000 && started < WAITING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above gives up after 2000 naps of 1 ms, so a pool that stays at two threads fails
  // here and does not hang. EXPECT lets the test go on to the release, which the waiting tasks
  // need.
  EXPECT_EQ(started, WAITING);
  release.set_value();
}

TEST(Runtime, WorkThatNeverRanEndsAsCancelledWhenStopped) {
  auto runtime = std::make_unique<Runtime>(1, 1);

  // Occupy the only blocking thread.
  std::promise<void> started;
  std::promise<void> release;
  std::thread occupant([&] {
    auto result = runtime->run_blocking([&] {
      started.set_value();
      release.get_future().wait();
      return 1;
    });
    EXPECT_EQ(result.value(), 1);  // running work goes on to its end
  });
  // Without this wait the second piece of work could reach the single blocking thread first and
  // run.
  started.get_future().wait();

  // Queued behind it (or, if stop() wins the race, refused at once): it never runs.
  bool queued_ran = false;
  // Starts as a success, so the error checked below must have been written by the thread.
  TaskResult<int> queued_result = 0;
  std::thread queued([&] {
    queued_result = runtime->run_blocking([&] {
      queued_ran = true;
      return 2;
    });
  });

  runtime->stop();
  // This join comes before the release, so it returns only if stop() answers queued work without
  // waiting for the running piece.
  queued.join();
  ASSERT_FALSE(queued_result.has_value());
  EXPECT_THAT(queued_result.error().text, MatchesRegex("task [0-9]+ was cancelled"));

  auto late = runtime->run_blocking([] { return 3; });
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error().text, MatchesRegex("task [0-9]+ was cancelled"));

  release.set_value();
  occupant.join();
  // queued_ran is a plain bool, so it is read only after the runtime and its threads are gone.
  runtime.reset();
  EXPECT_FALSE(queued_ran);
}

// Holds every blocking thread of a runtime until released.
class BlockingThreadsHeld {
 public:
  // Each occupant hands in one piece of work that counts the latch down from inside, so the
  // constructor returns when that many blocking threads are really taken. Asking for more than the
  // runtime has would wait forever.
  BlockingThreadsHeld(Runtime& runtime, int threads) : started_(threads) {
    for (int i = 0; i < threads; ++i)
      occupants_.emplace_back([&runtime, this] {
        EXPECT_TRUE(runtime
                        .run_blocking([this] {
                          started_.count_down();
                          released_.wait();
                        })
                        .has_value());
      });
    started_.wait();
  }
  // Covers a test that ends early at an ASSERT: destroying a thread that was not joined would
  // terminate the program.
  ~BlockingThreadsHeld() { release(); }

  // May be called again: the emptied list marks the release as done, and a second set_value would
  // throw.
  void release() {
    if (occupants_.empty()) return;
    release_.set_value();
    for (auto& occupant : occupants_) occupant.join();
    occupants_.clear();
  }

 private:
  std::latch started_;
  std::promise<void> release_;
  // Initialised from release_, so it must stay declared after it.
  std::shared_future<void> released_ = release_.get_future().share();
  std::vector<std::thread> occupants_;
};

TEST(Runtime, WorkStillQueuedAtTheLimitIsWithdrawnAndLetGoAtOnce) {
  auto runtime = std::make_unique<Runtime>(1, 2);
  BlockingThreadsHeld held(*runtime, 2);

  // Queued ahead of the work that is given up, and kept.
  std::atomic<bool> kept_ran{false};
  std::thread keeper(
      [&] { EXPECT_TRUE(runtime->run_blocking([&] { kept_ran = true; }).has_value()); });
  while (runtime->queued_blocking_work() == 0) std::this_thread::yield();

  std::atomic<int> withdrawn_ran{0};
  for (int i = 0; i < 3; ++i) {
    auto captured = std::make_shared<int>(i);
    auto waited = runtime->run_blocking_for(
        [captured, &withdrawn_ran] {
          ++withdrawn_ran;
          return *captured;
        },
        20ms);
    EXPECT_FALSE(waited.has_value());
    // A count of 1 leaves only the test's own pointer: the closure was destroyed by the time the
    // call returned.
    EXPECT_EQ(captured.use_count(), 1) << "the work still holds what it captured";
    EXPECT_EQ(runtime->queued_blocking_work(), 1u) << "only the kept work is queued";
  }

  held.release();
  keeper.join();
  EXPECT_TRUE(kept_ran);
  EXPECT_EQ(runtime->queued_blocking_work(), 0u);
  runtime.reset();  // waits for every blocking thread
  // Read after the reset, when no thread is left that could still run the work.
  EXPECT_EQ(withdrawn_ran, 0);
}

TEST(Runtime, WorkIsEitherStartedOrWithdrawnWhenTheLimitMeetsAFreeThread) {
  constexpr int ROUNDS = 40;
  constexpr int CALLERS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    auto runtime = std::make_unique<Runtime>(1, 2);
    BlockingThreadsHeld held(*runtime, 2);
    std::atomic<int> ran[CALLERS] = {};
    bool answered[CALLERS] = {};
    bool let_go_at_return[CALLERS] = {};
    // The callers and the test thread pass together, so the limits and the delay before the
    // release start at about the same time.
    std::latch ready(CALLERS + 1);
    std::vector<std::thread> callers;
    for (int i = 0; i < CALLERS; ++i)
      callers.emplace_back([&, i] {
        auto token = std::make_shared<int>(i);
        // The token moves into the work, so this weak pointer expires once the work itself has
        // been destroyed.
        std::weak_ptr<int> watch = token;
        ready.arrive_and_wait();
        auto waited = runtime->run_blocking_for(
            [token = std::move(token), &counter = ran[i]] {
              ++counter;
              // Long enough that some work starts before its limit and ends after it.
              std::this_thread::sleep_for(500us);
              return *token;
            },
            std::chrono::milliseconds(1 + i % 4));
        answered[i] = waited.has_value();
        if (waited) {
          EXPECT_EQ(waited->value(), i);
        }
        let_go_at_return[i] = watch.expired();
      });
    ready.arrive_and_wait();
    // Delays of 0 to 4 ms sweep across the callers' limits of 1 to 4 ms. In round 7 the threads
    // come free after about 2 ms, just when caller 1 reaches its limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    held.release();
    for (auto& caller : callers) caller.join();
    // Every piece of work was either taken by a thread or withdrawn.
    EXPECT_EQ(runtime->queued_blocking_work(), 0u) << "round " << round;
    // Work may run on past its limit, so the counters are final only once the runtime has ended.
    runtime.reset();
    for (int i = 0; i < CALLERS; ++i) {
      EXPECT_LE(ran[i], 1) << "round " << round << " caller " << i;
      if (answered[i]) {
        EXPECT_EQ(ran[i], 1) << "round " << round << " caller " << i;
      }
      // Only work that never ran must be gone at return. Work that was started may still hold its
      // token when its caller gives up.
      if (ran[i] == 0) {
        EXPECT_TRUE(let_go_at_return[i]) << "round " << round << " caller " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kestrovane::common
