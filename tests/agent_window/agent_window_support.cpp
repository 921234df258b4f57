/*
 * Drives a desktop program from outside, through its process, its output files and the X screen. A
 * run has an order: PrivateDesktopHome sets the environment, AgentProcess starts a program that
 * inherits it, and the pid leads through xdotool to window areas, which are then photographed or
 * clicked. The window functions keep no state and ask the X server anew on every call, so an area
 * is a snapshot that goes stale when the window moves. Waiting is mostly polling through
 * wait_until, and a wait that runs out comes back as an empty optional, false or an error text.
 */
#include "agent_window_support.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "desktop/gtk/gtk_backend.h"

namespace kestrovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines that `command` prints; its arguments are ours (numbers and fixed
// words), never outside text.
std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string text;
  char chunk[512];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  // Reading to the end comes first: closing a pipe that the command still writes to could end it
  // with SIGPIPE. pclose then waits for the command and reaps it.
  pclose(pipe);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<unsigned long> window_ids(const std::string& command) {
  std::vector<unsigned long> ids;
  for (const std::string& line : output_lines(command)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(line.c_str(), &end, 10);
    // Takes a line only when all of it is a number: "123" passes, while "123abc" stops before the
    // end and "abc" has no digits to read.
    if (end != line.c_str() && *end == '\0') ids.push_back(id);
  }
  return ids;
}

// Packs the first three bytes of a pixel into 0xRRGGBB and leaves out a fourth, alpha, when there
// is one. Bytes 255, 128, 0 give 0xFF8000. `row` has to point at the first byte of its row,
// because only x is applied here.
std::uint32_t pixel_at(const guchar* row, int x, int channels) {
  const guchar* p = row + x * channels;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

// ---- home ------------------------------------------------------------------

PrivateDesktopHome::PrivateDesktopHome() {
  const fs::path& home = dir_.path();
  for (const char* sub : {".config", ".local/share", ".cache", "runtime", "Downloads"})
    fs::create_directories(home / sub);
  // The XDG rules want the runtime folder open to its owner alone.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  setenv("XDG_DOWNLOAD_DIR", (home / "Downloads").c_str(), 1);
  // No session bus: nothing of the machine's desktop takes part, and nothing
  // may start a bus of its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/agent-window-bus", 1);
  // Keeps GTK from loading its accessibility bridge, which would look for a bus.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  // The update check at start asks a host outside; here it fails at once on
  // a closed local port instead of reaching for a network that a test must
  // not use. The test servers on 127.0.0.1 are reached directly.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  // Proxy settings inherited from the machine would otherwise apply to plain http too. Both
  // spellings are handled because programs differ in which one they read.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
  unsetenv("ALL_PROXY");
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

fs::path PrivateDesktopHome::config_file() const {
  return path() / ".config" / "kestrovane-printer" / "config.json";
}

// Replaces the whole file. The stream is a temporary, so the text is flushed and closed before the
// method returns and an agent started next reads it complete.
void PrivateDesktopHome::write_config(const nlohmann::json& config) const {
  fs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << config.dump(2);
}

void PrivateDesktopHome::write_kitchen_config(const std::string& server_url, const std::string& key,
                                              const std::string& queue) const {
  // The doubled braces make "Kitchen" a key of an object: {"Kitchen": {"printerName": queue,
  // "isThermal": true}}. With one pair fewer the JSON library would build an array of the name and
  // its settings.
  write_config({{"domainUrl", server_url},
                {"key", key},
                {"printerMappings", {{"Kitchen", {{"printerName", queue}, {"isThermal", true}}}}}});
}

// Asks before it looks at the clock, so `done` runs at least once even with a limit of zero, and
// once more after the last sleep. The wait can therefore exceed `limit` by one `every` plus the
// time `done` itself takes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// ---- the agent's process ------------------------------------------------------

tl::expected<std::unique_ptr<AgentProcess>, std::string> AgentProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const fs::path& output_folder) {
  // Checked ahead of the fork because a failed exec shows up only later, as exit code 127 from the
  // child.
  if (access(program.c_str(), X_OK) != 0)
    return tl::unexpected("the agent's program is not there: " + program);
  const fs::path out = output_folder / "agent-stdout.txt";
  const fs::path err = output_folder / "agent-stderr.txt";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // execv wants a null-ended array of writable pointers. They point into the strings of `argv`,
  // which must not change from here on. All of it is built before the fork, so that the child only
  // makes system calls.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return tl::unexpected(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    // A group of its own lets the destructor signal the agent and its helpers together, without
    // reaching the test program.
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice. Code 126 means a file could not be opened, 127 that the
    // program could not be executed; both reach the caller through wait_for_exit.
    if (in < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists before we signal it
  return std::unique_ptr<AgentProcess>(new AgentProcess(pid, out, err));
}

// Asks politely with SIGTERM, gives three seconds, then kills. When wait_for_exit has already
// collected the exit code this part is skipped, as the child has been reaped.
AgentProcess::~AgentProcess() {
  if (!exit_code_) {
    kill(-pid_, SIGTERM);
    if (!wait_for_exit(3s)) {
      kill(-pid_, SIGKILL);
      // Reaps the killed child, which would otherwise stay as a zombie; SIGKILL cannot be ignored,
      // so the wait needs no limit.
      waitpid(pid_, nullptr, 0);
    }
  }
  // What the agent started (the web engine's processes) ends with it.
  if (kill(-pid_, 0) == 0) kill(-pid_, SIGKILL);
}

std::string AgentProcess::output() const {
  return read_whole(out_);
}

std::string AgentProcess::errors() const {
  return read_whole(err_);
}

std::string AgentProcess::transcript() const {
  return "\n--- standard output:\n" + output() + "--- standard error:\n" + errors();
}

// Reads the whole file again at each try, so text that arrives in pieces is still found.
bool AgentProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds every) const {
  return wait_until([&] { return output().find(text) != std::string::npos; }, limit, every);
}

std::optional<int> AgentProcess::wait_for_exit(std::chrono::milliseconds limit) {
  // A child can be reaped only once. Without the kept code a second call would get an error from
  // waitpid and wait out its whole limit.
  if (exit_code_) return exit_code_;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A signal maps to a shell-style code: SIGKILL, 9, gives 137, and SIGTERM, 15, gives 143.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, 10ms);
  return exit_code_;
}

// ---- the screen -------------------------------------------------------------------

bool ScreenArea::contains(const ScreenArea& other) const {
  // Shared edges count as inside: an area 120 wide at x 0 holds one 32 wide at x 88, since 88 + 32
  // is 120.
  return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
         other.y + other.height <= y + height;
}

bool ScreenShot::open_display() {
  // The static keeps the first answer, a failure included, so a display that appears later is not
  // tried again. A display already opened elsewhere in this process is used as it is.
  static const bool opened =
      gdk_display_get_default() != nullptr || gdk_init_check(nullptr, nullptr) != FALSE;
  return opened;
}

// Empty areas are turned away before GDK sees them, so a picture has at least one pixel. The new
// ScreenShot owns the pixbuf reference.
std::optional<ScreenShot> ScreenShot::of(const ScreenArea& area) {
  if (!open_display() || area.width <= 0 || area.height <= 0) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y,
                                                 area.width, area.height);
  if (pixbuf == nullptr) return std::nullopt;
  return ScreenShot(pixbuf);
}

