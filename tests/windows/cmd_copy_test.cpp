// The binary copy through the system's own cmd (Wine's here): printer names
// and temporary folders with every character that cmd acts on reach the copy
// as part of their one path, and nothing else runs.
//
// Wine's cmd reads again the text that an expansion put in (Windows' does
// not), so there a path holding %NAME% or !NAME! would pick up the variable
// NAME of cmd's environment. The copy's environment holds only SystemRoot
// and the paths themselves, so the names below, %PATH% and !PATH! among
// them, stay as they are on both; only the few names that Wine or cmd sets
// in every process (SystemRoot, COMSPEC, CD, DATE and the like) would still
// be expanded under Wine. Nothing cmd reads again can start a command: it
// has split the line into commands and redirections before any expansion.
#include <windows.h>
// after windows.h, which it needs
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "common/process_runner.h"
#include "common/windows/utf16.h"
#include "files.h"
#include "platform/windows/windows_printer_host.h"

namespace kestrovane::testing {
namespace {

using common::windows::to_utf16;
using common::windows::to_utf8;

std::string all_bytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes + "\x1A after the end-of-file mark";
}

// A print machine's folders, a local folder standing in for \\localhost\,
// and a current folder of its own that must stay empty. No blank in the
// folders' own names: a path without one is where quoting by the usual
// rules leaves cmd's characters bare.
struct CopySetup {
  ScratchFolder scratch{L"kv-copy-"};
  std::filesystem::path shares = scratch.path / L"shares";
  std::filesystem::path work = scratch.path / L"work";
  platform::WindowsFolders folders = platform::system_windows_folders();

  CopySetup() {
    std::filesystem::create_directories(shares);
    std::filesystem::create_directories(work);
  }
  std::string share_root() const { return to_utf8(shares.native()) + "\\"; }
};

// Every path under `folder`, relative to it.
std::set<std::wstring> tree(const std::filesystem::path& folder) {
  std::set<std::wstring> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    paths.insert(entry.path().lexically_relative(folder).native());
  return paths;
}

// The system's runner, counting the children it starts.
class CountingRunner : public common::ProcessRunner {
 public:
  tl::expected<common::ProcessOutput, std::string> run(
      const common::ProcessRequest& request) override {
    ++runs;
    return common::system_process_runner().run(request);
  }
  int runs = 0;
};

// Names that a Windows file name can hold: each is copied for real. Where a
// name holds "mkdir;ran", cutting it at one of its characters would run that
// in the current folder, which must stay empty.
//
// The shares folder holds a folder Kitchen, as a machine can have a disk
// share of that name: a separator in the name would put a file named Bar
// into it, and a dot or a blank at the end would be dropped, so that the
// copy went to the share named Bar. Such names are refused before any copy.
TEST(CmdCopy, EveryNameAndFolderIsCopiedByteForByteToExactlyItsPathOrRefused) {
  const struct {
    const char* source_folder;
    const char* printer;
    bool refused = false;
  } cases[] = {
      {"Temp", "Bar & Grill"},
      {"Temp", "Bar&mkdir;ran&Grill"},
      {"Temp", "50%off"},
      {"Temp", "%PATH%&mkdir;ran"},
      {"Temp", "x^y"},
      {"Temp", "x^&mkdir;ran"},
      {"Temp", "semi;colon"},
      {"Temp", "comma,name"},
      {"Temp", "eq=name"},
      {"Temp", "plus+name"},
      {"Temp", "(paren)&mkdir;ran"},
      {"Temp", "bang!"},
      {"Temp", "!PATH!a!b!&mkdir;ran"},
      {"Temp", "K\u00FCche \U0001F355 ~1 'Bar' $x #1 @a `b"},
      // The user's own folder can hold them too.
      {"R&D 100%", "Counter"},
      {"R&D&mkdir;ran%TEMP%", "bang!50%"},
      {"R&D bang! (5%) ^;,=+", "bang! 50%"},
      // A dot or a blank anywhere but at the end is the name's own.
      {"Temp", ".Bar.1 . x"},
      {"Temp", " Bar"},
      {"Temp", "Kitchen/Bar", true},
      {"Temp", "Kitchen\\Bar", true},
      {"Temp", "Bar.", true},
      {"Temp", "Bar ", true},
      {"Temp", "Bar. .", true},
  };
  const std::string bytes = all_bytes();
  for (const auto& c : cases) {
    CopySetup setup;
    CurrentFolder current(setup.work);
    std::filesystem::create_directories(setup.shares / L"Kitchen");
    const auto folder = setup.scratch.path / to_utf16(c.source_folder).value();
    std::filesystem::create_directories(folder);
    const auto source = folder / L"thermal_print_1_a.bin";
    write_file(source, bytes);

    CountingRunner runner;
    platform::WindowsPrinterHost host(runner, setup.folders, setup.share_root());
    const auto outcome = host.copy_to_printer(source, c.printer);
    EXPECT_EQ(read_file(source), bytes) << c.printer;
    EXPECT_TRUE(entries(setup.work).empty()) << c.printer;
    if (c.refused) {
      EXPECT_FALSE(outcome) << c.printer << " was copied";
      EXPECT_THAT(outcome ? "" : outcome.error(), ::testing::HasSubstr("no share name can"));
      EXPECT_EQ(runner.runs, 0) << c.printer;
      EXPECT_EQ(tree(setup.shares), std::set<std::wstring>{L"Kitchen"}) << c.printer;
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 0)
        << c.printer << ": " << outcome->stdout_bytes << outcome->stderr_bytes;

    const std::wstring printer = to_utf16(c.printer).value();
    EXPECT_EQ(tree(setup.shares), (std::set<std::wstring>{L"Kitchen", printer})) << c.printer;
    EXPECT_EQ(read_file(setup.shares / printer), bytes) << c.printer;
  }
}

// `<`, `>`, `|` cannot be in a file name, so a stand-in program started
// through the same command line tells which arguments it got.
TEST(CmdCopy, NamesNoFileCanHoldReachTheCommandAsTheirWholePath) {
  const char* names[] = {
      "A|B",
      "A|mkdir;ran|%PATH%",
      "a<b>c",
      "a>ran",
      "Bar & Grill | A<b>c >>d ^x (p) ;s ,c =e +p 50%off %PATH% !PATH! bang! K\u00FCche "
      "\U0001F355 & mkdir ran",
  };
  for (const char* name : names) {
    CopySetup setup;
    CurrentFolder current(setup.work);
    const std::string source =
        to_utf8((setup.scratch.path / L"R&D 5% (x)\\print_1_a.bin").native());
    const std::string share = "\\\\localhost\\" + std::string(name);
    ASSERT_FALSE(platform::refuse_copy_path(name));

    const auto output = common::system_process_runner().run(platform::cmd_with_paths(
        setup.folders, {self_path(), to_utf8(CHILD_FLAG), "args"}, source, share));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->exit_code, 0) << name << ": " << output->stderr_bytes;
    EXPECT_EQ(output->stdout_bytes, source + "\n" + share + "\n") << name;
    EXPECT_TRUE(entries(setup.work).empty()) << name;
  }
}

