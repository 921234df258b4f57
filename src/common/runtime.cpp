#include "common/runtime.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>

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

void print_error_line(const std::string& text) {
  const std::string line = text + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(task_threads, 1))),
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

void Runtime::spawn(std::function<void()> task) {
  const std::uint64_t id = next_task_id();
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  asio::post(*tasks_, [id, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      print_error_line(panic_description(id, std::current_exception()));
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

void spawn_task(std::function<void()> task) {
  runtime().spawn(std::move(task));
}

}  // namespace kestrovane::common
