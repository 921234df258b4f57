#include "printing/raw_output.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "printing/print_test_fixture.h"
#include "support/escpos_reader.h"

namespace kestrovane::testing {
namespace {

using printing::print_raw_to_share;
using printing::print_raw_via_copy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    // The address comparison keeps a leading empty line: {"", "a"} gives "\na", although the text
    // is still empty when "a" arrives. It works because the loop variable is a reference into the
    // list; a copy would have another address.
    if (!text.empty() || &line != lines.begin()) text += '\n';
    text += line;
  }
  return text;
}

std::string sharing_help(const std::string& p) {
  return join_lines({
      "PRINTER SHARING ERROR: The network name cannot be found.",
      "",
      "This means the printer '" + p + "' is not properly shared on the network.",
      "",
      "TO FIX THIS:",
      "1. Open 'Control Panel' > 'Devices and Printers'",
      "2. Right-click on '" + p + "' and select 'Printer properties'",
      "3. Go to 'Sharing' tab",
      "4. Check 'Share this printer' and give it a share name",
      "5. Make sure the share name matches: '" + p + "'",
      "6. Click 'Apply' and 'OK'",
      "7. Restart the printer service if needed",
      "",
      "Current share path: \\\\localhost\\" + p,
      "Expected share name: " + p,
  });
}

std::string access_help(const std::string& p) {
  return join_lines({
      "PRINTER ACCESS ERROR: Access is denied.",
      "",
      "This means the printer '" + p + "' is shared but you don't have permission to access it.",
      "",
      "TO FIX THIS:",
      "1. Open 'Control Panel' > 'Devices and Printers'",
      "2. Right-click on '" + p + "' and select 'Printer properties'",
      "3. Go to 'Security' tab",
      "4. Make sure 'Everyone' has 'Print' permissions",
      "5. If not, click 'Edit' and add 'Everyone' with 'Print' permissions",
      "6. Click 'Apply' and 'OK'",
      "",
      "Current share path: \\\\localhost\\" + p,
  });
}

// The suggestion is a parameter and is not worked out here, so a mistake in suggest_share_name
// cannot hide in the expected text. The share path keeps the present name.
std::string path_help(const std::string& p, const std::string& suggested) {
  return join_lines({
      "PRINTER PATH ERROR: The specified path is invalid.",
      "",
      "This means the printer share name '" + p + "' contains invalid characters.",
      "",
      "TO FIX THIS:",
      "1. Open 'Control Panel' > 'Devices and Printers'",
      "2. Right-click on '" + p + "' and select 'Printer properties'",
      "3. Go to 'Sharing' tab",
      "4. Change the share name to something simple like '" + suggested + "'",
      "5. Avoid spaces and special characters in the share name",
      "6. Click 'Apply' and 'OK'",
      "",
      "Current share path: \\\\localhost\\" + p,
      "Recommended share name: " + suggested,
  });
}

TEST(HelpTexts, AreTheFixedLinesWithThePrinterNameFilledIn) {
  EXPECT_EQ(printing::sharing_help_text("Bar"), sharing_help("Bar"));
  EXPECT_EQ(printing::access_help_text("Bar"), access_help("Bar"));
  // Only the name is passed in, so the blanks in it show that the function derives the suggestion
  // itself.
  EXPECT_EQ(printing::path_help_text("Kitchen Printer 1"),
            path_help("Kitchen Printer 1", "KitchenPrinter1"));
}