TEST(CmdCopy, TheSystemHostsCopyToAShareThatIsNotThereFails) {
  ScratchFolder folder;
  const auto source = folder.path / L"print_1_a.bin";
  write_file(source, "hello");
  auto outcome = platform::system_printer_host().copy_to_printer(source, "KV No Such Printer");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_NE(outcome->exit_code, 0);
  EXPECT_FALSE(outcome->stdout_bytes.empty() && outcome->stderr_bytes.empty());
  EXPECT_TRUE(std::filesystem::exists(source));
}

// Programs of the system's names placed in the current folder, where a bare
// name would be looked for before the system folder.
TEST(SystemPrograms, StartByFullPathSoThatPlantedOnesDoNotRun) {
  ScratchFolder folder;
  CurrentFolder current(folder.path);
  for (const wchar_t* name : PLANTED_NAMES) {
    std::filesystem::copy_file(to_utf16(self_path()).value(), folder.path / name);
  }
  const auto ran = [&](const wchar_t* name) {
    return std::filesystem::exists(folder.path / (std::wstring(name) + L".ran"));
  };

  // A bare name does find the planted one: the plant is sound.
  common::ProcessRequest bare;
  bare.program = "cmd";
  bare.args = {"/c", "rem"};
  ASSERT_TRUE(common::system_process_runner().run(bare));
  ASSERT_TRUE(ran(L"cmd.exe"));
  std::filesystem::remove(folder.path / L"cmd.exe.ran");

  auto& host = platform::system_printer_host();
  const auto source = folder.path / L"print_1_a.bin";
  write_file(source, "hello");
  ASSERT_TRUE(host.copy_to_printer(source, "KV No Such Printer"));
  ASSERT_TRUE(host.list_printers());
  EXPECT_FALSE(ran(L"cmd.exe"));
  EXPECT_FALSE(ran(L"powershell.exe"));
}

}  // namespace
}  // namespace kestrovane::testing
