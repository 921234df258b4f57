#include "platform/pdf_viewers.h"

namespace kestrovane::platform {

const std::vector<PdfViewer>& linux_pdf_viewers() {
  static const std::vector<PdfViewer> viewers = {
      {"the print scheduler", "", PdfViewerKind::PRINT_SCHEDULER}};
  return viewers;
}

const std::vector<PdfViewer>& pdf_viewers() {
  return linux_pdf_viewers();
}

}  // namespace kestrovane::platform
