/*
 * Starts helper programs and a private Xvfb, and runs a function in a forked child against that
 * display. Both kinds of start fork through one helper and hand the pid to a BackgroundProcess,
 * whose destructor ends the process. XServer::start also reads the display number from a pipe, and
 * run_on_private_display puts it in DISPLAY before forking. Failures come back as text in the
 * expected.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kestrovane::testing {

bool program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    // Without a colon, find gives npos and substr takes all that is left. "/usr/bin:/bin" gives
    // "/usr/bin", then "/bin"; an empty entry, as in "/a::/b", is skipped.
    const std::string folder(rest.substr(0, colon));
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

namespace {

// Forks and runs `argv` with `keep_fd` left open in the child; -1 when the
// fork fails.
pid_t spawn(const std::vector<std::string>& argv, int keep_fd) {
  // The pointers lead into the strings of argv, which must stay unchanged until execvp. The list
  // is built before the fork, so the child need not allocate for it.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: a process group of its own, so that nothing it starts stays.
  setpgid(0, 0);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  // The pipe is opened close-on-exec. Clearing the flag on this end alone lets it outlive execvp,
  // while the read end closes in the new program.
  if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit leaves the stdio buffers and exit handlers copied from
  // the parent alone.
  _exit(127);
}

}  // namespace

tl::expected<std::unique_ptr<BackgroundProcess>, std::string> BackgroundProcess::start(
    const std::vector<std::string>& argv) {
  if (argv.empty() || !program_on_path(argv[0])) {
    return tl::unexpected((argv.empty() ? std::string("(nothing)") : argv[0]) +
                          " is not installed");
  }
  const pid_t pid = spawn(argv, -1);
  if (pid < 0) return tl::unexpected(std::string("fork failed: ") + std::strerror(errno));
  return std::unique_ptr<BackgroundProcess>(new BackgroundProcess(pid));
}

bool BackgroundProcess::running() {
  if (reaped_) return false;
  int status = 0;
  // waitpid gives 0 while the process runs. Once it is reaped its pid may be reused, so the flag
  // keeps the destructor from signalling it.
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

BackgroundProcess::~BackgroundProcess() {
  if (reaped_) return;
  // The negative pid signals the whole group. The second kill covers a child that has not yet
  // reached setpgid, when its group does not exist.
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  // A process that ignores SIGTERM is killed after two seconds.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    usleep(10'000);
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

tl::expected<std::unique_ptr<XServer>, std::string> XServer::start() {
  if (!program_on_path("Xvfb")) return tl::unexpected(std::string("Xvfb is not installed"));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return tl::unexpected(std::string("pipe failed: ") + std::strerror(errno));
  }
  // -displayfd: the server picks a free display itself and writes its number.
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                          fds[1]);
  // While this copy of the write end stayed open, read would see no end of file if Xvfb died, and
  // the loop would sit out its deadline.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return tl::unexpected(std::string("fork failed: ") + std::strerror(errno));
  }
  // From here on each early return also stops the server, through this object.
  std::unique_ptr<BackgroundProcess> process(new BackgroundProcess(pid));
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fds[0], POLLIN, 0};
    // The time left is worked out anew each round, so the 20 seconds bound the whole wait, not one
    // read.
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[16];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    number.append(chunk, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  const auto end = number.find('\n');
  // The number may come in pieces: "9" and then "9\n" make "99\n", so end is 2 and the display
  // ":99". A newline at 0 means no number came.
  if (end == std::string::npos || end == 0) {
    return tl::unexpected(std::string("Xvfb did not come up"));
  }
  return std::unique_ptr<XServer>(new XServer(std::move(process), ":" + number.substr(0, end)));
}

XServer::~XServer() = default;

tl::expected<int, std::string> run_on_private_display(const std::function<int()>& body) {
  auto server = XServer::start();
  if (!server) return tl::unexpected(server.error());
  setenv("DISPLAY", (*server)->display().c_str(), 1);
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return tl::unexpected(std::string("fork failed: ") + std::strerror(errno));
  if (child == 0) {
    const int code = body();
    std::fflush(stdout);
    std::fflush(stderr);
    // A run time may still hold threads (a poll cycle, a print); the child
    // ends without waiting for them, as the agent itself does.
    std::_Exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  server->reset();
  // A child ended by a signal has no exit code and counts as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace kestrovane::testing
