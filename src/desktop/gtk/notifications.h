#pragma once
// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications), sent without ever waiting for it: the
// connection is made on a worker thread and every Notify call is
// asynchronous, so a service that is slow or never answers holds up neither
// the main loop nor the next notification.
//
// Main thread only (the thread whose default main context runs the loop);
// each `done` runs there, once, when the service answered, refused or the
// call gave up.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrovane::desktop::gtk {

using NotifyDone = std::function<void(tl::expected<void, std::string>)>;

// How long a Notify call waits for the service's answer before its `done`
// reports the failure.
inline constexpr int NOTIFY_REPLY_WAIT_MS = 25000;

class Notifier {
 public:
  // `app_name` names the sender. `bus_address` is the bus to use; empty for
  // the session bus of the environment.
  explicit Notifier(std::string app_name, std::string bus_address = {});
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify(const std::string& title, const std::string& body, NotifyDone done);

 private:
  struct Pending {
    std::string title;
    std::string body;
    NotifyDone done;
  };
  // A Notify call under way. Its answer comes through the main loop, maybe
  // after this notifier is gone, which has then answered it already and
  // cleared `owner`.
  struct InFlight {
    Notifier* owner;
    NotifyDone done;
  };
  static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data);
  void connect();
  void on_connected(GDBusConnection* connection, const std::string& error);
  void send(const Pending& notification);
  void drop_connection();

  std::string app_name_;
  std::string bus_address_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  gulong closed_handler_ = 0;
  bool connecting_ = false;
  std::vector<Pending> waiting_;  // sent once the connection is there
  std::vector<InFlight*> in_flight_;
};

}  // namespace kestrovane::desktop::gtk