ScreenShot::~ScreenShot() {
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
}

ScreenShot::ScreenShot(ScreenShot&& other) noexcept : pixbuf_(other.pixbuf_) {
  // Leaves the source without a pixbuf, so that the reference is dropped once. A moved-from
  // picture may only be destroyed or assigned to.
  other.pixbuf_ = nullptr;
}

ScreenShot& ScreenShot::operator=(ScreenShot&& other) noexcept {
  if (this != &other) {
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    pixbuf_ = other.pixbuf_;
    other.pixbuf_ = nullptr;
  }
  return *this;
}

int ScreenShot::distinct_colours() const {
  std::unordered_set<std::uint32_t> colours;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
  // Rows can be padded at their end, so each one is found by the stride and not by width times
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf_); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf_); ++x)
      colours.insert(pixel_at(pixels + y * stride, x, channels));
  return static_cast<int>(colours.size());
}

double ScreenShot::most_common_colour_share() const {
  std::unordered_map<std::uint32_t, long> counts;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
  const int width = gdk_pixbuf_get_width(pixbuf_);
  const int height = gdk_pixbuf_get_height(pixbuf_);
  long most = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      most = std::max(most, ++counts[pixel_at(pixels + y * stride, x, channels)]);
  return static_cast<double>(most) / (static_cast<double>(width) * height);
}

