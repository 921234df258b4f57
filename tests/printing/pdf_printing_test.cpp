#include "printing/pdf_printing.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/linux/cups_printer_host.h"
#include "platform/pdf_viewers.h"
#include "printing/print_test_fixture.h"
#include "support/fake_process_runner.h"
#include "support/http_test_server.h"
#include "support/private_cupsd.h"
#include "support/test_printer.h"

namespace kestrovane::printing {
namespace {

using platform::PdfViewer;
using platform::PdfViewerKind;

// The content need not be a printable document, since the tests only compare its bytes and length.
// It sits at namespace scope so that the server handlers can use it without a capture.
const std::string PDF_BYTES = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// This text appears both in the returned error and in the log, each time behind its own prefix.
constexpr const char* NO_VIEWER =
    "No PDF viewer found (Sumatra/Adobe). Install SumatraPDF or Adobe Reader, or associate a "
    "default PDF app.";

class PdfPrintingTest : public testing::PrintTest {
 protected:
  void SetUp() override {
    // The base class must be set up explicitly, because the test framework calls just this
    // override.
    PrintTest::SetUp();
    server.get("/menu.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(PDF_BYTES, "application/pdf");
    });
    server.get("/empty.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/pdf");
    });
  }

  // A stand-in for an installed program: a file at that path.
  std::string installed(const std::string& name) {
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before its path is returned.
    const auto path = programs.path() / name;
    std::ofstream(path) << "program";
    return path.string();
  }
  // Gives a path in the same folder without creating the file, so a viewer there counts as
  // missing.
  std::string not_installed(const std::string& name) { return (programs.path() / name).string(); }

  testing::HttpTestServer server;
  testing::TempDir programs;
  testing::FakeProcessRunner runner;
};

TEST(PdfViewers, WindowsTriesSumatraThenAdobeAtTheirInstallPathsAndLinuxItsScheduler) {
  const auto& viewers = platform::windows_pdf_viewers();
  ASSERT_EQ(viewers.size(), 4u);
  EXPECT_EQ(viewers[0].program, R"(C:\Program Files\SumatraPDF\SumatraPDF.exe)");
  EXPECT_EQ(viewers[1].program, R"(C:\Program Files (x86)\SumatraPDF\SumatraPDF.exe)");
  EXPECT_EQ(viewers[2].program, R"(C:\Program Files\Adobe\Acrobat DC\Acrobat\Acrobat.exe)");
  EXPECT_EQ(viewers[3].program,
            R"(C:\Program Files (x86)\Adobe\Acrobat Reader DC\Reader\AcroRd32.exe)");
  EXPECT_EQ(viewers[0].kind, PdfViewerKind::SUMATRA_PDF);
  EXPECT_EQ(viewers[1].kind, PdfViewerKind::SUMATRA_PDF);
  EXPECT_EQ(viewers[2].kind, PdfViewerKind::ADOBE_READER);
  EXPECT_EQ(viewers[3].kind, PdfViewerKind::ADOBE_READER);

  const auto& here = platform::pdf_viewers();
  ASSERT_EQ(here.size(), 1u);
  EXPECT_EQ(here[0].kind, PdfViewerKind::PRINT_SCHEDULER);
}

