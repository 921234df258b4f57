// The Win32 platform facilities against the system (Wine's, in a prefix of
// the test run's own): known folders, data protection of the API key, the
// Run entry and the file manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "common/base64.h"
#include "common/os_error.h"
#include "common/windows/base64_system.h"
#include "common/windows/utf16.h"
#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/key_protection.h"
#include "platform/windows/system_folders.h"
#include "service/config_key.h"
#include "shell/autostart.h"
#include "shell/updates.h"

namespace kestrovane::testing {
namespace {

using common::windows::to_utf8;
using ::testing::EndsWith;

std::string folder_text(const std::filesystem::path& path) {
  return to_utf8(path.native());
}

TEST(KnownFolders, AreTheUsersFolders) {
  const auto app_data = platform::app_data_folder();
  ASSERT_TRUE(app_data);
  EXPECT_THAT(folder_text(*app_data), EndsWith("\\AppData\\Roaming"));
  const auto downloads = platform::downloads_folder();
  ASSERT_TRUE(downloads);
  EXPECT_THAT(folder_text(*downloads), EndsWith("\\Downloads"));
  // The temporary folder as the system gives it, closing backslash and all.
  const auto temp = platform::temp_folder();
  EXPECT_THAT(folder_text(temp), EndsWith("\\"));
  EXPECT_TRUE(std::filesystem::is_directory(temp));
}

// On a Remote Desktop server the system answers a program that is not
// marked aware of it with a Windows folder of the user's own; the agent's
// programs are marked, as this one is.
TEST(SystemFolders, HoldTheSystemProgramsForAProgramMarkedTerminalServerAware) {
  const auto* image = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics &
              IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE);

  const auto folders = platform::system_windows_folders();
  for (const std::string& program :
       {platform::cmd_program(folders), platform::explorer_program(folders)}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(common::windows::to_utf16(program).value()))
        << program;
  }
}

TEST(KeyProtection, RoundTripsAndRefusesWhatItDidNotProtect) {
  const auto& protection = platform::user_key_protection();
  const std::string keys[] = {"sk_live_4f9a", "", "K\u00FCche-\U0001F600", std::string(300, 'k')};
  for (const std::string& key : keys) {
    const auto sealed = protection.protect(key);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find(key.empty() ? "\x01\x02\x03" : key), std::string::npos);
    const auto back = protection.unprotect(*sealed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, key);
  }
  // The last bytes are the seal over the rest.
  auto damaged = protection.protect("sk_live_4f9a").value();
  damaged.back() ^= 0x55;
  EXPECT_FALSE(protection.unprotect(damaged));
  EXPECT_FALSE(protection.unprotect("not protected data"));
}

TEST(StoredKey, IsProtectedBase64AndWhatDoesNotUnprotectIsTheKeyItself) {
  const auto& protection = platform::user_key_protection();
  const auto stored = service::stored_key("sk_live_4f9a", protection);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(common::base64_decode(*stored));
  EXPECT_EQ(stored->find("sk_live"), std::string::npos);
  EXPECT_EQ(service::plain_key(*stored, protection), "sk_live_4f9a");
  EXPECT_EQ(service::stored_key("", protection).value(), "");

  std::string damaged = common::base64_decode(*stored).value();
  damaged.back() ^= 0x55;
  const std::string damaged_text = common::base64_encode(damaged);
  // A plain key, Base64 that is no protected data (say, from another
  // machine's protection), and damaged protected data: each is the key.
  for (const std::string& text :
       {std::string("sk_live_plain"), std::string("c2tfbGl2ZQ=="), damaged_text}) {
    EXPECT_EQ(service::plain_key(text, protection), text);
  }
}

