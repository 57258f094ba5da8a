// Ignore files (".ignore", ".gitignore") in the gitignore pattern format,
// compiled once and matched against byte-string paths.
//
// Format (as git reads it): one pattern per line; "\r\n" ends a line like
// "\n"; a UTF-8 byte-order mark at the start is skipped; a line beginning
// with "#" is a comment; unescaped trailing spaces are dropped; an empty
// line is skipped; a leading "!" negates; a trailing "/" restricts the
// pattern to directories; a pattern holding no other "/" matches the last
// component at any depth, otherwise it matches the whole path relative to
// the ignore file's directory (a leading "/" only anchors); "*", "?", "**",
// "[...]" with ranges, "[!...]"/"[^...]" and "[:class:]", and "\" escapes.
// Matching is byte-wise and case-sensitive. Within one file the last
// matching pattern decides.
//
// Thread-safety: an IgnoreFile is immutable after parse and may be matched
// from any number of threads. Nothing here touches the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/wildmatch.h"

namespace fh::library::ignore {

enum class Match : std::uint8_t { None, Ignore, Whitelist };

// A pattern line that can never match because of its syntax (an unclosed
// "[", a dangling "\", an unknown "[:class:]").
struct PatternError {
  std::uint64_t line;   // 1-based
  std::string pattern;  // the line as written (after trimming)
  std::string reason;
};

class IgnoreFile {
 public:
  // Compiles the contents of one ignore file. Lines that do not parse are
  // left out and reported in errors(); the rest still apply.
  static IgnoreFile parse(std::string_view contents);

  bool empty() const { return rules_.empty(); }
  const std::vector<PatternError>& errors() const { return errors_; }

  // Matches an entry. `rel` is its path relative to the ignore file's
  // directory ("a/b/c", no leading "/"), `base` its last component (a suffix
  // of rel). Costs at most (pattern length × path length) per rule; no
  // allocation for patterns of ordinary length.
  Match match(std::string_view rel, std::string_view base, bool is_dir) const;

 private:
  struct Rule {
    std::string pattern;   // without "!" and the trailing "/"
    Wildmatch glob;        // the pattern after its literal prefix
    std::uint32_t prefix;  // leading bytes free of glob characters
    std::uint32_t tail;    // trailing bytes every match must end with
    bool negated;
    bool dir_only;
    bool basename_only;  // no "/" in the pattern: match the last component
    bool ends_with;      // "*" followed by a literal
  };
  static bool rule_matches(const Rule& r, std::string_view rel, std::string_view base);

  std::vector<Rule> rules_;
  std::vector<PatternError> errors_;
};

}  // namespace fh::library::ignore
