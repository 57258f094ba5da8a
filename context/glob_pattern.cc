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

bool GlobPattern::match_from(std::size_t token, std::string_view rest) const {
  for (; token < tokens_.size(); ++token) {
    const Token& t = tokens_[token];
    switch (t.kind) {
      case Kind::Literal:
        if (rest.substr(0, t.chars.size()) != t.chars) return false;
        rest.remove_prefix(t.chars.size());
        break;
      case Kind::AnyOne:
        if (rest.empty()) return false;
        rest.remove_prefix(1);
        break;
      case Kind::Set:
        if (rest.empty() || !set_contains(t, static_cast<unsigned char>(rest.front()))) return false;
        rest.remove_prefix(1);
        break;
      case Kind::AnyRun:
        if (token + 1 == tokens_.size()) return true;
        for (std::size_t skip = 0; skip <= rest.size(); ++skip)
          if (match_from(token + 1, rest.substr(skip))) return true;
        return false;
    }
  }
  return rest.empty();
}

bool GlobPattern::matches(std::string_view label) const {
  if (literal_) return label == text_;
  return match_from(0, label);
}

}  // namespace fh::context