// The system's encoder failing as it does when memory runs out.
BOOL WINAPI failing_binary_to_string(const BYTE*, DWORD, DWORD, LPSTR, DWORD*) {
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

TEST(StoredKey, AKeyTheSystemCannotEncodeIsNotStored) {
  common::windows::set_binary_to_string_for_tests(failing_binary_to_string);
  const auto encoded = common::try_base64_encode("sealed bytes");
  const auto stored = service::stored_key("sk_live_4f9a", platform::user_key_protection());
  bool threw = false;
  try {
    (void)common::base64_encode("sealed bytes");
  } catch (const std::runtime_error&) {
    threw = true;
  }
  common::windows::set_binary_to_string_for_tests(nullptr);

  const std::string reason = common::os_error_text(ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error(), reason);
  ASSERT_FALSE(stored);
  EXPECT_EQ(
      stored.error(),
      "Could not encode the protected API key, so the configuration was not saved: " + reason);
  EXPECT_TRUE(threw);
  EXPECT_EQ(common::try_base64_encode("sealed bytes").value(), "c2VhbGVkIGJ5dGVz");
}

// The system's encoder put back on every way out of a test.
struct SystemEncoderAfterwards {
  ~SystemEncoderAfterwards() { common::windows::set_binary_to_string_for_tests(nullptr); }
};

// Decoding checks the text against the encoding of what it gave: when the
// encoder fails, the text is not taken, and the stored key stands as it is.
TEST(StoredKey, AKeyReadWhileTheSystemCannotEncodeTakesTheFailurePath) {
  const auto& protection = platform::user_key_protection();
  const std::string stored = service::stored_key("sk_live_4f9a", protection).value();
  SystemEncoderAfterwards restore;
  common::windows::set_binary_to_string_for_tests(failing_binary_to_string);

  const auto decoded = common::base64_decode("c2VhbGVkIGJ5dGVz");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(),
            "Base64 encoding failed: " + common::os_error_text(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(service::plain_key(stored, protection), stored);

  common::windows::set_binary_to_string_for_tests(nullptr);
  EXPECT_EQ(service::plain_key(stored, protection), "sk_live_4f9a");
}

TEST(StoredKey, AConfigFileWrittenHereReadsBack) {
  const auto folder = platform::app_data_folder().value() / L"kestrovane-printer";
  std::filesystem::create_directories(folder);
  const auto file = folder / L"config.json";
  const auto& protection = platform::user_key_protection();

  nlohmann::ordered_json record;
  record["domainUrl"] = "https://orders.example.test";
  record["key"] = service::stored_key("sk_live_\u00E9t\u00E9", protection).value();
  record["printerName"] = "POS80";
  std::ofstream(file, std::ios::binary) << record.dump(2);

  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text.find("sk_live"), std::string::npos);
  const auto read = nlohmann::json::parse(text);
  EXPECT_EQ(service::plain_key(read.at("key").get<std::string>(), protection),
            "sk_live_\u00E9t\u00E9");
  std::filesystem::remove_all(folder);
}

// Reads a value of the user's registry as text; none when it is missing.
std::optional<std::string> registry_text(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return to_utf8(buffer);
}

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

TEST(RunEntry, IsEnabledQueriedAndDisabledWithItsExactValue) {
  const std::string name = "Kestrovane Printer Test";
  const std::wstring wide_name = L"Kestrovane Printer Test";
  auto service = shell::register_autostart("com.kestrovane.printer", name);
  ASSERT_TRUE(service) << service.error();
  ASSERT_TRUE((*service)->disable());
  EXPECT_EQ((*service)->is_enabled().value(), false);

  ASSERT_TRUE(shell::enable_autostart(service->get()));
  const std::string executable = folder_text(platform::current_executable().value());
  EXPECT_THAT(executable, EndsWith("kestrovane_windows_tests.exe"));
  EXPECT_EQ(registry_text(RUN_KEY, wide_name.c_str()), "\"" + executable + "\" --hidden");
  EXPECT_EQ(shell::is_autostart_enabled(service->get()).value().at("enabled"), true);

  // Switched off in the user's start-up settings, the entry does not count,
  // and enabling again switches it back on.
  HKEY approved = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &approved, nullptr),
            ERROR_SUCCESS);
  const BYTE off[12] = {0x03};
  ::RegSetValueExW(approved, wide_name.c_str(), 0, REG_BINARY, off, sizeof off);
  ::RegCloseKey(approved);
  EXPECT_EQ((*service)->is_enabled().value(), false);
  ASSERT_TRUE((*service)->enable());
  EXPECT_EQ((*service)->is_enabled().value(), true);

  ASSERT_TRUE(shell::disable_autostart(service->get()));
  EXPECT_EQ(registry_text(RUN_KEY, wide_name.c_str()), std::nullopt);
  EXPECT_EQ((*service)->is_enabled().value(), false);
  // Disabling what is not there succeeds.
  EXPECT_TRUE((*service)->disable());
}

