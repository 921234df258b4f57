#pragma once
// A private X server (Xvfb) for tests and benchmarks of real windows, and
// helper programs started in the background on it (an XEmbed tray).
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrovane::testing {

// Whether `program` is an executable on PATH.
bool program_on_path(const std::string& program);

// A process running in the background until the object goes (SIGTERM, then
// waited for). Its standard input is empty and its output discarded.
class BackgroundProcess {
 public:
  static tl::expected<std::unique_ptr<BackgroundProcess>, std::string> start(
      const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  pid_t pid() const { return pid_; }
  // Whether it still runs.
  bool running();

 private:
  friend class XServer;
  explicit BackgroundProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

// Xvfb on a display number it picks itself among the free ones, 1280x1024 at
// 24 bits, no TCP listener. Stopped with the object.
class XServer {
 public:
  // Fails with a text when Xvfb is not installed or does not come up.
  static tl::expected<std::unique_ptr<XServer>, std::string> start();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }  // ":N"

 private:
  XServer(std::unique_ptr<BackgroundProcess> process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}
  std::unique_ptr<BackgroundProcess> process_;
  std::string display_;
};

// Runs `body` in a child process whose DISPLAY is a private X server, and
// answers the child's exit code. The server stops only after the child, and
// the toolkit in it, has ended. Fails with a text when no server comes up.
tl::expected<int, std::string> run_on_private_display(const std::function<int()>& body);

}  // namespace kestrovane::testing
