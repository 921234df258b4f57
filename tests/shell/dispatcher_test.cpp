// The command table and the page's calls through the dispatcher: where each
// command runs, names that are no command, argument refusals and answers.
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "agent_fixture.h"
#include "common/log.h"
#include "support/fake_restaurant_server.h"

namespace kestrovane::shell {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Each test begins with the services that SetUp puts in place and with no agent yet. The first
// the_agent() call builds it, so a test that wants other services from the first command on must
// call change_services() before that.
class Dispatcher : public AgentFixture {};

// One expectation about threads. It says nothing of success or failure, because a refused call has
// to be answered on the same side as one that ran.
struct TableRow {
  const char* name;
  // True when the answer must come from a thread other than the dispatching one, false when it
  // must be there before dispatch_command returns.
  bool asynchronous;
};

// Where each command runs, as the settings page relies on it.
const TableRow TABLE[] = {
    {"greet", false},
    {"get_config", false},
    {"save_config", false},
    {"save_printer_mappings", false},
    {"get_config_path_command", false},
    {"get_environment_domain_url", false},
    {"list_printers", false},
    {"check_printer_availability", false},
    {"check_printer_sharing", false},
    {"get_printer_troubleshooting_info", false},
    {"get_latest_logs", false},
    {"update_tray_status", false},
    {"open_downloads_folder", false},
    {"set_polling_status", false},
    {"get_polling_status", false},
    {"get_app_version", false},
    {"get_app_identifier", false},
    {"poll_print_jobs", true},
    {"fetch_printers", true},
    {"test_connection", true},
    {"test_print", true},
    {"test_print_kot", true},
    {"test_batched_print", true},
    {"test_printer_unicode_support", true},
    {"get_printer_encoding_info", true},
    {"print_image_to_thermal", true},
    {"print_image_to_thermal_printer", true},
    {"print_image_to_80mm_fast_printer", true},
    {"print_image_from_url", true},
    {"open_drawer", true},
    {"cut_paper", true},
    {"clear_printer_jobs", true},
    {"show_from_tray", true},
    {"minimize_to_tray", true},
    {"force_refresh_dock_icon", true},
    {"check_for_updates", true},
    {"download_update", true},
    {"enable_autostart", true},
    {"disable_autostart", true},
    {"is_autostart_enabled", true},
};

// Goes to dispatch_command directly instead of through agent.invoke, so that the dispatching
// thread is the test's own and its id can be compared with the id of the thread that answers.
TEST_F(Dispatcher, EveryCommandRunsWhereTheTableSays) {
  auto app = the_agent().app();
  ASSERT_TRUE(app);
  // A set drops repeated names, so the count at the end also shows that no row was entered twice.
  std::set<std::string> names;
  for (const TableRow& row : TABLE) {
    SCOPED_TRACE(row.name);
    names.insert(row.name);
    // An empty argument object: commands with arguments refuse at once, the
    // others run their (faked) bodies. Either way the call is answered once.
    auto answered_on = std::make_shared<std::promise<std::thread::id>>();
    auto future = answered_on->get_future();
    // The lambda holds a share of the promise, so an answer that comes after a failed assertion
    // has left the loop still finds it alive. A promise takes one value: a second answer to the
    // same call would make set_value throw.
    desktop::Responder responder(
        [answered_on](bool, std::string) { answered_on->set_value(std::this_thread::get_id()); });
    // True means that the name was found. Refused arguments do not turn it into false; the refusal
    // goes through the responder like any other answer.
    ASSERT_TRUE(dispatch_command({row.name, json::object(), responder, app, "main"}));
    if (row.asynchronous) {
      // The ten seconds are just a bound for a stuck task. The assertion has to stop the test
      // here, because get() on a future that is not ready would block without end.
      ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_NE(future.get(), std::this_thread::get_id()) << "answered by a task";
    } else {
      // A wait of zero only looks at the state, so the answer must have been set inside the
      // dispatch_command call above.
      ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << "answered before the dispatcher returned";
      EXPECT_EQ(future.get(), std::this_thread::get_id());
    }
  }
  // 40 distinct names that were all found, against 40 entries in the real table: a command added
  // there without a row here breaks the second count.
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(command_table().size(), 40u);
}

// The match is exact over the whole name. Other case, a trailing blank and a missing last letter
// each miss get_app_version.
TEST_F(Dispatcher, NamesThatAreNoCommandAreNotFound) {
  auto& agent = the_agent();
  for (const char* name : {"GET_APP_VERSION", "get_app_version ", "get_app_versio", "",
                           "print_to_bluetooth_printer"}) {
    SCOPED_TRACE(name);
    auto answer = agent.invoke(name);
    EXPECT_FALSE(answer.ok);
    // The name comes back untrimmed: "get_app_version " gives two blanks before "not found".
    EXPECT_EQ(answer.payload, json(std::string("Command ") + name + " not found"));
  }
}

// Only the application's own page may call: what another page asks is
// refused before the dispatcher or a plug-in sees it, and nothing is read or
// written for it.
TEST_F(Dispatcher, CallsOfAnotherPageAreRefusedBeforeAnyCommandRuns) {
  // Calls without an origin argument are accepted as the page's own. They set up a real
  // configuration first, so that the refused calls below have something they could read or change.
  auto& agent = the_agent();
  const auto config_path = agent.invoke("get_config_path_command");
  ASSERT_TRUE(config_path.ok) << config_path.payload;
  const std::string path = config_path.payload.get<std::string>();
  const json config = {{"domainUrl", "https://restaurant.example"}, {"key", "secret-key-1"}};
  ASSERT_TRUE(agent.invoke("save_config", {{"configPath", path}, {"config", config}}).ok);
  // A file outside the configuration. If the save_config aimed at it were let through, its text
  // would be replaced.
  const std::filesystem::path unrelated = home.path() / "notes.txt";
  std::ofstream(unrelated) << "the user's own file";
  // Reads in binary mode, so that the comparisons at the end are byte for byte.
  const auto contents = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string config_before = contents(path);

  struct Call {
    const char* command;
    json args;
  };
  // Reads, writes, an unknown name and a plug-in call. The unknown name must get the same refusal
  // as the others and not "not found", which shows that the origin is checked before the name is
  // looked up.
  const Call calls[] = {
      {"get_config_path_command", json::object()},
      {"get_config", {{"configPath", path}}},
      {"save_printer_mappings",
       {{"configPath", path}, {"printerMappings", {{"Bar", "Elsewhere"}}}}},
      {"save_config", {{"configPath", unrelated.string()}, {"config", config}}},
      {"no_such_command", json::object()},
      {"plugin:event|listen", {{"event", "check-for-updates"}, {"handler", 7}}},
  };
  // A page from the loopback address and one from the local disk: being on this machine does not
  // make a page the application's own.
  for (const desktop::CallOrigin& origin :
       {desktop::CallOrigin{desktop::CallOrigin::Kind::REMOTE, "http://127.0.0.1:9/page.html"},
        desktop::CallOrigin{desktop::CallOrigin::Kind::REMOTE, "file:///tmp/page.html"}}) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.command) + " from " + origin.url);
      const auto answer = agent.invoke_async(call.command, call.args, origin).get();
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload,
                json(std::string("Command ") + call.command + " not allowed by ACL"));
    }
  }
  // Compared after all 2 x 6 = 12 calls, so a write by any of them would show here.
  EXPECT_EQ(contents(path), config_before);
  EXPECT_EQ(contents(unrelated), "the user's own file");
}

