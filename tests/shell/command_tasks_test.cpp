// The worker tasks' lines and answers, their abnormal end, and the tasks with
// fixed or passed-through answers.
#include <gtest/gtest.h>

#include <regex>

#include "agent_fixture.h"
#include "common/base64.h"
#include "support/sample_images.h"

namespace kestrovane::shell {
namespace {

using nlohmann::json;

class CommandTasks : public AgentFixture {
 protected:
  // The log's messages without their time stamps.
  std::vector<std::string> log_messages() {
    // Returns what has been logged since the last reset, oldest first, which lets the tests read
    // the start line at the front and the outcome at the back.
    std::vector<std::string> out;
    for (const auto& line : common::latest_log_lines())
      out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }
};

// One row serves two runs with the same arguments, first a success and then a failure. The
// failure's log line is given by its beginning, since the rest has to equal the error in the
// answer.
struct WorkerCase {
  const char* command;
  json args;
  const char* start_line;
  const char* success_line;
  json success;
  const char* failure_line_start;
};

TEST_F(CommandTasks, WorkerTasksAnnounceRunAndAnswerACommandResult) {
  // One small opaque black picture serves the three image rows. They differ in the argument that
  // carries it: "pngBase64" for the first, "base64Image" for the other two.
  const std::string png =
      common::base64_encode(testing::encode_png(testing::solid_image(8, 4, {0, 0, 0, 255})));
  // The pin flag appears in the log as a number: true is announced as pin 1 and false as pin 2.
  // The log line and the answer's message are worded separately, so a change to one does not carry
  // over to the other.
  const WorkerCase cases[] = {
      {"cut_paper",
       {{"printerName", "Bar"}, {"pinValue", true}},
       "Cutting paper on printer: Bar (pin: 1)",
       "✅ Paper cut successfully on printer: Bar",
       {{"message", "Paper cut successfully on printer Bar"}, {"success", true}},
       "❌ Failed to cut paper on printer: "},
      {"open_drawer",
       {{"printerName", "Bar"}, {"pinValue", false}},
       "Opening cash drawer on printer: Bar (pin: 2)",
       "✅ Cash drawer opened successfully on printer: Bar",
       {{"message", "Cash drawer opened successfully on printer Bar"}, {"success", true}},
       "❌ Failed to open cash drawer on printer: "},
      {"print_image_to_thermal",
       {{"printerName", "Bar"}, {"pngBase64", png}},
       "Printing image to thermal printer: Bar",
       "✅ Image printed successfully",
       {{"message", "Image printed successfully"}, {"success", true}},
       "❌ Image print failed: "},
      {"print_image_to_thermal_printer",
       {{"printerName", "Bar"}, {"base64Image", png}},
       "Printing base64 image to thermal printer: Bar",
       "✅ Base64 image printed successfully to thermal printer: Bar",
       {{"message", "Image printed successfully to Bar"}, {"success", true}},
       "❌ Failed to print base64 image to thermal printer: "},
      {"print_image_to_80mm_fast_printer",
       {{"printerName", "Bar"}, {"base64Image", png}},
       "Printing base64 image to 80mm fast printer: Bar",
       "✅ Base64 image printed successfully to 80mm fast printer: Bar",
       {{"message", "Image printed successfully to 80mm fast printer Bar"}, {"success", true}},
       "❌ Failed to print base64 image to 80mm fast printer: "},
  };
  auto& agent = the_agent();
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.command);
    // Without this reset the front of the log would still be the start line of an earlier row.
    common::reset_log_for_tests();
    auto done = agent.invoke(c.command, c.args);
    EXPECT_EQ(done.payload, c.success);
    auto log = log_messages();
    // front() and back() must not be called on an empty vector, so the test stops here if nothing
    // was logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.start_line);
    EXPECT_EQ(log.back(), c.success_line);

