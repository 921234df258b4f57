// The process runner on Windows: the command line that carries the argument
// list, and real children (this program itself).
#include <windows.h>
// after windows.h, which it needs
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "common/process_runner.h"
#include "common/windows/command_line.h"
#include "common/windows/utf16.h"

namespace kestrovane::testing {
namespace {

using common::windows::command_line;
using common::windows::to_utf16;
using common::windows::to_utf8;

// The arguments that Windows reads back from a command line.
std::vector<std::string> split(const std::string& line) {
  int count = 0;
  // The returned array and its strings are one allocation, so a single LocalFree releases them
  // all, once each has been copied into UTF-8.
  wchar_t** parts = ::CommandLineToArgvW(to_utf16(line).value().c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(parts[i]));
  ::LocalFree(parts);
  return args;
}

// Builds a request that starts this same program again, with CHILD_FLAG ahead of the mode word
// ("args", "streams", "env" and so on) and that mode's own arguments.
common::ProcessRequest child(std::vector<std::string> args) {
  common::ProcessRequest request;
  request.program = self_path();
  request.args = {to_utf8(CHILD_FLAG)};
  request.args.insert(request.args.end(), args.begin(), args.end());
  return request;
}

TEST(CommandLine, EveryArgumentComesBackWhole) {
  const std::vector<std::string> cases[] = {
      {"plain", "two words", "tab\there"},
      {"say \"hi\"", "\"", "\"\""},
      // Backslashes are literal except before a quote, including the closing one.
      {"C:\\Program Files\\", "a\\\\b", "trail\\", "both\\\\", "end\\\"quote"},
      {"", "x", ""},
      {"K\u00FCche", "\u6F22\u5B57 \U0001F600", "caf\u00E9\\"},
      {"a&b", "50%", "^|<>"},
  };
  for (const auto& args : cases) {
    const std::string line = command_line("C:\\Program Files\\tool.exe", args);
    // The program path holds a space, so it has to come back as one element too. Left unquoted, it
    // would be read as "C:\Program" and "Files\tool.exe", and everything after it would shift by
    // one.
    std::vector<std::string> expected{"C:\\Program Files\\tool.exe"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split(line), expected) << line;
  }
}

TEST(ProcessRunner, TheChildReadsTheArgumentsAsGiven) {
  const std::vector<std::string> args{"two words", "say \"hi\"", "", "trail\\", "K\u00FCche"};
  const auto output = common::system_process_runner().run(
      child({"args", args[0], args[1], args[2], args[3], args[4]}));
  ASSERT_TRUE(output) << output.error();
  // The child ends each argument with a newline, so the empty third argument shows up as the blank
  // line between say "hi" and trail\. Dropping it would remove that line.
  EXPECT_EQ(output->stdout_bytes, "two words\nsay \"hi\"\n\ntrail\\\nK\u00FCche\n");
  EXPECT_EQ(output->exit_code, 0);
}

TEST(ProcessRunner, CapturesExitCodeAndBothStreams) {
  // A nonzero exit code is still a successful run: the result holds a value and the code is read
  // from it.
  for (int code : {0, 3, 255}) {
    auto request = child({"streams", std::to_string(code)});
    request.no_window = true;
    const auto output = common::system_process_runner().run(request);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->exit_code, code);
    EXPECT_EQ(output->stdout_bytes, "out");
    EXPECT_EQ(output->stderr_bytes, "err");
    EXPECT_FALSE(output->timed_out);
  }
  // More than a pipe holds, on both streams, the child writing its error first.
  const auto flood = common::system_process_runner().run(child({"flood", "1000000"}));
  // Both pipes have to be drained together. A runner that read stdout to its end first would wait
  // for a child that is itself blocked on a full stderr pipe, and neither would move again.
  ASSERT_TRUE(flood) << flood.error();
  EXPECT_EQ(flood->stdout_bytes.size(), 1000000u);
  EXPECT_EQ(flood->stderr_bytes.size(), 1000000u);
}

TEST(ProcessRunner, AddsVariablesToTheInheritedEnvironment) {
  auto request = child({"env", "KV_TEST_VALUE"});
  // The accented letter is two bytes in UTF-8, so the value also checks the conversion on the way
  // into the child and back.
  request.extra_env = {{"KV_TEST_VALUE", "caf\u00E9 1"}};
  const auto output = common::system_process_runner().run(request);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_bytes, "caf\u00E9 1");
  // The inherited ones are still there.
  const auto path = common::system_process_runner().run(child({"env", "PATH"}));
  ASSERT_TRUE(path);
  // The child prints "(unset)" for a variable it does not have, so any other output shows that
  // PATH was inherited although the request named no variables.
  EXPECT_NE(path->stdout_bytes, "(unset)");

