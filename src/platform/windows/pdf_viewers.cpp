/*
 * Holds the fixed Windows list of PDF viewers, built on the first call and returned by reference
 * from then on.
 */
#include "platform/pdf_viewers.h"

namespace kestrovane::platform {

const std::vector<PdfViewer>& windows_pdf_viewers() {
  // The order is the preference, SumatraPDF first. Each kind must fit its program, since it
  // selects the command line.
  static const std::vector<PdfViewer> viewers = {
      {"SumatraPDF", R"(C:\Program Files\SumatraPDF\SumatraPDF.exe)", PdfViewerKind::SUMATRA_PDF},
      {"SumatraPDF", R"(C:\Program Files (x86)\SumatraPDF\SumatraPDF.exe)",
       PdfViewerKind::SUMATRA_PDF},
      {"Adobe Acrobat DC", R"(C:\Program Files\Adobe\Acrobat DC\Acrobat\Acrobat.exe)",
       PdfViewerKind::ADOBE_READER},
      {"Adobe Acrobat Reader DC",
       R"(C:\Program Files (x86)\Adobe\Acrobat Reader DC\Reader\AcroRd32.exe)",
       PdfViewerKind::ADOBE_READER},
  };
  return viewers;
}

}  // namespace kestrovane::platform
