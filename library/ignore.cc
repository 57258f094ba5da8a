// Ignore files: reading .ignore and .gitignore rules and matching paths against them.
#include "library/ignore.h"

#include <cstring>

namespace fh::library::ignore {
namespace {

using uchar = unsigned char;

bool is_glob_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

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
    std::string why;
    r.glob = r.basename_only ? Wildmatch::compile(p, false, &why) : Wildmatch::compile(p.substr(r.prefix), true, &why);
    if (!why.empty()) {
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
    if (r.prefix == pat.size())
      return base.size() == pat.size() && std::memcmp(base.data(), pat.data(), pat.size()) == 0;
    if (r.ends_with) {
      std::size_t n = pat.size() - 1;
      return n <= base.size() && std::memcmp(base.data() + base.size() - n, pat.data() + 1, n) == 0;
    }
    if (r.tail && (base.size() < r.tail ||
                   std::memcmp(base.data() + base.size() - r.tail, pat.data() + pat.size() - r.tail, r.tail) != 0))
      return false;
    return r.glob.matches(base);
  }
  // A pattern with a "/" matches the whole relative path; its literal
  // prefix is compared first and the rest matched by the compiled glob
  // (which, as git does, reads the rest as a pattern of its own: "**"
  // right after the prefix counts as a whole component).
  std::size_t prefix = r.prefix;
  if (prefix) {
    if (prefix > rel.size() || std::memcmp(pat.data(), rel.data(), prefix) != 0) return false;
    if (prefix == pat.size() && prefix == rel.size()) return true;
  }
  if (r.tail && (rel.size() < prefix + r.tail ||
                 std::memcmp(rel.data() + rel.size() - r.tail, pat.data() + pat.size() - r.tail, r.tail) != 0))
    return false;
  return r.glob.matches(rel.substr(prefix));
}

Match IgnoreFile::match(std::string_view rel, std::string_view base, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (rule_matches(*it, rel, base)) return it->negated ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

}  // namespace fh::library::ignore
