/*
 * Gives one executable three roles, chosen in wmain from its own file name and then its first
 * argument: planted program, child, or test run. GoogleTest sees the arguments only when neither
 * of the first two applies. The child modes answer through write_all on streams that wmain has
 * already made binary, and their return value becomes the exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "child.h"
#include "common/windows/utf16.h"
#include "platform/autostart.h"

namespace kestrovane::testing {
namespace {

void write_all(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

int child_main(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 2 ? argv[2] : L"";
  if (mode == L"args") {
    for (int i = 3; i < argc; ++i) write_all(stdout, common::windows::to_utf8(argv[i]) + "\n");
    return 0;
  }
  if (mode == L"streams" && argc > 3) {
    write_all(stdout, "out");
    write_all(stderr, "err");
    return std::stoi(argv[3]);
  }
  if (mode == L"flood" && argc > 3) {
    // A parent that reads stdout to its end before stderr would hang here once the stderr pipe is
    // full, as stdout gets nothing until stderr has taken all N bytes.
    const std::string bytes(std::stoul(argv[3]), 'x');
    write_all(stderr, bytes);
    write_all(stdout, bytes);
    return 0;
  }
  if (mode == L"env" && argc > 3) {
    const wchar_t* value = _wgetenv(argv[3]);
    write_all(stdout, value == nullptr ? "(unset)" : common::windows::to_utf8(value));
    return 0;
  }
  if (mode == L"block") {
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries closed by an empty one: from "A=1" the step is
    // 3 + 1, past its NUL.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
      write_all(stdout, common::windows::to_utf8(entry) + "\n");
    ::FreeEnvironmentStringsW(block);
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(60'000);
    return 0;
  }
  // An unknown mode, or one lacking its argument, must not pass for success.
  return 99;
}

// A copy of this program under a system program's name is a planted
// program: started, it only leaves a mark beside itself, "{its path}.ran".
bool planted_program_ran() {
  const std::wstring path = platform::current_executable().value().native();
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  bool planted = false;
  for (const wchar_t* planted_name : PLANTED_NAMES) {
    // Compared without regard to case, so CMD.EXE counts too.
    planted =
        planted || ::CompareStringOrdinal(name.c_str(), -1, planted_name, -1, TRUE) == CSTR_EQUAL;
  }
  if (!planted) return false;
  const HANDLE mark =
      ::CreateFileW((path + L".ran").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (mark != INVALID_HANDLE_VALUE) ::CloseHandle(mark);
  return true;
}

}  // namespace

std::string self_path() {
  return common::windows::to_utf8(platform::current_executable().value().native());
}

}  // namespace kestrovane::testing

int wmain(int argc, wchar_t** argv) {
  // Binary streams: the child's bytes must arrive as written, without CR added.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Comes before any look at the arguments: a planted cmd.exe started with "/c rem" would
  // otherwise run the whole test suite.
  if (kestrovane::testing::planted_program_ran()) return 0;
  if (argc > 1 && std::wstring(argv[1]) == kestrovane::testing::CHILD_FLAG) {
    return kestrovane::testing::child_main(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