    // A copy that fails: the worker's text is the error, after the line's words.
    host.script_copy_failure(1, "The network name cannot be found.");
    // This command tries again with another layout after a failed copy. With one scripted failure
    // the second try would succeed and the row would see no error.
    if (std::string(c.command) == "print_image_to_80mm_fast_printer")
      host.script_copy_failure(1, "The network name cannot be found.");  // its second layout
    auto failed = agent.invoke(c.command, c.args);
    // The log was not cleared between the two runs, so the check below looks at the last line and
    // nothing before it.
    ASSERT_FALSE(failed.payload["success"]) << failed.payload;
    const std::string error = failed.payload["error"];
    EXPECT_EQ(log_messages().back(), c.failure_line_start + error);
  }
}

TEST_F(CommandTasks, AWorkerThatEndsAbnormallyIsAnsweredWithTheTasksText) {
  auto& agent = the_agent();
  // The agent is already running, but a command takes the services in force when it starts, so the
  // swap reaches the calls below. The fixture's TearDown puts default services back.
  change_services([](CommandServices& services) {
    services.print_context = []() -> printing::PrintContext {
      throw std::runtime_error("printer host lost");
    };
  });
  struct Case {
    const char* command;
    json args;
    const char* line_start;
    const char* error_start;
  };
  // The log line and the answer usually share their words after the cross. The URL command
  // differs: it logs "Image from URL processing task failed" but answers "Image processing task
  // failed", hence two columns. Its expected end is still the thrown text and not a download
  // error.
  const Case cases[] = {
      {"cut_paper",
       {{"printerName", "P"}, {"pinValue", true}},
       "❌ Paper cut task failed: task ",
       "Paper cut task failed: task "},
      {"open_drawer",
       {{"printerName", "P"}, {"pinValue", true}},
       "❌ Cash drawer task failed: task ",
       "Cash drawer task failed: task "},
      {"print_image_from_url",
       {{"printerName", "P"}, {"imageUrl", "http://127.0.0.1:9/x.png"}},
       "❌ Image from URL processing task failed: task ",
       "Image processing task failed: task "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = agent.invoke(c.command, c.args);
    ASSERT_FALSE(answer.payload["success"]);
    const std::string error = answer.payload["error"];
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    // The task number varies from run to run, so any digits are accepted. The closing anchor
    // demands that the exception's text ends the error, with nothing added after it.
    EXPECT_TRUE(std::regex_search(
        error, std::regex(R"(task \d+ panicked with message "printer host lost"$)")))
        << error;
    EXPECT_EQ(log_messages().back().rfind(c.line_start, 0), 0u);
  }
}

TEST_F(CommandTasks, FixedAndPassedThroughAnswers) {
  auto& agent = the_agent();
  // The printer name is not checked against the host: an unknown one gets the same success, with
  // the name copied into the message.
  EXPECT_EQ(agent.invoke("clear_printer_jobs", {{"printerName", "No Such Printer"}}).payload,
            json({{"message", "Successfully cleared print jobs for printer No Such Printer"},
                  {"success", true}}));
  EXPECT_EQ(agent.invoke("force_refresh_dock_icon").payload,
            json({{"message", "Dock icon refresh completed"}, {"success", true}}));
  // A cycle whose pull cannot be sent rejects with the client's text.
  auto cycle = agent.invoke("poll_print_jobs", {{"domainUrl", "http://127.0.0.1:9"}, {"key", "k"}});
  // A rejected call carries a bare string, unlike the worker tasks above, whose failures are
  // objects with "success" set to false.
  EXPECT_FALSE(cycle.ok);
  EXPECT_TRUE(cycle.payload.is_string());
  // The printer list always resolves, here with its network form.
  auto printers =
      agent.invoke("fetch_printers", {{"domainUrl", "http://127.0.0.1:9"}, {"key", "k"}});
  // A caller cannot tell failure from "ok" here and has to look into the payload, where
  // "errorType" names the kind of failure.
  EXPECT_TRUE(printers.ok);
  EXPECT_EQ(printers.payload["errorType"], "network_error");
}

}  // namespace
}  // namespace kestrovane::shell
