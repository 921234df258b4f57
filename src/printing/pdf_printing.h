#pragma once
// PDF jobs: the document is downloaded into a temporary file and printed
// from there by the platform's viewers, tried in order: SumatraPDF and Adobe
// Acrobat on Windows; on Linux the print scheduler itself, through the
// printer host, as a job of the same kind as a raw copy's.
#include <chrono>
#include <string>
#include <vector>

#include "common/process_runner.h"
#include "platform/pdf_viewers.h"
#include "printing/print_context.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {

// Printing has succeeded this long after a viewer ended well.
inline constexpr std::chrono::milliseconds PDF_VIEWER_SETTLE_TIME{300};

// The viewers to try and the runner that starts the viewer programs.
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

// One attempt with one viewer program: success when the program exists at
// its install path, starts and exits with code 0; the failure's text is only
// for the record.
tl::expected<void, std::string> run_sumatra_pdf(common::ProcessRunner& runner,
                                                const std::string& program,
                                                const std::string& printer_name,
                                                const std::string& pdf_path);
tl::expected<void, std::string> run_adobe_reader(common::ProcessRunner& runner,
                                                 const std::string& program,
                                                 const std::string& pdf_path,
                                                 const std::string& printer_name);

// The file handed to the context's printer host for its print scheduler.
// A failure carries the host's own words; a document the scheduler took
// without answering is told to `context.on_unsettled_copy` before the
// attempt fails, as a raw copy's is.
tl::expected<void, std::string> print_pdf_with_scheduler(const PrintContext& context,
                                                         const std::string& printer_name,
                                                         const std::string& pdf_path);

}  // namespace kestrovane::printing