// The texts are compared as prefixes. What may follow, such as the expected type after "invalid
// type: null", is left open.
TEST_F(Dispatcher, ArgumentsAreDecodedInOrderWithTheRefusalTexts) {
  struct Case {
    const char* command;
    json args;
    std::string refusal_prefix;  // empty: the call is not refused for its arguments
  };
  // Where several arguments are missing, the refusal names the first one: save_config with an
  // empty object complains of configPath, though config is absent too. In the same way
  // check_for_updates with a null baseUrl stops at the missing username. A null is refused for the
  // required isActive but accepted for the optional baseUrl.
  const Case cases[] = {
      {"set_polling_status", json::object(),
       "invalid args `isActive` for command `set_polling_status`: command set_polling_status "
       "missing "
       "required key isActive"},
      {"set_polling_status",
       {{"isActive", "true"}},
       "invalid args `isActive` for command `set_polling_status`: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_polling_status",
       {{"isActive", nullptr}},
       "invalid args `isActive` for command `set_polling_status`: invalid type: null"},
      {"save_config", json::object(),
       "invalid args `configPath` for command `save_config`: command save_config missing required "
       "key configPath"},
      {"save_config",
       {{"configPath", "/tmp/x/config.json"}, {"config", {{"domainUrl", "x"}}}},
       "invalid args `config` for command `save_config`: missing field `key`"},
      {"cut_paper",
       {{"printerName", "P"}, {"pinValue", 1}},
       "invalid args `pinValue` for command `cut_paper`: invalid type: integer `1`, expected a "
       "boolean"},
      {"cut_paper",
       {{"pinValue", true}},
       "invalid args `printerName` for command `cut_paper`: command cut_paper missing required key "
       "printerName"},
      {"test_batched_print",
       {{"printerName", "P"}, {"jobs", "none"}},
       "invalid args `jobs` for command `test_batched_print`: invalid type: string \"none\", "
       "expected "
       "a sequence"},
      {"save_printer_mappings",
       {{"configPath", "/nonexistent/config.json"}},
       "invalid args `printerMappings` for command `save_printer_mappings`: command "
       "save_printer_mappings missing required key printerMappings"},
      {"check_for_updates",
       {{"baseUrl", nullptr}},
       "invalid args `username` for command `check_for_updates`: command check_for_updates missing "
       "required key username"},
      {"check_for_updates",
       {{"username", "r"}, {"baseUrl", 5}},
       "invalid args `baseUrl` for command `check_for_updates`: invalid type: integer `5`"},
      // Keys a command does not take are ignored; a null optional is none.
      {"get_app_version", {{"configPath", "/x"}}, ""},
      {"check_for_updates", {{"username", "r"}, {"baseUrl", nullptr}}, ""},
  };
  auto& agent = the_agent();
  for (const Case& c : cases) {
    // The inner parentheses make a std::string first; without them two character pointers would be
    // added, which does not compile.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    auto answer = agent.invoke(c.command, c.args);
    if (c.refusal_prefix.empty()) {
      // Success and failure are both fine here, as long as the failure is not about arguments.
      // is_string() has to come before get<std::string>(), which throws on a payload of another
      // type.
      EXPECT_FALSE(!answer.ok && answer.payload.is_string() &&
                   answer.payload.get<std::string>().starts_with("invalid args"))
          << answer.payload;
    } else {
      // Stops before the payload is read as a string, since a successful answer may hold null or
      // an object.
      ASSERT_FALSE(answer.ok);
      EXPECT_TRUE(answer.payload.get<std::string>().starts_with(c.refusal_prefix))
          << answer.payload;
    }
  }
  // A refused call ran nothing: the polling flag kept its value.
  EXPECT_EQ(agent.invoke("get_polling_status").payload, false);
}

