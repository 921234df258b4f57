// Every ticket once: the faults of a slow or failing server, of a slow,
// stopped or silent print scheduler and of a busy agent, run through
// overlapping poll cycles as the page starts them, against a server that
// serves a job again on every pull until it hears "done" (and serves a job
// reported failed again), a private CUPS scheduler and a test printer. Tickets,
// text and PDFs alike (a PDF is served by the same server). Time limits are
// scaled down (a second for the print, the report and the scheduler; the
// scheduler is asked about an unsettled copy every 200 ms for 2 s) so that
// each case runs in a few seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/runtime.h"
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
constexpr milliseconds FOLLOW_UP_EVERY = 200ms;
constexpr milliseconds FOLLOW_UP_FOR = 2000ms;
const std::string QUEUE = "KV_ONCE_Kitchen";
const std::string PDF_PATH = "/documents/menu.pdf";
const std::string PDF_BYTES = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// The scheduler of the private cupsd, bounded at `limit`, with a printer in
// front of it that may hold each copy (or PDF) a while, fail the first one,
// or throw on the second (the drawer's, after a good print); `on_first_copy`
// runs before the first copy goes to the scheduler, `on_unsettled` after a
// copy that the scheduler left unsettled.
class TestScheduler : public platform::CupsPrinterHost {
 public:
  TestScheduler(milliseconds limit, milliseconds hold, bool fail_first, bool throw_second)
      : CupsPrinterHost(limit), hold_(hold), fail_first_(fail_first), throw_second_(throw_second) {}

  std::function<void()> on_first_copy;
  std::function<void()> on_unsettled;

  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(
      const std::filesystem::path& file, const std::string& name) override {
    return through([&] { return CupsPrinterHost::copy_to_printer(file, name); });
  }
  tl::expected<platform::CopyOutcome, std::string> print_pdf(const std::filesystem::path& file,
                                                             const std::string& name) override {
    return through([&] { return CupsPrinterHost::print_pdf(file, name); });
  }

 private:
  template <typename Send>
  tl::expected<platform::CopyOutcome, std::string> through(Send send) {
    std::this_thread::sleep_for(hold_);
    {
      std::lock_guard lock(mutex_);
      ++copies_;
      if (copies_ == 1 && on_first_copy) on_first_copy();
      if (fail_first_ && copies_ == 1) return platform::CopyOutcome{1, "", "Access is denied.\n"};
      if (throw_second_ && copies_ == 2) throw std::runtime_error("the copy broke down");
    }
    auto outcome = send();
    if (outcome && outcome->unsettled && on_unsettled) on_unsettled();
    return outcome;
  }

  const milliseconds hold_;
  const bool fail_first_;
  const bool throw_second_;
  std::mutex mutex_;
  int copies_ = 0;
};

// Keeps every thread of the process's blocking pool busy for `busy`, from
// the moment the constructor returns.
class BusyBlockingPool {
 public:
  explicit BusyBlockingPool(milliseconds busy) {
    if (busy == 0ms) return;
    std::atomic<std::size_t> started{0};
    for (std::size_t i = 0; i < common::BLOCKING_POOL_THREADS; ++i) {
      waiters_.emplace_back([&started, busy] {
        common::run_blocking([&started, busy] {
          ++started;
          std::this_thread::sleep_for(busy);
        });
      });
    }
    while (started < common::BLOCKING_POOL_THREADS) std::this_thread::sleep_for(1ms);
  }
  ~BusyBlockingPool() {
    for (std::thread& waiter : waiters_) waiter.join();
  }

 private:
  std::vector<std::thread> waiters_;
};

json kot_job() {
  return {
      {"id", 501},
      {"payload_type", "kot"},
      {"payload_data",
       {{"kot_number", "K-1"}, {"items", json::array({{{"item_name", "Soup"}, {"quantity", 1}}})}}},
      {"printer", {{"name", "Kitchen"}}}};
}

// A PDF on the server's own file path (made a full address when served).
json pdf_job() {
  return {{"id", 503}, {"image_path", PDF_PATH}, {"printer", {{"name", "Kitchen"}}}};
}

json text_job() {
  return {{"id", "t-502"},
          {"payload_data", "Table 4: two soups\n"},
          {"printer", {{"name", "Kitchen"}}}};
}

