#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "platform/linux/cups_printer_host.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace kestrovane::testing {
namespace {

using namespace std::chrono_literals;
using platform::CopyFate;
using platform::UnsettledCopy;

TEST(CupsCopy, NamesThatCupsCannotCarryAreInvalidPathsAndReachNoScheduler) {
  // A scheduler address where nothing answers: a name that got past the check
  // would fail differently.
  ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");
  cupsSetServer(nullptr);
  TempDir temp;
  platform::CupsPrinterHost host;
  for (const char* name :
       {"", "Kitchen Printer", "Bar/1", "Bar#1", "Tab\tName", "Line\nName", "Del\x7F"}) {
    const auto outcome = host.copy_to_printer(temp.path() / "doc.bin", name);
    ASSERT_TRUE(outcome) << name;
    EXPECT_EQ(outcome->exit_code, 1);
    EXPECT_EQ(outcome->stderr_bytes, "The specified path is invalid.\n") << name;
  }
  cupsSetServer(nullptr);
}

TEST(CupsCopy, AnUnreachableSchedulerIsNotMistakenForAMissingQueue) {
  // Bound but not listening: connections are refused.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  ScopedEnv server("CUPS_SERVER", where.c_str());
  cupsSetServer(nullptr);
  TempDir temp;
  platform::CupsPrinterHost host;
  const auto outcome = host.copy_to_printer(temp.path() / "doc.bin", "Kitchen");
  cupsSetServer(nullptr);
  ::close(s);

  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exit_code, 1);
  EXPECT_EQ(
      outcome->stderr_bytes.rfind("The print scheduler at " + where + " cannot be reached: ", 0),
      0u)
      << outcome->stderr_bytes;
}

// Copies and the questions after them, against the private cupsd through its
// proxy, which can make the scheduler's answers late or missing while it goes
// on printing. The host gives up after a second, as the scaled-down limits of
// the other scheduler tests do.
class CupsUnsettledCopy : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds LIMIT = 1000ms;

  void SetUp() override { cupsd.add_raw_queue(QUEUE, printer.device_uri()); }
  void TearDown() override {
    cupsd.pass_answers();
    cupsd.remove_queue(QUEUE);
  }

  std::filesystem::path ticket(const std::string& bytes) {
    const auto path = temp.path() / "ticket.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A job on the queue made by Create-Job alone, held or not, with the
  // document it is given (none: it waits for one).
  int make_job(const char* document, bool held = false) {
    cups_option_t* options = nullptr;
    const int count = held ? cupsAddOption("job-hold-until", "indefinite", 0, &options) : 0;
    const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, QUEUE, "made", count, options);
    cupsFreeOptions(count, options);
    EXPECT_GT(id, 0) << cupsLastErrorString();
    if (document != nullptr) send_document(id, document);
    return id;
  }
  void send_document(int id, const std::string& bytes) {
    cupsStartDocument(CUPS_HTTP_DEFAULT, QUEUE, id, "doc", CUPS_FORMAT_RAW, 1);
    cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size());
    cupsFinishDocument(CUPS_HTTP_DEFAULT, QUEUE);
  }

  std::string no_answer() const {
    return "The print scheduler at " + cupsd.server() + " did not answer within 1 second.\n";
  }

  static constexpr const char* QUEUE = "KV_Unsettled";
  PrivateCupsd& cupsd = PrivateCupsd::shared();
  TestPrinter printer;
  TempDir temp;
  platform::CupsPrinterHost host{LIMIT};
};

// Only a copy whose job exists and whose document was on its way when the
// copy gave up is unsettled; everything else fails as a plain failure.
TEST_F(CupsUnsettledCopy, OnlyACopyThatGaveUpOnTheAnswerToItsDocumentIsUnsettled) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* printer;
    std::string error;  // empty: the no-answer text
    bool unsettled;
    std::size_t prints;
  } cases[] = {
      {"the answer to the document comes after the limit", [&] { cupsd.hold_document_answers(3s); },
       QUEUE, "", true, 1},
      {"no answer at all: given up before the job exists", [&] { cupsd.hold_all_answers(); }, QUEUE,
       "", false, 0},
      {"refused", [&] { cupsd.reject_jobs(QUEUE); }, QUEUE, "Access is denied.\n", false, 0},
      {"no such queue", [] {}, "KV_Nowhere", "The network name cannot be found.\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cupsd.add_raw_queue(QUEUE, printer.device_uri());
    c.fault();
    const auto outcome = host.copy_to_printer(ticket(c.name), c.printer);
    cupsd.pass_answers();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 1);
    EXPECT_EQ(outcome->stderr_bytes, c.error.empty() ? no_answer() : c.error);
    ASSERT_EQ(outcome->unsettled.has_value(), c.unsettled);
    for (std::size_t i = 0; i < c.prints; ++i) {
      EXPECT_EQ(printer.wait_for_job(5s), c.name) << cupsd.error_log();
    }
    if (!c.unsettled) continue;
    EXPECT_EQ(outcome->unsettled->printer_name, QUEUE);
    EXPECT_GT(outcome->unsettled->job_id, 0);
    // Printed, though the copy never heard so.
    EXPECT_EQ(host.copy_fate(*outcome->unsettled), CopyFate::PRINTED);
  }
  EXPECT_FALSE(printer.wait_for_job(300ms)) << "a copy too many";
}

TEST_F(CupsUnsettledCopy, TheFateOfAJobIsWhatTheSchedulerSaysOfIt) {
  struct Case {
    const char* name;
    std::function<int()> job;
    CopyFate fate;
  } cases[] = {
      {"cancelled",
       [&] {
         const int id = make_job("cancelled", true);
         cupsCancelJob2(CUPS_HTTP_DEFAULT, QUEUE, id, 0);
         return id;
       },
       CopyFate::NOT_PRINTED},
      // Someone may release it or cancel it yet.
      {"held with its document", [&] { return make_job("held", true); }, CopyFate::UNKNOWN},
      {"no such job", [] { return 999'999; }, CopyFate::UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.copy_fate(UnsettledCopy{QUEUE, c.job()}), c.fate);
  }
  EXPECT_TRUE(printer.jobs().empty());
}

// A job whose document never came is cancelled by the question, so that a
// document arriving late cannot print what was called not printed.
TEST_F(CupsUnsettledCopy, AJobStillWaitingForItsDocumentIsCancelledAndNeverPrints) {
  const int id = make_job(nullptr);
  EXPECT_EQ(host.copy_fate(UnsettledCopy{QUEUE, id}), CopyFate::NOT_PRINTED);
  send_document(id, "late");
  EXPECT_FALSE(printer.wait_for_job(1s)) << "the late document printed";
  EXPECT_EQ(host.copy_fate(UnsettledCopy{QUEUE, id}), CopyFate::NOT_PRINTED);
}

TEST_F(CupsUnsettledCopy, AQuestionThatGetsNoAnswerIsUnknownWithinTheLimit) {
  const int id = make_job(nullptr);
  cupsd.hold_all_answers();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.copy_fate(UnsettledCopy{QUEUE, id}), CopyFate::UNKNOWN);
  EXPECT_LT(std::chrono::steady_clock::now() - start, LIMIT + 750ms);
  cupsd.pass_answers();
  // Unanswered, the question cancelled nothing; answered, it settles the job.
  cups_job_t* jobs = nullptr;
  const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, QUEUE, 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(active, jobs);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(host.copy_fate(UnsettledCopy{QUEUE, id}), CopyFate::NOT_PRINTED);
}

}  // namespace
}  // namespace kestrovane::testing
