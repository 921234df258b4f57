/*
 * Runs the private file helpers on real files in a temporary folder, then checks permission bits,
 * contents and error text. New folders must get mode 0700 while existing ones keep theirs. A
 * replaced file must end with mode 0600, and no temporary file may stay behind on success or after
 * a failed rename.
 */
#include "common/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kestrovane::common {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_plain(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CreatePrivateFolders, MakesTheMissingChainPrivateAndLeavesExistingFolders) {
  TempDir dir;
  fs::create_directory(dir.path() / "open");
  // Set explicitly because the umask can take bits away from a newly created folder.
  fs::permissions(dir.path() / "open", fs::perms(0755));

  // The trailing slash gives the path an empty last component, which must not make the call fail.
  ASSERT_TRUE(create_private_folders(dir.path() / "open" / "a" / "b/"));
  EXPECT_EQ(testing::file_mode(dir.path() / "open"), 0755u);
  EXPECT_EQ(testing::file_mode(dir.path() / "open" / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(dir.path() / "open" / "a" / "b"), 0700u);
  EXPECT_TRUE(create_private_folders(dir.path() / "open" / "a" / "b"));  // already there
}

TEST(CreatePrivateFolders, FailsWithTheOsTextWhenAFileIsInTheWay) {
  TempDir dir;
  write_plain(dir.path() / "file", "x");
  auto made = create_private_folders(dir.path() / "file" / "sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
  // Here the file is the last component, so the name itself is taken; above it stood as a parent,
  // which gives a different error.
  made = create_private_folders(dir.path() / "file");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "File exists (os error 17)");
}

TEST(ReplaceFileAtomically, ReplacesContentAsAPrivateFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir.path() / "config.json";
  write_plain(path, "old content that is longer than the new one");
  fs::permissions(path, fs::perms(0644));

  ASSERT_TRUE(replace_file_atomically(path, "new"));
  EXPECT_EQ(read_whole_file(path).value(), "new");
  EXPECT_EQ(testing::file_mode(path), 0600u);
  // One entry means config.json alone is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileAtomically, FailsInAMissingFolderWithTheOsText) {
  TempDir dir;
  auto written = replace_file_atomically(dir.path() / "missing" / "config.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(ReplaceFileAtomically, KeepsTheOldFileWhenTheRenameFails) {
  TempDir dir;
  auto target = dir.path() / "config.json";
  fs::create_directory(target);  // a folder with something in it cannot be replaced
  write_plain(target / "inside", "x");
  auto written = replace_file_atomically(target, "new");
  ASSERT_FALSE(written);
  // Just the shape of the text is checked, so the test does not depend on which errno the rename
  // gives.
  EXPECT_NE(written.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReadWholeFile, ReadsBytesAsTheyAreOrGivesTheOsText) {
  TempDir dir;
  // The length is explicit because of the NUL: a, NUL, b, 0xff, CR and LF make 6 bytes, where a
  // plain literal would stop after a.
  std::string bytes("a\0b\xff\r\n", 6);
  write_plain(dir.path() / "f", bytes);
  EXPECT_EQ(read_whole_file(dir.path() / "f").value(), bytes);
  EXPECT_EQ(read_whole_file(dir.path() / "none").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrovane::common