  // Or, when asked, the given ones alone.
  for (const auto& [name, value] : {std::pair{"KV_TEST_VALUE", "alone"}, {"PATH", "(unset)"}}) {
    auto alone = child({"env", name});
    alone.extra_env = {{"KV_TEST_VALUE", "alone"}};
    alone.inherit_env = false;
    const auto output = common::system_process_runner().run(alone);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, value) << name;
  }
}

// Windows wants the block sorted by name without regard to case, as if in
// capitals: so "_" (after the capitals) comes after "A", and "kv_" and "KV_"
// are one place. Wine adds variables of its own at the end of the child's
// block, so only the order of the given ones is looked at.
TEST(ProcessRunner, GivesTheChildItsEnvironmentSortedByNameWithoutRegardToCase) {
  const std::vector<std::pair<std::string, std::string>> unsorted = {
      {"Zeta", "0"}, {"KV_COPY_PATHS", "\"a\" \"b\""}, {"kv_copy", "1"}, {"KVA", "2"}, {"a", "3"}};
  const std::set<std::string> names = {"ZETA", "KV_COPY_PATHS",  "KV_COPY", "KVA",
                                       "A",    "KV_ZZ_INHERITED"};
  const auto block = [&](bool inherit) {
    auto request = child({"block"});
    request.extra_env = unsorted;
    request.inherit_env = inherit;
    const auto output = common::system_process_runner().run(request);
    std::vector<std::string> given;
    EXPECT_TRUE(output) << output.error();
    if (!output) return given;
    const std::string& text = output->stdout_bytes;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string entry = text.substr(at, end - at);
      std::string name = entry.substr(0, entry.find('='));
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (names.count(name) != 0) given.push_back(entry);
    }
    return given;
  };

  EXPECT_THAT(block(false), ::testing::ElementsAre("a=3", "KVA=2", "kv_copy=1",
                                                   "KV_COPY_PATHS=\"a\" \"b\"", "Zeta=0"));
  // Laid over the inherited ones, they take their places among them, and
  // one of the same name in another case stands in for the inherited one.
  ::SetEnvironmentVariableW(L"KV_ZZ_INHERITED", L"x");
  ::SetEnvironmentVariableW(L"Kva", L"inherited");
  const auto inherited = block(true);
  ::SetEnvironmentVariableW(L"KV_ZZ_INHERITED", nullptr);
  ::SetEnvironmentVariableW(L"Kva", nullptr);
  EXPECT_THAT(inherited,
              ::testing::ElementsAre("a=3", "KVA=2", "kv_copy=1", "KV_COPY_PATHS=\"a\" \"b\"",
                                     "KV_ZZ_INHERITED=x", "Zeta=0"));
}

TEST(ProcessRunner, AProgramThatCannotStartGivesTheSystemsText) {
  common::ProcessRequest request;
  request.program = "kv-no-such-program";
  const auto missing = common::system_process_runner().run(request);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::EndsWith(" (os error 2)"));
  // The suffix alone would satisfy the check above, so the length must exceed its 13 characters:
  // some message has to stand before it.
  EXPECT_GT(missing.error().size(), std::string(" (os error 2)").size());

  // Arguments that no command line can carry start nothing.
  const std::pair<std::string, std::string> bad[] = {
      {"cmd", std::string("a\0b", 3)}, {"cm\"d", "x"}, {"cmd", "\xFF"}};
  // The first argument holds a zero character, which would end the command line early; its
  // explicit length of 3 keeps the literal from stopping there. The second has a quote in the
  // program name, where Windows knows no escape for it. The third is a byte that never occurs in
  // UTF-8, so it has no UTF-16 form.
  for (const auto& [program, arg] : bad) {
    common::ProcessRequest request;
    request.program = program;
    request.args = {arg};
    const auto refused = common::system_process_runner().run(request);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("(os error "));
  }
}

TEST(ProcessRunner, TheTimeOutKillsTheChild) {
  auto request = child({"sleep"});
  request.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const auto output = common::system_process_runner().run(request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(output) << output.error();
  // Running out of time is reported as a result, not as an error: timed_out is set and -1 takes
  // the place of the exit code.
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->exit_code, -1);
  // The bound is far above the 300 ms limit so that a slow machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kestrovane::testing
