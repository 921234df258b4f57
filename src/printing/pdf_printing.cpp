#include "printing/pdf_printing.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/temp_file.h"
#include "common/unicode.h"
#include "printing/url_download.h"

namespace kestrovane::printing {
namespace {

constexpr std::string_view NO_VIEWER_TEXT =
    "No PDF viewer found (Sumatra/Adobe). Install SumatraPDF or Adobe Reader, or associate a "
    "default PDF app.";

// An install path names its folder; a bare name is looked up on PATH by the
// runner, which then reports a missing program as a start failure.
bool names_a_folder(const std::string& program) {
  return program.find_first_of("/\\:") != std::string::npos;
}

// The run of a viewer that started, or why it could not.
tl::expected<common::ProcessOutput, std::string> start_viewer(
    common::ProcessRunner& runner, const std::string& program, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> time_limit) {
  if (names_a_folder(program)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error)) {
      return tl::unexpected("no program at " + program);
    }
  }
  common::ProcessRequest request;
  request.program = program;
  request.args = std::move(args);
  request.timeout = time_limit;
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

// The job number in lp's "request id is {queue}-{n} (1 file(s))". The queue's
// name may hold '-' itself; the number follows the last one.
std::optional<int> lp_request_id(std::string_view standard_output) {
  constexpr std::string_view PREFIX = "request id is ";
  const auto start = standard_output.find(PREFIX);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = standard_output.substr(start + PREFIX.size());
  const std::string_view request_id = rest.substr(0, rest.find(" ("));
  if (request_id.size() == rest.size()) return std::nullopt;
  const auto dash = request_id.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view digits = request_id.substr(dash + 1);
  int job_id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), job_id);
  if (error != std::errc() || end != digits.data() + digits.size() || job_id <= 0) {
    return std::nullopt;
  }
  return job_id;
}

tl::expected<void, std::string> try_viewer(
    common::ProcessRunner& runner, const platform::PdfViewer& viewer,
    const std::string& printer_name, const std::string& pdf_path,
    const std::function<void(const platform::UnsettledCopy&)>& on_unsettled) {
  switch (viewer.kind) {
    case platform::PdfViewerKind::SUMATRA_PDF:
      return run_sumatra_pdf(runner, viewer.program, printer_name, pdf_path, viewer.time_limit);
    case platform::PdfViewerKind::ADOBE_READER:
      return run_adobe_reader(runner, viewer.program, pdf_path, printer_name, viewer.time_limit);
    case platform::PdfViewerKind::CUPS_LP:
      return run_cups_lp(runner, viewer.program, printer_name, pdf_path, viewer.time_limit,
                         on_unsettled);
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
    // A failed attempt is forgotten: the next viewer may well be installed.
    if (try_viewer(setup.runner, viewer, printer_name, pdf_path, context.on_unsettled_copy)) {
      std::this_thread::sleep_for(PDF_VIEWER_SETTLE_TIME);
      return {};
    }
  }
  return tl::unexpected(std::string(NO_VIEWER_TEXT));
}

}  // namespace

tl::expected<void, std::string> run_sumatra_pdf(
    common::ProcessRunner& runner, const std::string& program, const std::string& printer_name,
    const std::string& pdf_path, std::optional<std::chrono::milliseconds> time_limit) {
  return viewer_result(
      program,
      start_viewer(runner, program, {"-print-to", printer_name, "-print-settings", "fit", pdf_path},
                   time_limit));
}

tl::expected<void, std::string> run_adobe_reader(
    common::ProcessRunner& runner, const std::string& program, const std::string& pdf_path,
    const std::string& printer_name, std::optional<std::chrono::milliseconds> time_limit) {
  return viewer_result(program,
                       start_viewer(runner, program, {"/t", pdf_path, printer_name}, time_limit));
}

tl::expected<void, std::string> run_cups_lp(
    common::ProcessRunner& runner, const std::string& program, const std::string& printer_name,
    const std::string& pdf_path, std::optional<std::chrono::milliseconds> time_limit,
    const std::function<void(const platform::UnsettledCopy&)>& on_unsettled) {
  // "--": nothing after the options can be read as one.
  const auto output =
      start_viewer(runner, program, {"-d", printer_name, "--", pdf_path}, time_limit);
  if (output && output->timed_out && on_unsettled) {
    if (const auto job_id = lp_request_id(output->stdout_bytes)) {
      on_unsettled(platform::UnsettledCopy{printer_name, *job_id});
    }
  }
  return viewer_result(program, output);
}

PdfViewerSetup system_pdf_viewer_setup() {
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