// Takes every second pixel both ways and stops at the 64th colour. An area with fewer than 64
// samples can never pass: 16 x 16 gives exactly 64, 16 x 14 only 56.
bool ScreenShot::looks_painted() const {
  // Sampled on a grid so that it stays cheap enough to ask every few
  // milliseconds; a painted page has far more colours than needed even so.
  std::unordered_set<std::uint32_t> colours;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf_); y += 2)
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf_); x += 2) {
      colours.insert(pixel_at(pixels + y * stride, x, channels));
      if (colours.size() >= 64) return true;
    }
  return false;
}

// std::hash promises equal results only within one run of a program, so a digest is for comparing,
// not for storing.
std::size_t ScreenShot::digest() const {
  const std::size_t size = gdk_pixbuf_get_byte_length(pixbuf_);
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf_)), size));
}

bool ScreenShot::save_png(const fs::path& file) const {
  // The last nullptr ends the list of save options; the one before it declines the error details,
  // leaving only true or false.
  return gdk_pixbuf_save(pixbuf_, file.c_str(), "png", nullptr, nullptr) != FALSE;
}

std::optional<ScreenShot> settled_picture(const ScreenArea& area, std::chrono::milliseconds limit,
                                          std::chrono::milliseconds every) {
  std::optional<ScreenShot> last;
  // Counts matches with the picture before: three equal pictures give 0, 1, 2 and settle. A
  // changed or unpainted one sets it back to 0.
  int same = 0;
  const bool settled = wait_until(
      [&] {
        auto now = ScreenShot::of(area);
        if (!now || !now->looks_painted()) {
          same = 0;
          return false;
        }
        same = last && last->digest() == now->digest() ? same + 1 : 0;
        // Comes after the comparison, because the move empties `now`.
        last = std::move(now);
        return same >= 2;
      },
      limit, every);
  if (!settled) return std::nullopt;
  return last;
}

// Follows the link to the running executable, so the result does not depend on the working
// directory.
fs::path beside_this_program(std::string_view file_name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / file_name;
}

// ---- X tools ------------------------------------------------------------------------

std::vector<unsigned long> visible_windows_of(pid_t pid) {
  return window_ids("xdotool search --onlyvisible --pid " + std::to_string(pid));
}

// The class is used as a pattern by xdotool and stands in single quotes in a shell command, so it
// must not contain a single quote.
std::vector<unsigned long> visible_windows_of_class(std::string_view window_class) {
  return window_ids("xdotool search --onlyvisible --class '" + std::string(window_class) + "'");
}

std::optional<ScreenArea> window_area(unsigned long window) {
  ScreenArea area;
  int found = 0;
  for (const std::string& line :
       output_lines("xdotool getwindowgeometry --shell " + std::to_string(window))) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (name == "X") area.x = value, ++found;
    if (name == "Y") area.y = value, ++found;
    if (name == "WIDTH") area.width = value, ++found;
    if (name == "HEIGHT") area.height = value, ++found;
  }
  // All four values are needed. A window that closed since it was listed prints none of them and
  // gives nothing, which callers take as a window to skip.
  if (found != 4) return std::nullopt;
  return area;
}

std::optional<ScreenArea> main_window_area(pid_t pid) {
  std::optional<ScreenArea> largest;
  for (unsigned long window : visible_windows_of(pid)) {
    auto area = window_area(window);
    // Of equally large windows the first listed stays.
    if (area && (!largest || area->width * area->height > largest->width * largest->height))
      largest = area;
  }
  return largest;
}

