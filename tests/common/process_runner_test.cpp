/*
 * Runs real child processes through system_process_runner and checks exit codes, captured output,
 * timeouts and start failures. A test fills a ProcessRequest, often with a short shell script, and
 * run_ok executes it and records a test failure if the child could not start. A failed start comes
 * back as an error text, while a child that ran and then failed, was killed or timed out comes
 * back as a ProcessOutput. The tests need common Unix tools and a Linux /proc.
 */
#include "common/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono_literals;

// The tests use the shell to make children behave in a given way; the
// runner itself never goes through one.
ProcessRequest shell(std::string script) {
  ProcessRequest request;
  request.program = "sh";
  request.args = {"-c", std::move(script)};
  return request;
}

// After a failed start the caller gets an empty output, so its own checks still run. The error
// text is evaluated only when the check fails, when there is an error to read.
ProcessOutput run_ok(const ProcessRequest& request) {
  auto output = system_process_runner().run(request);
  EXPECT_TRUE(output.has_value()) << output.error();
  return output.value_or(ProcessOutput{});
}

TEST(ProcessRunner, GivesTheExitCodeAndMinusOneForASignal) {
  // $$ is the shell's own process id, so the last two scripts kill the child itself. 255 is the
  // largest exit status and must stay distinct from -1.
  const std::pair<const char*, int> cases[] = {{"exit 0", 0},
                                               {"exit 3", 3},
                                               {"exit 255", 255},
                                               {"kill -KILL $$", -1},
                                               {"kill -TERM $$", -1}};
  for (const auto& [script, code] : cases) {
    const auto output = run_ok(shell(script));
    EXPECT_EQ(output.exit_code, code) << script;
    EXPECT_FALSE(output.timed_out) << script;
  }
}

TEST(ProcessRunner, PassesArgumentsVerbatimWithoutAShell) {
  ProcessRequest request;
  request.program = "printf";
  // printf reuses its format for the remaining arguments, so each one shows up followed by a bar.
  // The empty one adds just a bar, hence the two at the end.
  request.args = {
      "%s|", "two words", "$HOME", ";echo injected", "'quoted'", "\\\\localhost\\Kitchen", ""};
  const auto output = run_ok(request);
  EXPECT_EQ(output.stdout_bytes,
            "two words|$HOME|;echo injected|'quoted'|\\\\localhost\\Kitchen||");
  EXPECT_EQ(output.exit_code, 0);
}

TEST(ProcessRunner, CapturesLargeOutputOnBothStreamsAtOnce) {
  // Each stream alone is far beyond a pipe's buffer, and the child fills
  // standard error first: reading one stream to its end before the other
  // would never finish.
  const auto output = run_ok(
      shell("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; "
            "printf tail >&2; exit 7"));
  EXPECT_EQ(output.exit_code, 7);
  EXPECT_EQ(output.stderr_bytes.size(), 3000004u);
  EXPECT_EQ(output.stderr_bytes, std::string(3000000, 'e') + "tail");
  EXPECT_EQ(output.stdout_bytes, std::string(2000000, 'o'));
}

TEST(ProcessRunner, StandardInputIsEmpty) {
  ProcessRequest request;
  request.program = "cat";
  // cat copies until its input ends, so this run would hang if standard input stayed open without
  // data.
  const auto output = run_ok(request);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_bytes, "");
}

TEST(ProcessRunner, ChildGetsNoneOfTheRunnersPipes) {
  // What the child may hold: its three streams, whatever this test program
  // itself inherited open across exec, and the folder that ls opens to list
  // (at the lowest number still free).
  std::set<int> expected{0, 1, 2};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    // Descriptors marked close-on-exec vanish when the child starts, and a negative result means
    // the number is no longer open, so neither kind is expected in the child.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) expected.insert(fd);
  }
  // Opening a folder takes the lowest free number: with 0, 1 and 2 in use, ls lists through 3.
  int listing = 0;
  while (expected.count(listing) != 0) ++listing;
  expected.insert(listing);

  ProcessRequest request;
  request.program = "ls";
  request.args = {"-1", "/proc/self/fd"};
  std::set<int> seen;
  std::istringstream lines(run_ok(request).stdout_bytes);
  for (std::string line; std::getline(lines, line);) seen.insert(std::stoi(line));
  EXPECT_EQ(seen, expected);
}

