#pragma once
// The external programs that print a PDF file on a printer, in the order in
// which they are tried. The agent renders no PDF itself.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::platform {

// How a viewer is told to print: each kind has its own command line.
enum class PdfViewerKind {
  SUMATRA_PDF,   // -print-to {printer} -print-settings fit {file}
  ADOBE_READER,  // /t {file} {printer}
  CUPS_LP,       // -d {printer} -- {file}
};

struct PdfViewer {
  std::string name;
  // An install path, which must exist for the viewer to be tried, or a bare
  // program name looked up on PATH.
  std::string program;
  PdfViewerKind kind;
  // How long one run may take before the viewer is ended; none: as long as
  // it takes.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
};

// This platform's viewers.
const std::vector<PdfViewer>& pdf_viewers();

// SumatraPDF and Adobe Acrobat at their install paths on Windows.
const std::vector<PdfViewer>& windows_pdf_viewers();

// CUPS's lp, which renders PDF for the queue itself, bounded as every other
// request to the scheduler is.
const std::vector<PdfViewer>& linux_pdf_viewers();

}  // namespace kestrovane::platform
