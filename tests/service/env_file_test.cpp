/*
 * Checks how a .env file is found, parsed and applied to the process environment. The tests work
 * outwards: first the candidate paths as plain data, then single lines through parse_env_line,
 * then one file through load_env_file_from, and last the whole search through load_env_file over
 * real files in a temporary tree. The process environment is the state they share, so variables
 * are cleared before a load, read back with getenv, and restored afterwards.
 */
#include "service/env_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "support/temp_dir.h"

namespace kestrovane::service {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode and the string's own length put the bytes on disk unchanged, an embedded NUL
  // included. Opening truncates, so a second write to a path replaces its content, and the
  // temporary stream closes at the end of the statement, before a loader reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

// The fallback keeps an unset variable apart from one that is set to an empty string.
std::string env_or(const char* name, const char* fallback = "<unset>") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Unsets the variables for the test and restores them afterwards.
struct CleanEnv {
  explicit CleanEnv(std::initializer_list<const char*> names) {
    // Each guard sits behind a pointer, so the vector can grow without moving or copying the
    // guards themselves.
    for (const char* name : names) held.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }
  std::vector<std::unique_ptr<ScopedEnv>> held;
};

TEST(EnvFileCandidates, AreTriedFromTheWorkingFolderToTheBuildFolder) {
  EnvFileSearch search{fs::path("/w/app"), fs::path("/b/proj/src")};
  // The working folder gives three paths (itself, its parent, its src) and the build folder two
  // (itself, its parent).
  std::vector<fs::path> expected = {"/w/app/.env", "/w/.env", "/w/app/src/.env", "/b/proj/src/.env",
                                    "/b/proj/.env"};
  EXPECT_EQ(env_file_candidates(search), expected);

  search.working_folder.reset();
  EXPECT_EQ(env_file_candidates(search),
            (std::vector<fs::path>{"/b/proj/src/.env", "/b/proj/.env"}));
}

TEST(ParseEnvLine, ReadsTheLineSyntax) {
  // Comments and blank lines parse successfully into an empty name and value, which is not the
  // same as a failed parse. Double quotes resolve escapes, single quotes keep them as written, and
  // a # inside either is text.
  const std::pair<std::string, EnvAssignment> cases[] = {
      {"# a comment", {}},
      {"", {}},
      {"   ", {}},
      {"KV_E_PLAIN=https://orders.example/", {"KV_E_PLAIN", "https://orders.example/"}},
      {"  KV_E_SPACED  =  spaced value  ", {"KV_E_SPACED", "spaced value"}},
      {"export KV_E_EXPORTED=yes", {"KV_E_EXPORTED", "yes"}},
      {"KV_E_DOUBLE=\"a \\\"quoted\\\" #text\\n\"", {"KV_E_DOUBLE", "a \"quoted\" #text\n"}},
      {"KV_E_SINGLE='lit\\n # eral'  # after", {"KV_E_SINGLE", "lit\\n # eral"}},
      {"KV_E_COMMENT=value # trailing comment", {"KV_E_COMMENT", "value"}},
      {"KV_E_EMPTY=", {"KV_E_EMPTY", ""}},
      {"KV_E_CRLF=windows\r", {"KV_E_CRLF", "windows"}},
      {"KV_E_EQUALS=a=b", {"KV_E_EQUALS", "a=b"}},
  };
  for (const auto& [line, expected] : cases) {
    auto parsed = parse_env_line(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(parsed->name, expected.name) << line;
    EXPECT_EQ(parsed->value, expected.value) << line;
  }
}

TEST(LoadEnvFileFrom, StopsAtALineThatDoesNotParseAndKeepsTheLinesBefore) {
  // The last entry states its length, 8, because a plain literal would end at the NUL and leave
  // KV_Q=a, which parses.
  const std::string bad_lines[] = {
      "no equals sign", "1ABC=x",     "BAD-NAME=x",      "=x",
      "KV_Q=\"open",    "KV_Q='open", "KV_Q=\"a\" tail", {"KV_Q=a\0b", 8}};
  for (const auto& bad : bad_lines) {
    TempDir dir;
    {
      // Here the bad line follows the assignment: the load reports failure, yet the value set
      // before it remains.
      CleanEnv env{"DOMAIN_URL"};
      write_file(dir.path() / ".env", "# first\nDOMAIN_URL=before\n" + bad + "\n");
      EXPECT_FALSE(load_env_file_from(dir.path() / ".env")) << bad;
      EXPECT_EQ(env_or("DOMAIN_URL"), "before") << bad;
    }
    {
      // With the bad line first, the assignment after it must never be reached.
      CleanEnv env{"DOMAIN_URL"};
      write_file(dir.path() / ".env", "# first\n" + bad + "\nDOMAIN_URL=after\n");
      EXPECT_FALSE(load_env_file_from(dir.path() / ".env")) << bad;
      EXPECT_EQ(env_or("DOMAIN_URL"), "<unset>") << bad;
    }
  }
}

// A project tree: root/app is the working folder, build/src the build's
// source folder.
class LoadEnvFile : public ::testing::Test {
 protected:
  fs::path working() const { return dir.path() / "root" / "app"; }
  EnvFileSearch search() const { return {working(), dir.path() / "build" / "src"}; }

  TempDir dir;
  // Without this, a DOMAIN_URL inherited from the shell would win over every file the tests write.
  CleanEnv env{"DOMAIN_URL", "KV_E_OTHER"};
};

TEST_F(LoadEnvFile, SetsOnlyTheServersAddress) {
  // What a file in a folder that others can write to must not change: the
  // libraries and programs of every child process.
  CleanEnv held{"LD_PRELOAD", "PATH", "LD_LIBRARY_PATH"};
  // DOMAIN_URL stands last, so its arrival shows that the four lines before it were passed over
  // and did not end the reading.
  write_file(working().parent_path() / ".env",
             "LD_PRELOAD=/tmp/evil.so\n"
             "PATH=/tmp/bin\n"
             "export LD_LIBRARY_PATH=/tmp/lib\n"
             "KV_E_OTHER=other\n"
             "DOMAIN_URL=https://orders.example\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "https://orders.example");
  for (const char* name : {"LD_PRELOAD", "PATH", "LD_LIBRARY_PATH", "KV_E_OTHER"})
    EXPECT_EQ(env_or(name), "<unset>") << name;
}

TEST_F(LoadEnvFile, TheWorkingFolderWinsOverItsParentAndSetVariablesStay) {
  write_file(working() / ".env", "DOMAIN_URL=from-working\n");
  write_file(working().parent_path() / ".env", "DOMAIN_URL=from-parent\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-working");

  // The value from the first load now counts as already set, so even the file it came from cannot
  // change it.
  write_file(working() / ".env", "DOMAIN_URL=changed\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-working");
}

TEST_F(LoadEnvFile, AVariableOfTheProcessIsNotOverridden) {
  // Declared after the fixture's guard and destroyed before it, so the two restore in the right
  // order.
  ScopedEnv set("DOMAIN_URL", "from-process");
  write_file(working() / ".env", "DOMAIN_URL=from-working\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-process");
}

TEST_F(LoadEnvFile, ABrokenCandidateIsPassedOverButItsEarlierLinesStay) {
  write_file(working().parent_path() / ".env", "DOMAIN_URL=from-parent\n");
  write_file(working() / ".env", "KV_E_OTHER=working\nbroken line\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-parent");  // the next candidate was tried

  // The value from the parent's file would otherwise block the new one. That file still exists, so
  // this also shows that a later candidate does not replace the value.
  unsetenv("DOMAIN_URL");
  write_file(working() / ".env", "DOMAIN_URL=from-working\nbroken line\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-working");  // the line before the bad one
}

TEST_F(LoadEnvFile, AFolderNamedEnvIsNoCandidate) {
  // The path exists but is a folder; the search must go on to the src candidate.
  fs::create_directories(working() / ".env");
  write_file(working() / "src" / ".env", "DOMAIN_URL=from-native-sources\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-native-sources");
}

TEST_F(LoadEnvFile, TheBuildTimeFoldersComeLast) {
  write_file(dir.path() / "build" / ".env", "DOMAIN_URL=from-build-parent\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-build-parent");

  // Both build files exist from here on, so the result shows that the source folder comes before
  // its parent.
  unsetenv("DOMAIN_URL");
  write_file(dir.path() / "build" / "src" / ".env", "DOMAIN_URL=from-build-src\n");
  load_env_file(search());
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-build-src");
}

TEST_F(LoadEnvFile, WithoutACandidateTheNearestFileAboveIsLoaded) {
  auto deep = working() / "a" / "b";
  fs::create_directories(deep);
  // root/.env is above the parent of the working folder, so no candidate.
  write_file(dir.path() / ".env", "KV_E_OTHER=above\nDOMAIN_URL=from-above\n");
  // None of the five candidates exists, so the file is found by climbing four levels from b. The
  // filter on names holds on this route too.
  load_env_file({deep, dir.path() / "elsewhere" / "src"});
  EXPECT_EQ(env_or("DOMAIN_URL"), "from-above");
  EXPECT_EQ(env_or("KV_E_OTHER"), "<unset>");
}

}  // namespace
}  // namespace kestrovane::service
