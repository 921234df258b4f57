#pragma once
// PDF jobs: the document is downloaded into a temporary file and an external
// viewer prints it, trying the platform's viewers in order (SumatraPDF and
// Adobe Acrobat on Windows, CUPS's lp on Linux).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/process_runner.h"
#include "platform/pdf_viewers.h"
#include "printing/print_context.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {

// Printing has succeeded this long after a viewer ended well.
inline constexpr std::chrono::milliseconds PDF_VIEWER_SETTLE_TIME{300};

// The viewers to try and the runner that starts them.
struct PdfViewerSetup {
  const std::vector<platform::PdfViewer>& viewers;
  common::ProcessRunner& runner;
};

// The platform's viewers and the real process runner.
PdfViewerSetup system_pdf_viewer_setup();

PrintResult print_pdf_from_url(const PrintContext& context, const PdfViewerSetup& viewers,
                               const std::string& printer_name, const std::string& url);

// With the platform's viewers.
PrintResult print_pdf_from_url(const PrintContext& context, const std::string& printer_name,
                               const std::string& url);

// One attempt with one viewer: success when the program exists (for an
// install path), starts and exits with code 0 within `time_limit`, if any
// (the runner ends it there); the failure's text is only for the record.
tl::expected<void, std::string> run_sumatra_pdf(
    common::ProcessRunner& runner, const std::string& program, const std::string& printer_name,
    const std::string& pdf_path, std::optional<std::chrono::milliseconds> time_limit = {});
tl::expected<void, std::string> run_adobe_reader(
    common::ProcessRunner& runner, const std::string& program, const std::string& pdf_path,
    const std::string& printer_name, std::optional<std::chrono::milliseconds> time_limit = {});
// An lp ended at its limit after it named its job ("request id is
// {queue}-{n} (1 file(s))") has handed the document to the scheduler, which
// may still print it: `on_unsettled` hears of the job before the attempt fails.
tl::expected<void, std::string> run_cups_lp(
    common::ProcessRunner& runner, const std::string& program, const std::string& printer_name,
    const std::string& pdf_path, std::optional<std::chrono::milliseconds> time_limit = {},
    const std::function<void(const platform::UnsettledCopy&)>& on_unsettled = {});

}  // namespace kestrovane::printing
