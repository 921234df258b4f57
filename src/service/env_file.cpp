#include "service/env_file.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#ifndef KV_BUILD_SOURCE_FOLDER
#define KV_BUILD_SOURCE_FOLDER ""
#endif

namespace kestrovane::service {
namespace {

constexpr std::string_view BLANKS = " \t";

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}

bool valid_name(std::string_view name) {
  if (name.empty() || !is_name_start(name.front())) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// What may follow a closing quote: nothing, or a comment.
bool only_comment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

// nullopt means that the value does not parse, which fails the whole line. An empty text is a
// valid value, so `A=` sets A to nothing.
std::optional<std::string> parse_value(std::string_view raw) {
  std::string_view text = trim(raw);
  if (text.empty()) return std::string();
  if (text.front() == '\'') {
    auto close = text.find('\'', 1);
    // The next single quote closes the value, whatever stands before it. `'a b' # x` gives `a b`,
    // while `'a'b` is refused because of the text after the quote.
    if (close == std::string_view::npos || !only_comment(text.substr(close + 1)))
      return std::nullopt;
    return std::string(text.substr(1, close - 1));
  }
  if (text.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        if (!only_comment(text.substr(i + 1))) return std::nullopt;
        return value;
      }
      if (c != '\\') {
        value += c;
        continue;
      }
      // Steps from the backslash to the character it escapes; a backslash at the very end has
      // none, so the value is refused.
      if (++i == text.size()) return std::nullopt;
      switch (text[i]) {
        case '"':
          value += '"';
          break;
        case '\\':
          value += '\\';
          break;
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote
  }
  // A # counts as a comment only after a blank, so `a#b # c` gives `a#b`. With no comment the
  // position stays npos and substr takes the whole text.
  auto comment = text.find(" #");
  if (comment == std::string_view::npos) comment = text.find("\t#");
  return std::string(trim(text.substr(0, comment)));
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<EnvAssignment> parse_env_line(std::string_view line) {
  // getline removes only the newline, so a file with CRLF endings leaves a carriage return that
  // trim would not remove.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // setenv cannot carry a NUL; such a line is not a variable.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view text = trim(line);
  if (text.empty() || text.front() == '#') return EnvAssignment{};
  if (text.substr(0, 7) == "export " || text.substr(0, 7) == "export\t")
    text = trim(text.substr(7));
  // The first equals sign splits the line, so `A=b=c` sets A to `b=c`.
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = trim(text.substr(0, equals));
  if (!valid_name(name)) return std::nullopt;
  auto value = parse_value(text.substr(equals + 1));
  if (!value) return std::nullopt;
  return EnvAssignment{std::string(name), std::move(*value)};
}

EnvFileSearch default_env_file_search() {
  EnvFileSearch search;
  std::error_code error;
  // The error_code form does not throw when the working folder is gone; the search then does
  // without one.
  auto working = std::filesystem::current_path(error);
  if (!error) search.working_folder = working;
  search.build_source_folder = KV_BUILD_SOURCE_FOLDER;
  return search;
}

std::vector<std::filesystem::path> env_file_candidates(const EnvFileSearch& search) {
  std::vector<std::filesystem::path> candidates;
  if (search.working_folder) {
    const auto& working = *search.working_folder;
    candidates.push_back(working / ".env");
    candidates.push_back(working.parent_path() / ".env");
    candidates.push_back(working / NATIVE_SOURCE_FOLDER_NAME / ".env");
  }
  if (!search.build_source_folder.empty()) {
    candidates.push_back(search.build_source_folder / ".env");
    candidates.push_back(search.build_source_folder.parent_path() / ".env");
  }
  return candidates;
}

bool load_env_file_from(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto assignment = parse_env_line(line);
    if (!assignment) return false;
    if (assignment->name == DOMAIN_URL_VARIABLE) {
      // 0: a variable that is already set keeps its value.
      ::setenv(DOMAIN_URL_VARIABLE, assignment->value.c_str(), 0);
    }
  }
  return !in.bad();
}

void load_env_file(const EnvFileSearch& search) {
  for (const auto& candidate : env_file_candidates(search)) {
    if (is_plain_file(candidate) && load_env_file_from(candidate)) return;
  }
  if (!search.working_folder) return;
  // Starts at the working folder itself and ends at the first folder that has the file, even when
  // that file does not parse. It may be one that already failed above. The root is its own parent,
  // which ends the climb.
  for (auto folder = *search.working_folder;; folder = folder.parent_path()) {
    auto candidate = folder / ".env";
    if (is_plain_file(candidate)) {
      load_env_file_from(candidate);
      return;
    }
    if (folder == folder.parent_path()) return;
  }
}

}  // namespace kestrovane::service