// On Linux the printer host's scheduler prints the file, and what it answers
// is the print's outcome: its own words on a failure (never the text for a
// machine without viewers), and a document it took without answering told to
// whoever follows such documents up before the print fails. No program runs.
TEST_F(PdfPrintingTest, TheSchedulerPrintsTheFileAndItsFailuresSpeakForThemselves) {
  const std::string no_answer =
      "The print scheduler at 127.0.0.1:9 did not answer within 1 second.";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string error;  // empty: printed
    std::vector<std::string> told;
  } cases[] = {
      {"printed", [] {}, "", {}},
      {"refused by the queue",
       [&] { host.script_copy_failure(1, "The network name cannot be found.\n"); },
       "The network name cannot be found.",
       {}},
      {"taken without an answer",
       [&] {
         host.script_unsettled_copy({"Kitchen-Bar", 17}, no_answer + "\n");
       },
       no_answer,
       {"Kitchen-Bar 17"}},
      {"no scheduler to hand it to",
       [&] {
         host.script_copy_start_failure("This printer host has no print scheduler for PDFs.");
       },
       "This printer host has no print scheduler for PDFs.",
       {}},
  };
  std::size_t handed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::reset_log_for_tests();
    c.script();
    std::vector<std::string> told;
    PrintContext following = context;
    following.on_unsettled_copy = [&](const platform::UnsettledCopy& copy) {
      told.push_back(copy.printer_name + " " + std::to_string(copy.job_id));
    };
    const std::string url = server.url("/menu.pdf");
    const auto printed =
        print_pdf_from_url(following, {platform::linux_pdf_viewers(), runner}, "Kitchen-Bar", url);

    ASSERT_EQ(host.copies().size(), ++handed);
    const auto handed_over = host.copies().back();
    EXPECT_EQ(host.calls().back(), "pdf Kitchen-Bar");
    EXPECT_EQ(handed_over.bytes, PDF_BYTES);
    const std::string pdf = handed_over.file.string();
    std::vector<std::string> expected = {
        "Downloading PDF from URL: " + url,
        "Downloaded " + std::to_string(PDF_BYTES.size()) + " bytes from URL",
        "Saved PDF to temp file: " + pdf,
    };
    if (c.error.empty()) {
      EXPECT_TRUE(printed);
      expected.push_back("✅ PDF from URL printed successfully");
    } else {
      ASSERT_FALSE(printed);
      EXPECT_EQ(printed.error(), "Failed to print PDF from URL: " + c.error);
      expected.push_back("❌ Failed to print PDF from URL: " + c.error);
    }
    EXPECT_EQ(logged(), expected);
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(temp_files().empty());
  }
  EXPECT_EQ(runner.run_count(), 0u);
}

// The missing first viewer is skipped without a run, the second exits with 1, the third with 0,
// and the fourth is never started. Both runs get the same file, so the document is downloaded
// once.
TEST_F(PdfPrintingTest, TriesTheViewersInOrderUntilOneExitsWithZero) {
  const std::vector<PdfViewer> viewers = {
      {"SumatraPDF", not_installed("SumatraPDF.exe"), PdfViewerKind::SUMATRA_PDF},
      {"SumatraPDF", installed("SumatraPDF-x86.exe"), PdfViewerKind::SUMATRA_PDF},
      {"Adobe Acrobat DC", installed("Acrobat.exe"), PdfViewerKind::ADOBE_READER},
      {"Adobe Acrobat Reader DC", installed("AcroRd32.exe"), PdfViewerKind::ADOBE_READER},
  };
  std::vector<std::string> seen_bytes;
  // The file has to be read while the viewer is "running", since it is gone once printing returns.
  // Adobe takes the printer name last, with the file at index 1; the others take the file last.
  // The first run has stored one entry by the time the exit code is chosen and so fails, and the
  // second succeeds.
  runner.set_script([&](const common::ProcessRequest& request) {
    std::ifstream file(request.args.back() == "Office" ? request.args[1] : request.args.back());
    seen_bytes.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return testing::process_output(seen_bytes.size() == 1 ? 1 : 0);
  });

  const std::string url = server.url("/menu.pdf");
  ASSERT_TRUE(print_pdf_from_url(context, {viewers, runner}, "Office", url));

  const auto lines = runner.command_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The file name is not known in advance, so it is taken from the first command and then checked
  // by its pattern.
  const std::string pdf = lines[0].back();
  EXPECT_EQ(lines[0], (std::vector<std::string>{viewers[1].program, "-print-to", "Office",
                                                "-print-settings", "fit", pdf}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{viewers[2].program, "/t", pdf, "Office"}));
  EXPECT_FALSE(runner.requests()[0].no_window);
  // Each viewer read the downloaded document from the temporary file.
  EXPECT_EQ(seen_bytes, (std::vector<std::string>{PDF_BYTES, PDF_BYTES}));
  const std::string name = std::filesystem::path(pdf).filename().string();
  EXPECT_EQ(pdf, temp.path().string() + "/" + name);
  EXPECT_TRUE(name.starts_with("temp_print_") && name.ends_with(".pdf")) << name;
  EXPECT_TRUE(temp_files().empty());

  // The viewer that failed leaves no trace in the log when a later one succeeds.
  const std::vector<std::string> expected = {
      "Downloading PDF from URL: " + url,
      "Downloaded " + std::to_string(PDF_BYTES.size()) + " bytes from URL",
      "Saved PDF to temp file: " + pdf,
      "✅ PDF from URL printed successfully",
  };
  EXPECT_EQ(logged(), expected);
}

