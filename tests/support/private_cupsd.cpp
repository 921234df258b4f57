/*
 * Runs a CUPS scheduler of the tests' own, with its configuration, spool and logs below dir_.
 * start() writes the configuration, forks cupsd, polls its port until it accepts, then sets a
 * SchedulerProxy before it and points CUPS_SERVER and libcups at the proxy. The hold and pass
 * methods act on that proxy, while the administration programs go straight to cupsd through
 * direct_server_. stop() ends the proxy first and then the child process; the destructor and a
 * start that timed out both use it.
 */
#include "support/private_cupsd.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrovane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr auto START_DEADLINE = 30s;
constexpr auto STOP_DEADLINE = 10s;

// The Listen line of cupsd.conf needs a number, so the kernel picks one: bind to port 0, read the
// port back, and close the socket to leave it to cupsd.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("private cupsd: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(s);
    throw std::runtime_error("private cupsd: no free port");
  }
  ::close(s);
  return ntohs(address.sin_port);
}

// Only connects and hangs up, without a request: it shows that the scheduler listens.
bool accepts_connections(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A stream that did not open ignores the write and stays failed, so this check covers the
  // opening too.
  if (!out) throw std::runtime_error("private cupsd: cannot write " + path.string());
}

// A file that does not exist reads as "", so error messages can be built from logs not yet
// written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Spawns `argv` with standard output and error going to `log`; answers the pid.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  // The pointers lead into the strings of `argv`, which outlive the call; the null entry marks the
  // end of the list.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order added: standard output has to be the log before standard error is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // Takes args[0] as a path without searching PATH, so callers give full paths. The error is the
  // return value, not errno.
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("private cupsd: cannot start " + argv[0] + ": " +
                             std::strerror(error));
  }
  return pid;
}

// Starts the scheduler so that it ends with the test program, even when the
// program dies without running its destructors.
pid_t spawn_scheduler(const std::vector<std::string>& argv, const fs::path& log) {
  // Built before the fork, because the child may not allocate: another thread may have held the
  // allocator's lock at that moment.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Taken before the fork, for the child to compare with its getppid().
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("private cupsd: fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl() took effect sends no signal any more. The child then has
    // another parent and ends by itself.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // _exit() skips the exit handlers and buffered output copied from the parent. start() sees the
    // 127 as a scheduler that ended at start.
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
  return pid;
}

// Answers the exit code, or -1 for a process ended by a signal, so a caller that compares with 0
// counts both as failure.
int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Started by the first call and stopped when the program exits. If the start throws, the next call
// tries again.
PrivateCupsd& PrivateCupsd::shared() {
  static PrivateCupsd cupsd;
  return cupsd;
}

PrivateCupsd::PrivateCupsd() {
  start();
}

std::unique_ptr<PrivateCupsd> PrivateCupsd::start_in_shared_temp() {
  // Stays in scope until the new object is built, so the construction of dir_ and start() both run
  // under it.
  ScopedEnv shared_temp("TMPDIR", "/tmp");
  return std::make_unique<PrivateCupsd>();
}

PrivateCupsd::~PrivateCupsd() {
  stop();
}

void PrivateCupsd::start() {
  const fs::path root = dir_.path();
  // The scheduler runs its backends as the user lp, which must be able to
  // reach the spool below this folder.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The folders named in cups-files.conf below. "log" must exist before the fork, since the child
  // opens cupsd.out in it and gives up if it cannot.
  for (const char* sub : {"conf", "spool", "cache", "state", "tmp", "log"}) {
    fs::create_directory(root / sub);
  }

  const int port = free_port();
  direct_server_ = "127.0.0.1:" + std::to_string(port);

  // Everyone on 127.0.0.1 may do everything, so that the queues can be set up
  // without the system's administrator groups or certificates.
  write_file(root / "conf" / "cupsd.conf",
             "Listen " + direct_server_ +
                 "\n"
                 "Browsing No\n"
                 "WebInterface No\n"
                 "LogLevel warn\n"
                 "DefaultAuthType None\n"
                 "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                 "<Policy default>\n"
                 "  JobPrivateAccess all\n  JobPrivateValues none\n"
                 "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                 "  <Limit All>\n    Order allow,deny\n    Allow from 127.0.0.1\n  </Limit>\n"
                 "</Policy>\n");
  // Absolute paths, so that these files stay apart from those of a scheduler the system runs
  // itself.
  const auto in = [&](const char* sub) { return (root / sub).string(); };
  write_file(root / "conf" / "cups-files.conf", "ServerRoot " + in("conf") +
                                                    "\n"
                                                    "RequestRoot " +
                                                    in("spool") +
                                                    "\n"
                                                    "CacheDir " +
                                                    in("cache") +
                                                    "\n"
                                                    "StateDir " +
                                                    in("state") +
                                                    "\n"
                                                    "TempDir " +
                                                    in("tmp") +
                                                    "\n"
                                                    "ErrorLog " +
                                                    in("log") +
                                                    "/error_log\n"
                                                    "AccessLog " +
                                                    in("log") +
                                                    "/access_log\n"
                                                    "PageLog " +
                                                    in("log") +
                                                    "/page_log\n"
                                                    "Printcap " +
                                                    in("state") +
                                                    "/printcap\n"
                                                    "CreateSelfSignedCerts no\n");

  // The death signal goes with the thread that starts the scheduler, which is
  // the test program's main thread when a test asks for it.
  pid_ = spawn_scheduler(
      {CUPSD, "-f", "-c", in("conf") + "/cupsd.conf", "-s", in("conf") + "/cups-files.conf"},
      root / "log" / "cupsd.out");

  const auto deadline = std::chrono::steady_clock::now() + START_DEADLINE;
  for (;;) {
    int status = 0;
    // The option -f keeps cupsd in the foreground, so pid_ is the scheduler itself and not a
    // launcher that exits early. Looking here before the port reports a bad configuration at once
    // instead of after 30 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped, so its number may be given to another one and must not be
      // signalled.
      pid_ = -1;
      throw std::runtime_error("private cupsd ended at start:\n" +
                               read_file(root / "log" / "cupsd.out") + error_log());
    }
    if (accepts_connections(port)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // start() runs in the constructor, and a constructor that throws runs no destructor, so the
      // child has to be ended here.
      stop();
      throw std::runtime_error("private cupsd did not answer:\n" + error_log());
    }
    std::this_thread::sleep_for(20ms);
  }

  // Made only now that cupsd accepts connections. From here on server_ names the proxy's port and
  // direct_server_ the scheduler's.
  proxy_ = std::make_unique<SchedulerProxy>(port);
  server_ = "127.0.0.1:" + std::to_string(proxy_->port());

  // Threads read CUPS_SERVER when they first talk to CUPS; this thread may
  // have done so already.
  ::setenv("CUPS_SERVER", server_.c_str(), 1);
  cupsSetServer(server_.c_str());
}

