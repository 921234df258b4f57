#pragma once
// Kitchen order tickets: the server's KotPayload laid out as an ESC/POS
// document as wide as the job's print format allows.
//
// The payload is read leniently: a missing key, a key looked up in something
// that is not an object and a value of another JSON type all count as absent
// and give the field's default, so every payload renders a complete ticket.
// Texts are printed as received and counted in code points; nothing wraps.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "printing/print_context.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {

// Columns of a print format: exactly "thermal56mm" gives 30, exactly
// "thermal112mm" 60, anything else 44.
std::size_t print_format_columns(std::string_view print_format);

// Left text, blanks up to `width` code points, right text. Texts that need more
// than `width` are joined with no blank and nothing is cut.
std::string kot_two_column_line(std::size_t width, std::string_view left, std::string_view right);

// The same line appended to `out`.
void append_kot_two_column_line(std::string& out, std::size_t width, std::string_view left,
                                std::string_view right);
// The same, for texts whose code points are counted already.
void append_kot_two_column_line(std::string& out, std::size_t width, std::string_view left,
                                std::size_t left_chars, std::string_view right,
                                std::size_t right_chars);

// The ticket's document, with no messages.
std::string build_kot_document(const nlohmann::json& payload, std::string_view print_format);

// Lays out the ticket, reporting what it found, and prints it raw.
PrintResult render_kot(const PrintContext& context, const std::string& printer_name,
                       const nlohmann::json& payload, std::string_view print_format);

}  // namespace kestrovane::printing
