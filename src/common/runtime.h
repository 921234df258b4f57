#pragma once
// The run time: a pool of worker threads for command tasks, and a larger pool
// for blocking work (rendering and printing, child processes, blocking HTTP)
// so that slow printers never starve the tasks.
//
// The task pool keeps one thread per hardware thread and grows when every one
// of them is busy: a task may wait a long time (a poll cycle waits up to 30 s
// for a hung printer, and the page starts one every 3 s), and such waits must
// never hold back the tasks that come after them. Threads beyond the core
// number end after a while without work. The blocking pool has a fixed number
// of threads, started as work arrives and kept.
//
//   spawn_task(f)                    runs f on the task pool and forgets it.
//   run_blocking(f)                  runs f on the blocking pool and waits for its end.
//   run_blocking_for(f, limit)       the same, but gives up waiting after `limit`. If f has
//                                    started by then, it runs on to its end regardless and its
//                                    result is dropped. If it still waits in the queue (every
//                                    blocking thread busy), it is withdrawn: it never runs, and
//                                    f with all it captured is destroyed before the call returns,
//                                    so a print given up as failed cannot happen later. Starting
//                                    and withdrawing are decided under the pool's one lock:
//                                    exactly one of them happens.
//
// Work that ends abnormally (it throws, or never ran because the pool shut
// down) yields a TaskFailure with the run time's description:
//   "task {id} panicked with message \"{what()}\""  a std::exception
//   "task {id} panicked"                             anything else thrown
//   "task {id} was cancelled"                        never ran
// {id} is a process-wide number, increasing with every submitted piece of work.
//
// Waiting blocks the calling thread; a task that waits for blocking work
// keeps its worker thread busy meanwhile. Blocking work should not wait for
// further blocking work: with every blocking thread waiting, none is left to
// run what they wait for.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

namespace kestrovane::common {

// Threads of the blocking pool: blocking work mostly waits (for a child
// process, a printer, the network), so many more than there are cores.
inline constexpr std::size_t BLOCKING_POOL_THREADS = 64;

struct TaskFailure {
  std::string text;
};

template <typename T>
using TaskResult = tl::expected<T, TaskFailure>;

namespace detail {

// One piece of work as the pools see it; the waiting side of blocking work
// lives in BlockingCall.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run() = 0;  // may throw: the pool turns that into an abnormal end
  virtual void end_abnormally(std::string description) noexcept = 0;
};

template <typename T, typename F>
class BlockingCall final : public PoolJob {
 public:
  explicit BlockingCall(F work) : work_(std::move(work)) {}

  void run() override {
    if constexpr (std::is_void_v<T>) {
      work_();
      finish(TaskResult<T>{});
    } else {
      finish(TaskResult<T>(work_()));
    }
  }

  void end_abnormally(std::string description) noexcept override {
    finish(tl::unexpected(TaskFailure{std::move(description)}));
  }

  TaskResult<T> wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

  std::optional<TaskResult<T>> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, limit, [&] { return result_.has_value(); })) return std::nullopt;
    return std::move(*result_);
  }

 private:
  void finish(TaskResult<T> result) {
    {
      std::lock_guard lock(mutex_);
      if (result_) return;
      result_.emplace(std::move(result));
    }
    done_.notify_all();
  }

  F work_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<TaskResult<T>> result_;
};

template <typename F>
using BlockingResultOf = std::remove_cvref_t<std::invoke_result_t<F&>>;

class WorkerPool;

}  // namespace detail

class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads);
  // stop(), then waits for the work that is running.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // `on_failure` gets the run time's description when the task throws (the
  // description also goes to standard error).
  void spawn(std::function<void()> task,
             std::function<void(const std::string& description)> on_failure = {});

  template <typename F>
  TaskResult<detail::BlockingResultOf<F>> run_blocking(F work) {
    auto call =
        std::make_shared<detail::BlockingCall<detail::BlockingResultOf<F>, F>>(std::move(work));
    submit_blocking(call);
    return call->wait();
  }

  template <typename F>
  std::optional<TaskResult<detail::BlockingResultOf<F>>> run_blocking_for(
      F work, std::chrono::milliseconds limit) {
    auto call =
        std::make_shared<detail::BlockingCall<detail::BlockingResultOf<F>, F>>(std::move(work));
    const std::uint64_t id = submit_blocking(call);
    auto result = call->wait_for(limit);
    if (!result && withdraw_blocking(id)) {
      // It never started and never will; this is its last owner, so the work
      // and what it captured go now, before the caller hears of the time-out.
      call.reset();
    }
    return result;
  }

  // Blocking work that has not started, and any submitted later, ends as
  // cancelled at once; queued tasks never run; running work goes on to its end.
  void stop();

  // Blocking work submitted and not yet started, for tests.
  std::size_t queued_blocking_work();

 private:
  // Answers the work's id.
  std::uint64_t submit_blocking(std::shared_ptr<detail::PoolJob> job);
  // True when the work was still queued and is now out of the pool for good.
  bool withdraw_blocking(std::uint64_t id);

  std::unique_ptr<detail::WorkerPool> tasks_;
  std::unique_ptr<detail::WorkerPool> blocking_;
};

// The process-wide run time: one task thread per hardware thread and
// BLOCKING_POOL_THREADS blocking threads, started on first use and never torn
// down (the process ends without waiting for work in flight).
Runtime& runtime();

// A task that throws ends alone; its description goes to standard error and
// to `on_failure`.
void spawn_task(std::function<void()> task,
                std::function<void(const std::string& description)> on_failure = {});

template <typename F>
TaskResult<detail::BlockingResultOf<F>> run_blocking(F work) {
  return runtime().run_blocking(std::move(work));
}

template <typename F>
std::optional<TaskResult<detail::BlockingResultOf<F>>> run_blocking_for(
    F work, std::chrono::milliseconds limit) {
  return runtime().run_blocking_for(std::move(work), limit);
}

}  // namespace kestrovane::common
