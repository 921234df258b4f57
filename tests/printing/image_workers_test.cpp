/*
 * Runs the image print workers against a local HTTP server and a scripted print host, and checks
 * the exact bytes, log lines and error texts that come out. An image arrives by URL or as base64
 * text, is decoded, turned into ESC/POS raster commands and handed to the host as one copy, or as
 * a second one when the fast 80mm layout falls back. The fixture supplies the context, the host
 * and the log. Copies and log lines add up within a test, so later checks depend on the order of
 * the earlier prints.
 */
#include "printing/image_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/base64.h"
#include "printing/hex_text.h"
#include "printing/print_test_fixture.h"
#include "printing/url_download.h"
#include "support/http_test_server.h"
#include "support/sample_images.h"

namespace kestrovane::printing {
namespace {

using namespace std::chrono_literals;
using testing::hex;

// 16 x 2 pixels stored as black with alpha 0: black where alpha is dropped,
// white where the pixel is laid over white.
std::string transparent_black_png() {
  return testing::encode_png(testing::solid_image(16, 2, {0, 0, 0, 0}));
}

class ImageWorkerTest : public testing::PrintTest {
 protected:
  void SetUp() override {
    PrintTest::SetUp();
    server.get("/logo.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(transparent_black_png(), "image/png");
    });
  }
  void TearDown() override {
    // The download limits outlive a single test. Without this reset, the 150 ms and 4000 byte
    // limits set by the failure test would also apply to the tests that run after it.
    reset_download_limits_for_tests();
    PrintTest::TearDown();
  }

  testing::HttpTestServer server;
};

// The row layout of a 16 x 2 grid, all black or all white.
std::string bitmap_document(char row_byte) {
  // The length 8 is given because the command contains zero bytes, which would end a plain C
  // string early. 02 00 is the width in bytes (16 dots / 8) and 01 00 the height, so each row
  // carries its own raster header.
  const std::string row = std::string("\x1D\x76\x30\x00\x02\x00\x01\x00", 8) + row_byte + row_byte;
  // 14 opening bytes, two rows of 8 + 2 bytes and 6 closing bytes make 40, the figure the worker
  // logs in the URL test.
  return std::string("\x1B\x40\x1B\x61\x00\x1B\x6C\x00\x1B\x51\x00\x0A\x0A\x0A", 14) + row + row +
         std::string("\x0A\x0A\x0A\x1D\x56\x00", 6);
}

TEST_F(ImageWorkerTest, UrlWorkerPrintsAtTheImagesSizeWithAlphaDropped) {
  const std::string url = server.url("/logo.png");
  ASSERT_TRUE(print_image_from_url_worker(context, "Bar", url));
  EXPECT_EQ(hex(only_copy()), hex(bitmap_document('\xFF')));
  EXPECT_EQ(host.copies()[0].printer_name, "Bar");
  // The whole log is compared, so an added, missing or reordered line fails the test. The byte
  // count encodes the image anew, which relies on the encoder giving the same size each time.
  const std::vector<std::string> expected = {
      "Downloading image from URL: " + url,
      "Downloaded " + std::to_string(transparent_black_png().size()) + " bytes from URL",
      "Loaded image from URL: 16x2 pixels",
      "Processed image from URL to: 16x2 pixels",
      "Converting bitmap: 16x2 pixels",
      "Bytes per line: 2",
      "Generated 40 bytes of ESC/POS commands",
      "Printing raw data to printer: Bar",
      "✅ Image from URL printed successfully",
  };
  EXPECT_EQ(logged(), expected);
  // The request carries no header of the agent's own.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].has_header("X-KESTROVANE-KEY"));
  // rfind from position 0 can match at the start alone, so any result other than 0 means that the
  // header does not begin with that name.
  EXPECT_NE(requests[0].header("User-Agent").rfind("Kestrovane", 0), 0u);
}

TEST_F(ImageWorkerTest, UrlWorkerFailuresAreReturnedWithoutPrinting) {
  // Sleeps before any response is ready, so the 150 ms limit expires while the worker still waits
  // for the headers. The failure is therefore reported as a download error.
  server.get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(400ms);
    res.set_content("late", "image/png");
  });
  // Sends four bytes and then stalls, so the time runs out after the response has begun. That
  // gives the "read image bytes" error instead of the download one.
  server.get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [](std::size_t, httplib::DataSink& sink) {
      sink.write("\x89PNG", 4);
      std::this_thread::sleep_for(400ms);
      sink.done();
      return true;
    });
  });
  server.get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "image/png");
  });
  server.get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server.get("/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not an image", "text/plain");
  });
  // The waits must stay well below the 400 ms sleeps of the slow handlers, and the size below the
  // 5000 bytes of /big. Otherwise those cases would stop failing for the reason they test.
  set_download_limits_for_tests({150ms, 150ms, 4000});

  const struct {
    std::string url;
    std::string error;  // a beginning of the error text
  } cases[] = {
      {server.url("/missing.png"), "Failed to download image: HTTP 404 Not Found"},
      {server.url("/slow-head"), "Failed to download image: error sending request for url (" +
                                     server.url("/slow-head") +
                                     "): operation timed out after 150 milliseconds"},
      {server.url("/slow-body"), "Failed to read image bytes: error sending request for url ("},
      {server.url("/big"), "Failed to read image bytes: response body exceeds the limit of 4000"},
      {"file:///etc/passwd", "Failed to download image: unsupported URL scheme: file"},
      {server.url("/to-file"), "Failed to download image: error sending request for url ("},
      {server.url("/text"), "Failed to load image from URL: the image format could not be"},
  };
  for (const auto& c : cases) {
    // Clearing the log for each case makes front() the first line of this case and not of the one
    // before.
    common::reset_log_for_tests();
    auto printed = print_image_from_url_worker(context, "Bar", c.url);
    ASSERT_FALSE(printed) << c.url;
    // The beginning alone is compared, since some texts go on with details not fixed here. substr
    // shortens its count on a shorter error, so such an error fails the comparison without
    // throwing.
    EXPECT_EQ(printed.error().substr(0, c.error.size()), c.error) << printed.error();
    EXPECT_EQ(logged().front(), "Downloading image from URL: " + c.url);
    // Failures before printing are handed back to the caller without an error line in the log.
    // Failures of the print itself do log one, as the last test shows.
    for (const std::string& line : logged()) EXPECT_EQ(line.find("❌"), std::string::npos) << line;
  }
  EXPECT_TRUE(host.copies().empty());
  // file: URLs never reach any server; the redirect to one was not followed.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/etc/passwd");
}

