#include "platform/pdf_viewers.h"

#include "platform/linux/scheduler_connection.h"

namespace kestrovane::platform {

const std::vector<PdfViewer>& linux_pdf_viewers() {
  static const std::vector<PdfViewer> viewers = {
      {"CUPS lp", "lp", PdfViewerKind::CUPS_LP, SCHEDULER_TIME_LIMIT}};
  return viewers;
}

const std::vector<PdfViewer>& pdf_viewers() {
  return linux_pdf_viewers();
}

}  // namespace kestrovane::platform