void PrivateCupsd::stop() {
  // Comes before the check of pid_, so the proxy goes even when there is no scheduler process.
  proxy_.reset();
  // Needed before kill(), for which -1 means every process this user may signal and 0 the own
  // process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + STOP_DEADLINE;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // A scheduler still paused does not act on SIGTERM, so it gets here after 10 seconds; SIGKILL
    // ends a stopped process as well.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

// The kernel goes on completing connections to the listening socket of a stopped process, so the
// scheduler looks reachable but gives no answer. Call resume() before admin(), which waits for its
// program without a time limit.
void PrivateCupsd::pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateCupsd::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// proxy_ exists from the end of the constructor until stop(), so this and the calls below use it
// unchecked.
void PrivateCupsd::hold_document_answers(std::chrono::milliseconds hold) {
  proxy_->hold_document_answers(hold);
}

void PrivateCupsd::hold_print_requests(std::chrono::milliseconds hold) {
  proxy_->hold_print_requests(hold);
}

std::size_t PrivateCupsd::held_print_requests() const {
  return proxy_->held_print_requests();
}

void PrivateCupsd::hold_documents() {
  proxy_->hold_documents();
}

void PrivateCupsd::hold_all_answers() {
  proxy_->hold_all_answers();
}

void PrivateCupsd::pass_answers() {
  proxy_->pass_answers();
}

// Runs one CUPS administration program, waits for it and throws with its output unless it exits
// with 0. Calls share one log file, so they must not overlap.
void PrivateCupsd::admin(const std::string& program, std::vector<std::string> args) const {
  const fs::path log = dir_.path() / "log" / "admin.out";
  std::error_code ignored;
  // spawn() appends to the log, so the old one is removed to keep earlier output out of the
  // message. On the first call there is none, which is no error.
  fs::remove(log, ignored);
  std::vector<std::string> argv = {program, "-h", direct_server_};
  argv.insert(argv.end(), args.begin(), args.end());
  if (wait_for_exit(spawn(argv, log)) != 0) {
    throw std::runtime_error("private cupsd: " + program + " failed:\n" + read_file(log));
  }
}

// After -p, the option -E enables the queue and lets it accept jobs; placed before -p it would ask
// for encryption instead.
void PrivateCupsd::add_raw_queue(const std::string& name, const std::string& device_uri) {
  // "-m raw" is reported as deprecated and still makes a pass-through queue.
  admin("/usr/sbin/lpadmin", {"-p", name, "-E", "-v", device_uri, "-m", "raw"});
}

void PrivateCupsd::remove_queue(const std::string& name) {
  admin("/usr/sbin/lpadmin", {"-x", name});
}

// The queue stays and keeps the jobs it has; only new ones are refused.
void PrivateCupsd::reject_jobs(const std::string& name) {
  admin("/usr/sbin/cupsreject", {name});
}

void PrivateCupsd::set_shared(const std::string& name, bool shared) {
  admin("/usr/sbin/lpadmin",
        {"-p", name, "-o", shared ? "printer-is-shared=true" : "printer-is-shared=false"});
}

// The configuration sets LogLevel to warn, so routine messages do not appear here.
std::string PrivateCupsd::error_log() const {
  return read_file(dir_.path() / "log" / "error_log");
}

}  // namespace kestrovane::testing
