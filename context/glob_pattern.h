// Glob patterns over window and web-view labels: "*" matches any run of
// characters, "?" one character, "[...]" one character of a set ("[!...]" or
// "[^...]" negated, "a-z" ranges, "\" escapes the next character). Matching
// is case-sensitive and over bytes; a pattern without wildcards matches only
// its own text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fh::context {

class GlobPattern {
 public:
  // Compiles `text`; nullopt when a "[" set is not closed.
  static std::optional<GlobPattern> compile(std::string_view text);

  // Whether the whole of `label` matches. Allocates nothing; thread-safe;
  // at most (pattern tokens × label length) steps.
  bool matches(std::string_view label) const;

  const std::string& text() const { return text_; }

 private:
  enum class Kind { Literal, AnyRun, AnyOne, Set };
  struct Token {
    Kind kind;
    std::string chars;     // Literal: the text; Set: members and ranges as "a-z" triples
    bool negated = false;  // Set only
  };
  bool set_contains(const Token& t, unsigned char c) const;
  bool match_one(const Token& t, std::string_view rest) const;
  bool match_greedy(std::string_view label) const;

  std::string text_;
  std::vector<Token> tokens_;
  bool literal_ = true;  // no wildcard: compare whole text
};

}  // namespace fh::context