// One image separates the two ways of treating alpha: the first worker sets all 32 dots (four FF
// bytes), the 80mm worker leaves them clear (four 00 bytes).
TEST_F(ImageWorkerTest, Base64WorkerPrintsBlackAndTheEightyMillimetreWorkerWhite) {
  const std::string image = common::base64_encode(transparent_black_png());
  ASSERT_TRUE(print_image_to_thermal_worker(context, "Bar", image));
  EXPECT_EQ(hex(host.copies().at(0).bytes), hex(bitmap_document('\xFF')));

  // "Kitchen" takes the banded layout: one band of two white rows, 16 dots wide.
  ASSERT_TRUE(print_image_80mm_worker(context, "Kitchen", image));
  // After the reset, one raster header covers both rows: 02 00 bytes wide and 02 00 rows high,
  // then four data bytes, a feed and the cut.
  EXPECT_EQ(hex(host.copies().at(1).bytes),
            "1B 40 1D 76 30 00 02 00 02 00 00 00 00 00 1B 64 03 1D 56 00");
}

// The first three texts fail in decoding: a data URL prefix, a line break inside and a missing
// last character. The empty text decodes to zero bytes, and the broken GIF is valid base64, so
// both get as far as loading the image and fail there.
TEST_F(ImageWorkerTest, Base64WorkersRefuseTextThatIsNotCanonicalBase64) {
  const std::string png = common::base64_encode(transparent_black_png());
  const std::pair<std::string, std::string> cases[] = {
      {"data:image/png;base64," + png, "Failed to decode base64 image: "},
      {png.substr(0, 8) + "\n" + png.substr(8), "Failed to decode base64 image: "},
      {png.substr(0, png.size() - 1), "Failed to decode base64 image: "},
      {"", "Failed to load image: "},
      {common::base64_encode("GIF89a broken"), "Failed to load image: "},
  };
  for (const auto& [text, error] : cases) {
    for (auto worker : {print_image_to_thermal_worker, print_image_80mm_worker}) {
      auto printed = worker(context, "Bar", text);
      ASSERT_FALSE(printed);
      EXPECT_EQ(printed.error().substr(0, error.size()), error) << printed.error();
    }
  }
  EXPECT_TRUE(host.copies().empty());
  common::reset_log_for_tests();
  (void)print_image_to_thermal_worker(context, "Bar", "");
  // The log ends at the decoding step. The load error is returned and adds no line.
  EXPECT_EQ(logged(), (std::vector<std::string>{"Converting image to thermal printer format",
                                                "Decoded 0 bytes from base64"}));
}

// "Bar Printer 2" shows that the word Printer is not a mark by itself. The false THERMAL entry
// begins with Greek letters that look like Latin ones, so it must not match.
TEST(PrefersFast80mmPath, MatchesTheMarksInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"POS-80C", true},        {"Printer 1080", true},  {"Receipt Printer", true},
      {"FAST-1", true},         {"EPSON Thermal", true}, {"ΤΗΕRMAL", false},
      {"Bar Printer 2", false}, {"Kitchen", false},      {"PDF Writer", false},
  };
  for (const auto& [name, fast] : cases) EXPECT_EQ(prefers_fast_80mm_path(name), fast) << name;
}

