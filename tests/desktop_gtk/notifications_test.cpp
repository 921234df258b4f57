// Desktop notifications over a session bus of the test's own, with a
// notification service of the test's own that answers, refuses or never
// answers: the main loop and the next notification never wait for it.
#include "desktop/gtk/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/session_bus.h"

namespace kestrovane::desktop::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tells GDBus the argument types of Notify. The eight input arguments must stay in step with the
// format string in on_call(), and the single output "u" with the value returned there.
constexpr const char* NOTIFICATIONS_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The notification service, on a thread and main context of its own, as
// another process on the bus would be.
class NotificationService {
 public:
  // Fixed for the life of a service; on_call() picks its reply by it after recording the call.
  enum class Mode { ANSWERS, REFUSES, NEVER_ANSWERS };
  struct Call {
    std::string app_name;
    std::string summary;
    std::string body;
  };

  // Blocks until run() has either published its loop or stored an error, so a caller can check
  // failure() as soon as construction ends.
  NotificationService(std::string address, Mode mode) : mode_(mode) {
    // Started in the constructor's body, not its initializer list: thread_ is declared before the
    // mutex, condition variable and flags that run() uses, and these must exist first. The lambda
    // owns its copy of the address.
    thread_ = std::thread([this, address = std::move(address)] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_ || !failure_.empty(); });
  }
  ~NotificationService() {
    {
      // The lock is held only for the quit and released before the join, because run() takes the
      // same mutex once its loop ends; joining under the lock would deadlock.
      std::lock_guard lock(mutex_);
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  // Read without the lock, since run() writes failure_ only before the constructor's wait is over.
  // Empty means the service is up.
  const std::string& failure() const { return failure_; }

  // Returns a copy, so a test can index the result while the service thread goes on appending.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Must come before the object is registered: GDBus dispatches an object's method calls in the
    // context that was the thread's default at registration, and the loop below runs that context.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(NOTIFICATIONS_XML, nullptr);
    std::vector<GDBusMethodInvocation*> held;
    if (connection != nullptr) {
      static const GDBusInterfaceVTable vtable{&NotificationService::on_call, nullptr, nullptr, {}};
      // Lives on the heap until GDBus drops the registration and calls the deleter below. It
      // points at the local held, so calls may be dispatched only while run() is on the stack.
      auto* handler_data =
          new std::pair<NotificationService*, std::vector<GDBusMethodInvocation*>*>(this, &held);
      // Registered before the name is requested, so that the object already exists when a client
      // can first reach it through the name.
      g_dbus_connection_register_object(
          connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, handler_data,
          [](gpointer data) {
            delete static_cast<
                std::pair<NotificationService*, std::vector<GDBusMethodInvocation*>*>*>(data);
          },
          &error);
      // Waits at most 5000 ms for the bus to reply.
      GVariant* owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (owned != nullptr) g_variant_unref(owned);
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      // One of two results is published under the lock: a failure text, or ready_ together with
      // the loop. The constructor's wait ends on either.
      std::lock_guard lock(mutex_);
      if (error != nullptr || connection == nullptr) {
        failure_ = error != nullptr ? error->message : "no connection";
      } else {
        ready_ = true;
        loop_ = loop;
      }
    }
    changed_.notify_all();
    // After a failure the loop is skipped and the thread goes straight to the clean-up; the
    // destructor still joins it.
    if (ready_) g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the loop is unreferenced below, so the destructor cannot quit a loop that
      // is gone.
      loop_ = nullptr;
    }
    // The calls held unanswered end with the service.
    for (GDBusMethodInvocation* invocation : held)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the service ended");
    g_clear_error(&error);
    g_main_loop_unref(loop);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& [self, held] =
        *static_cast<std::pair<NotificationService*, std::vector<GDBusMethodInvocation*>*>*>(data);
    const gchar* app_name = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // The "&s" strings are borrowed from parameters and need no freeing; the Call stored below
    // copies them. A null pointer skips the value in its place, here the second, third and last
    // three arguments.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, nullptr, &summary, &body,
                  nullptr, nullptr, nullptr);
    {
      // Recorded before any reply goes out, so a test that has seen an answer also finds the call
      // in calls().
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back({app_name, summary, body});
    }
    switch (self->mode_) {
      case Mode::ANSWERS:
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        break;
      case Mode::REFUSES:
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "refused by the test's service");
        break;
      case Mode::NEVER_ANSWERS:
        // Keeping the pointer keeps the invocation pending; replying to it at the end of run()
        // also gives up its ownership.
        held->push_back(invocation);  // answered only when the service ends
        break;
    }
  }

  const Mode mode_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::string failure_;
  GMainLoop* loop_ = nullptr;
  std::vector<Call> calls_;
};

// Runs this thread's main loop until `done` holds or `limit` passes.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // running the loop at all.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // Does not block: a condition may depend on the service's thread, which wakes no source of
    // this loop. The short sleep keeps the polling from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::PrivateSessionBus::start();
    // Returns from SetUp() as well as skipping the test's body, so the dereference below is
    // reached only with a started bus.
    if (!started) GTEST_SKIP() << "no private session bus: " << started.error();
    bus_ = std::move(*started);
  }
  std::unique_ptr<testing::PrivateSessionBus> bus_;
};