void set_run_value(const std::wstring& name, DWORD type, const std::wstring& data) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// An entry left by an agent that was moved or reinstalled elsewhere, or one
// that starts it without "--hidden", is not this agent's start at log-in.
TEST(RunEntry, CountsOnlyWhenItStartsThisProgramHidden) {
  const std::wstring name = L"Kestrovane Printer Test";
  auto service = shell::register_autostart("com.kestrovane.printer", to_utf8(name));
  ASSERT_TRUE(service) << service.error();
  const std::wstring self = platform::current_executable().value().native();
  std::wstring upper = self;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
  const std::wstring file = self.substr(self.find_last_of(L'\\') + 1);
  ::SetEnvironmentVariableW(L"KV_TEST_AGENT_DIR", folder.c_str());
  const std::wstring system =
      common::windows::to_utf16(platform::system_windows_folders().system).value();
  // This program in a folder whose name has a blank (a link to the same
  // file, beside it so that it is on the same volume), which an unquoted
  // entry names as the system reads it.
  const std::filesystem::path spaced =
      std::filesystem::path(folder) /
      (L"kv with blank " + std::to_wstring(::GetCurrentProcessId()));
  // A link to a running program cannot be removed, so an earlier run that
  // had this process id may have left its folder behind.
  std::error_code leftover;
  std::filesystem::remove_all(spaced, leftover);
  std::filesystem::create_directories(spaced);
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{spaced};
  const std::wstring linked = (spaced / file).native();
  ASSERT_TRUE(::CreateHardLinkW(linked.c_str(), self.c_str(), nullptr))
      << common::last_os_error_text();

  const struct {
    DWORD type;
    std::wstring command;
    bool enabled;
  } cases[] = {
      {REG_SZ, L"\"" + self + L"\" --hidden", true},
      {REG_SZ, self + L" --hidden", true},
      {REG_SZ, linked + L" --hidden", true},
      {REG_SZ, L"\"" + linked + L"\" --hidden", true},
      {REG_SZ, linked + L"\t--hidden", true},
      {REG_SZ, linked.substr(0, linked.size() - 4) + L" --hidden", true},
      {REG_SZ, linked + L" --hidden --minimized", false},
      {REG_SZ, L"\"" + upper + L"\" --hidden", true},
      {REG_EXPAND_SZ, L"\"%KV_TEST_AGENT_DIR%\\" + file + L"\" --hidden", true},
      {REG_SZ, L"\"" + self + L"\"", false},
      {REG_SZ, L"\"" + self + L"\" --hidden --minimized", false},
      {REG_SZ, L"\"C:\\Old Place\\kestrovane-printer.exe\" --hidden", false},
      {REG_SZ, L"\"" + system + L"\\cmd.exe\" --hidden", false},
      {REG_SZ, file + L" --hidden", false},
      {REG_SZ, L"", false},
  };
  for (const auto& c : cases) {
    set_run_value(name, c.type, c.command);
    EXPECT_EQ((*service)->is_enabled().value(), c.enabled) << to_utf8(c.command);
  }

  // Enabling writes this program over what was there.
  ASSERT_TRUE((*service)->enable());
  EXPECT_EQ(registry_text(RUN_KEY, name.c_str()), "\"" + to_utf8(self) + "\" --hidden");
  EXPECT_EQ((*service)->is_enabled().value(), true);
  ASSERT_TRUE((*service)->disable());
  ::SetEnvironmentVariableW(L"KV_TEST_AGENT_DIR", nullptr);
}

TEST(RunEntry, NeedsANameAndAnExecutable) {
  EXPECT_FALSE(platform::make_autostart_service({"id", "", "C:\\kv.exe", {}}));
  EXPECT_FALSE(platform::make_autostart_service({"id", "Name", "", {}}));
}

// Records what it starts, and stops a run after a while: Wine's file
// manager keeps its window, where Windows' hands the folder over and ends.
class BoundedRunner : public common::ProcessRunner {
 public:
  tl::expected<common::ProcessOutput, std::string> run(
      const common::ProcessRequest& request) override {
    seen = request;
    auto bounded = request;
    bounded.timeout = std::chrono::seconds(2);
    return common::system_process_runner().run(bounded);
  }
  common::ProcessRequest seen;
};

TEST(FileManager, OpensTheDownloadsFolderWithExplorer) {
  BoundedRunner runner;
  const auto answer = shell::open_downloads_folder(runner);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("message"), "Downloads folder opened");
  EXPECT_EQ(runner.seen.program, platform::system_windows_folders().windows + "\\explorer.exe");
  EXPECT_THAT(runner.seen.args,
              ::testing::ElementsAre(folder_text(platform::downloads_folder().value())));
  EXPECT_FALSE(runner.seen.no_window);
}

}  // namespace
}  // namespace kestrovane::testing
