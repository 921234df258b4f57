#include "common/log.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "common/clock.h"

namespace kestrovane::common {
namespace {

struct LogState {
  std::mutex mutex;
  bool broken = false;  // set when a failure escaped while the mutex was held; never cleared
  std::deque<std::string> lines;
};

LogState& log_state() {
  // Never destroyed: worker threads may still append while the process exits.
  static LogState* state = new LogState;
  return *state;
}

// Runs `body` on the lines under the mutex. A failure escaping `body` marks
// the log broken for good, as the lines may be half-updated; a broken log
// runs nothing. Answers whether `body` ran to its end.
template <typename Body>
bool with_lines(Body&& body) {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  if (state.broken) return false;
  try {
    body(state.lines);
    return true;
  } catch (...) {
    state.broken = true;
    return false;
  }
}

}  // namespace

void append_log_line(std::string_view message) {
  std::string line;
  try {
    // Formatted before the lock, so that writers hold it only for the append.
    const std::string stamp = rfc3339(now_utc());
    line.reserve(stamp.size() + message.size() + 3);
    line += '[';
    line += stamp;
    line += "] ";
    line += message;
  } catch (...) {
    return;  // the log never fails its caller; a line that cannot be built is lost
  }
  with_lines([&](std::deque<std::string>& lines) {
    lines.push_back(std::move(line));
    if (lines.size() > MAX_LOG_LINES) lines.pop_front();
  });
}

std::vector<std::string> latest_log_lines() {
  std::vector<std::string> copy;
  const bool complete = with_lines(
      [&](const std::deque<std::string>& lines) { copy.assign(lines.begin(), lines.end()); });
  if (!complete) copy.clear();
  return copy;
}

void print_line(std::string_view message) {
  try {
    std::string line;
    line.reserve(message.size() + 1);
    line += message;
    line += '\n';
    // One fwrite holds the stream's lock for the whole line; the flush makes
    // it visible at once when standard output is a pipe or a file.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
    // Printing is best effort: a message that cannot be built is not printed.
  }
}

void print_line(std::string_view prefix, std::string_view message) {
  // The stream's lock over the three writes keeps the line whole.
#ifdef _WIN32
  _lock_file(stdout);
#else
  flockfile(stdout);
#endif
  std::fwrite(prefix.data(), 1, prefix.size(), stdout);
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
#ifdef _WIN32
  _unlock_file(stdout);
#else
  funlockfile(stdout);
#endif
}

void report(std::string_view message) {
  print_line(message);
  append_log_line(message);
}

void reset_log_for_tests() {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  state.broken = false;
  state.lines.clear();
}

void mark_log_broken_for_tests() {
  // Through the same path as a real failure under the lock.
  with_lines([](std::deque<std::string>&) { throw std::runtime_error("log broken for tests"); });
}

}  // namespace kestrovane::common
