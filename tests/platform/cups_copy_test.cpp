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
#include "platform/linux/scheduler_job.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace kestrovane::testing {
namespace {

using namespace std::chrono_literals;
using platform::CopyFate;
using platform::JobReading;
using platform::SchedulerJob;
using platform::UnsettledCopy;

// What a job's state, its reasons and its documents say of the copy it was
// made for.
TEST(SchedulerJobReading, WhatTheStateOfAJobSaysOfItsCopy) {
  struct Case {
    const char* name;
    SchedulerJob job;
    JobReading reading;
  } cases[] = {
      {"completed", {IPP_JSTATE_COMPLETED, {"job-completed-successfully"}, 1}, JobReading::PRINTED},
      {"printing", {IPP_JSTATE_PROCESSING, {"job-printing"}, 1}, JobReading::PRINTED},
      {"stopped mid-print", {IPP_JSTATE_STOPPED, {"printer-stopped"}, 1}, JobReading::PRINTED},
      {"queued with its document", {IPP_JSTATE_PENDING, {"none"}, 1}, JobReading::PRINTED},
      {"queued, the number of documents not given",
       {IPP_JSTATE_PENDING, {"none"}, std::nullopt},
       JobReading::PRINTED},
      // A cancel that caught it printing: it may end cancelled.
      {"printing, on its way to a stop",
       {IPP_JSTATE_PROCESSING, {"processing-to-stop-point"}, 1},
       JobReading::UNDECIDED},
      {"printing, on its way to a stop among other reasons",
       {IPP_JSTATE_PROCESSING, {"job-printing", "processing-to-stop-point"}, 1},
       JobReading::UNDECIDED},
      {"held with its document",
       {IPP_JSTATE_HELD, {"job-hold-until-specified"}, 1},
       JobReading::UNDECIDED},
      {"cancelled", {IPP_JSTATE_CANCELED, {"job-canceled-by-user"}, 1}, JobReading::NOT_PRINTED},
      {"cancelled before its document",
       {IPP_JSTATE_CANCELED, {"job-canceled-by-user"}, 0},
       JobReading::NOT_PRINTED},
      {"aborted", {IPP_JSTATE_ABORTED, {"aborted-by-system"}, 1}, JobReading::NOT_PRINTED},
      {"made, its document on its way",
       {IPP_JSTATE_HELD, {"job-incoming"}, 0},
       JobReading::WAITING_FOR_DOCUMENT},
      {"made, no document and no reason given",
       {IPP_JSTATE_PENDING, {"none"}, 0},
       JobReading::WAITING_FOR_DOCUMENT},
      {"incoming, a document counted",
       {IPP_JSTATE_PENDING, {"job-incoming"}, 1},
       JobReading::WAITING_FOR_DOCUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::read_job(c.job), c.reading);
  }
}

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

  void release_job(int id) {
    ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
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
// copy gave up is unsettled; everything else fails as a plain failure. A PDF
// is the same job with its document as a PDF (which a raw queue passes on as
// it came), and ends the same ways.
TEST_F(CupsUnsettledCopy, OnlyACopyThatGaveUpOnTheAnswerToItsDocumentIsUnsettled) {
  using Send = tl::expected<platform::CopyOutcome, std::string> (platform::CupsPrinterHost::*)(
      const std::filesystem::path&, const std::string&);
  const std::pair<const char*, Send> senders[] = {
      {"a copy", &platform::CupsPrinterHost::copy_to_printer},
      {"a PDF", &platform::CupsPrinterHost::print_pdf},
  };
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
  for (const auto& [kind, send] : senders)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.name);
      cupsd.add_raw_queue(QUEUE, printer.device_uri());
      c.fault();
      const auto outcome = (host.*send)(ticket(c.name), c.printer);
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

// The last word on a copy: its job is cancelled and asked about once more,
// so that nothing the agent gave up on prints later behind its back.
TEST_F(CupsUnsettledCopy, CancellingACopyLeavesNothingToPrintAndSaysWhatBecameOfIt) {
  struct Case {
    const char* name;
    std::function<int()> job;
    CopyFate fate;
  } cases[] = {
      {"held with its document", [&] { return make_job("held", true); }, CopyFate::NOT_PRINTED},
      {"waiting for its document", [&] { return make_job(nullptr); }, CopyFate::NOT_PRINTED},
      {"printed before the cancel",
       [&] {
         const int id = make_job("printed");
         EXPECT_EQ(printer.wait_for_job(5s), "printed") << cupsd.error_log();
         return id;
       },
       CopyFate::PRINTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int id = c.job();
    EXPECT_EQ(host.cancel_copy(UnsettledCopy{QUEUE, id}), c.fate);
    if (c.fate == CopyFate::NOT_PRINTED) {
      // Released, or given its document after all, it still never prints.
      release_job(id);
      send_document(id, "late");
    }
  }
  EXPECT_FALSE(printer.wait_for_job(1s)) << "a cancelled job printed";

  // A silent scheduler: each of the three requests (the state, the cancel,
  // the state once more) gets no answer within its limit, yet the cancel
  // reaches it, and the job never prints when its document comes.
  const int id = make_job(nullptr);
  cupsd.hold_all_answers();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.cancel_copy(UnsettledCopy{QUEUE, id}), CopyFate::UNKNOWN);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * LIMIT + 1s);
  cupsd.pass_answers();
  send_document(id, "late");
  EXPECT_FALSE(printer.wait_for_job(1s)) << "the job the cancel reached printed";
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