TEST(ProcessRunner, StartFailureGivesTheOsErrorText) {
  testing::TempDir dir;
  const auto not_executable = dir.path() / "script.sh";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  ::chmod(not_executable.c_str(), 0644);

  const std::pair<std::string, std::string> cases[] = {
      {"kestrovane-no-such-program", "No such file or directory (os error 2)"},
      {(dir.path() / "missing").string(), "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
  };
  for (const auto& [program, error] : cases) {
    ProcessRequest request;
    request.program = program;
    const auto output = system_process_runner().run(request);
    ASSERT_FALSE(output.has_value()) << program;
    EXPECT_EQ(output.error(), error) << program;
  }
}

TEST(ProcessRunner, RefusesANulThatWouldCutAnArgumentShort) {
  ProcessRequest request;
  request.program = "printf";
  // The length is explicit to keep the NUL: 7 letters, the NUL and 6 more characters make 14. As a
  // C string the argument would end after Kitchen.
  request.args = {std::string("Kitchen\0 & del", 14)};
  const auto output = system_process_runner().run(request);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(), "Invalid argument (os error 22)");
}

TEST(ProcessRunner, TimeOutKillsTheChildAndKeepsWhatItWrote) {
  // exec turns the shell into sleep, so killing the child ends the process that holds the output
  // pipes. A separate sleep could keep them open for 30 seconds.
  auto request = shell("echo started; echo warming >&2; exec sleep 30");
  request.timeout = 300ms;
  const auto output = run_ok(request);
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.exit_code, -1);
  EXPECT_EQ(output.stdout_bytes, "started\n");
  EXPECT_EQ(output.stderr_bytes, "warming\n");

  auto quick = shell("echo done");
  quick.timeout = 5s;
  const auto finished = run_ok(quick);
  EXPECT_FALSE(finished.timed_out);
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.stdout_bytes, "done\n");
}

TEST(ProcessRunner, ExtraEnvironmentIsLaidOverTheInheritedOneOrStandsAlone) {
  testing::ScopedEnv inherited("KV_TEST_INHERITED", "kept");
  testing::ScopedEnv replaced("KV_TEST_REPLACED", "old");
  // grep counts the entries with the replaced name: 1 means the new value took the old one's place
  // instead of standing beside it.
  auto request = shell(
      "printf '%s|%s|%s|' \"$KV_TEST_INHERITED\" \"$KV_TEST_REPLACED\" \"$KV_TEST_ADDED\"; "
      "env | grep -c '^KV_TEST_REPLACED='");
  request.extra_env = {{"KV_TEST_REPLACED", "new"}, {"KV_TEST_ADDED", "a b=c"}};
  EXPECT_EQ(run_ok(request).stdout_bytes, "kept|new|a b=c|1\n");

  // Not inherited: the child has the extra entries alone.
  auto alone = shell("printf '%s|%s' \"${KV_TEST_INHERITED-unset}\" \"$KV_TEST_ADDED\"");
  alone.extra_env = {{"KV_TEST_ADDED", "only"}};
  alone.inherit_env = false;
  EXPECT_EQ(run_ok(alone).stdout_bytes, "unset|only");
}

TEST(ProcessRunner, ManyThreadsRunChildrenAtOnce) {
  // A pipe end leaking into another thread's child would keep that child's
  // reader waiting for the end of a stream that never comes.
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized later, so each thread can append to its own
  // element without a lock.
  std::vector<std::string> outputs(12);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        auto request = shell("sleep 0.01; printf %s \"$0\"");
        // After -c and the script, the next argument becomes $0. Thread 11 prints 11 in each of
        // its five rounds, giving 1111111111.
        request.args.push_back(std::to_string(i));
        const auto output = system_process_runner().run(request);
        outputs[i] += output ? output->stdout_bytes : output.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto id = std::to_string(i);
    EXPECT_EQ(outputs[i], id + id + id + id + id);
  }
}

}  // namespace
}  // namespace kestrovane::common
