#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kestrovane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // nullptr value unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_value_ = false;
  std::string old_value_;
};

// The permission bits of a file (a failed stat fails the current test).
mode_t file_mode(const std::filesystem::path& path);

}  // namespace kestrovane::testing
