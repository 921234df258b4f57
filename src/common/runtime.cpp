#include "common/runtime.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/unicode.h"

namespace kestrovane::common {
namespace {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The message in double quotes, with quotes, backslashes and unprintable
// characters escaped, so that a description stays one readable line.
std::string quoted(std::string_view message) {
  const std::string text = decode_utf8_lossy(message);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, text.size(), c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c != ' ' && !u_isprint(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text, start, i - start);
        }
    }
  }
  out += '"';
  return out;
}

std::string panic_description(std::uint64_t id, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", id, quoted(e.what()));
  } catch (...) {
    return fmt::format("task {} panicked", id);
  }
}

std::string cancelled_description(std::uint64_t id) {
  return fmt::format("task {} was cancelled", id);
}

// The task pool grows while every thread is busy, up to this many threads.
constexpr std::size_t TASK_THREADS_LIMIT = 512;

// A spawned task as the pool sees it: it reports its own failure.
class SpawnedTask final : public detail::PoolJob {
 public:
  SpawnedTask(std::function<void()> task,
              std::function<void(const std::string& description)> on_failure)
      : task_(std::move(task)), on_failure_(std::move(on_failure)) {}

  void run() override { task_(); }

  void end_abnormally(std::string description) noexcept override {
    print_error_line(description);
    if (on_failure_) on_failure_(description);
  }

 private:
  std::function<void()> task_;
  std::function<void(const std::string& description)> on_failure_;
};

}  // namespace

namespace detail {

// Threads that serve one queue, started when work finds none idle: `core` of
// them stay; more are started while every thread is busy, up to `limit`, and
// those end after IDLE_END without work. With `core` equal to `limit` the
// number is fixed. Taking a job to run, withdrawing it and stopping the pool
// all happen under `mutex_`, so each queued job has exactly one of those ends.
class WorkerPool {
 public:
  static constexpr std::chrono::seconds IDLE_END{30};

  struct Entry {
    std::uint64_t id = 0;
    std::shared_ptr<PoolJob> job;
  };

  WorkerPool(std::size_t core, std::size_t limit)
      : core_(std::max<std::size_t>(core, 1)), limit_(std::max(limit, core_)) {}

  ~WorkerPool() {
    stop();
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [&] { return threads_ == 0; });
  }

  // False when the pool has stopped: the job was not queued.
  bool post(std::uint64_t id, std::shared_ptr<PoolJob> job) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    queue_.push_back({id, std::move(job)});
    if (idle_ > queue_.size() - 1) {
      work_ready_.notify_one();
      return true;
    }
    if (threads_ < limit_) {
      try {
        std::thread(&WorkerPool::serve, this).detach();
      } catch (...) {
        queue_.pop_back();  // never queued: the caller gets the failure instead of a wait
        throw;
      }
      ++threads_;
    }
    return true;
  }

  // True when the job was still queued: it is out of the queue now and never
  // runs. False when a thread has taken it, or stop() has.
  bool withdraw(std::uint64_t id) {
    Entry withdrawn;  // let go after the lock: its destruction may run any code
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.id == id; });
    if (found == queue_.end()) return false;
    withdrawn = std::move(*found);
    queue_.erase(found);
    return true;
  }

  // Queued jobs never run and are handed back; running jobs go on to their end.
  std::deque<Entry> stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    work_ready_.notify_all();
    return std::exchange(queue_, {});
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      const bool woke =
          work_ready_.wait_for(lock, IDLE_END, [&] { return stopped_ || !queue_.empty(); });
      --idle_;
      if (stopped_ || (!woke && threads_ > core_)) break;
      if (queue_.empty()) continue;  // withdrawn before this thread woke
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        entry.job->run();
      } catch (...) {
        entry.job->end_abnormally(panic_description(entry.id, std::current_exception()));
      }
      entry.job = nullptr;
      lock.lock();
    }
    --threads_;
    if (threads_ == 0) all_ended_.notify_all();
  }

  const std::size_t core_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_ended_;
  std::deque<Entry> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace detail

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(std::make_unique<detail::WorkerPool>(task_threads, TASK_THREADS_LIMIT)),
      blocking_(std::make_unique<detail::WorkerPool>(blocking_threads, blocking_threads)) {}

Runtime::~Runtime() {
  stop();
  blocking_.reset();
  tasks_.reset();
}

void Runtime::stop() {
  tasks_->stop();  // queued tasks are dropped unseen
  std::deque<detail::WorkerPool::Entry> cancelled = blocking_->stop();
  // Outside the pool's lock: ending a job wakes its waiter, which may submit again.
  for (auto& [id, job] : cancelled) job->end_abnormally(cancelled_description(id));
}

std::size_t Runtime::queued_blocking_work() {
  return blocking_->queued();
}

void Runtime::spawn(std::function<void()> task,
                    std::function<void(const std::string& description)> on_failure) {
  const std::uint64_t id = next_task_id();
  tasks_->post(id, std::make_shared<SpawnedTask>(std::move(task), std::move(on_failure)));
}

std::uint64_t Runtime::submit_blocking(std::shared_ptr<detail::PoolJob> job) {
  const std::uint64_t id = next_task_id();
  if (!blocking_->post(id, job)) job->end_abnormally(cancelled_description(id));
  return id;
}

bool Runtime::withdraw_blocking(std::uint64_t id) {
  return blocking_->withdraw(id);
}

Runtime& runtime() {
  // Never destroyed: exiting must not wait for a print that hangs, and work
  // in flight must find the pools still there.
  static Runtime* process_runtime =
      new Runtime(std::max(1u, std::thread::hardware_concurrency()), BLOCKING_POOL_THREADS);
  return *process_runtime;
}

void spawn_task(std::function<void()> task,
                std::function<void(const std::string& description)> on_failure) {
  runtime().spawn(std::move(task), std::move(on_failure));
}

}  // namespace kestrovane::common
