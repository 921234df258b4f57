/*
 * Writes `.env` files into temporary folders, loads them and reads the result back from the
 * process environment. The tests cover three layers: the list of candidate paths, the line syntax
 * of a single file, and the search that picks a file and applies it. The environment is shared by
 * the whole process and a variable that is already set is not replaced, so the tests that load
 * files first clear the names they use through CleanEnv. Within one test an earlier load therefore
 * affects what a later one can change.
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

// An output stream does not create folders, so the parents are made first. Binary mode keeps
// `\r\n` and `\n` as given on every platform. The temporary stream is closed at the end of its
// statement, so the file is complete before a loader opens it, and writing the same path again
// replaces the old text.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The fallback keeps an unset variable apart from one set to an empty text, which KV_E_EMPTY
// relies on.
std::string env_or(const char* name, const char* fallback = "<unset>") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Unsets the variables for the test and restores them afterwards.
struct CleanEnv {
  explicit CleanEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) held.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }
  // The pointers keep each ScopedEnv at one address while the vector grows, and destroy them
  // together with this object.
  std::vector<std::unique_ptr<ScopedEnv>> held;
};

TEST(EnvFileCandidates, AreTriedFromTheWorkingFolderToTheBuildFolder) {
  EnvFileSearch search{fs::path("/w/app"), fs::path("/b/proj/src")};
  // Nearest first: the working folder, its parent, its `src` subfolder, then the build folder and
  // its parent.
  std::vector<fs::path> expected = {"/w/app/.env", "/w/.env", "/w/app/src/.env", "/b/proj/src/.env",
                                    "/b/proj/.env"};
  EXPECT_EQ(env_file_candidates(search), expected);

  // Without a working folder its three paths drop out and the two build paths remain in the same
  // order.
  search.working_folder.reset();
  EXPECT_EQ(env_file_candidates(search),
            (std::vector<fs::path>{"/b/proj/src/.env", "/b/proj/.env"}));
}

TEST(LoadEnvFileFrom, ReadsTheLineSyntax) {
  CleanEnv env{"KV_E_PLAIN",   "KV_E_SPACED", "KV_E_EXPORTED", "KV_E_DOUBLE", "KV_E_SINGLE",
               "KV_E_COMMENT", "KV_E_EMPTY",  "KV_E_CRLF",     "KV_E_EQUALS"};
  TempDir dir;
  // Double quotes resolve backslash escapes and keep `#` as text; single quotes keep `\n` as two
  // characters. Without quotes, a `#` after a space starts a comment and outer spaces are trimmed.
  // Only the first equals sign splits the line, so `KV_E_EQUALS=a=b` gives `a=b`.
  write_file(dir.path() / ".env",
             "# a comment\n"
             "\n"
             "KV_E_PLAIN=https://orders.example/\n"
             "  KV_E_SPACED  =  spaced value  \n"
             "export KV_E_EXPORTED=yes\n"
             "KV_E_DOUBLE=\"a \\\"quoted\\\" #text\\n\"\n"
             "KV_E_SINGLE='lit\\n # eral'  # after\n"
             "KV_E_COMMENT=value # trailing comment\n"
             "KV_E_EMPTY=\n"
             "KV_E_CRLF=windows\r\n"
             "KV_E_EQUALS=a=b\n");
  EXPECT_TRUE(load_env_file_from(dir.path() / ".env"));

  const std::pair<const char*, const char*> expected[] = {
      {"KV_E_PLAIN", "https://orders.example/"},
      {"KV_E_SPACED", "spaced value"},
      {"KV_E_EXPORTED", "yes"},
      {"KV_E_DOUBLE", "a \"quoted\" #text\n"},
      {"KV_E_SINGLE", "lit\\n # eral"},
      {"KV_E_COMMENT", "value"},
      {"KV_E_EMPTY", ""},
      {"KV_E_CRLF", "windows"},
      {"KV_E_EQUALS", "a=b"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(env_or(name), value) << name;
}

TEST(LoadEnvFileFrom, StopsAtALineThatDoesNotParseAndKeepsTheLinesBefore) {
  // The last entry passes its length of 8 because it contains a NUL: built from the pointer alone,
  // the string would end there and become the valid line `KV_Q=a`.
  const std::string bad_lines[] = {
      "no equals sign", "1ABC=x",     "BAD-NAME=x",      "=x",
      "KV_Q=\"open",    "KV_Q='open", "KV_Q=\"a\" tail", {"KV_Q=a\0b", 8}};
  for (const auto& bad : bad_lines) {
    // Made anew in each round; otherwise the values set for one bad line would still be there and
    // satisfy the checks for the next.
    CleanEnv env{"KV_E_FIRST", "KV_E_SECOND", "KV_E_AFTER", "KV_Q"};
    TempDir dir;
    write_file(dir.path() / ".env", "KV_E_FIRST=1\nKV_E_SECOND=2\n" + bad + "\nKV_E_AFTER=3\n");
    EXPECT_FALSE(load_env_file_from(dir.path() / ".env")) << bad;
    EXPECT_EQ(env_or("KV_E_FIRST"), "1") << bad;
    EXPECT_EQ(env_or("KV_E_SECOND"), "2") << bad;
    EXPECT_EQ(env_or("KV_E_AFTER"), "<unset>") << bad;
    // The bad line is refused as a whole: `KV_Q="a" tail` does not leave `a` behind, although the
    // quoted part is complete.
    EXPECT_EQ(env_or("KV_Q"), "<unset>") << bad;
  }
}

// A project tree: root/app is the working folder, root/build-src the build's
// source folder.
class LoadEnvFile : public ::testing::Test {
 protected:
  fs::path working() const { return dir.path() / "root" / "app"; }
  EnvFileSearch search() const { return {working(), dir.path() / "build" / "src"}; }

  TempDir dir;
  CleanEnv env{"KV_E_DOMAIN", "KV_E_OTHER", "KV_E_MARK"};
};

TEST_F(LoadEnvFile, TheWorkingFolderWinsOverItsParentAndSetVariablesStay) {
  write_file(working() / ".env", "KV_E_DOMAIN=from-working\n");
  write_file(working().parent_path() / ".env", "KV_E_DOMAIN=from-parent\nKV_E_OTHER=parent\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-working");
  EXPECT_EQ(env_or("KV_E_OTHER"), "<unset>");  // the search ended at the first file

  // The file now says `changed`, but the first load has already set the variable, and a second
  // load treats that like a variable of the process.
  write_file(working() / ".env", "KV_E_DOMAIN=changed\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-working");
}

TEST_F(LoadEnvFile, AVariableOfTheProcessIsNotOverridden) {
  // Declared after the fixture's CleanEnv and destroyed before it, so the two holders of this name
  // are undone in reverse order.
  ScopedEnv set("KV_E_DOMAIN", "from-process");
  write_file(working() / ".env", "KV_E_DOMAIN=from-working\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-process");
}

TEST_F(LoadEnvFile, ABrokenCandidateIsPassedOverButItsEarlierLinesStay) {
  write_file(working() / ".env", "KV_E_MARK=working\nKV_E_OTHER=working\nbroken line\n");
  // KV_E_MARK is in both files to show that the values of the broken file win, while KV_E_DOMAIN
  // shows that the search went on to the parent.
  write_file(working().parent_path() / ".env", "KV_E_DOMAIN=from-parent\nKV_E_MARK=parent\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_MARK"), "working");
  EXPECT_EQ(env_or("KV_E_OTHER"), "working");
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-parent");
}

TEST_F(LoadEnvFile, AFolderNamedEnvIsNoCandidate) {
  // The folder is passed over and the parent has no file, so the search reaches the third
  // candidate, `src/.env`.
  fs::create_directories(working() / ".env");
  write_file(working() / "src" / ".env", "KV_E_DOMAIN=from-native-sources\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-native-sources");
}

TEST_F(LoadEnvFile, TheBuildTimeFoldersComeLast) {
  write_file(dir.path() / "build" / ".env", "KV_E_DOMAIN=from-build-parent\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-build-parent");

  // This path comes before `build/.env`, so the second load ends here. It sets another variable
  // because KV_E_DOMAIN is already taken by the first load.
  write_file(dir.path() / "build" / "src" / ".env", "KV_E_OTHER=from-build-src\n");
  load_env_file(search());
  EXPECT_EQ(env_or("KV_E_OTHER"), "from-build-src");
}

TEST_F(LoadEnvFile, WithoutACandidateTheNearestFileAboveIsLoaded) {
  auto deep = working() / "a" / "b";
  fs::create_directories(deep);
  // root/.env is above the parent of the working folder, so no candidate.
  write_file(dir.path() / ".env", "KV_E_DOMAIN=from-above\n");
  // No candidate of either folder exists, so the search climbs from the working folder: a, app,
  // root, then the temporary folder that holds the file.
  load_env_file({deep, dir.path() / "elsewhere" / "src"});
  EXPECT_EQ(env_or("KV_E_DOMAIN"), "from-above");
}

}  // namespace
}  // namespace kestrovane::service
