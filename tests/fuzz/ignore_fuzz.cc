// Ignore files: any contents parse and any path matches without fault or
// hang; and every pattern line matches each path exactly as git's own
// recursive matcher does (where that matcher finishes quickly: few stars).
//
// Input: the ignore file's contents, then a NUL byte, then paths separated
// by NUL bytes ("a/b/c", relative to the ignore file's folder).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/ignore.h"
#include "library/wildmatch.h"
#include "tests/fuzz/support/check.h"
#include "tests/fuzz/support/wildmatch_reference.h"

namespace ignore = fh::library::ignore;

const std::string kLongFolder = std::string(70, 'x') + "/";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view contents = input.substr(0, nul);
  std::vector<std::string> paths;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (true) {
      std::size_t end = rest.find('\0');
      paths.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  auto file = ignore::IgnoreFile::parse(contents);
  for (const auto& p : paths) {
    std::string_view rel = p;
    std::string_view base = rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
    (void)file.match(rel, base, false);
    (void)file.match(rel, base, true);
  }

  // Each line as a raw pattern against each path, both ways of matching.
  std::string_view lines = contents;
  while (!lines.empty()) {
    std::size_t nl = lines.find('\n');
    std::string pattern(lines.substr(0, nl));
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    if (std::count(pattern.begin(), pattern.end(), '*') > 4 || pattern.size() > 64) continue;
    for (bool pathname : {true, false}) {
      auto compiled = ignore::Wildmatch::compile(pattern, pathname);
      auto long_compiled = ignore::Wildmatch::compile(kLongFolder + pattern, pathname);
      for (const auto& p : paths) {
        if (p.size() > 64) continue;
        const bool match = compiled.matches(p);
        FH_FUZZ_CHECK(match == fh::fuzz::reference_wildmatch(pattern.c_str(), p.c_str(), pathname));
        // The same below a long literal folder: a pattern too long for one
        // machine word.
        FH_FUZZ_CHECK(long_compiled.matches(kLongFolder + p) == match);
      }
    }
  }
  return 0;
}
