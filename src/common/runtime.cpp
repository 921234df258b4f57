#include "common/runtime.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <thread>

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

}  // namespace

namespace detail {

// Threads for tasks: `core` of them stay; more are started while every thread
// is busy, up to `limit`, and those end after IDLE_END without work.
class TaskPool {
 public:
  static constexpr std::size_t LIMIT = 512;
  static constexpr std::chrono::seconds IDLE_END{30};

  explicit TaskPool(std::size_t core) : core_(std::max<std::size_t>(core, 1)) {}

  ~TaskPool() {
    stop();
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [&] { return threads_ == 0; });
  }

  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    queue_.push_back(std::move(work));
    if (idle_ > queue_.size() - 1) {
      work_ready_.notify_one();
      return;
    }
    if (threads_ < LIMIT) {
      ++threads_;
      std::thread(&TaskPool::serve, this).detach();
    }
  }

  // Queued work never runs; running work goes on to its end.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
    work_ready_.notify_all();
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
      if (queue_.empty()) continue;
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
    --threads_;
    if (threads_ == 0) all_ended_.notify_all();
  }

  const std::size_t core_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace detail

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(std::make_unique<detail::TaskPool>(task_threads)),
      blocking_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(blocking_threads, 1))) {}

Runtime::~Runtime() {
  stop();
  blocking_.reset();
  tasks_.reset();
}

void Runtime::stop() {
  std::unordered_map<std::uint64_t, std::shared_ptr<detail::BlockingJob>> cancelled;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cancelled.swap(pending_);
    tasks_->stop();
    blocking_->stop();
  }
  // Outside the lock: ending a job wakes its waiter, which may submit again.
  for (auto& [id, job] : cancelled) job->end_abnormally(cancelled_description(id));
}

void Runtime::spawn(std::function<void()> task,
                    std::function<void(const std::string& description)> on_failure) {
  const std::uint64_t id = next_task_id();
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  tasks_->post([id, task = std::move(task), on_failure = std::move(on_failure)] {
    try {
      task();
    } catch (...) {
      const std::string description = panic_description(id, std::current_exception());
      print_error_line(description);
      if (on_failure) on_failure(description);
    }
  });
}

void Runtime::submit_blocking(std::shared_ptr<detail::BlockingJob> job) {
  const std::uint64_t id = next_task_id();
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      pending_.emplace(id, job);
      try {
        // The pool holds only the id: whoever takes the job out of pending_
        // first, the pool starting it or stop() cancelling it, decides its end.
        asio::post(*blocking_, [this, id] {
          std::shared_ptr<detail::BlockingJob> claimed = claim_blocking(id);
          if (!claimed) return;
          try {
            claimed->run();
          } catch (...) {
            claimed->end_abnormally(panic_description(id, std::current_exception()));
          }
        });
      } catch (...) {
        pending_.erase(id);  // never queued: the caller gets the failure instead of a wait
        throw;
      }
      return;
    }
  }
  job->end_abnormally(cancelled_description(id));
}

std::shared_ptr<detail::BlockingJob> Runtime::claim_blocking(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return nullptr;
  std::shared_ptr<detail::BlockingJob> job = std::move(found->second);
  pending_.erase(found);
  return job;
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
