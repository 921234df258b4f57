// The printer queries against a CUPS scheduler of the test's own.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/linux/cups_printer_host.h"
#include "printing/printer_queries.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"

namespace kestrovane::testing {
namespace {

using nlohmann::json;

// Nothing is printed here: jobs are held, so the device is never dialled.
constexpr const char* NO_DEVICE = "socket://127.0.0.1:9";

// A one-byte raw job that waits on the queue until someone releases it.
int submit_held_job(const std::string& queue) {
  // Submitting takes several steps because the hold option has to be set when the job is created.
  // Held for an indefinite time, the job stays in the queue and counts as active for as long as a
  // test needs it.
  cups_option_t* options = nullptr;
  const int count = cupsAddOption("job-hold-until", "indefinite", 0, &options);
  const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), "held", count, options);
  cupsFreeOptions(count, options);
  // Zero or less means that the job was not created. The options are already freed by then, and
  // the callers assert a positive id.
  if (id <= 0) return id;
  // The final 1 marks this as the job's last document, so the scheduler expects no more data after
  // it.
  cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), id, "held", CUPS_FORMAT_RAW, 1);
  cupsWriteRequestData(CUPS_HTTP_DEFAULT, "x", 1);
  cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
  return id;
}

int active_jobs(const std::string& queue) {
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, not just the caller's. Held jobs are among the active
  // ones, which is what makes this count useful here.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(count, jobs);
  return count;
}

class CupsQueries : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share both queues and what is left on them.
  // KV_Unshared is added first on purpose of the order test, where creation order and name order
  // must differ.
  static void SetUpTestSuite() {
    auto& cupsd = PrivateCupsd::shared();
    cupsd.add_raw_queue("KV_Unshared", NO_DEVICE);
    cupsd.set_shared("KV_Unshared", false);
    cupsd.add_raw_queue("KV_Shared", NO_DEVICE);
    cupsd.set_shared("KV_Shared", true);
  }

  platform::CupsPrinterHost host;
  // The folder is left empty because these queries write no temporary file.
  printing::PrintContext context{host, {}};
};

TEST_F(CupsQueries, ListsTheQueuesInCupsOrder) {
  const auto names = printing::list_printers(context);
  ASSERT_TRUE(names) << names.error();
  const auto shared = std::find(names->begin(), names->end(), "KV_Shared");
  const auto unshared = std::find(names->begin(), names->end(), "KV_Unshared");
  // Both iterators must be real positions before they are compared, or a missing queue could still
  // pass the order check.
  ASSERT_NE(shared, names->end());
  ASSERT_NE(unshared, names->end());
  EXPECT_LT(shared, unshared);  // sorted by name, not by creation
  // Only this name is counted, not the length of the list, since the scheduler is shared and may
  // hold other queues.
  EXPECT_EQ(std::count(names->begin(), names->end(), "KV_Shared"), 1);
}

// Case is ignored but the whole name has to match, so the prefix KV_ and the empty name find
// nothing. The Windows query differs: it looks for the name anywhere in the output.
TEST_F(CupsQueries, AvailableMeansAQueueOfThatName) {
  const std::pair<const char*, bool> cases[] = {
      {"KV_Shared", true}, {"kv_unshared", true}, {"KV_Nowhere", false},
      {"KV_", false},      {"", false},
  };
  for (const auto& [name, available] : cases) {
    const auto answer = printing::check_printer_availability(context, name);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, available) << name;
  }
}

TEST_F(CupsQueries, SharingComesFromPrinterIsShared) {
  const struct {
    const char* name;
    bool is_shared;
    const char* message;
  } cases[] = {
      {"KV_Shared", true, "Printer is properly shared"},
      {"kv_shared", true, "Printer is properly shared"},
      {"KV_Unshared", false, "Printer is not shared. Please enable sharing."},
      {"KV_Nowhere", false, "Printer not found"},
  };
  for (const auto& c : cases) {
    const auto report = printing::check_printer_sharing(context, c.name);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["is_shared"], c.is_shared) << c.name;
    EXPECT_EQ((*report)["message"], c.message) << c.name;
    if (c.is_shared) {
      // The share name repeats the spelling that was asked for: kv_shared comes back in lower case
      // although the queue is KV_Shared.
      EXPECT_EQ((*report)["share_name"], c.name);
    }
  }
}

TEST_F(CupsQueries, ClearingRemovesTheQueuedJobsOfThatPrinterOnly) {
  ASSERT_GT(submit_held_job("KV_Unshared"), 0) << cupsLastErrorString();
  ASSERT_GT(submit_held_job("KV_Unshared"), 0) << cupsLastErrorString();
  ASSERT_GT(submit_held_job("KV_Shared"), 0) << cupsLastErrorString();
  // Confirms that both jobs are really waiting; otherwise the zero after clearing would prove
  // nothing.
  ASSERT_EQ(active_jobs("KV_Unshared"), 2);

  // Given in lower case, so the name has to be matched to the queue without regard to case. The
  // job on the other queue must survive.
  host.clear_jobs("kv_unshared");
  EXPECT_EQ(active_jobs("KV_Unshared"), 0);
  EXPECT_EQ(active_jobs("KV_Shared"), 1);

  host.clear_jobs("KV_Shared");
  host.clear_jobs("KV_Nowhere");  // nothing to clear, and no failure
  EXPECT_EQ(active_jobs("KV_Shared"), 0);
}

// A plain test without the fixture, so that the host is made only after the library has been
// pointed at an address where no scheduler is expected.
TEST(CupsQueriesWithoutScheduler, FailedQueriesAnswerNoPrinters) {
  PrivateCupsd::shared();  // so that the address below is put back afterwards
  ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");
  // Drops the server name that the library remembers, so that it reads CUPS_SERVER again. Changing
  // the variable alone could leave the earlier address in use.
  cupsSetServer(nullptr);
  platform::CupsPrinterHost host;
  const printing::PrintContext context{host, {}};
  // An unreachable scheduler is not passed on as an error: the list is empty and availability is
  // false. Only the sharing report tells the difference, through its message.
  EXPECT_EQ(printing::list_printers(context), std::vector<std::string>{});
  EXPECT_EQ(printing::check_printer_availability(context, "KV_Shared"), false);
  const auto report = printing::check_printer_sharing(context, "KV_Shared");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["message"], "Failed to check printer sharing status");
  // Forgets the dead address, so the next CUPS call looks its server up afresh.
  cupsSetServer(nullptr);
}

}  // namespace
}  // namespace kestrovane::testing