TEST_F(NotifierTest, EachNotificationIsOneNotifyCallAnsweredLater) {
  struct Case {
    const char* name;
    std::optional<NotificationService::Mode> service;  // none: nobody owns the name
    bool shown;
    const char* error_part;
  };
  using Mode = NotificationService::Mode;
  const Case cases[] = {
      {"answered", Mode::ANSWERS, true, ""},
      {"refused", Mode::REFUSES, false, "refused by the test's service"},
      {"no service", std::nullopt, false, "org.freedesktop.Notifications"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in place, as a service holding a thread and a mutex cannot be moved. It ends with
    // each pass, after the notifier declared later, so the "no service" case starts without the
    // earlier services.
    std::optional<NotificationService> service;
    if (c.service) {
      service.emplace(bus_->address(), *c.service);
      ASSERT_EQ(service->failure(), "");
    }
    Notifier notifier("kestrovane-test", bus_->address());
    // Two layers: the optional tells whether an answer came, the expected inside it whether the
    // notification was shown.
    std::optional<tl::expected<void, std::string>> outcome;
    notifier.notify("Printer test", "Printed on Kitchen ✅", [&](auto shown) { outcome = shown; });
    EXPECT_FALSE(outcome) << "answered before the loop ran";
    ASSERT_TRUE(iterate_until([&] { return outcome.has_value(); }, 10s));
    EXPECT_EQ(outcome->has_value(), c.shown);
    if (!c.shown) {
      // A match at position 0 makes this a prefix test; the case's own part may then stand
      // anywhere in the text.
      EXPECT_EQ(outcome->error().rfind("cannot show the notification: ", 0), 0u)
          << outcome->error();
      EXPECT_NE(outcome->error().find(c.error_part), std::string::npos) << outcome->error();
    }
    if (service) {
      const auto calls = service->calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].app_name, "kestrovane-test");
      EXPECT_EQ(calls[0].summary, "Printer test");
      EXPECT_EQ(calls[0].body, "Printed on Kitchen ✅");
    }
  }
}

// A service that renders markup shows the texts as they were written:
// printer names and error texts come from outside and may hold markup.
TEST_F(NotifierTest, TitlesAndBodiesReachTheServiceEscapedForMarkup) {
  NotificationService service(bus_->address(), NotificationService::Mode::ANSWERS);
  ASSERT_EQ(service.failure(), "");
  struct Case {
    const char* title;
    const char* body;
    const char* summary_sent;
    const char* body_sent;
  };
  // The second case shows that existing entities get no special treatment: each ampersand is
  // escaped again, so one "amp;" after it becomes two.
  const Case cases[] = {
      {"Test Print Failed", "Printer: <b>Bar</b>\nError: a & b", "Test Print Failed",
       "Printer: &lt;b&gt;Bar&lt;/b&gt;\nError: a &amp; b"},
      {"<i>Title</i> & more", "&amp; stays &amp;amp;", "&lt;i&gt;Title&lt;/i&gt; &amp; more",
       "&amp;amp; stays &amp;amp;amp;"},
      // Quotes and apostrophes need no escaping, and some services take no
      // entity for them.
      {"Kitchen's \"Bar\"", "Printed ✅", "Kitchen's \"Bar\"", "Printed ✅"},
  };
  Notifier notifier("kestrovane-test", bus_->address());
  int answered = 0;
  // All three are sent before the loop runs, and the comparison by index below also requires them
  // to arrive in the order sent.
  for (const Case& c : cases) notifier.notify(c.title, c.body, [&](auto) { ++answered; });
  // The count 3 here and below must change along with the number of cases.
  ASSERT_TRUE(iterate_until([&] { return answered == 3; }, 10s));
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].summary, cases[i].summary_sent);
    EXPECT_EQ(calls[i].body, cases[i].body_sent);
  }
}

TEST_F(NotifierTest, AServiceThatNeverAnswersHoldsUpNeitherTheLoopNorTheNextNotification) {
  NotificationService service(bus_->address(), NotificationService::Mode::NEVER_ANSWERS);
  ASSERT_EQ(service.failure(), "");
  int answered = 0;
  std::string last_answer;
  // Captures the counters by reference; they are declared before the notifier and so outlive it,
  // which matters because its destruction calls this too.
  const auto done = [&](const tl::expected<void, std::string>& shown) {
    ++answered;
    last_answer = shown ? "" : shown.error();
  };
  // Optional so that the test can destroy the notifier midway and watch what its calls get.
  std::optional<Notifier> notifier;
  notifier.emplace("kestrovane-test", bus_->address());

  // The loop's other work goes on while the service holds the calls.
  int ticks = 0;
  const guint tick = g_timeout_add(
      10,
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);

  notifier->notify("First", "one", done);
  ASSERT_TRUE(iterate_until([&] { return service.calls().size() == 1; }, 10s));
  const int ticks_at_first = ticks;
  notifier->notify("Second", "two", done);
  // Both reach the service while neither is answered: the second did not
  // wait for the first's answer, which would come only after the call's
  // limit of 25 s.
  ASSERT_TRUE(iterate_until([&] { return service.calls().size() == 2; }, 10s));
  // Five further ticks of the 10 ms timer prove the loop is still dispatching: with 3 ticks at the
  // first call, it waits for 8.
  ASSERT_TRUE(iterate_until([&] { return ticks >= ticks_at_first + 5; }, 10s));
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(service.calls()[1].summary, "Second");
  // The timer writes to the local ticks, so it must be gone before the test returns.
  g_source_remove(tick);

  // A notifier that goes answers its calls under way itself, once each; their
  // cancelled replies, which come later through the loop, answer nothing.
  notifier.reset();
  // Checked before the loop runs again, so both answers must have come from within reset().
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(last_answer, "cannot show the notification: the desktop layer has ended");
  // The condition never holds, so this runs the loop for the full 300 ms to let late replies
  // arrive; its false result is expected and ignored.
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(answered, 2);
}

}  // namespace
}  // namespace kestrovane::desktop::gtk
