#pragma once
// Shared by the fuzz targets: the agent's progress messages go to standard
// output, which the targets silence, and an invariant that fails stops the
// run as a crash with its own description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kestrovane::fuzz {

inline void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kestrovane::fuzz