// Blanks go wherever they stand, at the ends or inside, but a tab and a no-break space are kept.
TEST(SuggestShareName, RemovesOnlyBlanks) {
  struct Case {
    const char* name;
    const char* suggested;
  } cases[] = {
      {"Kitchen Printer 1", "KitchenPrinter1"}, {"  Bar  ", "Bar"}, {"Tab\tKept", "Tab\tKept"},
      {"No\u00A0Break", "No\u00A0Break"},       {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printing::suggest_share_name(c.name), c.suggested) << c.name;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class TextMode : public PrintTest {};

TEST_F(TextMode, AnEmptyPayloadSendsTheSixteenSetUpBytes) {
  ASSERT_TRUE(print_raw_to_share(context, "Bar", ""));
  // Eight bytes go in front of the payload and eight behind it: six line feeds and the two-byte
  // command 1B 69.
  EXPECT_TRUE(
      same_escpos(only_copy(), hex_bytes("1B 40 1B 61 00 1B 21 00 0A 0A 0A 0A 0A 0A 1B 69")));
  EXPECT_EQ(host.copies()[0].printer_name, "Bar");
  // The length is the payload's, not the document's.
  EXPECT_EQ(logged().at(1), "Content length: 0");
}

TEST_F(TextMode, SendsThePayloadBytesUnchangedAndReportsTheirLength) {
  // The two-byte é tells bytes from characters: 5 bytes for the word, 2 for the line break and 8
  // for "line two" make the 15 expected in the log. The line break must not be converted either.
  const std::string payload = "Caf\u00E9\r\nline two";
  ASSERT_TRUE(print_raw_to_share(context, "Kitchen Printer", payload));

  EXPECT_EQ(only_copy(),
            hex_bytes("1B 40 1B 61 00 1B 21 00") + payload + hex_bytes("0A 0A 0A 0A 0A 0A 1B 69"));
  const auto copy = host.copies()[0];
  EXPECT_THAT(copy.file.filename().string(), StartsWith("print_"));
  EXPECT_EQ(copy.file.extension(), ".bin");
  EXPECT_EQ(copy.file.parent_path(), temp.path());
  // The exact list fixes the order: the target and the length first, the command once the file has
  // its name, and success last. Both paths are quoted, as a printer name may contain blanks.
  EXPECT_THAT(logged(), ElementsAre("Printing to printer: Kitchen Printer", "Content length: 15",
                                    fmt::format("Running command: copy /b \"{}\" "
                                                "\"\\\\localhost\\Kitchen Printer\"",
                                                copy.file.string()),
                                    "✅ Windows print completed successfully"));
}

// Only standard error decides the kind, tested in the order sharing, access, path. A recognised
// error returns a prefix plus the help text, while the log gets the help text without the prefix.
// Anything else quotes both outputs, trimmed, so " 0 copied " becomes "0 copied", with invalid
// bytes replaced by U+FFFD. Case matters: "access is denied" is recognised, but a message all in
// capitals is not.
TEST_F(TextMode, ClassifiesTheCopyErrorOutput) {
  struct Case {
    const char* what;
    std::string stderr_bytes;
    std::string stdout_bytes;
    std::string message;  // printed and logged after "❌ "
    std::string error;
  } cases[] = {
      {"sharing", "The network name cannot be found.\r\n", "        0 file(s) copied.\r\n",
       sharing_help("Bar"), "SHARING_ERROR:" + sharing_help("Bar")},
      {"sharing, short words", "The network name cannot be found", "", sharing_help("Bar"),
       "SHARING_ERROR:" + sharing_help("Bar")},
      {"both phrases: sharing wins", "Access is denied. The network name cannot be found.", "",
       sharing_help("Bar"), "SHARING_ERROR:" + sharing_help("Bar")},
      {"access", "Access is denied.\r\n", "", access_help("Bar"),
       "ACCESS_ERROR:" + access_help("Bar")},
      {"access, lower case", "error: access is denied", "", access_help("Bar"),
       "ACCESS_ERROR:" + access_help("Bar")},
      {"path", "The specified path is invalid.\r\n", "", path_help("Bar", "Bar"),
       "PATH_ERROR:" + path_help("Bar", "Bar")},
      {"path, short words", "the path is invalid", "", path_help("Bar", "Bar"),
       "PATH_ERROR:" + path_help("Bar", "Bar")},
      {"capital letters match nothing", "THE NETWORK NAME CANNOT BE FOUND.", " 0 copied ",
       "Print failed. Stderr: THE NETWORK NAME CANNOT BE FOUND., Stdout: 0 copied",
       "Print failed. Stderr: THE NETWORK NAME CANNOT BE FOUND., Stdout: 0 copied"},
      {"only standard output is not read", "", "The network name cannot be found.",
       "Print failed. Stderr: , Stdout: The network name cannot be found.",
       "Print failed. Stderr: , Stdout: The network name cannot be found."},
      {"empty standard error", "", "",
       "Print failed. Stderr: , Stdout: ", "Print failed. Stderr: , Stdout: "},
      {"invalid UTF-8, trimmed", "\t\xFF oops\n", "", "Print failed. Stderr: \uFFFD oops, Stdout: ",
       "Print failed. Stderr: \uFFFD oops, Stdout: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a round that logs nothing could pass on the last line of the round before.
    common::reset_log_for_tests();
    host.script_copy_failure(1, c.stderr_bytes, c.stdout_bytes);
    const auto result = print_raw_to_share(context, "Bar", "x");
    // Reading the error of a successful result is undefined, so the test must stop here.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back(), "❌ " + c.message);
  }
}

// Only the suggestion loses its blanks; the rest of the help text still shows the printer's real
// name.
TEST_F(TextMode, APathErrorSuggestsTheNameWithoutBlanks) {
  host.script_copy_failure(1, "The specified path is invalid.");
  const auto result = print_raw_to_share(context, "Kitchen Printer 1", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PATH_ERROR:" + path_help("Kitchen Printer 1", "KitchenPrinter1"));
}

class RawMode : public PrintTest {};

TEST_F(RawMode, SendsTheDocumentUnchangedAndSaysOnlyWhereTo) {
  // A zero byte, a byte that is invalid in UTF-8 and a line feed would reveal any handling as
  // text. The zero survives because the document is a std::string with its own length.
  const std::string document = hex_bytes("00 1B 40 FF 0A") + "\u00E9";
  ASSERT_TRUE(print_raw_via_copy(context, "Kitchen Printer", document));
  EXPECT_EQ(only_copy(), document);
  const auto copy = host.copies()[0];
  EXPECT_EQ(copy.printer_name, "Kitchen Printer");
  EXPECT_THAT(copy.file.filename().string(), StartsWith("thermal_print_"));
  EXPECT_EQ(copy.file.extension(), ".bin");
  // One line is all this mode logs: no length, no command and no success message.
  EXPECT_THAT(logged(), ElementsAre("Printing raw data to printer: Kitchen Printer"));
}

TEST_F(RawMode, AnEmptyDocumentStillRunsTheCopy) {
  ASSERT_TRUE(print_raw_via_copy(context, "Bar", ""));
  // only_copy also expects exactly one recorded copy, so an empty result cannot pass when no copy
  // was made.
  EXPECT_EQ(only_copy(), "");
}

// This mode does not sort errors into kinds: the network name message comes back with its line
// break and without help text, and standard output is ignored. In "bad \xC3(" the byte C3 opens a
// two-byte sequence that "(" cannot continue, so only C3 is replaced. A failure adds nothing to
// the log.
TEST_F(RawMode, AFailedCopyGivesItsUntrimmedErrorOutputAndNothingMore) {
  struct Case {
    std::string stderr_bytes;
    std::string error;
  } cases[] = {
      {"The network name cannot be found.\r\n",
       "Print failed: The network name cannot be found.\r\n"},
      {"", "Print failed: "},
      {"bad \xC3(", "Print failed: bad \uFFFD("},
  };
  for (const Case& c : cases) {
    common::reset_log_for_tests();
    host.script_copy_failure(1, c.stderr_bytes, "stdout is not used");
    const auto result = print_raw_via_copy(context, "Bar", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_THAT(logged(), ElementsAre("Printing raw data to printer: Bar"));
  }
}

// A copy the scheduler took without saying how it ended is told to whoever
// follows such copies up, once, and fails exactly as a plain failed copy.
TEST_F(PrintTest, AnUnsettledCopyIsToldOnceAndFailsAsAnyFailedCopy) {
  using Print = printing::PrintResult (*)(const printing::PrintContext&, const std::string&,
                                          std::string_view);
  const std::string no_answer = "The print scheduler at 127.0.0.1:631 did not answer.\n";
  std::vector<std::string> told;
  printing::PrintContext following = context;
  following.on_unsettled_copy = [&](const platform::UnsettledCopy& copy) {
    told.push_back(copy.printer_name + " " + std::to_string(copy.job_id));
  };
  for (Print print : {print_raw_via_copy, print_raw_to_share}) {
    told.clear();
    common::reset_log_for_tests();
    host.script_copy_failure(1, no_answer);
    const auto plain = print(following, "Bar", "x");
    ASSERT_FALSE(plain);
    const auto plain_log = logged();
    EXPECT_THAT(told, IsEmpty());
    common::reset_log_for_tests();
    host.script_unsettled_copy({"Bar", 17}, no_answer);
    const auto unsettled = print(following, "Bar", "x");
    ASSERT_FALSE(unsettled);
    EXPECT_EQ(unsettled.error(), plain.error());
    EXPECT_EQ(told, std::vector<std::string>{"Bar 17"});
    // The log differs only in the file's name, which the text mode announces.
    EXPECT_EQ(logged().size(), plain_log.size());
    EXPECT_EQ(logged().back(), plain_log.back());
    // Nobody following: the same failure.
    host.script_unsettled_copy({"Bar", 18}, no_answer);
    const auto unfollowed = print(context, "Bar", "x");
    ASSERT_FALSE(unfollowed);
    EXPECT_EQ(unfollowed.error(), plain.error());
  }
  EXPECT_THAT(temp_files(), IsEmpty());
}

// Only the messages before the write: no command is announced for a file that
// does not exist, and the caller reports the error.
TEST_F(PrintTest, AFileThatCannotBeWrittenIsReportedAndNothingIsCopied) {
  using Print = printing::PrintResult (*)(const printing::PrintContext&, const std::string&,
                                          std::string_view);
  // Both functions have the same signature, so one pointer type lets a single loop check the two
  // modes.
  struct Case {
    Print print;
    std::vector<std::string> messages;
  } cases[] = {
      {print_raw_via_copy, {"Printing raw data to printer: Bar"}},
      {print_raw_to_share, {"Printing to printer: Bar", "Content length: 1"}},
  };
  // The folder is never created, so the file cannot be opened. The context still uses the
  // fixture's host, which lets the check after the loop cover both modes.
  printing::PrintContext missing_folder{host, temp.path() / "missing"};
  for (const Case& c : cases) {
    common::reset_log_for_tests();
    const auto result = c.print(missing_folder, "Bar", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to write temp file: No such file or directory (os error 2)");
    EXPECT_EQ(logged(), c.messages);
  }
  EXPECT_THAT(host.calls(), IsEmpty());
}

// The file is the caller's to remove after any copy that ran; when the copy
// could not even start, it stays behind.
TEST_F(PrintTest, TheTemporaryFileStaysOnlyAfterACopyThatCouldNotStart) {
  using Print = printing::PrintResult (*)(const printing::PrintContext&, const std::string&,
                                          std::string_view);
  const Print modes[] = {print_raw_via_copy, print_raw_to_share};
  for (Print print : modes) {
    // A default outcome counts as a successful copy.
    host.script_copy(platform::CopyOutcome{});
    EXPECT_TRUE(print(context, "Bar", "x"));
    host.script_copy_failure(1, "Access is denied.");
    EXPECT_FALSE(print(context, "Bar", "x"));
    // Checked after one successful and one failed copy, so neither may leave its file behind.
    EXPECT_THAT(temp_files(), IsEmpty());

    host.script_copy_start_failure("The system cannot find the file specified. (os error 2)");
    const auto result = print(context, "Bar", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Failed to execute copy command: The system cannot find the file specified. "
              "(os error 2)");
    ASSERT_EQ(temp_files().size(), 1u);
    // The file left over must be the one named in the copy that did not start.
    EXPECT_EQ(temp_files()[0], host.copies().back().file.filename().string());
    // Removed by hand so that the next mode starts with an empty folder; otherwise its first check
    // of the folder would fail.
    std::filesystem::remove(host.copies().back().file);
  }
}

TEST_F(PrintTest, PrintsInTheSameSecondUseTheirOwnFiles) {
  // With the time standing still, the second in the file name cannot tell two prints apart, so
  // something else in the name has to.
  common::set_clock_for_tests([] { return common::TimePoint(std::chrono::seconds(1767225600)); });
  EXPECT_TRUE(print_raw_via_copy(context, "Bar", "a"));
  EXPECT_TRUE(print_raw_via_copy(context, "Bar", "b"));
  EXPECT_TRUE(print_raw_to_share(context, "Bar", "c"));
  EXPECT_TRUE(print_raw_to_share(context, "Bar", "d"));
  // The clock is global, so the fixed one must not outlive this test. The prints above use EXPECT
  // and not ASSERT, because an early return would skip this line.
  common::set_clock_for_tests({});

  const auto copies = host.copies();
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_THAT(copies[0].file.filename().string(), StartsWith("thermal_print_1767225600"));
  EXPECT_THAT(copies[2].file.filename().string(), StartsWith("print_1767225600"));
  // Names are compared within a mode, as the two modes already differ in their prefix.
  EXPECT_NE(copies[0].file, copies[1].file);
  EXPECT_NE(copies[2].file, copies[3].file);
}

}  // namespace
}  // namespace kestrovane::testing
