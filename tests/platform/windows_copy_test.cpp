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
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Fixed folders make the expected program path and SystemRoot the same on every machine that runs
// the tests.
const platform::WindowsFolders FOLDERS{"C:\\Windows\\System32", "C:\\Windows"};

// What the copy's environment hands cmd as its two quoted paths.
std::string copy_paths(const common::ProcessRequest& request) {
  for (const auto& [name, value] : request.extra_env) {
    if (name == platform::COPY_PATHS_VARIABLE) return value;
  }
  // A text that no expected value equals, so a request without the variable shows up as a plain
  // mismatch.
  return "(none)";
}

// The activity log's texts, without their time stamps.
std::vector<std::string> logged_messages() {
  std::vector<std::string> messages;
  for (const std::string& line : common::latest_log_lines())
    messages.push_back(line.substr(line.find("] ") + 2));
  return messages;
}

// The copy's command line names no path: cmd reads both from its
// environment after it has parsed the line (the Wine suite runs it).
TEST(WindowsCopy, RunsCmdByFullPathWithBothPathsInItsEnvironmentOnly) {
  FakeProcessRunner runner;
  // A copy that ran and failed is still a value for the host: exit code and both streams come
  // through untouched, and only a process that never started is an error.
  runner.push_output(1, "        0 file(s) copied.\r\n", "The network name cannot be found.\r\n");
  platform::WindowsPrinterHost host(runner, FOLDERS);

  const auto outcome =
      host.copy_to_printer("C:\\Users\\R&D 100%\\Temp\\thermal_print_1_a.bin", "Bar & Grill");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exit_code, 1);
  EXPECT_EQ(outcome->stdout_bytes, "        0 file(s) copied.\r\n");
  EXPECT_EQ(outcome->stderr_bytes, "The network name cannot be found.\r\n");

  const auto requests = runner.requests();
  ASSERT_EQ(requests.size(), 1u);
  // /v:on enables the !name! form, which cmd fills in too late for an & or % in the value to act
  // as syntax. /d skips AutoRun commands, and /b copies in binary, so a Ctrl-Z byte does not end
  // the data.
  EXPECT_THAT(command_line(requests[0]),
              ElementsAre("C:\\Windows\\System32\\cmd.exe", "/d", "/v:on", "/c", "copy", "/b",
                          "!KV_COPY_PATHS!"));
  // The match is exact: with inheritance off, these two variables are all that the request gives
  // the child, so SystemRoot has to be passed explicitly.
  EXPECT_THAT(requests[0].extra_env,
              UnorderedElementsAre(Pair("SystemRoot", "C:\\Windows"),
                                   Pair("KV_COPY_PATHS",
                                        "\"C:\\Users\\R&D 100%\\Temp\\thermal_print_1_a.bin\" "
                                        "\"\\\\localhost\\Bar & Grill\"")));
  EXPECT_FALSE(requests[0].inherit_env);
  EXPECT_TRUE(requests[0].no_window);
  // Unlike the PowerShell queries, the copy is given no time limit.
  EXPECT_FALSE(requests[0].timeout);
}

// The host passes the system's text on as it is. The prefix "Failed to execute copy command: "
// seen in a later test is added by the printing layer.
TEST(WindowsCopy, AnswersTheStartFailure) {
  FakeProcessRunner runner;
  runner.push_start_failure("The system cannot find the file specified. (os error 2)");
  platform::WindowsPrinterHost host(runner, FOLDERS);
  const auto outcome = host.copy_to_printer("C:\\Temp\\x.bin", "Bar");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The system cannot find the file specified. (os error 2)");
}

// The sharing advice that goes with a name no share name can be.
const std::string SHARE_NAME_ADVICE =
    ", so no copy was run. The copy goes to the share named as the printer: in 'Control Panel' > "
    "'Devices and Printers', rename the printer so that its name can be a share name, share it "
    "under that same name, and map the printer again";

