#include "printing/pdf_printing.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/temp_file.h"
#include "common/unicode.h"
#include "printing/url_download.h"

namespace kestrovane::printing {
namespace {

constexpr std::string_view NO_VIEWER_TEXT =
    "No PDF viewer found (Sumatra/Adobe). Install SumatraPDF or Adobe Reader, or associate a "
    "default PDF app.";

// The run of a viewer program that started, or why it could not.
tl::expected<common::ProcessOutput, std::string> start_viewer(common::ProcessRunner& runner,
                                                              const std::string& program,
                                                              std::vector<std::string> args) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(program, error)) {
    return tl::unexpected("no program at " + program);
  }
  common::ProcessRequest request;
  request.program = program;
  request.args = std::move(args);
  auto output = runner.run(request);
  if (!output) return tl::unexpected("could not start " + program + ": " + output.error());
  return output;
}

tl::expected<void, std::string> viewer_result(
    const std::string& program, const tl::expected<common::ProcessOutput, std::string>& output) {
  if (!output) return tl::unexpected(output.error());
  if (output->exit_code != 0) {
    return tl::unexpected(fmt::format("{} exited with code {}", program, output->exit_code));
  }
  return {};
}

tl::expected<void, std::string> try_viewer(const PrintContext& context,
                                           common::ProcessRunner& runner,
                                           const platform::PdfViewer& viewer,
                                           const std::string& printer_name,
                                           const std::string& pdf_path) {
  switch (viewer.kind) {
    case platform::PdfViewerKind::SUMATRA_PDF:
      return run_sumatra_pdf(runner, viewer.program, printer_name, pdf_path);
    case platform::PdfViewerKind::ADOBE_READER:
      return run_adobe_reader(runner, viewer.program, pdf_path, printer_name);
    case platform::PdfViewerKind::PRINT_SCHEDULER:
      return print_pdf_with_scheduler(context, printer_name, pdf_path);
  }
  return tl::unexpected(std::string("unknown viewer"));
}

PrintResult print_pdf_file(const PrintContext& context, const PdfViewerSetup& setup,
                           const std::string& printer_name, const std::string& pdf_path) {
  std::error_code error;
  if (!std::filesystem::exists(pdf_path, error)) {
    return tl::unexpected("PDF not found at path: " + pdf_path);
  }
  for (const platform::PdfViewer& viewer : setup.viewers) {
    auto attempt = try_viewer(context, setup.runner, viewer, printer_name, pdf_path);
    if (attempt) {
      std::this_thread::sleep_for(PDF_VIEWER_SETTLE_TIME);
      return {};
    }
    // The scheduler is always there, and what it answers is the print's
    // outcome: a job it made may still print, so nothing else is tried after
    // it, and its words say what went wrong.
    if (viewer.kind == platform::PdfViewerKind::PRINT_SCHEDULER) return attempt;
    // A failed viewer program is forgotten: the next one may well be installed.
  }
  return tl::unexpected(std::string(NO_VIEWER_TEXT));
}

}  // namespace

tl::expected<void, std::string> run_sumatra_pdf(common::ProcessRunner& runner,
                                                const std::string& program,
                                                const std::string& printer_name,
                                                const std::string& pdf_path) {
  return viewer_result(
      program, start_viewer(runner, program,
                            {"-print-to", printer_name, "-print-settings", "fit", pdf_path}));
}

tl::expected<void, std::string> run_adobe_reader(common::ProcessRunner& runner,
                                                 const std::string& program,
                                                 const std::string& pdf_path,
                                                 const std::string& printer_name) {
  return viewer_result(program, start_viewer(runner, program, {"/t", pdf_path, printer_name}));
}

tl::expected<void, std::string> print_pdf_with_scheduler(const PrintContext& context,
                                                         const std::string& printer_name,
                                                         const std::string& pdf_path) {
  auto outcome = context.host.print_pdf(pdf_path, printer_name);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  if (outcome->exit_code == 0) return {};
  // Whoever follows such documents up hears of it before the print fails.
  if (outcome->unsettled && context.on_unsettled_copy) {
    context.on_unsettled_copy(*outcome->unsettled);
  }
  std::string error = common::trim_unicode(common::decode_utf8_lossy(outcome->stderr_bytes));
  if (error.empty()) error = "The print scheduler did not print the PDF.";
  return tl::unexpected(std::move(error));
}

PdfViewerSetup system_pdf_viewer_setup() {
  // The setup holds references, not copies: the viewer list and the runner must outlive it.
  return PdfViewerSetup{platform::pdf_viewers(), common::system_process_runner()};
}

PrintResult print_pdf_from_url(const PrintContext& context, const PdfViewerSetup& viewers,
                               const std::string& printer_name, const std::string& url) {
  common::report("Downloading PDF from URL: " + url);
  auto body = download_by_url(url);
  if (!body) return tl::unexpected(download_failure_text(body.error(), "PDF"));
  common::report(fmt::format("Downloaded {} bytes from URL", body->size()));

  // The folder's own text and a forward slash, also when that text already
  // ends in a separator: the file's name is shown and logged in this form.
  std::filesystem::path folder = context.temp_folder;
  folder += "/";
  auto file = common::write_temp_file(folder, "temp_print_", ".pdf", *body);
  if (!file) return tl::unexpected("Failed to write temp PDF file: " + file.error());
  const std::string pdf_path = common::decode_utf8_lossy(file->string());
  common::report("Saved PDF to temp file: " + pdf_path);

  PrintResult printed = print_pdf_file(context, viewers, printer_name, file->string());
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);

  if (!printed) {
    common::report("❌ Failed to print PDF from URL: " + printed.error());
    return tl::unexpected("Failed to print PDF from URL: " + printed.error());
  }
  common::report("✅ PDF from URL printed successfully");
  return {};
}

PrintResult print_pdf_from_url(const PrintContext& context, const std::string& printer_name,
                               const std::string& url) {
  return print_pdf_from_url(context, system_pdf_viewer_setup(), printer_name, url);
}

}  // namespace kestrovane::printing
