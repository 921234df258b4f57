#pragma once
// The one road by which bytes reach a printer: they are written to a fresh
// temporary file, which the printer host copies to the printer in binary mode.
//
// Raw mode sends a document unchanged and reports a failed copy with its error
// output as it came. Text mode wraps a plain text in set-up bytes, line feeds
// and a cut, and turns a failed copy into one of three machine-readable
// prefixes ("SHARING_ERROR:", "ACCESS_ERROR:", "PATH_ERROR:") followed by a
// help text that tells the user how to share the printer properly.
//
// Both block the calling thread until the copy has ended, and both may run on
// many threads at once: each print owns its temporary file, its copy and its
// captured output.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "printing/print_context.h"

namespace kestrovane::printing {

using PrintResult = tl::expected<void, std::string>;

// Sends `document` to the printer unchanged.
PrintResult print_raw_via_copy(const PrintContext& context, const std::string& printer_name,
                               std::string_view document);

// Prints a plain text payload. The text-job path awaits this as an operation
// that never suspends, so it is a plain blocking call here.
PrintResult print_raw_to_share(const PrintContext& context, const std::string& printer_name,
                               std::string_view payload);

// The text-mode document: initialise, left alignment, default character mode,
// the payload's bytes, six line feeds and a partial cut.
std::string text_mode_document(std::string_view payload);

// The printer name with every blank (U+0020) removed: a share name that the
// copy can carry.
std::string suggest_share_name(std::string_view printer_name);

// "\\localhost\{printer name}".
std::string share_path(std::string_view printer_name);

// The help texts behind the three error prefixes of text mode.
std::string sharing_help_text(std::string_view printer_name);
std::string access_help_text(std::string_view printer_name);
std::string path_help_text(std::string_view printer_name);

// How text mode reports a copy that ended with a non-zero exit code: the
// message that is printed and logged, and the error text (the message behind
// its prefix, when the error output was recognised).
struct CopyFailure {
  std::string message;
  std::string error;
};
CopyFailure classify_copy_failure(std::string_view printer_name, std::string_view stderr_bytes,
                                  std::string_view stdout_bytes);

}  // namespace kestrovane::printing
