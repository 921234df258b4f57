#include "common/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <tuple>

#include "common/os_error.h"

extern char** environ;

namespace kestrovane::common {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Close-on-exec from the start, so that a child started by another thread
// at the same moment inherits neither end.
tl::expected<void, int> open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(errno);
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  return {};
}

// The inherited environment (when asked for) with `extra` laid over it: a
// name given there replaces the inherited entry of that name.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra, bool inherit) {
  std::vector<std::string> entries;
  for (char** entry = inherit ? environ : nullptr; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [extra_name, value] : extra) replaced = replaced || extra_name == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Reads what is there; false once the other end is closed (or broken).
bool read_some(int fd, std::string& into) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  tl::expected<ProcessOutput, std::string> run(const ProcessRequest& request) override {
    // An argument cannot carry a NUL through exec; cutting it short there
    // would run a different command than the one asked for.
    if (holds_nul(request.program)) return tl::unexpected(os_error_text(EINVAL));
    for (const auto& arg : request.args) {
      if (holds_nul(arg)) return tl::unexpected(os_error_text(EINVAL));
    }
    for (const auto& [name, value] : request.extra_env) {
      if (holds_nul(name) || holds_nul(value)) return tl::unexpected(os_error_text(EINVAL));
    }

    std::vector<std::string> argv_texts;
    argv_texts.reserve(request.args.size() + 1);
    argv_texts.push_back(request.program);
    argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
    auto argv = pointers(argv_texts);

    std::vector<std::string> env_texts;
    std::vector<char*> envp;
    char** env = environ;
    if (!request.extra_env.empty() || !request.inherit_env) {
      env_texts = merged_environment(request.extra_env, request.inherit_env);
      envp = pointers(env_texts);
      env = envp.data();
    }

    Pipe out;
    Pipe err;
    if (auto opened = open_pipe(out); !opened) return tl::unexpected(os_error_text(opened.error()));
    if (auto opened = open_pipe(err); !opened) return tl::unexpected(os_error_text(opened.error()));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), STDERR_FILENO);

    // The child starts with no blocked signals and with SIGPIPE at its
    // default, whatever the starting thread had set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // glibc reports a failed exec (not found, not executable) here.
    const int spawned =
        ::posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return tl::unexpected(os_error_text(spawned));

    // Only the child holds the write ends now: end of file on a pipe means
    // the child (and whatever it passed the stream to) is done writing.
    out.write_end.reset();
    err.write_end.reset();
    return collect(pid, out.read_end, err.read_end, request.timeout);
  }

 private:
  static ProcessOutput collect(pid_t pid, Fd& out, Fd& err,
                               std::optional<std::chrono::milliseconds> timeout) {
    ProcessOutput output;
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    bool out_open = true;
    bool err_open = true;

    while (out_open || err_open) {
      pollfd fds[2];
      nfds_t count = 0;
      if (out_open) fds[count++] = {out.get(), POLLIN, 0};
      if (err_open) fds[count++] = {err.get(), POLLIN, 0};

      int wait_ms = -1;
      if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) {
          kill_and_reap(pid, out, err, out_open, err_open, output);
          return output;
        }
        wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
      }

      const int ready = ::poll(fds, count, wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;  // cannot wait on the pipes; still reap the child below
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        const bool is_out = fds[i].fd == out.get();
        std::string& into = is_out ? output.stdout_bytes : output.stderr_bytes;
        if (!read_some(fds[i].fd, into)) (is_out ? out_open : err_open) = false;
      }
    }
    out.reset();
    err.reset();
    output.exit_code = wait_for_exit(pid);
    return output;
  }

  static void kill_and_reap(pid_t pid, Fd& out, Fd& err, bool out_open, bool err_open,
                            ProcessOutput& output) {
    ::kill(pid, SIGKILL);
    wait_for_exit(pid);
    // Keep what the child wrote before it was stopped; a process it started
    // may still hold the pipes, so take only what is already there (a pipe
    // buffers far less than the bound on reads here, which only guards
    // against such a process writing on without end).
    for (auto [fd, open, into] : {std::tuple{&out, out_open, &output.stdout_bytes},
                                  std::tuple{&err, err_open, &output.stderr_bytes}}) {
      if (!open) continue;
      ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
      for (int reads = 0; reads < 64; ++reads) {
        const auto before = into->size();
        if (!read_some(fd->get(), *into) || into->size() == before) break;
      }
    }
    out.reset();
    err.reset();
    output.exit_code = -1;
    output.timed_out = true;
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static PosixProcessRunner runner;
  return runner;
}

}  // namespace kestrovane::common
