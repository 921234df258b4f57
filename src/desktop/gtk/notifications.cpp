#include "desktop/gtk/notifications.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop/gtk/gtk_backend.h"

namespace kestrovane::desktop::gtk {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";

// Consumes the error: error_text() frees it, so callers must not use it afterwards.
std::string failure_text(GError* error) {
  return "cannot show the notification: " + error_text(error);
}

void answer_ended(const NotifyDone& done) {
  run_host_call("notification answer", [&] {
    done(tl::make_unexpected(
        std::string("cannot show the notification: the desktop layer has ended")));
  });
}

// On a worker thread: finding the bus may start a helper and connecting
// waits for the bus's greeting, neither of which the main loop may wait for.
void connect_in_thread(GTask* task, gpointer, gpointer address_data, GCancellable* cancellable) {
  // This is the task's own copy of the address, so the worker touches no member of the Notifier,
  // which may be destroyed meanwhile. An empty address selects the session bus.
  const auto* wanted = static_cast<const char*>(address_data);
  GError* error = nullptr;
  gchar* address = *wanted != '\0'
                       ? g_strdup(wanted)
                       : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  if (address == nullptr) {
    g_task_return_error(task, error);
    return;
  }
  // A connection of our own: the shared session connection would end the
  // process when the bus goes away.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  g_free(address);
  if (connection == nullptr) {
    g_task_return_error(task, error);
    return;
  }
  // The unref is for a result nobody collects, as after a cancellation; otherwise the receiver
  // takes over the reference.
  g_task_return_pointer(task, connection, g_object_unref);
}

// Services that render markup in a notification read "&", "<" and ">" as
// markup; a printer named "<b>Bar</b>" or an error text with "&" must show
// as written. Only these three: some services take no other entity.
std::string markup_escaped(const char* text) {
  std::string escaped;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += *c;
    }
  }
  return escaped;
}

}  // namespace

Notifier::Notifier(std::string app_name, std::string bus_address)
    : app_name_(std::move(app_name)),
      bus_address_(std::move(bus_address)),
      cancellable_(g_cancellable_new()) {}

Notifier::~Notifier() {
  // Answers still under way come back with their error; a connection still
  // being made is dropped when it arrives.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  drop_connection();
  // Each list is emptied before its callbacks run, so they cannot disturb the iteration.
  for (Pending& notification : std::exchange(waiting_, {})) answer_ended(notification.done);
  for (InFlight* call : std::exchange(in_flight_, {})) {
    // The record is not deleted here, because GDBus still holds it for its reply. A null owner
    // tells on_notify_reply() that the answer has been given and only the freeing is left.
    call->owner = nullptr;
    answer_ended(call->done);
  }
}

// Runs for replies, errors, timeouts and cancellations alike, and frees the record on every path
// through the unique_ptr.
void Notifier::on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InFlight> call(static_cast<InFlight*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  tl::expected<void, std::string> outcome;
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    outcome = tl::make_unexpected(failure_text(error));
  }
  if (call->owner == nullptr) return;
  // Taken off the list before the callback, so the call no longer counts as open while the host's
  // code runs.
  std::erase(call->owner->in_flight_, call.get());
  run_host_call("notification answer", [&] { call->done(std::move(outcome)); });
}

void Notifier::notify(const std::string& title, const std::string& body, NotifyDone done) {
  Pending notification{title, body, std::move(done)};
  if (connection_ != nullptr) {
    send(notification);
    return;
  }
  waiting_.push_back(std::move(notification));
  if (!connecting_) connect();
}

void Notifier::connect() {
  connecting_ = true;
  GTask* task = g_task_new(
      nullptr, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        auto* connection =
            static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
        // GTask reports a cancellation even if the connection was made, so this check must come
        // before `self` is touched: it dangles by then.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);  // the notifier is gone
          return;
        }
        static_cast<Notifier*>(self)->on_connected(
            connection, connection == nullptr ? failure_text(error) : std::string());
      },
      this);
  g_task_set_task_data(task, g_strdup(bus_address_.c_str()), g_free);
  g_task_run_in_thread(task, connect_in_thread);
  // The running task keeps a reference of its own until its callback has run.
  g_object_unref(task);
}

void Notifier::on_connected(GDBusConnection* connection, const std::string& error) {
  connecting_ = false;
  // The flag and the queue are reset before any callback: one that calls notify() again starts a
  // fresh attempt and joins a new queue.
  std::vector<Pending> waiting = std::exchange(waiting_, {});
  if (connection == nullptr) {
    // The next notification tries again: the bus may have come up since.
    for (Pending& notification : waiting)
      run_host_call("notification answer", [&] { notification.done(tl::make_unexpected(error)); });
    return;
  }
  // Takes over the task's reference, which drop_connection() releases. Once "closed" has cleared
  // the pointer, the next notify() connects anew.
  connection_ = connection;
  closed_handler_ = g_signal_connect(
      connection_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
        static_cast<Notifier*>(self)->drop_connection();
      }),
      this);
  for (const Pending& notification : waiting) send(notification);
}

void Notifier::send(const Pending& notification) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout (-1: the service's own).
  // The bus carries UTF-8 only; a broken sequence would fail the whole call.
  gchar* valid_title = g_utf8_make_valid(notification.title.c_str(), -1);
  gchar* valid_body = g_utf8_make_valid(notification.body.c_str(), -1);
  const std::string title = markup_escaped(valid_title);
  const std::string body = markup_escaped(valid_body);
  g_free(valid_title);
  g_free(valid_body);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  auto* call = new InFlight{this, notification.done};
  in_flight_.push_back(call);
  g_dbus_connection_call(connection_, SERVICE, OBJECT_PATH, SERVICE, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, NOTIFY_REPLY_WAIT_MS,
                         cancellable_, on_notify_reply, call);
}

// Harmless to call twice. The handler is disconnected before the unref, so a later "closed" cannot
// reach a Notifier that is gone. Calls in flight stay listed and end through on_notify_reply().
void Notifier::drop_connection() {
  if (connection_ == nullptr) return;
  g_signal_handler_disconnect(connection_, closed_handler_);
  closed_handler_ = 0;
  g_object_unref(connection_);
  connection_ = nullptr;
}

}  // namespace kestrovane::desktop::gtk
