/*
 * Writes a bus configuration into the object's temporary folder, launches dbus-daemon with it and
 * hands the bus out only once the socket exists. A failure on the way returns a text, and the
 * half-built object is destroyed with it.
 */
#include "support/session_bus.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kestrovane::testing {

tl::expected<std::unique_ptr<PrivateSessionBus>, std::string> PrivateSessionBus::start() {
  if (!program_on_path("dbus-daemon"))
    return tl::unexpected(std::string("dbus-daemon is not installed"));
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus());
  const std::filesystem::path socket = bus->dir_.path() / "bus";
  const std::filesystem::path config = bus->dir_.path() / "session.conf";
  // No <servicedir>: a name that nobody owns is answered at once, never
  // started from the machine's service files.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
      << socket.string()
      << "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
         "  </policy>\n</busconfig>\n";
  // The temporary stream above has closed by now, so the daemon reads a complete file. --nofork
  // keeps the daemon in the process started here, the one running() checks.
  auto daemon = BackgroundProcess::start(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
  if (!daemon) return tl::unexpected(daemon.error());
  bus->daemon_ = std::move(*daemon);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(socket)) {
    if (!bus->daemon_->running()) return tl::unexpected(std::string("dbus-daemon ended at once"));
    if (std::chrono::steady_clock::now() > deadline)
      return tl::unexpected(std::string("dbus-daemon made no socket"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bus->address_ = "unix:path=" + socket.string();
  return bus;
}

// Members go in reverse order: daemon_ is released before dir_ removes the folder holding its
// socket.
PrivateSessionBus::~PrivateSessionBus() = default;

}  // namespace kestrovane::testing
