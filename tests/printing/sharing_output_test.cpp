// The sharing report as the Windows host reads it from PowerShell's output.
#include <gtest/gtest.h>

#include "platform/windows/windows_printer_host.h"
#include "printing/printer_queries.h"
#include "support/fake_process_runner.h"

namespace kestrovane::printing {
namespace {

// Runs the real Windows host on canned process output, so both the parsing and the report built
// from it are covered. Output that holds no JSON, empty or a bare table header, means the status
// is unknown, while an empty JSON list means that the printer does not exist.
TEST(SharingOutput, EachOutputGivesItsReport) {
  // Used for both the printer and its share; if either were cut, the names would differ and the
  // report would say not shared.
  const std::string long_name(120, 'K');
  const struct {
    const char* what;
    std::string printer;
    std::string output;
    bool is_shared;
    const char* message;
  } cases[] = {
      {"nothing", "Kitchen", "", false, "Could not determine sharing status"},
      {"a table header only", "Kitchen", "\r\nName ShareName\r\n---- ---------\r\n", false,
       "Could not determine sharing status"},
      {"no printer of that name", "Kitchen", "[]\r\n", false, "Printer not found"},
      {"empty share name", "Kitchen", R"([{"Name":"Kitchen","ShareName":""}])", false,
       "Printer is not shared. Please enable sharing."},
      {"NULL share name", "Kitchen", R"([{"Name":"Kitchen","ShareName":null}])", false,
       "Printer is not shared. Please enable sharing."},
      {"shared as itself", "kitchen", "[{\"Name\":\"Kitchen\",\"ShareName\":\"Kitchen\"}]\r\n",
       true, "Printer is properly shared"},
      {"one printer as a bare object", "Kitchen", R"({"Name":"Kitchen","ShareName":"Kitchen"})",
       true, "Printer is properly shared"},
      // Windows PowerShell's JSON writer escapes ' and & as \u sequences.
      {"escaped characters in the names", "Bar's & Grill",
       R"([{"Name":"Bar\u0027s \u0026 Grill","ShareName":"Bar\u0027s \u0026 Grill"}])", true,
       "Printer is properly shared"},
      {"a long name, never cut", long_name,
       "[{\"Name\":\"" + long_name + "\",\"ShareName\":\"" + long_name + "\"}]", true,
       "Printer is properly shared"},
      {"shared under another name", "Kitchen", R"([{"Name":"Kitchen","ShareName":"KITCHEN-01"}])",
       false, "Printer is not shared. Please enable sharing."},
  };
  for (const auto& c : cases) {
    // A new runner for each case holds just that case's output, queued before the host asks for
    // it. No process is started.
    kestrovane::testing::FakeProcessRunner runner;
    common::ProcessOutput output;
    output.stdout_bytes = c.output;
    runner.push(output);
    platform::WindowsPrinterHost host(runner, {"C:\\Windows\\System32", "C:\\Windows"});
    const auto report = check_printer_sharing(PrintContext{host, {}}, c.printer);
    ASSERT_TRUE(report.has_value()) << c.what;
    EXPECT_EQ((*report)["is_shared"], c.is_shared) << c.what;
    EXPECT_EQ((*report)["message"], c.message) << c.what;
    // The name comes back as it was asked for: "kitchen" stays in lower case although the output
    // says "Kitchen".
    EXPECT_EQ((*report)["printer_name"], c.printer) << c.what;
    // Only the not-shared report tells the user what to do.
    EXPECT_EQ(report->contains("steps"),
              std::string_view(c.message) == "Printer is not shared. Please enable sharing.")
        << c.what;
    // A share under another name is left out of the report, so "KITCHEN-01" gives no share_name.
    EXPECT_EQ(report->contains("share_name"), c.is_shared) << c.what;
  }
}

}  // namespace
}  // namespace kestrovane::printing
