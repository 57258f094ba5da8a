#include "library/ignore.h"

#include <cstring>

namespace fh::library::ignore {
namespace {

using uchar = unsigned char;

enum Result { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

bool is_glob_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool class_matches(std::string_view name, uchar c) {
  auto is = [&](const char* n) { return name == n; };
  if (is("alnum")) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (is("alpha")) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  if (is("blank")) return c == ' ' || c == '\t';
  if (is("cntrl")) return c < 0x20 || c == 0x7f;
  if (is("digit")) return c >= '0' && c <= '9';
  if (is("graph")) return c > 0x20 && c < 0x7f;
  if (is("lower")) return c >= 'a' && c <= 'z';
  if (is("print")) return c >= 0x20 && c < 0x7f;
  if (is("punct")) return c > 0x20 && c < 0x7f && !((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
  if (is("space")) return c == ' ' || (c >= '\t' && c <= '\r');
  if (is("upper")) return c >= 'A' && c <= 'Z';
  if (is("xdigit")) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
  return false;
}

bool known_class(std::string_view name) {
  static constexpr std::string_view names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                               "lower", "print", "punct", "space", "upper", "xdigit"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// git's dowild, case-sensitive. Both strings NUL-terminated.
int dowild(const uchar* p, const uchar* text, bool pathname) {
  const uchar* pattern = p;
  uchar p_ch;
  for (; (p_ch = *p) != '\0'; text++, p++) {
    int matched;
    bool match_slash;
    uchar t_ch = *text;
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*':
        if (*++p == '*') {
          const uchar* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern || *prev_p == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may match no directory at all: "a/**/b" matches "a/b".
            if (p[0] == '/' && dowild(p + 1, text, pathname) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          // A trailing "**" matches everything; a trailing "*" only the rest of this component.
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        } else if (!match_slash && *p == '/') {
          // One "*" followed by "/" matches the rest of this component.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;  // the slash is consumed by the loop
        }
        while (true) {
          if (t_ch == '\0') break;
          // Skip ahead to the next occurrence of a following literal.
          if (!is_glob_special(*p)) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              text++;
            }
            if (t_ch != p_ch) return kNoMatch;
          }
          if ((matched = dowild(p, text, pathname)) != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        uchar prev_ch = 0;
        bool hit = false;
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) hit = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) hit = true;
            p_ch = 0;  // so that prev_ch becomes 0
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            for (; (p_ch = *p) && p_ch != ']'; p++) {
            }
            if (!p_ch) return kAbortAll;
            long n = p - s - 1;
            if (n < 0 || p[-1] != ':') {
              // No ":]": an ordinary "[" in the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) hit = true;
              continue;
            }
            std::string_view name(reinterpret_cast<const char*>(s), static_cast<std::size_t>(n));
            if (!known_class(name)) return kAbortAll;
            if (class_matches(name, t_ch)) hit = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            hit = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (hit == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

// The reason a pattern can never match because of its syntax, or empty.
// Follows the same steps as dowild through every character class.
std::string syntax_error(const std::string& pattern) {
  const uchar* p = reinterpret_cast<const uchar*>(pattern.c_str());
  for (; *p; ++p) {
    if (*p == '\\') {
      if (!p[1]) return "dangling '\\'";
      ++p;
      continue;
    }
    if (*p != '[') continue;
    uchar p_ch = *++p;
    if (p_ch == '^' || p_ch == '!') p_ch = *++p;
    uchar prev_ch = 0;
    do {
      if (!p_ch) return "unclosed character class; missing ']'";
      if (p_ch == '\\') {
        p_ch = *++p;
        if (!p_ch) return "unclosed character class; missing ']'";
      } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
        p_ch = *++p;
        if (p_ch == '\\') {
          p_ch = *++p;
          if (!p_ch) return "unclosed character class; missing ']'";
        }
        p_ch = 0;
      } else if (p_ch == '[' && p[1] == ':') {
        const uchar* s = p += 2;
        for (; (p_ch = *p) && p_ch != ']'; p++) {
        }
        if (!p_ch) return "unclosed character class; missing ']'";
        long n = p - s - 1;
        if (n < 0 || p[-1] != ':') {
          p = s - 2;
          p_ch = '[';
          continue;
        }
        if (!known_class(std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(n))))
          return "invalid character class";
        p_ch = 0;
      }
    } while (prev_ch = p_ch, (p_ch = *++p) != ']');
  }
  return {};
}

// git drops trailing spaces unless escaped with "\"; tabs stay.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  bool in_spaces = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
    } else if (c == '\\') {
      ++i;
      if (i >= line.size()) return line;
      in_spaces = false;
    } else {
      in_spaces = false;
    }
  }
  return in_spaces ? line.substr(0, keep) : line;
}

std::uint32_t simple_length(std::string_view s) {
  std::uint32_t n = 0;
  while (n < s.size() && !is_glob_special(static_cast<uchar>(s[n]))) ++n;
  return n;
}

// The pattern's trailing run of plain bytes, which every text it matches
// must end with. Stops at anything that may belong to a wildcard or class.
std::uint32_t literal_tail(std::string_view s) {
  std::uint32_t n = 0;
  while (n < s.size()) {
    char c = s[s.size() - 1 - n];
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '/') break;
    ++n;
  }
  return n;
}

}  // namespace

bool wildmatch(const char* pattern, const char* text, bool pathname) {
  return dowild(reinterpret_cast<const uchar*>(pattern), reinterpret_cast<const uchar*>(text), pathname) == kMatch;
}

IgnoreFile IgnoreFile::parse(std::string_view contents) {
  IgnoreFile out;
  if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);
  std::uint64_t lineno = 0;
  while (!contents.empty()) {
    std::size_t nl = contents.find('\n');
    std::string_view line = contents.substr(0, nl);
    contents.remove_prefix(nl == std::string_view::npos ? contents.size() : nl + 1);
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line is read as a C string: a NUL byte ends it.
    if (auto z = line.find('\0'); z != std::string_view::npos) line = line.substr(0, z);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    if (line.empty()) continue;

    Rule r{};
    std::string_view p = line;
    if (p.front() == '!') {
      r.negated = true;
      p.remove_prefix(1);
    }
    if (!p.empty() && p.back() == '/') {
      r.dir_only = true;
      p.remove_suffix(1);
    }
    r.basename_only = p.find('/') == std::string_view::npos;
    r.ends_with = !p.empty() && p.front() == '*' && simple_length(p.substr(1)) == p.size() - 1;
    if (!r.basename_only && !p.empty() && p.front() == '/') p.remove_prefix(1);
    r.pattern.assign(p);
    r.prefix = simple_length(p);
    r.tail = literal_tail(p);
    if (std::string why = syntax_error(r.pattern); !why.empty()) {
      out.errors_.push_back({lineno, std::string(line), std::move(why)});
      continue;
    }
    out.rules_.push_back(std::move(r));
  }
  return out;
}

