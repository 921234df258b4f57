#pragma once
// A session bus of the test's own: dbus-daemon on a socket in a private
// folder, with no services to start on demand, stopped with the object.
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "support/temp_dir.h"
#include "support/x_server.h"

namespace kestrovane::testing {

class PrivateSessionBus {
 public:
  // Fails with a text when dbus-daemon is not installed or does not come up.
  static tl::expected<std::unique_ptr<PrivateSessionBus>, std::string> start();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  // "unix:path=…", as DBUS_SESSION_BUS_ADDRESS takes it.
  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus() = default;
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> daemon_;
  std::string address_;
};

}  // namespace kestrovane::testing
