#pragma once
// The environment file: KEY=VALUE lines in a `.env` file. It gives the
// agent the server's address, DOMAIN_URL, when the process does not have it
// yet; a variable that is already set keeps its value, so a later change to
// the file never changes a running agent. Every other variable in the file
// is read over and left alone: the search reaches folders that others can
// write to (a parent folder, /tmp, a Downloads folder), and a file there
// must not decide what the agent's child programs load or run (LD_PRELOAD,
// PATH).
//
// Line syntax: blank lines and lines starting with `#` are skipped; a line may
// start with `export `; the name is letters, digits, `_` and `.`, not starting
// with a digit or `.`; the value is trimmed, may be quoted with '...' (taken
// literally) or "..." (with \" \\ \n \t escapes), and an unquoted value ends
// at ` #`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::service {

// One line of the file: its assignment; an empty name for a blank or comment
// line; nullopt for a line that does not parse (which ends the file's load).
struct EnvAssignment {
  std::string name;
  std::string value;
};
std::optional<EnvAssignment> parse_env_line(std::string_view line);

// The one variable that a `.env` file sets.
inline constexpr const char* DOMAIN_URL_VARIABLE = "DOMAIN_URL";

// The folder below a project root that holds the agent's own sources.
inline constexpr std::string_view NATIVE_SOURCE_FOLDER_NAME = "src";

struct EnvFileSearch {
  // The working folder; none when it cannot be determined.
  std::optional<std::filesystem::path> working_folder;
  // The agent's source folder on the machine that built it.
  std::filesystem::path build_source_folder;
};

// The working folder of the process and the source folder of this build.
EnvFileSearch default_env_file_search();

// The `.env` paths in the order they are tried: the working folder, its
// parent, its native source folder, the build-time source folder and its
// parent.
std::vector<std::filesystem::path> env_file_candidates(const EnvFileSearch& search);

// Loads one file: sets DOMAIN_URL from its lines when it is not set yet,
// line by line. True when the file opened and every line parsed; what the
// lines before a bad line set stays set.
bool load_env_file_from(const std::filesystem::path& file);

// Loads the first candidate that is a file and loads completely; when none
// does, loads the `.env` of the working folder or of the nearest folder above
// it that has one. Every failure is silent.
void load_env_file(const EnvFileSearch& search = default_env_file_search());

}  // namespace kestrovane::service
