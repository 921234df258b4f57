/*
 * Pins down how a file is replaced as a whole, either in one call through write_file_replacing or
 * in pieces through the begin, write and commit of FileReplacement. Each test works in a TempDir
 * of its own and looks at both the target and the list of names in its folder, so a partial file
 * left behind shows up as one name too many.
 */
#include "common/file_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace kestrovane::common {
namespace {

// A directory iterator gives entries in no specified order, so the names are sorted to be
// comparable with a fixed list.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileReplacing, ReplacesTheWholeFileAndLeavesNothingBeside) {
  testing::TempDir dir;
  const auto target = dir.path() / "setup.exe";
  std::ofstream(target) << "an older and much longer content";
  // The length is given because the literal holds a NUL: 3 + 1 + 5 = 9 bytes. Without it the
  // string would end after "new".
  ASSERT_TRUE(write_file_replacing(target, std::string("new\0bytes", 9)).has_value());
  std::ifstream in(target, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), std::string("new\0bytes", 9));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"setup.exe"});
}

TEST(WriteFileReplacing, AFailureLeavesTheTargetAndNoPartialFile) {
  testing::TempDir dir;
  // A non-empty folder under the target's name cannot be replaced by a file.
  const auto target = dir.path() / "setup.exe";
  std::filesystem::create_directories(target / "inside");
  auto written = write_file_replacing(target, "bytes");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"setup.exe"});
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));

  // Here the parent folder "no" does not exist, so there is nowhere to put even a new file.
  auto missing = write_file_replacing(dir.path() / "no" / "such", "bytes");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(FileReplacement, TakesBytesInPiecesAndReplacesTheTargetOnlyWhenCommitted) {
  testing::TempDir dir;
  const auto target = dir.path() / "setup.exe";
  std::ofstream(target) << "the older file";
  auto read_target = [&] {
    std::ifstream in(target, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  };
  {
    // The replacement lives only in this block and is never committed, so its destructor has to
    // remove the new file.
    auto dropped = FileReplacement::begin(target);
    ASSERT_TRUE(dropped.has_value()) << dropped.error();
    ASSERT_TRUE(dropped->write("half of").has_value());
    EXPECT_EQ(read_target(), "the older file");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the target and the new file beside it
  }
  EXPECT_EQ(read_target(), "the older file");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"setup.exe"});

  auto whole = FileReplacement::begin(target);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(whole->write("first, ").has_value());
  ASSERT_TRUE(whole->write("second").has_value());
  ASSERT_TRUE(whole->commit().has_value());
  EXPECT_EQ(read_target(), "first, second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"setup.exe"});
}

}  // namespace
}  // namespace kestrovane::common
