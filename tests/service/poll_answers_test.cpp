// The poll cycle's answers to what the server says before any job is looked
// at: no jobs, odd answers, and the failures that end a cycle.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "common/clock.h"
#include "service/poll_cycle.h"
#include "support/fake_restaurant_server.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;
using testing::FakeRestaurantServer;
using testing::ServerAnswer;

// Each test queues answers on the fake server, runs whole poll cycles against it and compares what
// they return. The counter shows whether a cycle got as far as asking for the configuration.
class PollAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed time makes the timestamps in the results exact: 1,780,000,000 seconds is
    // 2026-05-28T20:26:40 UTC, and the 5 ms must appear padded as .005.
    common::set_clock_for_tests([] {
      return common::TimePoint(std::chrono::seconds(1'780'000'000) + std::chrono::milliseconds(5));
    });
    environment.config_path = [this]() -> tl::expected<std::string, std::string> {
      ++config_reads;
      return std::string("/nonexistent/kestrovane-printer/config.json");
    };
  }
  // The clock is set for the whole process, so the fixed one must not carry over into later tests.
  void TearDown() override { common::set_clock_for_tests({}); }

  FakeRestaurantServer server;
  PollEnvironment environment{std::make_shared<JobLedger>()};
  int config_reads = 0;
};

TEST_F(PollAnswersTest, AnswersWithoutJobs) {
  const std::string stamp = "2026-05-28T20:26:40.005+00:00";
  struct Case {
    const char* name;
    ServerAnswer answer;
    json result;
  };
  // The body lists a job on purpose: status 204 alone must decide, and the body must be ignored.
  ServerAnswer no_content_with_body = ServerAnswer::no_content();
  no_content_with_body.body = "[{\"id\":1}]";
  // Only the 204 and the empty array give a message. The other answers are handed back as status
  // and body in a successful result, even a 401 or 500, and a body that was cut off counts as
  // empty.
  const std::vector<Case> cases = {
      {"NoContent",
       no_content_with_body,
       {{"message", "No jobs pending"}, {"status", 204}, {"timestamp", stamp}}},
      {"EmptyArray",
       ServerAnswer::json(200, json::array()),
       {{"message", "No jobs to process"}, {"status", 200}, {"timestamp", stamp}}},
      {"EmptyBody",
       ServerAnswer::empty_ok(),
       {{"body", ""}, {"status", 200}, {"timestamp", stamp}}},
      {"BodyCutOff",
       ServerAnswer::jobs(json::array({{{"id", 1}}})).cut_short(),
       {{"body", ""}, {"status", 200}, {"timestamp", stamp}}},
      {"HtmlError",
       ServerAnswer::html(500),
       {{"body", ServerAnswer::html(500).body}, {"status", 500}, {"timestamp", stamp}}},
      {"Unauthorized",
       ServerAnswer::json(401, {{"error", "bad key"}}),
       {{"body", R"({"error":"bad key"})"}, {"status", 401}, {"timestamp", stamp}}},
  };
  for (const Case& c : cases) {
    // One answer is queued for each poll, so every case meets its own answer on the shared server.
    server.queue_pull(c.answer);
    auto result = poll_print_jobs(server.url(), "k", environment);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.result) << c.name;
  }
  // Without jobs the configuration is never read.
  EXPECT_EQ(config_reads, 0);
}

TEST_F(PollAnswersTest, PullsFromTheBaseAddressWithKeyAndUserAgent) {
  // The two slashes added to the address must not show up in the request's target.
  ASSERT_TRUE(poll_print_jobs(server.url() + "//", "secret key", environment));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/print-jobs/pull-multiple");
  EXPECT_EQ(requests[0].header("X-KESTROVANE-KEY"), "secret key");
  EXPECT_EQ(requests[0].header("User-Agent"), "Kestrovane-Printer/3.0.2");
}

TEST_F(PollAnswersTest, FailuresOfTheCycle) {
  // Valid JSON with a job inside, but an object where the cycle expects an array.
  server.queue_pull(ServerAnswer::json(200, {{"jobs", json::array({{{"id", 1}}})}}));
  auto object = poll_print_jobs(server.url(), "k", environment);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(),
            "Failed to parse response: invalid type: map, expected a sequence at line 1 column 1");

  ServerAnswer not_json = ServerAnswer::empty_ok();
  not_json.body = "[1,";
  server.queue_pull(not_json);
  auto broken = poll_print_jobs(server.url(), "k", environment);
  ASSERT_FALSE(broken);
  // Searching backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the rest of the parser's message open.
  EXPECT_EQ(broken.error().rfind("Failed to parse response: EOF while parsing", 0), 0u)
      << broken.error();

  // An address that is no absolute URL and a server that is not there.
  EXPECT_FALSE(poll_print_jobs("", "k", environment));
  EXPECT_FALSE(poll_print_jobs("http://127.0.0.1:1", "k", environment));
  EXPECT_EQ(config_reads, 0);
  EXPECT_TRUE(server.status_reports().empty());
}

TEST_F(PollAnswersTest, RefusesAPullAnswerOverItsBoundAndNamesTheBound) {
  // Just over 64 MiB of a valid array: reading it whole is what the bound
  // prevents.
  ServerAnswer huge = ServerAnswer::empty_ok();
  // Spaces between the brackets are valid JSON, so only the bound can refuse this answer: 67108864
  // spaces and two brackets make 67108866 bytes, two too many.
  huge.body = "[" + std::string(MAX_PULL_ANSWER_BYTES, ' ') + "]";
  server.queue_pull(std::move(huge));
  auto result = poll_print_jobs(server.url(), "k", environment);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to read response: the answer exceeds the limit of 64 MiB (67108864 bytes)");
  EXPECT_EQ(config_reads, 0);
}

TEST_F(PollAnswersTest, RunningOutOfMemoryIsTheCyclesErrorNotTheProcesssEnd) {
  // The answer must carry a job, because a cycle without jobs never asks for the configuration and
  // would not reach the throw below.
  server.queue_pull(ServerAnswer::jobs(json::array({{{"id", 1}, {"payload_data", "x"}}})));
  environment.config_path = []() -> tl::expected<std::string, std::string> {
    throw std::bad_alloc();
  };
  auto result = poll_print_jobs(server.url(), "k", environment);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not enough memory to complete the poll cycle");
  // The next cycle runs as usual.
  server.queue_pull(ServerAnswer::no_content());
  // The throwing config_path is still in place; a 204 ends the cycle before it is called.
  EXPECT_TRUE(poll_print_jobs(server.url(), "k", environment));
}

}  // namespace
}  // namespace kestrovane::service
