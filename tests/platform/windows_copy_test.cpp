#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/log.h"
#include "platform/windows/windows_printer_host.h"
#include "printing/raw_output.h"
#include "support/fake_process_runner.h"
#include "support/temp_dir.h"

namespace kestrovane::testing {
namespace {

using ::testing::ElementsAre;

TEST(WindowsCopy, RunsTheBinaryCopyToTheLocalShareWithoutAWindow) {
  FakeProcessRunner runner;
  runner.push_output(1, "        0 file(s) copied.\r\n", "The network name cannot be found.\r\n");
  platform::WindowsPrinterHost host(runner);

  const auto outcome = host.copy_to_printer("C:/Temp/thermal_print_1_a.bin", "Kitchen Printer 1");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exit_code, 1);
  EXPECT_EQ(outcome->stdout_bytes, "        0 file(s) copied.\r\n");
  EXPECT_EQ(outcome->stderr_bytes, "The network name cannot be found.\r\n");

  const auto requests = runner.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(command_line(requests[0]),
              ElementsAre("cmd", "/c", "copy", "/b", "C:/Temp/thermal_print_1_a.bin",
                          "\\\\localhost\\Kitchen Printer 1"));
  EXPECT_TRUE(requests[0].no_window);
  EXPECT_FALSE(requests[0].timeout);
  EXPECT_TRUE(requests[0].extra_env.empty());
}

TEST(WindowsCopy, AnswersTheStartFailure) {
  FakeProcessRunner runner;
  runner.push_start_failure("The system cannot find the file specified. (os error 2)");
  platform::WindowsPrinterHost host(runner);
  const auto outcome = host.copy_to_printer("C:/Temp/x.bin", "Bar");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The system cannot find the file specified. (os error 2)");
}

// cmd reads its command line again after the quoting, so these characters
// could end the share path or start another command whatever the quotes.
TEST(WindowsCopy, RefusesNamesThatTheCommandInterpreterWouldActOnAndRunsNothing) {
  FakeProcessRunner runner;
  platform::WindowsPrinterHost host(runner);
  const char* names[] = {"Bar & calc",  "Bar\" & calc & \"", "Bar%PATH%", "Bar!x!",
                         "Bar^",        "Bar | more",        "Bar<in",    "Bar>out",
                         "Bar\r\ncalc", "Bar\x01",           "Bar\x7F"};
  for (const char* name : names) {
    const auto outcome = host.copy_to_printer("C:/Temp/x.bin", name);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error(),
              "The printer name holds a character that the command interpreter would act on "
              "(\", %, !, ^, &, |, <, > or a control character), so no copy was run");
  }
  EXPECT_EQ(runner.run_count(), 0u);

  // Everything else stays part of the name, unchanged.
  EXPECT_TRUE(host.copy_to_printer("C:/Temp/x.bin", "K\u00FCche (2) 'Bar' $x; #1"));
  EXPECT_EQ(command_line(runner.requests().at(0)).back(),
            "\\\\localhost\\K\u00FCche (2) 'Bar' $x; #1");
}

// The refusal comes before the print writes its file and before text mode
// says what it runs: no file is left over and the log names no copy.
TEST(WindowsCopy, ARefusedNameLeavesNoFileAndNoCommandLine) {
  using Print = printing::PrintResult (*)(const printing::PrintContext&, const std::string&,
                                          std::string_view);
  struct Case {
    Print print;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {printing::print_raw_via_copy, {"Printing raw data to printer: Bar & calc"}},
      {printing::print_raw_to_share, {"Printing to printer: Bar & calc", "Content length: 5"}},
  };
  for (const Case& c : cases) {
    common::reset_log_for_tests();
    FakeProcessRunner runner;
    platform::WindowsPrinterHost host(runner);
    TempDir temp;
    const printing::PrintContext context{host, temp.path()};

    const auto result = c.print(context, "Bar & calc", "hello");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Failed to execute copy command: The printer name holds a character that the "
              "command interpreter would act on (\", %, !, ^, &, |, <, > or a control character), "
              "so no copy was run");
    EXPECT_EQ(runner.run_count(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    std::vector<std::string> messages;
    for (const std::string& line : common::latest_log_lines())
      messages.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(messages, c.messages);
  }
  common::reset_log_for_tests();
}

TEST(WindowsCopy, ItsErrorOutputIsClassifiedByTheTextPath) {
  FakeProcessRunner runner;
  runner.push_output(1, "", "Access is denied.\r\n");
  platform::WindowsPrinterHost host(runner);
  TempDir temp;
  const printing::PrintContext context{host, temp.path()};

  const auto result = printing::print_raw_to_share(context, "Bar", "hello");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ACCESS_ERROR:" + printing::access_help_text("Bar"));
  const auto args = runner.requests().at(0).args;
  EXPECT_EQ(args.at(3).rfind((temp.path() / "print_").string(), 0), 0u) << args.at(3);
}

}  // namespace
}  // namespace kestrovane::testing
