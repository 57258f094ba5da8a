// Glob matching of window and web-view labels.
#include "context/glob_pattern.h"

namespace fh::context {

std::optional<GlobPattern> GlobPattern::compile(std::string_view text) {
  GlobPattern g;
  g.text_ = std::string(text);
  auto literal = [&](char c) {
    if (g.tokens_.empty() || g.tokens_.back().kind != Kind::Literal) g.tokens_.push_back({Kind::Literal, {}});
    g.tokens_.back().chars.push_back(c);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      literal(text[++i]);
      g.literal_ = false;  // the text differs from what it matches
    } else if (c == '*') {
      if (g.tokens_.empty() || g.tokens_.back().kind != Kind::AnyRun) g.tokens_.push_back({Kind::AnyRun, {}});
      g.literal_ = false;
    } else if (c == '?') {
      g.tokens_.push_back({Kind::AnyOne, {}});
      g.literal_ = false;
    } else if (c == '[') {
      Token set{Kind::Set, {}};
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) set.negated = true, ++j;
      bool first = true, closed = false;
      // Members are stored as ranges: three bytes "lo-hi" each.
      for (; j < text.size(); ++j) {
        char m = text[j];
        if (m == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (m == '\\' && j + 1 < text.size()) m = text[++j];
        char hi = m;
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          hi = text[j + 2];
          if (hi == '\\' && j + 3 < text.size()) hi = text[++j + 2];
          j += 2;
        }
        set.chars += {m, '-', hi};
      }
      if (!closed) return std::nullopt;
      g.tokens_.push_back(std::move(set));
      g.literal_ = false;
      i = j;
    } else {
      literal(c);
    }
  }
  return g;
}

bool GlobPattern::set_contains(const Token& t, unsigned char c) const {
  bool in = false;
  for (std::size_t k = 0; k + 2 < t.chars.size(); k += 3) {
    auto lo = static_cast<unsigned char>(t.chars[k]), hi = static_cast<unsigned char>(t.chars[k + 2]);
    if (lo <= c && c <= hi) {
      in = true;
      break;
    }
  }
  return in != t.negated;
}

bool GlobPattern::match_one(const Token& t, std::string_view rest) const {
  switch (t.kind) {
    case Kind::Literal:
      return rest.substr(0, t.chars.size()) == t.chars;
    case Kind::AnyOne:
      return !rest.empty();
    case Kind::Set:
      return !rest.empty() && set_contains(t, static_cast<unsigned char>(rest.front()));
    case Kind::AnyRun:
      return true;
  }
  return false;
}

// The classic greedy match with one resume point: each "*" first takes
// nothing; on a mismatch the latest "*" takes one more character and the
// tokens after it are tried again. A later "*" that matches makes earlier
// ones final, so a match costs at most (tokens × label length) steps.
bool GlobPattern::match_greedy(std::string_view label) const {
  std::size_t token = 0, at = 0;
  std::size_t star_token = tokens_.size(), star_at = 0;  // no "*" seen yet
  while (true) {
    if (token < tokens_.size()) {
      const Token& t = tokens_[token];
      if (t.kind == Kind::AnyRun) {
        star_token = token++;
        star_at = at;
        continue;
      }
      if (match_one(t, label.substr(at))) {
        at += t.kind == Kind::Literal ? t.chars.size() : 1;
        ++token;
        continue;
      }
    } else if (at == label.size()) {
      return true;
    }
    if (star_token == tokens_.size() || star_at >= label.size()) return false;
    token = star_token + 1;
    at = ++star_at;
  }
}

bool GlobPattern::matches(std::string_view label) const {
  if (literal_) return label == text_;
  return match_greedy(label);
}

}  // namespace fh::context