// A quote, which would end the quoted path, and control characters, which
// no file or share name holds, cannot travel. A separator, or a dot or a
// blank at the end, would send the copy past the share or to another one.
// Every other character goes into the path as it is.
TEST(WindowsCopy, RefusesQuotesControlCharactersAndWhatNoShareNameCanBe) {
  const std::string unsafe = ", which no command line can carry to the copy, so no copy was run";
  const struct {
    const char* folder;
    std::string printer;
    std::string refusal;  // empty: copied
  } cases[] = {
      {"C:\\Temp", "Bar\" & calc & \"", "The printer name holds a double quote" + unsafe},
      {"C:\\Temp", "Bar\r\ncalc", "The printer name holds a control character" + unsafe},
      {"C:\\Temp", std::string("Bar\0calc", 8),
       "The printer name holds a control character" + unsafe},
      {"C:\\Temp", "Bar\tTab", "The printer name holds a control character" + unsafe},
      {"C:\\Te\"mp", "Bar", "The temporary file's path holds a double quote" + unsafe},
      {"C:\\Te\nmp", "Bar", "The temporary file's path holds a control character" + unsafe},
      {"C:\\Temp", "Kitchen/Bar",
       "The printer name holds a slash, which no share name can hold" + SHARE_NAME_ADVICE},
      {"C:\\Temp", "Kitchen\\Bar",
       "The printer name holds a backslash, which no share name can hold" + SHARE_NAME_ADVICE},
      {"C:\\Temp", "\\\\server\\Bar",
       "The printer name holds a backslash, which no share name can hold" + SHARE_NAME_ADVICE},
      {"C:\\Temp", "Bar.",
       "The printer name ends with a dot, which no share name can end with" + SHARE_NAME_ADVICE},
      {"C:\\Temp", "..",
       "The printer name ends with a dot, which no share name can end with" + SHARE_NAME_ADVICE},
      {"C:\\Temp", "Bar ",
       "The printer name ends with a blank, which no share name can end with" + SHARE_NAME_ADVICE},
      {"C:\\Temp", "Bar\" .", "The printer name holds a double quote" + unsafe},
      {"C:\\R&D %TEMP% !x! ^(a)", "& | < > ^ ( ) ; , = + % ! ' $ ` \x7F K\u00FCche", ""},
      {"C:\\Temp", " .Bar.1 . x", ""},
      {"C:\\Temp", "Bar\u00A0", ""},
  };
  for (const auto& c : cases) {
    FakeProcessRunner runner;
    platform::WindowsPrinterHost host(runner, FOLDERS);
    const std::string folder = c.folder;
    const auto outcome = host.copy_to_printer(folder + "\\x.bin", c.printer);
    if (c.refusal.empty()) {
      ASSERT_TRUE(outcome) << c.printer;
      EXPECT_EQ(copy_paths(runner.requests().at(0)),
                "\"" + folder + "\\x.bin\" \"\\\\localhost\\" + c.printer + "\"");
      continue;
    }
    ASSERT_FALSE(outcome) << c.printer;
    EXPECT_EQ(outcome.error(), c.refusal);
    EXPECT_EQ(runner.run_count(), 0u);
  }
}

// The refusal comes before the print writes its file and before text mode
// says what it runs: no file is left over and the log names no copy.
TEST(WindowsCopy, ARefusedNameLeavesNoFileAndNoCommandLine) {
  using Print = printing::PrintResult (*)(const printing::PrintContext&, const std::string&,
                                          std::string_view);
  struct Case {
    Print print;
    std::string printer;
    std::vector<std::string> messages;
    std::string refusal;
  };
  const std::string quote =
      "The printer name holds a double quote, which no command line can carry to the copy, so no "
      "copy was run";
  const std::string slash =
      "The printer name holds a slash, which no share name can hold" + SHARE_NAME_ADVICE;
  const Case cases[] = {
      {printing::print_raw_via_copy,
       "Bar \"1\"",
       {"Printing raw data to printer: Bar \"1\""},
       quote},
      {printing::print_raw_to_share,
       "Bar \"1\"",
       {"Printing to printer: Bar \"1\"", "Content length: 5"},
       quote},
      {printing::print_raw_via_copy,
       "Kitchen/Bar",
       {"Printing raw data to printer: Kitchen/Bar"},
       slash},
      {printing::print_raw_to_share,
       "Kitchen/Bar",
       {"Printing to printer: Kitchen/Bar", "Content length: 5"},
       slash},
  };
  for (const Case& c : cases) {
    common::reset_log_for_tests();
    FakeProcessRunner runner;
    platform::WindowsPrinterHost host(runner, FOLDERS);
    TempDir temp;
    const printing::PrintContext context{host, temp.path()};

    const auto result = c.print(context, c.printer, "hello");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to execute copy command: " + c.refusal);
    EXPECT_EQ(runner.run_count(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    EXPECT_EQ(logged_messages(), c.messages);
  }
  common::reset_log_for_tests();
}

// The shown command stays the plain copy line, whatever the name holds.
TEST(WindowsCopy, TextModeShowsThePlainCopyLineAndClassifiesItsErrorOutput) {
  common::reset_log_for_tests();
  FakeProcessRunner runner;
  runner.push_output(1, "", "Access is denied.\r\n");
  platform::WindowsPrinterHost host(runner, FOLDERS);
  TempDir temp;
  const printing::PrintContext context{host, temp.path()};

  const auto result = printing::print_raw_to_share(context, "Bar & 50%", "hello");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ACCESS_ERROR:" + printing::access_help_text("Bar & 50%"));
  const std::string paths = copy_paths(runner.requests().at(0));
  // The file name is chosen during the print, so it is read back from the recorded request.
  // Character 0 is the opening quote; for "C:\a" the closing one is at 5, and 5 - 1 = 4 characters
  // are taken from position 1.
  const std::string file = paths.substr(1, paths.find('"', 1) - 1);
  EXPECT_EQ(file.rfind((temp.path() / "print_").string(), 0), 0u) << file;
  // Third message, after the printer name and the content length. It shows the paths written out,
  // although the process itself received them through the variable.
  EXPECT_EQ(logged_messages().at(2),
            "Running command: copy /b \"" + file + "\" \"\\\\localhost\\Bar & 50%\"");
  common::reset_log_for_tests();
}

}  // namespace
}  // namespace kestrovane::testing