TEST_F(PdfPrintingTest, WithoutAWorkingViewerTheFileIsRemovedAndTheErrorNamesTheViewers) {
  const std::vector<PdfViewer> viewers = {
      {"SumatraPDF", not_installed("SumatraPDF.exe"), PdfViewerKind::SUMATRA_PDF},
      {"SumatraPDF", installed("crashes.exe"), PdfViewerKind::SUMATRA_PDF},
      {"Adobe", installed("cannot-start.exe"), PdfViewerKind::ADOBE_READER},
      {"Adobe", installed("fails.exe"), PdfViewerKind::ADOBE_READER},
  };
  runner.push_output(3);
  runner.push_start_failure("Permission denied (os error 13)");
  runner.push_output(1);
  // An empty document is still saved and handed to the viewers. The file's
  // path is the folder's text and "/", also after a folder that ends in one.
  const PrintContext slashed{host, temp.path().string() + "/"};
  auto printed = print_pdf_from_url(slashed, {viewers, runner}, "Office", server.url("/empty.pdf"));
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), std::string("Failed to print PDF from URL: ") + NO_VIEWER);
  EXPECT_EQ(logged().back(), std::string("❌ Failed to print PDF from URL: ") + NO_VIEWER);
  ASSERT_EQ(runner.run_count(), 3u);
  const auto adobe = runner.command_lines()[2];
  const std::string pdf =
      temp.path().string() + "//" + std::filesystem::path(adobe[2]).filename().string();
  EXPECT_EQ(adobe, (std::vector<std::string>{viewers[3].program, "/t", pdf, "Office"}));
  EXPECT_TRUE(temp_files().empty());
  EXPECT_EQ(logged()[1], "Downloaded 0 bytes from URL");
  EXPECT_EQ(logged()[2], "Saved PDF to temp file: " + pdf);
}

TEST_F(PdfPrintingTest, DownloadFailuresWriteNoFileAndRunNoViewer) {
  const auto& viewers = platform::linux_pdf_viewers();
  const std::pair<std::string, std::string> cases[] = {
      {server.url("/missing.pdf"), "Failed to download PDF: HTTP 404 Not Found"},
      {"file:///etc/passwd", "Failed to download PDF: unsupported URL scheme: file"},
  };
  for (const auto& [url, error] : cases) {
    common::reset_log_for_tests();
    auto printed = print_pdf_from_url(context, {viewers, runner}, "Office", url);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), error);
    EXPECT_EQ(logged(), std::vector<std::string>{"Downloading PDF from URL: " + url});
  }
  EXPECT_EQ(runner.run_count(), 0u);
  EXPECT_TRUE(host.copies().empty());
  EXPECT_TRUE(temp_files().empty());

  // A temporary folder that cannot take the file.
  PrintContext nowhere{host, temp.path() / "missing" / "folder"};
  auto printed = print_pdf_from_url(nowhere, {viewers, runner}, "Office", server.url("/menu.pdf"));
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(),
            "Failed to write temp PDF file: No such file or directory (os error 2)");
}

// Through the private cupsd: a raw queue passes the PDF to the printer as it
// came (a queue with a driver would have the scheduler's filters render it);
// an empty document is no PDF, and the scheduler's refusal is the error.
TEST_F(PdfPrintingTest, ReachesThePrinterThroughTheScheduler) {
  auto& cupsd = testing::PrivateCupsd::shared();
  testing::TestPrinter printer;
  cupsd.add_raw_queue("Office", printer.device_uri());
  platform::CupsPrinterHost scheduler{std::chrono::seconds(5)};
  const PrintContext through{scheduler, temp.path()};

  auto printed = print_pdf_from_url(through, "Office", server.url("/menu.pdf"));
  ASSERT_TRUE(printed) << printed.error() << "\n" << cupsd.error_log();
  const auto job = printer.wait_for_job();
  ASSERT_TRUE(job) << cupsd.error_log();
  EXPECT_EQ(*job, PDF_BYTES);

  printed = print_pdf_from_url(through, "Office", server.url("/empty.pdf"));
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Failed to print PDF from URL: No file in print request.");
  // The job made for it is not left waiting for a document.
  cups_job_t* jobs = nullptr;
  const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Office", 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(active, jobs);
  EXPECT_EQ(active, 0);
  EXPECT_FALSE(printer.wait_for_job(std::chrono::milliseconds(500)));
  EXPECT_TRUE(temp_files().empty());
  cupsd.remove_queue("Office");
}

}  // namespace
}  // namespace kestrovane::printing
