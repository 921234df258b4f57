// Child processes on Windows: CreateProcessW with one command line built from
// the argument list, standard input from NUL, both output streams captured.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "common/os_error.h"
#include "common/process_runner.h"
#include "common/windows/command_line.h"
#include "common/windows/utf16.h"

namespace kestrovane::common {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read_end;   // ours, never inherited
  Handle write_end;  // the child's
};

DWORD open_pipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(pipe.read_end.out(), pipe.write_end.out(), &inherit, 0)) {
    return ::GetLastError();
  }
  ::SetHandleInformation(pipe.read_end.get(), HANDLE_FLAG_INHERIT, 0);
  return ERROR_SUCCESS;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Environment names are compared without regard to case, as Windows does:
// as if both were in capitals.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
}

// The name of an entry; entries such as "=C:=C:\dir" start with '=', which
// is part of their name.
std::wstring_view name_of(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// The inherited environment block (when asked for) with `extra` laid over
// it, as the NUL separated, doubly NUL terminated UTF-16 block that
// CreateProcessW takes, sorted by name as Windows documents the block:
// whatever order the caller gave.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& extra,
                               bool inherit) {
  std::vector<std::wstring> entries;
  wchar_t* inherited = inherit ? ::GetEnvironmentStringsW() : nullptr;
  for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0';
       entry += std::wstring_view(entry).size() + 1) {
    const std::wstring_view text(entry);
    bool replaced = false;
    for (const auto& [extra_name, value] : extra)
      replaced = replaced || compare_names(extra_name, name_of(text)) == CSTR_EQUAL;
    if (!replaced) entries.emplace_back(text);
  }
  if (inherited != nullptr) ::FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : extra) entries.push_back(name + L"=" + value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Takes what the pipe holds without waiting; false once it is closed.
bool read_available(HANDLE pipe, std::string& into, bool& got) {
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  if (available == 0) return true;
  char buffer[65536];
  DWORD read = 0;
  if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) {
    return false;
  }
  into.append(buffer, read);
  got = got || read > 0;
  return true;
}

// Anonymous pipes cannot be waited on together with the process, so the
// streams are polled: a short wait on the process between looks at them.
constexpr DWORD POLL_MS = 5;

class WindowsProcessRunner final : public ProcessRunner {
 public:
  tl::expected<ProcessOutput, std::string> run(const ProcessRequest& request) override {
    // A NUL would cut an argument short, ill-formed UTF-8 would reach the
    // child as another text, and a quote in the program name has no form
    // the child could read back: each would run another command.
    if (holds_nul(request.program) || request.program.find('"') != std::string::npos) {
      return tl::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    }
    for (const auto& arg : request.args) {
      if (holds_nul(arg)) return tl::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    }
    auto line = windows::to_utf16(windows::command_line(request.program, request.args));
    if (!line) return tl::unexpected(os_error_text(ERROR_NO_UNICODE_TRANSLATION));

    std::wstring environment;
    if (!request.extra_env.empty() || !request.inherit_env) {
      std::vector<std::pair<std::wstring, std::wstring>> extra;
      for (const auto& [name, value] : request.extra_env) {
        if (name.empty() || holds_nul(name) || holds_nul(value) ||
            name.find('=') != std::string::npos) {
          return tl::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
        }
        auto wide_name = windows::to_utf16(name);
        auto wide_value = windows::to_utf16(value);
        if (!wide_name || !wide_value) {
          return tl::unexpected(os_error_text(ERROR_NO_UNICODE_TRANSLATION));
        }
        extra.emplace_back(std::move(*wide_name), std::move(*wide_value));
      }
      environment = environment_block(extra, request.inherit_env);
    }

    Pipe out;
    Pipe err;
    if (DWORD error = open_pipe(out); error != ERROR_SUCCESS) {
      return tl::unexpected(os_error_text(static_cast<int>(error)));
    }
    if (DWORD error = open_pipe(err); error != ERROR_SUCCESS) {
      return tl::unexpected(os_error_text(static_cast<int>(error)));
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
    if (!input.valid()) return tl::unexpected(last_os_error_text());

    // Only these three handles go to the child, so that a child started by
    // another thread at the same moment does not keep our pipes open.
    HANDLE inherited[] = {input.get(), out.write_end.get(), err.write_end.get()};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
      return tl::unexpected(last_os_error_text());
    }
    struct ListGuard {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr)) {
      return tl::unexpected(last_os_error_text());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out.write_end.get();
    startup.StartupInfo.hStdError = err.write_end.get();
    startup.lpAttributeList = attributes;

    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (request.no_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION process{};
    // The program is looked up as CreateProcessW does for a bare name
    // (".exe" added, then the usual folders and PATH).
    if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, flags,
                          environment.empty() ? nullptr : environment.data(), nullptr,
                          &startup.StartupInfo, &process)) {
      return tl::unexpected(last_os_error_text());
    }
    Handle child(process.hProcess);
    ::CloseHandle(process.hThread);
    // Only the child holds the write ends now: a broken pipe means it (and
    // whatever it passed the stream to) is done writing.
    out.write_end.reset();
    err.write_end.reset();
    input.reset();
    return collect(child.get(), out.read_end.get(), err.read_end.get(), request.timeout);
  }

 private:
  static ProcessOutput collect(HANDLE child, HANDLE out, HANDLE err,
                               std::optional<std::chrono::milliseconds> timeout) {
    ProcessOutput output;
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    bool out_open = true;
    bool err_open = true;
    bool exited = false;

    const auto wait_ms = [&]() -> std::optional<DWORD> {
      if (!deadline) return POLL_MS;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      return static_cast<DWORD>(std::min<long long>(left, POLL_MS));
    };

    while (out_open || err_open) {
      bool got = false;
      if (out_open) out_open = read_available(out, output.stdout_bytes, got);
      if (err_open) err_open = read_available(err, output.stderr_bytes, got);
      if (got || !(out_open || err_open)) continue;
      const auto wait = wait_ms();
      if (!wait) {
        kill(child, out, err, out_open, err_open, output);
        return output;
      }
      if (exited) {
        ::Sleep(*wait);
      } else {
        exited = ::WaitForSingleObject(child, *wait) == WAIT_OBJECT_0;
      }
    }
    // The streams can close before the process ends; the time-out holds.
    while (::WaitForSingleObject(child, 0) != WAIT_OBJECT_0) {
      const auto wait = wait_ms();
      if (!wait) {
        kill(child, out, err, false, false, output);
        return output;
      }
      ::WaitForSingleObject(child, deadline ? *wait : INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(child, &code);
    output.exit_code = static_cast<int>(code);
    return output;
  }

  static void kill(HANDLE child, HANDLE out, HANDLE err, bool out_open, bool err_open,
                   ProcessOutput& output) {
    ::TerminateProcess(child, 1);
    ::WaitForSingleObject(child, INFINITE);
    // Keep what the child wrote before it was stopped, but only what is
    // already there: a process it started may still hold the pipes.
    for (int reads = 0; reads < 64; ++reads) {
      bool got = false;
      if (out_open) out_open = read_available(out, output.stdout_bytes, got);
      if (err_open) err_open = read_available(err, output.stderr_bytes, got);
      if (!got) break;
    }
    output.exit_code = -1;
    output.timed_out = true;
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static WindowsProcessRunner runner;
  return runner;
}

}  // namespace kestrovane::common