TEST_F(ImageWorkerTest, EightyMillimetreWorkerChoosesTheLayoutByName) {
  // 1,200 dots wide: fitted to 512, the height scaled by 512 / 1200.
  const std::string image =
      common::base64_encode(testing::encode_png(testing::solid_image(1200, 30, {0, 0, 0})));
  ASSERT_TRUE(print_image_80mm_worker(context, "POS-80C", image));
  ASSERT_TRUE(print_image_80mm_worker(context, "Bar Printer 2", image));
  const auto copies = host.copies();
  ASSERT_EQ(copies.size(), 2u);
  // 30 * 512 / 1200 = 12 rows of 64 bytes.
  EXPECT_EQ(hex(copies[0].bytes.substr(0, 16)), "1B 40 1B 21 00 1B 61 00 1D 76 30 00 40 00 01 00");
  // 8 opening bytes, 12 rows that each have an 8 byte header and 64 data bytes, and 6 closing
  // bytes: 8 + 864 + 6 = 878, as logged below.
  EXPECT_EQ(copies[0].bytes.size(), 8 + 12 * (8 + 64) + 6u);
  EXPECT_EQ(hex(copies[1].bytes.substr(0, 10)), "1B 40 1D 76 30 00 40 00 0C 00");
  // The standard layout needs one header for all 12 rows (0C 00), which gives 2 + 8 + 768 + 6 =
  // 784 bytes.
  EXPECT_EQ(copies[1].bytes.size(), 2 + 8 + 12 * 64 + 6u);

  const auto messages = logged();
  const std::vector<std::string> fast = {
      "Printing image to 80mm fast printer: POS-80C",
      "Decoded " + std::to_string(common::base64_decode(image)->size()) + " bytes from base64",
      "Loaded image: 1200x30 pixels",
      "Using optimized settings for fast 80mm printer",
      "Using line-by-line approach for fast printer",
      "Generated 878 bytes of ESC/POS commands for 80mm printer",
      "Printing raw data to printer: POS-80C",
      "✅ Image printed successfully to 80mm printer",
  };
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 8), fast);
  // The first print wrote messages 0 to 7. The second starts at 8 with its printing, decoded and
  // loaded lines, so its choice of layout is at 11.
  EXPECT_EQ(messages[11], "Using standard settings for regular printer");
  EXPECT_EQ(messages[12], "Using standard streaming for regular printer");
}

TEST_F(ImageWorkerTest, FastPathFallsBackToBandsAndCombinesBothErrors) {
  const std::string image =
      common::base64_encode(testing::encode_png(testing::solid_image(8, 1, {0, 0, 0})));
  // Each scripted failure is used up by one copy, in the order given: the first meets the fast
  // layout, the second the fallback.
  host.script_copy_failure(1, "first refusal\n");
  host.script_copy_failure(1, "second refusal\n");
  auto printed = print_image_80mm_worker(context, "Receipt Printer", image);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(),
            "Both fast and standard approaches failed: Print failed: first refusal\n / Print "
            "failed: second refusal\n");
  // The host records refused copies too, which lets the test compare the bytes of both attempts.
  const auto copies = host.copies();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(hex(copies[0].bytes),
            "1B 40 1B 21 00 1B 61 00 1D 76 30 00 01 00 01 00 FF 1B 64 03 1D 56 00");
  EXPECT_EQ(hex(copies[1].bytes), "1B 40 1D 76 30 00 01 00 01 00 FF 1B 64 03 1D 56 00");
  const auto messages = logged();
  const std::vector<std::string> tail = {
      "❌ Failed to print image to 80mm printer: Print failed: first refusal\n",
      "Trying fallback to standard approach for fast printer",
      "Printing raw data to printer: Receipt Printer",
      "❌ Fallback approach also failed: Print failed: second refusal\n",
  };
  EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()), tail);

  // A fallback that prints is a success; the standard path has no fallback.
  host.script_copy_failure(1, "once\n");
  ASSERT_TRUE(print_image_80mm_worker(context, "FAST-1", image));
  EXPECT_EQ(logged().back(), "✅ Image printed successfully using fallback approach");
  host.script_copy_failure(1, "no\n");
  EXPECT_EQ(print_image_80mm_worker(context, "Kitchen", image).error(),
            "Failed to print image to 80mm printer: Print failed: no\n");
  // Two refused copies, then a refused and a successful one for FAST-1, then one for Kitchen. A
  // fallback on the standard path would make it six.
  EXPECT_EQ(host.copies().size(), 5u);
}

// The logged line is the returned error with the mark in front, and the host's text keeps its line
// break in both.
TEST_F(ImageWorkerTest, PrintFailuresAreReportedWithTheirOwnPrefix) {
  host.script_copy_failure(1, "offline\n");
  EXPECT_EQ(print_image_from_url_worker(context, "Bar", server.url("/logo.png")).error(),
            "Failed to print image from URL: Print failed: offline\n");
  EXPECT_EQ(logged().back(), "❌ Failed to print image from URL: Print failed: offline\n");
  host.script_copy_failure(1, "offline\n");
  EXPECT_EQ(
      print_image_to_thermal_worker(context, "Bar", common::base64_encode(transparent_black_png()))
          .error(),
      "Failed to print image: Print failed: offline\n");
  EXPECT_EQ(logged().back(), "❌ Failed to print image: Print failed: offline\n");
}

}  // namespace
}  // namespace kestrovane::printing