// Covers answers made in the dispatcher itself and the form in which results reach the page.
TEST_F(Dispatcher, BodiesOfTheDispatcherAndPassedThroughAnswers) {
  auto& agent = the_agent();
  EXPECT_EQ(agent.invoke("greet", {{"name", "Ana"}}).payload,
            "Hello, Ana! You've been greeted from C++!");
  // An empty string is a valid argument, unlike a missing one.
  EXPECT_EQ(agent.invoke("greet", {{"name", ""}}).payload,
            "Hello, ! You've been greeted from C++!");
  // The same version stands as current_version in updates_test.cpp, where the ranking cases are
  // built around it. A new version has to change both places.
  EXPECT_EQ(agent.invoke("get_app_version").payload, "3.0.2");
  EXPECT_EQ(agent.invoke("get_app_identifier").payload, "com.kestrovane.printer");

  // A command without a result answers null, not an empty object.
  auto set = agent.invoke("set_polling_status", {{"isActive", true}});
  EXPECT_TRUE(set.ok);
  EXPECT_TRUE(set.payload.is_null());
  EXPECT_EQ(agent.invoke("get_polling_status").payload, true);

  // The configuration record keeps its declared member order on its way to the page.
  const std::string path = (home.path() / "cfg" / "config.json").string();
  // No test step makes the cfg folder, so the success also shows that saving creates it.
  auto saved = agent.invoke(
      "save_config",
      {{"configPath", path}, {"config", {{"key", "k"}, {"domainUrl", "https://r.example"}}}});
  EXPECT_EQ(saved.payload, json({{"success", true}}));
  // The number of messages so far is the index of the next one, which is the answer to the
  // get_config call. The raw text is needed because comparing parsed JSON objects ignores member
  // order.
  const std::size_t before = agent.backend().page_messages("main").size();
  EXPECT_TRUE(agent.invoke("get_config", {{"configPath", path}}).ok);
  const std::string raw = agent.backend().page_messages("main").at(before);
  EXPECT_NE(raw.find(R"("payload":{"domainUrl":"https://r.example","key":"k","printerName":null)"),
            std::string::npos)
      << raw;

  // A command result is written with `message` (or `error`) before `success`.
  const std::size_t mark = agent.backend().page_messages("main").size();
  // The mark is taken anew because the calls above have added messages of their own.
  EXPECT_TRUE(agent.invoke("force_refresh_dock_icon").ok);
  EXPECT_NE(agent.backend().page_messages("main").at(mark).find(
                R"({"message":"Dock icon refresh completed","success":true})"),
            std::string::npos);
}

TEST_F(Dispatcher, ATaskThatThrowsIsAnsweredWithItsAbnormalEndAndTheAgentGoesOn) {
  auto& agent = the_agent();
  // The agent is already running here. The change still takes effect, because fetch_printers looks
  // up its services when it starts.
  change_services([](CommandServices& services) {
    services.print_context = []() -> printing::PrintContext {
      throw std::runtime_error("no printers here");
    };
  });
  auto answer = agent.invoke("fetch_printers", {{"domainUrl", "http://127.0.0.1:9"}, {"key", "k"}});
  ASSERT_FALSE(answer.ok);
  // The task number depends on how many tasks ran before, so it is matched as digits. regex_match
  // needs the whole text to fit, with nothing before or after.
  EXPECT_TRUE(std::regex_match(answer.payload.get<std::string>(),
                               std::regex(R"(task \d+ panicked with message "no printers here")")))
      << answer.payload;
  EXPECT_EQ(agent.invoke("get_app_version").payload, "3.0.2");
}

// A printer that takes a job and never answers, until the test lets it go.
class HungPrinterHost : public testing::FakePrinterHost {
 public:
  // Blocks the calling thread as a stuck device would. The two counters enclose the wait and the
  // real fake copy, so waiting minus finished is the number of threads still at work in this
  // object.
  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(
      const std::filesystem::path& file, const std::string& name) override {
    ++waiting;
    // All waiters share one state: a single set_value lets every one of them go, and a call that
    // comes later passes straight through.
    released.wait();
    auto outcome = FakePrinterHost::copy_to_printer(file, name);
    ++finished;
    return outcome;
  }
  // Atomic, because many task threads count up while the test's thread reads.
  std::atomic<int> waiting{0};
  std::atomic<int> finished{0};
  std::promise<void> release;
  // Must stay declared after release, whose future it takes while the members are initialized in
  // order.
  std::shared_future<void> released{release.get_future().share()};
};

// Fills 20 poll cycles with prints that do not end, then checks that other calls are still
// answered and that each cycle gives up at its own limit.
TEST_F(Dispatcher, PollCyclesWaitingOnAHungPrinterStarveNoOtherCommand) {
  HungPrinterHost hung;
  testing::FakeRestaurantServer server;
  constexpr int CYCLES = 20;
  // Kitchen tickets, one job each: they print under the cycle's limit (plain
  // text would not: it is never cut short).
  for (int i = 0; i < CYCLES; ++i) {
    // The ids run from 1 to 20, so no two cycles are handed the same job.
    const json job = {{"id", i + 1},
                      {"payload_type", "kot"},
                      {"payload_data", {{"kot_number", "7"}, {"items", json::array()}}},
                      {"printer", {{"name", "Kitchen"}}}};
    server.queue_pull(testing::ServerAnswer::jobs(json::array({job})));
  }

  const std::string config_path = (home.path() / "poll" / "config.json").string();
  // Only polling gets the hung host; the print_context function of the other commands keeps the
  // fixture's ordinary one. Polling is also pointed at the configuration file that save_config
  // writes below.
  change_services([&](CommandServices& services) {
    services.poll.print_context.reset();
    services.poll.print_context.emplace(printing::PrintContext{hung, print_temp.path()});
    services.poll.config_path = [config_path] {
      return tl::expected<std::string, std::string>(config_path);
    };
    // Short enough to keep the test quick, yet long beside the 500 ms that each of the other calls
    // is allowed.
    services.poll.limits.print = milliseconds(1500);
  });

  // Whatever happens, the hung prints end before the host goes away.
  struct Release {
    HungPrinterHost& host;
    // Runs on every way out of the test, failed assertions included. It is declared after the host
    // and so destroyed before it, and it returns once every print that entered the host has left.
    ~Release() {
      host.release.set_value();
      while (host.finished < host.waiting) std::this_thread::sleep_for(milliseconds(5));
    }
  } release{hung};

  auto& agent = the_agent();
  // Maps the ticket's printer name to the printer of the same name, in the file the poll cycles
  // read.
  ASSERT_TRUE(agent
                  .invoke("save_config", {{"configPath", config_path},
                                          {"config",
                                           {{"domainUrl", server.url()},
                                            {"key", "k"},
                                            {"printerMappings", {{"Kitchen", "Kitchen"}}}}}})
                  .ok);

  // All cycles are started before any is waited for, so that they overlap.
  std::vector<std::future<testing::HeadlessAgent::Answer>> cycles;
  for (int i = 0; i < CYCLES; ++i)
    cycles.push_back(
        agent.invoke_async("poll_print_jobs", {{"domainUrl", server.url()}, {"key", "k"}}));
  // Looks every 5 ms, for about ten seconds at most, until all 20 prints are stuck at once. The
  // count only grows, so a late look loses nothing.
  for (int i = 0; i < 2000 && hung.waiting < CYCLES; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(hung.waiting, CYCLES) << "every cycle got a task of its own";

  // Every cycle now waits out its limit; the page's other calls go on.
  for (const char* command : {"get_app_version", "get_latest_logs", "force_refresh_dock_icon"}) {
    // The first two commands are answered on the dispatching thread and the third by a task, so
    // both ways are tried while the prints hang.
    auto answer = agent.invoke_async(command);
    EXPECT_EQ(answer.wait_for(milliseconds(500)), std::future_status::ready) << command;
  }
  for (auto& cycle : cycles) {
    ASSERT_EQ(cycle.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answer = cycle.get();
    ASSERT_TRUE(answer.ok) << answer.payload;
    // The prints are still hanging at this point, since release acts at the end of the scope. A
    // print over its limit counts as a failed job, while the poll command itself succeeds.
    EXPECT_EQ(answer.payload["failed_jobs"], 1) << answer.payload;
  }
}

}  // namespace
}  // namespace kestrovane::shell
