/*
 * Makes the Windows list the one that pdf_viewers() returns.
 */
#include "platform/pdf_viewers.h"

namespace kestrovane::platform {

const std::vector<PdfViewer>& pdf_viewers() {
  return windows_pdf_viewers();
}

}  // namespace kestrovane::platform
