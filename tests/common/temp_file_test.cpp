/*
 * Checks that temporary files get unique names, owner-only access and complete content, and that a
 * failed write leaves no file behind. The fixture gives each test its own directory and a fixed
 * clock, so the seconds in a name are known and only the unique part keeps names apart. Two tests
 * also change process-wide state, the source of the unique part and the file size limit, and put
 * it back before their expectations run.
 */
#include "common/temp_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "support/temp_dir.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono;
using ::testing::MatchesRegex;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFiles : public ::testing::Test {
 protected:
  // Every file of a test is made in the same second.
  void SetUp() override {
    set_clock_for_tests([] { return TimePoint(seconds(1765000000)); });
  }
  // The clock is set outside the fixture object, so it must be cleared here or later tests would
  // keep the fixed time.
  void TearDown() override { set_clock_for_tests({}); }

  testing::TempDir dir_;
};

TEST_F(TempFiles, NamesArePrefixSecondsUniquePartAndEnding) {
  auto path = create_temp_file(dir_.path(), "thermal_print_", ".bin");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->parent_path(), dir_.path());
  EXPECT_THAT(path->filename().string(), MatchesRegex("thermal_print_1765000000_[0-9a-f]+\\.bin"));

  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The mask drops the file type bits; 0600 lets only the owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(TempFiles, ManyFilesInTheSameSecondFromManyThreadsAllDiffer) {
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 50;
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        const std::string bytes = std::to_string(t) + "/" + std::to_string(i);
        auto path = write_temp_file(dir_.path(), "print_", ".bin", bytes);
        // The lock is taken after the write, so the writes themselves overlap and can compete for
        // a name. It guards the set and the error list.
        std::lock_guard lock(mutex);
        if (!path) {
          errors.push_back(path.error());
        } else {
          paths.insert(*path);
          // The content names its thread and pass, for example "3/17", so two writers sharing one
          // file would be noticed.
          if (read_all(*path) != bytes) errors.push_back("content of " + path->string());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(errors, ::testing::IsEmpty());
  // A set drops duplicates, so 8 threads with 50 files each must leave exactly 400 paths.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
}

TEST_F(TempFiles, WriteStoresEveryByteWithMode0600) {
  std::string bytes(3 * 1024 * 1024, '\0');
  // Since 31 is odd, the pattern runs through all 256 byte values, NUL and newline among them.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  auto path = write_temp_file(dir_.path(), "temp_print_", ".pdf", bytes);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(read_all(*path), bytes);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TempFiles, FailuresAnswerTheOsErrorText) {
  auto missing = create_temp_file(dir_.path() / "absent", "print_", ".bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(TempFiles, AnExistingNameIsNeverReusedOrFollowed) {
  // Names collide on purpose: "a" twice, then "b".
  int calls = 0;
  // Calls one and two answer "a" and the third answers "b". The first two names meet the link
  // planted below, so only the third attempt can succeed.
  set_temp_file_unique_part_for_tests([&] { return ++calls <= 2 ? "a" : "b"; });
  // A link planted under the first name must not lead the write elsewhere.
  testing::TempDir elsewhere;
  const auto target = elsewhere.path() / "target";
  // The target does not exist. An ordinary creating open would follow the link and make it, which
  // the last expectation rules out.
  std::filesystem::create_symlink(target, dir_.path() / "print_1765000000_a.bin");

  auto path = write_temp_file(dir_.path(), "print_", ".bin", "data");
  // Removed before the first assertion, which could leave the test early while the hook still
  // refers to the local counter.
  set_temp_file_unique_part_for_tests({});
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->filename(), "print_1765000000_b.bin");
  EXPECT_EQ(read_all(*path), "data");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(TempFiles, AFailedWriteRemovesTheFile) {
  // Over the file size limit a write stores what fits and then fails with
  // EFBIG (the signal that would end the process is ignored meanwhile).
  struct SizeLimit {
    rlimit old{};
    void (*old_handler)(int);
    SizeLimit() {
      // The signal is ignored before the limit drops, and the destructor undoes both in reverse
      // order, so no write meets the low limit with the default action in place.
      old_handler = std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      // Only the soft limit changes. Lowering the hard one could not be undone without privileges.
      small.rlim_cur = 1024;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SizeLimit() {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, old_handler);
    }
  };
  tl::expected<std::filesystem::path, std::string> result;
  {
    // The block ends the limit before the expectations, because it applies to every file the
    // process writes, test output included.
    SizeLimit limit;
    result = write_temp_file(dir_.path(), "thermal_print_", ".bin", std::string(4096, 'x'));
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace kestrovane::common