// What the scheduler's answers do.
enum class Answers {
  ON_TIME,
  DOCUMENT_LATE,           // it prints, and the answer to each document comes 1.5 s late
  SILENT_AFTER_UNSETTLED,  // the same, and from the first unsettled copy on, no answer at all
  // It makes the job and answers, but the document sticks on its way to it;
  // from the unsettled copy on it says nothing, until the follow-up has
  // given up on it (then everything held goes on, the document too).
  DOCUMENT_STUCK_SILENT_THEN_BACK,
};

enum class Serving {
  UNTIL_DONE,       // on every pull until a "done" is answered 2xx
  ONCE,             // to the first pull only
  FIRST_AND_FIFTH,  // to the first pull and the fifth
  FIRST_THEN_LATER  // to the first pull, then from `serve_again_at` until done
};

struct Fault {
  const char* name;
  json job;
  Serving serving = Serving::UNTIL_DONE;
  milliseconds serve_again_at{0};              // FIRST_THEN_LATER; no copy may come before it
  milliseconds pull_delay{0};                  // each pull answered this long after it arrives
  std::vector<ServerAnswer> report_answers{};  // in order; 200 after them
  milliseconds hold{0};
  bool fail_first = false;
  bool throw_at_drawer = false;  // the drawer's copy after the first good print throws
  milliseconds scheduler_stopped{0};
  milliseconds stopped_at_first_copy{
      0};                     // the scheduler stops for this long as the first copy starts
  milliseconds pool_busy{0};  // every blocking thread busy this long at the start
  Answers answers = Answers::ON_TIME;
  milliseconds scheduler_limit = LIMIT;  // a copy's own bound with the scheduler
  milliseconds run_for{3000};
  std::size_t copies = 1;
  std::vector<std::string> reports;  // the statuses the server receives, in order
  bool more_of_the_last = false;     // the last one may come again
  // Parts of lines the log holds, with how often (0: at least once).
  std::vector<std::pair<std::string, std::size_t>> logged{};
  std::vector<std::string> not_logged{};  // parts of lines the log never holds
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

bool log_holds(const std::string& part) {
  for (const std::string& line : common::latest_log_lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class PrintOnce : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    common::reset_log_for_tests();
    cupsd.add_raw_queue(QUEUE, printer.device_uri());
  }
  void write_config(bool open_drawer) {
    auto path = config_file_path();
    ASSERT_TRUE(path) << path.error();
    std::ofstream(*path) << json{
        {"domainUrl", "https://not-used.example"},
        {"key", "k"},
        {"openDrawerAfterPrint", open_drawer},
        {"printerMappings",
         {{"Kitchen", QUEUE}}}}.dump();
  }
  void TearDown() override {
    cupsd.pass_answers();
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
  Fault fault = GetParam();
  if (fault.job.contains("image_path")) {
    ServerAnswer document;
    document.body = PDF_BYTES;
    document.content_type = "application/pdf";
    server.answer(PDF_PATH, document);
    fault.job["image_path"] = server.url() + PDF_PATH;
  }
  write_config(fault.throw_at_drawer);
  switch (fault.serving) {
    case Serving::UNTIL_DONE:
      server.serve_until_done(fault.job);
      break;
    case Serving::FIRST_AND_FIFTH:
      // Far enough apart for the first print to be confirmed before the second.
      server.queue_pull(ServerAnswer::jobs(json::array({fault.job})));
      for (int i = 0; i < 3; ++i) server.queue_pull(ServerAnswer::no_content());
      server.queue_pull(ServerAnswer::jobs(json::array({fault.job})));
      break;
    case Serving::ONCE:
    case Serving::FIRST_THEN_LATER:
      server.queue_pull(ServerAnswer::jobs(json::array({fault.job})));
      break;
  }
  server.delay_pulls(fault.pull_delay);
  for (const ServerAnswer& answer : fault.report_answers) server.queue_status_answer(answer);

  TestScheduler scheduler(fault.scheduler_limit, fault.hold, fault.fail_first,
                          fault.throw_at_drawer);
  std::atomic<std::chrono::steady_clock::time_point> resume_at{};
  if (fault.stopped_at_first_copy > 0ms) {
    scheduler.on_first_copy = [&] {
      cupsd.pause();
      resume_at = std::chrono::steady_clock::now() + fault.stopped_at_first_copy;
    };
  }
  switch (fault.answers) {
    case Answers::ON_TIME:
      break;
    case Answers::DOCUMENT_LATE:
      cupsd.hold_document_answers(1500ms);
      break;
    case Answers::SILENT_AFTER_UNSETTLED:
      cupsd.hold_document_answers(1500ms);
      scheduler.on_unsettled = [&] { cupsd.hold_all_answers(); };
      break;
    case Answers::DOCUMENT_STUCK_SILENT_THEN_BACK:
      cupsd.hold_documents();
      scheduler.on_unsettled = [&] { cupsd.hold_all_answers(); };
      break;
  }
  PollEnvironment environment{std::make_shared<JobLedger>()};
  environment.print_context.emplace(printing::PrintContext{scheduler, print_temp.path()});
  environment.limits = {LIMIT, LIMIT, FOLLOW_UP_EVERY, FOLLOW_UP_FOR};

  // The page's timer: a cycle every POLL_EVERY, none waiting for another.
  std::mutex mutex;
  std::vector<milliseconds> took;
  std::atomic<int> thrown{0};
  std::vector<std::thread> cycles;
  const BusyBlockingPool busy(fault.pool_busy);
  const auto start = std::chrono::steady_clock::now();
  if (fault.scheduler_stopped > 0ms) cupsd.pause();
  bool resumed = fault.scheduler_stopped == 0ms;
  bool served_again = fault.serving != Serving::FIRST_THEN_LATER;
  bool back = fault.answers != Answers::DOCUMENT_STUCK_SILENT_THEN_BACK;
  while (std::chrono::steady_clock::now() - start < fault.run_for) {
    const auto now = std::chrono::steady_clock::now();
    if (!resumed && now - start >= fault.scheduler_stopped) {
      cupsd.resume();
      resumed = true;
    }
    if (resume_at.load() != std::chrono::steady_clock::time_point{} && now >= resume_at.load()) {
      cupsd.resume();
      resume_at = std::chrono::steady_clock::time_point{};
    }
    if (!back && log_holds("never said whether job")) {
      cupsd.pass_answers();
      back = true;
    }
    if (!served_again && now - start >= fault.serve_again_at) {
      EXPECT_EQ(printer.jobs().size(), 0u) << "printed before the server served the job again";
      server.serve_until_done(fault.job);
      served_again = true;
    }
    cycles.emplace_back([&] {
      const auto began = std::chrono::steady_clock::now();
      try {
        auto result = poll_print_jobs(server.url(), "k", environment);
        EXPECT_TRUE(result) << result.error();
      } catch (const std::exception&) {
        // As the command task would: the cycle ends, the agent goes on.
        ++thrown;
      }
      std::lock_guard lock(mutex);
      took.push_back(
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began));
    });
    std::this_thread::sleep_for(POLL_EVERY);
  }
  if (!resumed) cupsd.resume();
  for (std::thread& cycle : cycles) cycle.join();
  if (resume_at.load() != std::chrono::steady_clock::time_point{}) cupsd.resume();
  EXPECT_EQ(thrown, fault.throw_at_drawer ? 1 : 0);

  // Whatever follows a print (a late end, questions to the scheduler, the
  // cancel and last question at the follow-up's bound, their reports) ends
  // within its bounds, and lets the job go.
  const auto settling = std::chrono::steady_clock::now();
  while (environment.ledger->in_hand() > 0 &&
         std::chrono::steady_clock::now() - settling < FOLLOW_UP_FOR + 6 * LIMIT) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(environment.ledger->in_hand(), 0u);
  cupsd.pass_answers();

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
  // The server takes no "failed" after a "done": its last word is the paper's.
  bool done_taken = false;
  for (const std::string& report : server.taken_status_reports()) {
    const std::string status = json::parse(report)["status"];
    EXPECT_FALSE(done_taken && status == "failed") << "a \"failed\" taken after the \"done\"";
    done_taken = done_taken || status == "done";
  }
  for (const auto& [part, times] : fault.logged) {
    std::size_t count = 0;
    for (const std::string& line : common::latest_log_lines()) {
      if (line.find(part) != std::string::npos) ++count;
    }
    if (times == 0) {
      EXPECT_GT(count, 0u) << part;
    } else {
      EXPECT_EQ(count, times) << part;
    }
  }
  for (const std::string& part : fault.not_logged) {
    for (const std::string& line : common::latest_log_lines()) {
      EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
  }
  // No cycle waits on the scheduler or the server beyond their limits.
  for (milliseconds cycle : took) {
    EXPECT_LT(cycle, fault.hold + fault.pull_delay + 2 * LIMIT + 1000ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PrintOnce,
    ::testing::Values(
        Fault{.name = "ReportNeverAnswered",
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
        // Not served again: the late end itself tells the server.
        Fault{.name = "PrinterHoldsATicketPastTheLimitServedOnce",
              .job = kot_job(),
              .serving = Serving::ONCE,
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
              .serving = Serving::FIRST_AND_FIFTH,
              .run_for = 1500ms,
              .copies = 2,
              .reports = {"done", "done"}},
        Fault{.name = "ServedAgainAfterItFailed",
              .job = text_job(),
              .fail_first = true,
              .run_for = 1500ms,
              .reports = {"failed", "done"}},
        Fault{.name = "PullsAnsweredSlowerThanThePollPeriod",
              .job = kot_job(),
              .pull_delay = 600ms,
              .reports = {"done"}},
        Fault{.name = "PullsAnsweredMuchSlowerThanThePollPeriod",
              .job = text_job(),
              .pull_delay = 1200ms,
              .run_for = 3500ms,
              .reports = {"done"},
              .logged = {{"was printed and confirmed after this poll's list was made", 0}}},
        Fault{.name = "SchedulerTakesTheRequestOnlyAfterTheLimit",
              .job = kot_job(),
              .stopped_at_first_copy = 1500ms,
              .run_for = 3500ms,
              .reports = {"failed", "done"}},
        Fault{.name = "WorkQueuedBehindABusyPoolPastTheLimit",
              .job = kot_job(),
              .serving = Serving::FIRST_THEN_LATER,
              .serve_again_at = 2500ms,
              .pool_busy = 1500ms,
              .run_for = 3500ms,
              .reports = {"failed", "done"}},
        // The stage's limit first: a time-out, then the copy's late failure.
        Fault{.name = "SchedulerPrintsButAnswersTheDocumentLate",
              .job = kot_job(),
              .answers = Answers::DOCUMENT_LATE,
              .reports = {"failed", "done"},
              .logged = {{"The print scheduler printed job 501", 1},
                         {"failed on KV_ONCE_Kitchen after its time-out", 1}}},
        // The copy's own limit first: a failed print that carries its job.
        Fault{.name = "SchedulerAnswersTheDocumentLateAfterTheCopysOwnLimit",
              .job = kot_job(),
              .answers = Answers::DOCUMENT_LATE,
              .scheduler_limit = 500ms,
              .reports = {"failed", "done"},
              .logged = {{"❌ Print failed: Print failed: The print scheduler at", 1},
                         {"The print scheduler printed job 501", 1}},
              .not_logged = {"Print operation timed out"}},
        Fault{.name = "PdfWhoseDocumentIsAnsweredLate",
              .job = pdf_job(),
              .answers = Answers::DOCUMENT_LATE,
              .reports = {"failed", "done"},
              .logged = {{"The print scheduler printed job 503", 1}}},
        Fault{.name = "PdfWithAHealthyScheduler",
              .job = pdf_job(),
              .run_for = 1500ms,
              .reports = {"done"}},
        // The "done" waits for the "failed" that a slow server takes late.
        Fault{.name = "PrintEndsLateWhileItsFailedReportIsOnItsWay",
              .job = kot_job(),
              .report_answers = {ServerAnswer::json(200, {{"ok", true}}).slowly(700ms)},
              .hold = 1500ms,
              .reports = {"failed", "done"}},
        Fault{.name = "SchedulerNeverSaysWhatBecameOfTheJob",
              .job = kot_job(),
              .answers = Answers::SILENT_AFTER_UNSETTLED,
              .run_for = 4500ms,
              .reports = {"failed"},
              .logged = {{"The print scheduler never said whether job 501", 1}},
              .not_logged = {"before printing it again"}},
        // Cancelled at the follow-up's bound, the scheduler's job cannot print
        // when its document comes after all: the server's serving prints it.
        Fault{.name = "SchedulerSilentThroughTheFollowUpAndBackAfterIt",
              .job = kot_job(),
              .answers = Answers::DOCUMENT_STUCK_SILENT_THEN_BACK,
              .run_for = 9000ms,
              .reports = {"failed", "done"},
              .logged = {{"The print scheduler never said whether job 501", 1}},
              .not_logged = {"before printing it again"}},
        Fault{.name = "ThrowAfterAGoodPrint",
              .job = kot_job(),
              .throw_at_drawer = true,
              .reports = {"done"}}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovane::service
