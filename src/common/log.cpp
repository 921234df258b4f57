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

namespace {

// One line, written under the stream's lock and flushed at once: lines of
// concurrent callers never interleave, and a pipe or file sees each line as
// soon as it is written. Best effort: printing never fails its caller.
void write_line(std::FILE* stream, std::string_view prefix, std::string_view message) {
#ifdef _WIN32
  _lock_file(stream);
#else
  flockfile(stream);
#endif
  if (!prefix.empty()) std::fwrite(prefix.data(), 1, prefix.size(), stream);
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
#ifdef _WIN32
  _unlock_file(stream);
#else
  funlockfile(stream);
#endif
}

}  // namespace

void print_line(std::string_view message) {
  write_line(stdout, {}, message);
}

void print_line(std::string_view prefix, std::string_view message) {
  write_line(stdout, prefix, message);
}

void print_error_line(std::string_view message) {
  write_line(stderr, {}, message);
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
