// Every ticket once: the faults of a slow or failing server and of a slow or
// stopped print scheduler, run through overlapping poll cycles as the page
// starts them, against a server that serves a job again on every pull until
// it hears "done", a private CUPS scheduler and a test printer. Time limits
// are scaled down (a second for the print, the report and the scheduler)
// so that each case runs in a few seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/cups_printer_host.h"
#include "service/config_store.h"
#include "service/poll_cycle.h"
#include "support/fake_restaurant_server.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace kestrovane::service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using std::chrono::milliseconds;
using testing::ServerAnswer;

constexpr milliseconds LIMIT = 1000ms;  // print, report and scheduler alike
constexpr milliseconds POLL_EVERY = 250ms;
const std::string QUEUE = "KV_ONCE_Kitchen";

// The scheduler of the private cupsd, bounded at LIMIT, with a printer in
// front of it that may hold each copy a while, or fail the first one.
class TestScheduler : public platform::CupsPrinterHost {
 public:
  TestScheduler(milliseconds hold, bool fail_first)
      : CupsPrinterHost(LIMIT), hold_(hold), fail_first_(fail_first) {}

  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(
      const std::filesystem::path& file, const std::string& name) override {
    std::this_thread::sleep_for(hold_);
    {
      std::lock_guard lock(mutex_);
      if (fail_first_ && !failed_once_) {
        failed_once_ = true;
        return platform::CopyOutcome{1, "", "Access is denied.\n"};
      }
    }
    return CupsPrinterHost::copy_to_printer(file, name);
  }

 private:
  const milliseconds hold_;
  const bool fail_first_;
  std::mutex mutex_;
  bool failed_once_ = false;
};

json kot_job() {
  return {
      {"id", 501},
      {"payload_type", "kot"},
      {"payload_data",
       {{"kot_number", "K-1"}, {"items", json::array({{{"item_name", "Soup"}, {"quantity", 1}}})}}},
      {"printer", {{"name", "Kitchen"}}}};
}

json text_job() {
  return {{"id", "t-502"},
          {"payload_data", "Table 4: two soups\n"},
          {"printer", {{"name", "Kitchen"}}}};
}

struct Fault {
  const char* name;
  json job;
  bool served_until_done = true;               // else served to the first pull and the fifth
  std::vector<ServerAnswer> report_answers{};  // in order; 200 after them
  milliseconds hold{0};
  bool fail_first = false;
  milliseconds scheduler_stopped{0};
  milliseconds run_for{3000};
  std::size_t copies = 1;
  std::vector<std::string> reports;  // the statuses the server receives, in order
  bool more_of_the_last = false;     // the last one may come again
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

class PrintOnce : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    cupsd.add_raw_queue(QUEUE, printer.device_uri());
    auto path = config_file_path();
    ASSERT_TRUE(path) << path.error();
    std::ofstream(*path) << json{
        {"domainUrl", "https://not-used.example"},
        {"key", "k"},
        {"printerMappings",
         {{"Kitchen", QUEUE}}}}.dump();
  }
  void TearDown() override {
    cupsd.resume();
    cupsd.remove_queue(QUEUE);
  }

  testing::PrivateCupsd& cupsd = testing::PrivateCupsd::shared();
  testing::TestPrinter printer;
  testing::FakeRestaurantServer server;
  testing::TempDir home;
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", home.path().c_str()};
  testing::TempDir print_temp;
};

