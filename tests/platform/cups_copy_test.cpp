#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/cups_printer_host.h"
#include "support/temp_dir.h"

namespace kestrovane::testing {
namespace {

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

}  // namespace
}  // namespace kestrovane::testing
