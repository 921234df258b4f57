/*
 * Pins the exact texts shown for HTTP status codes and for operating system error numbers.
 */
#include <gtest/gtest.h>

#include "common/http_status.h"
#include "common/os_error.h"

namespace kestrovane::common {
namespace {

TEST(HttpStatusText, ShowsCodeAndStandardReasonOrUnknownMark) {
  // 299 and 599 lie in familiar ranges but have no standard reason, so each code needs its own
  // entry and cannot borrow one from its class.
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text) << code;
}

TEST(OsErrorText, CarriesDescriptionAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kestrovane::common
