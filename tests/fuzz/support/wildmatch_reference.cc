// The pattern matcher as git writes it (recursive backtracking), kept as a
// reference for differential fuzzing of the compiled matcher. Exponential on
// patterns with many stars: callers bound the number of stars they give it.
#include "tests/fuzz/support/wildmatch_reference.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace fh::fuzz {
namespace {

using uchar = unsigned char;

enum Result { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

bool is_glob_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// The POSIX classes by <cctype> in the "C" locale (never changed here).
struct NamedClass {
  std::string_view name;
  int (*test)(int);
};
constexpr NamedClass kClasses[] = {{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
                                   {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
                                   {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};

bool class_matches(std::string_view name, uchar c) {
  for (const auto& k : kClasses)
    if (k.name == name) return k.test(c) != 0;
  return false;
}

bool known_class(std::string_view name) {
  for (const auto& k : kClasses)
    if (k.name == name) return true;
  return false;
}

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

}  // namespace

bool reference_wildmatch(const char* pattern, const char* text, bool pathname) {
  return dowild(reinterpret_cast<const uchar*>(pattern), reinterpret_cast<const uchar*>(text), pathname) == kMatch;
}

}  // namespace fh::fuzz