// The size must match exactly, and only the largest window is compared: a larger one of the same
// process hides a window of the right size.
std::optional<ScreenArea> wait_for_main_window(pid_t pid, int width, int height,
                                               std::chrono::milliseconds limit) {
  std::optional<ScreenArea> window;
  const bool shown = wait_until(
      [&] {
        window = main_window_area(pid);
        return window && window->width == width && window->height == height;
      },
      limit);
  return shown ? window : std::nullopt;
}

// Clicks the centre, rounded down: x 88 and width 32 give 104. True means that xdotool ran without
// error, not that a window reacted.
bool click_at(const ScreenArea& area, int button) {
  const std::string command = "xdotool mousemove " + std::to_string(area.x + area.width / 2) + " " +
                              std::to_string(area.y + area.height / 2) + " click " +
                              std::to_string(button) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The keys go to whatever has the input focus. They are put into a shell command unquoted, so they
// have to be plain key names such as Down or Return.
bool press_keys(const std::vector<std::string>& keys) {
  std::string command = "xdotool key --delay 40";
  for (const std::string& key : keys) command += " " + key;
  command += " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// ---- the tray ---------------------------------------------------------------------

tl::expected<std::unique_ptr<XembedTray>, std::string> XembedTray::start() {
  for (const char* tool : {"trayer", "xdotool"})
    if (!program_on_path(tool)) return tl::unexpected(std::string(tool) + " is not installed");
  if (!ScreenShot::open_display()) return tl::unexpected(std::string("no display to run on"));
  auto process = BackgroundProcess::start({"trayer", "--edge", "top", "--align", "left",
                                           "--widthtype", "pixel", "--width", "120", "--heighttype",
                                           "pixel", "--height", "32", "--SetDockType", "false"});
  if (!process) return tl::unexpected(process.error());
  std::unique_ptr<XembedTray> tray(new XembedTray(std::move(*process)));
  // A running trayer is not yet a usable tray, so this waits until the tray is seen. `tray`
  // already owns the process, so the error return lets go of it too.
  if (!wait_until([] { return desktop::gtk::xembed_tray_present(); }, 10s))
    return tl::unexpected(std::string("trayer took no tray selection"));
  return tray;
}

XembedTray::~XembedTray() = default;

// Finds the icon by geometry: a visible window of `pid` that lies wholly inside a trayer window.
// The agent's larger windows do not fit in the 32 pixel strip; if several windows fit, the last
// one found is taken.
std::optional<ScreenArea> XembedTray::icon_of(pid_t pid, std::chrono::milliseconds limit) const {
  // The tray lays its icons out after embedding them: the place is taken
  // once it has held still for a while.
  std::optional<ScreenArea> last;
  int still = 0;
  const bool settled = wait_until(
      [&] {
        std::optional<ScreenArea> icon;
        for (unsigned long tray_window : visible_windows_of_class("trayer")) {
          auto tray_area = window_area(tray_window);
          if (!tray_area) continue;
          for (unsigned long window : visible_windows_of(pid)) {
            auto area = window_area(window);
            if (area && area->width > 0 && tray_area->contains(*area)) icon = area;
          }
        }
        const bool same = icon && last && icon->x == last->x && icon->y == last->y &&
                          icon->width == last->width && icon->height == last->height;
        // Five matches in a row need six equal readings. An icon that moves, resizes or vanishes
        // starts the count again.
        still = same ? still + 1 : 0;
        last = icon;
        return icon && still >= 5;
      },
      limit, 20ms);
  if (!settled) return std::nullopt;
  return last;
}

bool XembedTray::open_menu_and_press(pid_t pid, const ScreenArea& icon,
                                     const std::vector<std::string>& keys) const {
  // Must be taken before the click, because the menu is recognised as a window id that is not in
  // this list. Another window opened by `pid` meanwhile would count as the menu too.
  const std::vector<unsigned long> before = visible_windows_of(pid);
  if (!click_at(icon, 3)) return false;
  const bool opened = wait_until(
      [&] {
        for (unsigned long window : visible_windows_of(pid))
          if (std::find(before.begin(), before.end(), window) == before.end()) return true;
        return false;
      },
      5s);
  // Keys sent before the menu is up would go to another window, so nothing is pressed unless it
  // opened.
  return opened && press_keys(keys);
}

}  // namespace kestrovane::testing