TEST_P(PrintOnce, EveryTicketReachesTheKitchenOnce) {
  const Fault& fault = GetParam();
  if (fault.served_until_done) {
    server.serve_until_done(fault.job);
  } else {
    // Far enough apart for the first print to be confirmed before the second.
    server.queue_pull(ServerAnswer::jobs(json::array({fault.job})));
    for (int i = 0; i < 3; ++i) server.queue_pull(ServerAnswer::no_content());
    server.queue_pull(ServerAnswer::jobs(json::array({fault.job})));
  }
  for (const ServerAnswer& answer : fault.report_answers) server.queue_status_answer(answer);

  TestScheduler scheduler(fault.hold, fault.fail_first);
  PollEnvironment environment{std::make_shared<JobLedger>()};
  environment.print_context.emplace(printing::PrintContext{scheduler, print_temp.path()});
  environment.limits.print = LIMIT;
  environment.limits.report = LIMIT;

  // The page's timer: a cycle every POLL_EVERY, none waiting for another.
  std::mutex mutex;
  std::vector<milliseconds> took;
  std::vector<std::thread> cycles;
  const auto start = std::chrono::steady_clock::now();
  if (fault.scheduler_stopped > 0ms) cupsd.pause();
  bool resumed = fault.scheduler_stopped == 0ms;
  while (std::chrono::steady_clock::now() - start < fault.run_for) {
    if (!resumed && std::chrono::steady_clock::now() - start >= fault.scheduler_stopped) {
      cupsd.resume();
      resumed = true;
    }
    cycles.emplace_back([&] {
      const auto began = std::chrono::steady_clock::now();
      auto result = poll_print_jobs(server.url(), "k", environment);
      EXPECT_TRUE(result) << result.error();
      std::lock_guard lock(mutex);
      took.push_back(
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began));
    });
    std::this_thread::sleep_for(POLL_EVERY);
  }
  if (!resumed) cupsd.resume();
  for (std::thread& cycle : cycles) cycle.join();

  // Copies still on their way through the scheduler arrive; no more follow.
  for (std::size_t i = 0; i < fault.copies; ++i) {
    EXPECT_TRUE(printer.wait_for_job(5s)) << "copy " << i + 1 << "\n" << cupsd.error_log();
  }
  EXPECT_FALSE(printer.wait_for_job(300ms)) << "a copy too many";
  EXPECT_EQ(printer.jobs().size(), fault.copies);

  std::vector<std::string> statuses;
  std::vector<std::string> done_bodies;
  for (const auto& report : server.status_reports()) {
    const json body = json::parse(report.body);
    statuses.push_back(body["status"]);
    if (body["status"] == "done") done_bodies.push_back(report.body);
  }
  if (fault.more_of_the_last) {
    ASSERT_GE(statuses.size(), fault.reports.size());
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + fault.reports.size()),
              fault.reports);
    for (std::size_t i = fault.reports.size(); i < statuses.size(); ++i) {
      EXPECT_EQ(statuses[i], fault.reports.back());
    }
  } else {
    EXPECT_EQ(statuses, fault.reports);
  }
  // A "done" sent again is the first one: the same time, the same printer.
  if (fault.copies == 1) {
    for (const std::string& body : done_bodies) EXPECT_EQ(body, done_bodies.front());
  }
  // No cycle waits on the scheduler or the server beyond their limits.
  for (milliseconds cycle : took) EXPECT_LT(cycle, fault.hold + 2 * LIMIT + 1000ms);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PrintOnce,
    ::testing::Values(Fault{.name = "ReportNeverAnswered",
                            .job = kot_job(),
                            .report_answers = std::vector<ServerAnswer>(20, ServerAnswer::never()),
                            .run_for = 3500ms,
                            .reports = {"done", "done"},
                            .more_of_the_last = true},
                      Fault{.name = "ReportRefusedThreeTimes",
                            .job = kot_job(),
                            .report_answers = {ServerAnswer::html(500), ServerAnswer::html(500),
                                               ServerAnswer::html(500)},
                            .reports = {"done", "done", "done", "done"}},
                      Fault{.name = "PrinterHoldsATicketPastTheLimit",
                            .job = kot_job(),
                            .hold = 1500ms,
                            .reports = {"failed", "done"}},
                      Fault{.name = "PrinterHoldsATextJobPastTheLimit",
                            .job = text_job(),
                            .hold = 1500ms,
                            .reports = {"done"}},
                      Fault{.name = "SchedulerStoppedPastItsLimit",
                            .job = kot_job(),
                            .scheduler_stopped = 2500ms,
                            .run_for = 4000ms,
                            .reports = {"done"}},
                      Fault{.name = "ServedAgainAfterItsDoneWasConfirmed",
                            .job = kot_job(),
                            .served_until_done = false,
                            .run_for = 1500ms,
                            .copies = 2,
                            .reports = {"done", "done"}},
                      Fault{.name = "ServedAgainAfterItFailed",
                            .job = text_job(),
                            .fail_first = true,
                            .run_for = 1500ms,
                            .reports = {"failed", "done"}}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovane::service
