// The agent as the page's browser tests see it: the test host over real HTTP,
// with the fake restaurant server and a private CUPS queue behind it.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "printing/kot_renderer.h"
#include "support/temp_dir.h"
#include "support/test_host_process.h"

namespace kestrovane::shell {
namespace {

using nlohmann::json;

// Follows one job all the way: it is queued on the fake server, pulled by a poll cycle, printed to
// a queue and reported back.
TEST(TestHost, APollCycleThroughTheBridgePrintsTheJobAndAnswersItsResult) {
  testing::TempDir home;
  testing::TestHostProcess host(home.path());
  // A request without the token is turned away for the page itself as well as for the host's own
  // state.
  EXPECT_EQ(host.status_without_token("/index.html"), 403);
  EXPECT_EQ(host.status_without_token("/__host/state"), 403);

  const json info = host.get("/__fixtures/info");
  ASSERT_EQ(host.post("/__fixtures/printers", {{"name", "KV_Host_Kitchen"}})["ok"], true);
  // Kept in a variable because it is used twice: as the queued job's payload and, below, as input
  // to the renderer for the expected bytes.
  const json kot = {
      {"kot_number", "12"}, {"table_name", "T4"}, {"items", {{{"name", "Soup"}, {"quantity", 2}}}}};
  // The id 41 returns in the path of the PATCH request checked at the end. The printer name
  // Kitchen is translated to the real queue by the mapping saved below.
  host.post("/__fixtures/server/pull",
            {{"status", 200},
             {"json",
              {{{"id", 41},
                {"payload_type", "kot"},
                {"payload_data", kot},
                {"printer", {{"name", "Kitchen"}, {"print_format", "thermal80mm"}}}}}}});

  const std::string server = info["server_url"];
  auto path = host.invoke("get_config_path_command");
  ASSERT_TRUE(path.ok) << path.payload;
  auto saved =
      host.invoke("save_config",
                  {{"configPath", path.payload},
                   {"config",
                    {{"domainUrl", server},
                     {"key", "secret-key"},
                     {"printerMappings",
                      {{"Kitchen", {{"printerName", "KV_Host_Kitchen"}, {"isThermal", true}}}}}}}});
  ASSERT_TRUE(saved.ok) << saved.payload;

  auto cycle = host.invoke("poll_print_jobs", {{"domainUrl", server}, {"key", "secret-key"}});
  ASSERT_TRUE(cycle.ok) << cycle.payload;
  EXPECT_EQ(cycle.payload["message"], "Processed 1 jobs: 1 successful, 0 failed, 0 skipped");
  EXPECT_EQ(cycle.payload["processed_jobs"][0]["status"], "done");

  // The printer got the ticket as the renderer builds it.
  json jobs;
  // The queue may receive the job after the cycle has answered, so it is asked up to 300 times, 50
  // ms apart, about 15 seconds. The assignment sits inside the condition, so jobs holds the latest
  // list when the loop ends.
  for (int i = 0;
       i < 300 &&
       (jobs = host.get("/__fixtures/printer-jobs?name=KV_Host_Kitchen")["jobs"]).empty();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(jobs.size(), 1u);
  // The bytes travel as base64 inside JSON; once decoded they must equal the renderer's output
  // exactly.
  EXPECT_EQ(*common::base64_decode(jobs[0].get<std::string>()),
            printing::build_kot_document(kot, "thermal80mm"));

  // And the server heard how it went.
  bool reported = false;
  // Other requests, such as the pull, are in the list too, so method and path are both compared.
  for (const auto& request : host.get("/__fixtures/server/requests"))
    if (request["method"] == "PATCH" && request["path"] == "/api/print-jobs/41") reported = true;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace kestrovane::shell
