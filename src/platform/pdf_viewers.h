#pragma once
// What prints a PDF file on a printer, in the order tried: external viewer
// programs on Windows, the print scheduler itself on Linux. The agent renders
// no PDF itself.
#include <string>
#include <vector>

namespace kestrovane::platform {

// How a viewer is told to print: each kind has its own command line.
enum class PdfViewerKind {
  SUMATRA_PDF,   // -print-to {printer} -print-settings fit {file}
  ADOBE_READER,  // /t {file} {printer}
  // No program: the printer host hands the file to its print scheduler
  // (PrinterHost::print_pdf), bounded and followed up as its copies are.
  PRINT_SCHEDULER,
};

struct PdfViewer {
  std::string name;
  // An install path, which must exist for the viewer to be tried; empty for
  // the print scheduler.
  std::string program;
  PdfViewerKind kind;
};

// This platform's viewers.
const std::vector<PdfViewer>& pdf_viewers();

// SumatraPDF and Adobe Acrobat at their install paths on Windows.
const std::vector<PdfViewer>& windows_pdf_viewers();

// CUPS, whose filters render a PDF for the queue.
const std::vector<PdfViewer>& linux_pdf_viewers();

}  // namespace kestrovane::platform