bool IgnoreFile::rule_matches(const Rule& r, std::string_view rel, std::string_view base) {
  const std::string& pat = r.pattern;
  if (r.basename_only) {
    if (r.prefix == pat.size()) return base.size() == pat.size() && std::memcmp(base.data(), pat.data(), pat.size()) == 0;
    if (r.ends_with) {
      std::size_t n = pat.size() - 1;
      return n <= base.size() && std::memcmp(base.data() + base.size() - n, pat.data() + 1, n) == 0;
    }
    if (r.tail && (base.size() < r.tail || std::memcmp(base.data() + base.size() - r.tail,
                                                       pat.data() + pat.size() - r.tail, r.tail) != 0))
      return false;
    return dowild(reinterpret_cast<const uchar*>(pat.c_str()), reinterpret_cast<const uchar*>(base.data()), false) ==
           kMatch;
  }
  // A pattern with a "/" matches the whole relative path; its literal
  // prefix is compared first and the rest handed to wildmatch.
  std::size_t prefix = r.prefix;
  if (prefix) {
    if (prefix > rel.size() || std::memcmp(pat.data(), rel.data(), prefix) != 0) return false;
    if (prefix == pat.size() && prefix == rel.size()) return true;
  }
  if (r.tail && (rel.size() < prefix + r.tail ||
                 std::memcmp(rel.data() + rel.size() - r.tail, pat.data() + pat.size() - r.tail, r.tail) != 0))
    return false;
  return dowild(reinterpret_cast<const uchar*>(pat.c_str() + prefix), reinterpret_cast<const uchar*>(rel.data() + prefix),
                true) == kMatch;
}

Match IgnoreFile::match(std::string_view rel, std::string_view base, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (rule_matches(*it, rel, base)) return it->negated ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

}  // namespace fh::library::ignore
