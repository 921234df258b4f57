// The tray pictures' folders that earlier runs left: a start removes those
// whose process has ended and nothing else.
#include "desktop/gtk/tray_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace kestrovane::desktop::gtk {
namespace {

namespace fs = std::filesystem;

// A pid that no process has any more.
long ended_pid() {
  const pid_t child = fork();
  // _exit ends the child without running the exit handlers or flushing the buffers it copied from
  // the test program.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child keeps its pid as a zombie and would still look like a
  // process.
  waitpid(child, nullptr, 0);
  return child;
}

TEST(TrayFolders, AStartRemovesTheFoldersOfEndedRunsOnly) {
  testing::TempDir temp;
  const std::string parent = temp.path().string();
  auto mine = make_tray_folder(parent, "kv-agent");
  ASSERT_TRUE(mine) << mine.error();
  const fs::path own(*mine);
  EXPECT_EQ(testing::file_mode(own), 0700);
  std::ofstream(own / "tray-icon-1.png") << "picture";

  // "kv-agent-tray-{pid}-{start}-XXXXXX": the same name with another owner.
  const std::string name = own.filename().string();
  // The pid and start are cut from a real name, so the entries below follow the format in use. For
  // example, "kv-agent-tray-4321-987654-Ab12Cd" gives pid "4321" and start "987654".
  const std::string prefix = "kv-agent-tray-";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string pid_and_rest = name.substr(prefix.size());
  const std::string pid = pid_and_rest.substr(0, pid_and_rest.find('-'));
  EXPECT_EQ(pid, std::to_string(getpid()));
  const std::string start_and_rest = pid_and_rest.substr(pid.size() + 1);
  const std::string start = start_and_rest.substr(0, start_and_rest.find('-'));
  const std::string dead = std::to_string(ended_pid());

  struct Entry {
    std::string name;
    enum { FOLDER, LINK, FILE, FOREIGN_FOLDER } kind;
    bool removed;
  };
  // Each kept entry departs from a removable one in one respect: another program's prefix, a link,
  // a plain file, another owner, a seven-character ending, a start that is not a number, or no
  // start at all.
  const std::vector<Entry> entries = {
      {prefix + dead + "-" + start + "-aaaaaa", Entry::FOLDER, true},
      // This pid, but another process's start: the pid was used again.
      {prefix + pid + "-" + start + "1-bbbbbb", Entry::FOLDER, true},
      {"other-program-tray-" + dead + "-" + start + "-cccccc", Entry::FOLDER, false},
      {prefix + dead + "-" + start + "-dddddd", Entry::LINK, false},
      {prefix + dead + "-" + start + "-eeeeee", Entry::FILE, false},
      {prefix + dead + "-" + start + "-ffffff", Entry::FOREIGN_FOLDER, false},
      {prefix + dead + "-" + start + "-toolong", Entry::FOLDER, false},
      {prefix + dead + "-abc-gggggg", Entry::FOLDER, false},
      {prefix + dead + "-hhhhhh", Entry::FOLDER, false},
  };
  testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "keep.txt") << "not ours to remove";
  int expected_removed = 0;
  for (const Entry& entry : entries) {
    const fs::path path = temp.path() / entry.name;
    switch (entry.kind) {
      case Entry::FOLDER:
        fs::create_directory(path);
        // The folder is not empty, so removing it has to take its contents too.
        std::ofstream(path / "tray-icon-1.png") << "picture";
        break;
      case Entry::LINK:
        fs::create_directory_symlink(elsewhere.path(), path);
        break;
      case Entry::FILE:
        std::ofstream(path) << "a file";
        break;
      case Entry::FOREIGN_FOLDER:
        // Another user's folder: only root can make one here.
        if (geteuid() != 0) continue;
        fs::create_directory(path);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        break;
    }
    if (entry.removed) ++expected_removed;
  }

  // Two entries are marked as removed, so the returned count must be 2, with or without root.
  EXPECT_EQ(remove_stale_tray_folders(parent, "kv-agent"), expected_removed);
  EXPECT_TRUE(fs::exists(own / "tray-icon-1.png")) << "the running process's folder stays";
  for (const Entry& entry : entries) {
    if (entry.kind == Entry::FOREIGN_FOLDER && geteuid() != 0) continue;
    // symlink_status looks at the link itself, so the link entry is checked rather than the folder
    // it points to.
    EXPECT_EQ(fs::exists(fs::symlink_status(temp.path() / entry.name)), !entry.removed)
        << entry.name;
  }
  EXPECT_TRUE(fs::exists(elsewhere.path() / "keep.txt")) << "a link is never followed";
}

}  // namespace
}  // namespace kestrovane::desktop::gtk
