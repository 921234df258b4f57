/*
 * Checks the raw byte sequences for opening the cash drawer and cutting paper, together with the
 * log lines and error texts around them. The fixture's fake host records each copy, so the bytes
 * can be compared without a printer.
 */
#include "printing/cash_drawer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/print_test_fixture.h"
#include "support/escpos_reader.h"

namespace kestrovane::testing {
namespace {

using ::testing::ElementsAre;

class CashDrawer : public PrintTest {};

TEST_F(CashDrawer, SendsOnlyThePulseOfTheChosenPin) {
  // The flag picks both the third byte and the number in the log: true gives 01 and pin 1, false
  // gives 00 and pin 2.
  struct Case {
    bool pin;
    const char* bytes;
    const char* message;
  } cases[] = {
      {true, "1B 70 01 19 FA", "Opening cash drawer on printer: Till (pin: 1)"},
      {false, "1B 70 00 19 FA", "Opening cash drawer on printer: Till (pin: 2)"},
  };
  for (const Case& c : cases) {
    // Without this reset the second case would also see the first case's lines, and the exact
    // match would fail.
    common::reset_log_for_tests();
    ASSERT_TRUE(printing::open_cash_drawer(context, "Till", c.pin));
    EXPECT_EQ(host.copies().back().bytes, hex_bytes(c.bytes));
    EXPECT_EQ(host.copies().back().printer_name, "Till");
    EXPECT_THAT(logged(), ElementsAre(c.message, "Printing raw data to printer: Till"));
  }
}

TEST_F(CashDrawer, ThePaperCommandSendsTheSameCutForEitherPin) {
  ASSERT_TRUE(printing::cut_paper_worker(context, "Till", true));
  ASSERT_TRUE(printing::cut_paper_worker(context, "Till", false));
  const auto copies = host.copies();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].bytes, hex_bytes("1B 69"));
  // The pin changes the log text and nothing in the data.
  EXPECT_EQ(copies[1].bytes, copies[0].bytes);
  EXPECT_THAT(
      logged(),
      ElementsAre("Cutting paper on printer: Till (pin: 1)", "Printing raw data to printer: Till",
                  "Cutting paper on printer: Till (pin: 2)", "Printing raw data to printer: Till"));
}

TEST_F(CashDrawer, AFailedCopyIsAnsweredUnchangedWithNoMessageOfItsOwn) {
  // The scripted failures are used in order: the first copy runs and exits with 1, the second
  // never starts. That is why the two errors carry different prefixes.
  host.script_copy_failure(1, "The network name cannot be found.\r\n");
  host.script_copy_start_failure("Access is denied. (os error 5)");
  auto opened = printing::open_cash_drawer(context, "Till", true);
  auto cut = printing::cut_paper_worker(context, "Till", false);
  ASSERT_FALSE(opened);
  ASSERT_FALSE(cut);
  EXPECT_EQ(opened.error(), "Print failed: The network name cannot be found.\r\n");
  EXPECT_EQ(cut.error(), "Failed to execute copy command: Access is denied. (os error 5)");
  // Two lines per call, as on success, so a failure logs nothing more.
  EXPECT_EQ(logged().size(), 4u);
}

}  // namespace
}  // namespace kestrovane::testing
