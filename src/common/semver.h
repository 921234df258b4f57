#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) read strictly, and a
// total order over them: precedence first, then build metadata as the last
// tie-break, so that "3.0.2+1" counts as newer than "3.0.2".
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrovane::common {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty: a release
  std::vector<std::string> build;        // empty: no build metadata
};

// The version, or a description of what is wrong with the text. Nothing
// around the version is tolerated: no "v", no blanks, no missing part.
tl::expected<SemVer, std::string> parse_semver(std::string_view text);

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace kestrovane::common
