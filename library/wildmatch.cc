// The gitignore pattern language compiled and matched without exponential backtracking.
#include "library/wildmatch.h"

#include <algorithm>
#include <bit>

namespace fh::library::ignore {
namespace {

using uchar = unsigned char;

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
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

constexpr const char* kUnclosed = "unclosed character class; missing ']'";

template <class Set>
void set_range(Set& bits, unsigned lo, unsigned hi) {
  for (unsigned c = lo; c <= hi; ++c) bits[c >> 6] |= std::uint64_t{1} << (c & 63);
}

// Reads the set whose "[" is at pat[i]. On success returns the index of its
// closing "]" and fills `bits`; on a syntax error returns npos and sets *why.
// Reads the set exactly as git does: "]" first is a member, "-" makes a
// range only between two members, "[:name:]" is a class and "[:" without a
// closing ":]" an ordinary "[".
template <class Set>
std::size_t read_set(std::string_view pat, std::size_t i, Set& bits, bool& negated, const char** why) {
  auto at = [&](std::size_t k) -> uchar { return k < pat.size() ? static_cast<uchar>(pat[k]) : 0; };
  std::size_t p = i + 1;
  uchar p_ch = at(p);
  if (p_ch == '^') p_ch = '!';
  negated = p_ch == '!';
  if (negated) p_ch = at(++p);
  uchar prev_ch = 0;
  do {
    if (!p_ch) return *why = kUnclosed, std::string_view::npos;
    if (p_ch == '\\') {
      p_ch = at(++p);
      if (!p_ch) return *why = kUnclosed, std::string_view::npos;
      set_range(bits, p_ch, p_ch);
    } else if (p_ch == '-' && prev_ch && at(p + 1) && at(p + 1) != ']') {
      p_ch = at(++p);
      if (p_ch == '\\') {
        p_ch = at(++p);
        if (!p_ch) return *why = kUnclosed, std::string_view::npos;
      }
      if (prev_ch <= p_ch) set_range(bits, prev_ch, p_ch);
      p_ch = 0;  // so that the next "-" is a member
    } else if (p_ch == '[' && at(p + 1) == ':') {
      std::size_t s = p += 2;
      while ((p_ch = at(p)) && p_ch != ']') ++p;
      if (!p_ch) return *why = kUnclosed, std::string_view::npos;
      if (p < s + 1 || at(p - 1) != ':') {
        // No ":]": an ordinary "[" in the set, and reading goes on after it.
        p = s - 2;
        p_ch = '[';
        set_range(bits, p_ch, p_ch);
        continue;
      }
      std::string_view name = pat.substr(s, p - s - 1);
      if (!known_class(name)) return *why = "invalid character class", std::string_view::npos;
      for (unsigned c = 1; c < 256; ++c)
        if (class_matches(name, static_cast<uchar>(c))) set_range(bits, c, c);
      p_ch = 0;
    } else {
      set_range(bits, p_ch, p_ch);
    }
  } while (prev_ch = p_ch, (p_ch = at(++p)) != ']');
  return p;
}

bool test_bit(const std::uint64_t* s, std::size_t i) { return (s[i >> 6] >> (i & 63)) & 1u; }
void set_bit(std::uint64_t* s, std::size_t i) { s[i >> 6] |= std::uint64_t{1} << (i & 63); }

}  // namespace

Wildmatch Wildmatch::compile(std::string_view pat, bool pathname, std::string* error) {
  if (auto z = pat.find('\0'); z != std::string_view::npos) pat = pat.substr(0, z);
  if (error) error->clear();
  Wildmatch g;
  auto at = [&](std::size_t k) -> uchar { return k < pat.size() ? static_cast<uchar>(pat[k]) : 0; };
  auto fail = [&](const char* why) {
    if (error) *error = why;
    g.steps_.clear();
    g.never_ = true;
    return g;
  };
  auto add_class = [&](ByteSet bits) {
    if (pathname) bits['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));
    g.classes_.push_back(bits);
    g.push(Op::Class, static_cast<std::uint32_t>(g.classes_.size() - 1));
  };
  bool after_dir_star = false;  // the last steps are a "**/"
  std::size_t i = 0;
  while (i < pat.size()) {
    bool dir_star = false;
    uchar c = at(i);
    if (c == '\\') {
      if (i + 1 >= pat.size()) return fail("dangling '\\'");
      g.push(Op::Byte, at(i + 1));
      i += 2;
    } else if (c == '?') {
      add_class(ByteSet{~0ull, ~0ull, ~0ull, ~0ull});
      ++i;
    } else if (c == '[') {
      ByteSet bits{};
      bool negated = false;
      const char* why = nullptr;
      std::size_t end = read_set(pat, i, bits, negated, &why);
      if (end == std::string_view::npos) return fail(why);
      if (negated)
        for (auto& w : bits) w = ~w;
      add_class(bits);
      i = end + 1;
    } else if (c == '*') {
      std::size_t run = i;
      while (at(i) == '*') ++i;
      // "**" is special only as a whole component.
      bool whole = i - run >= 2 && (run == 0 || pat[run - 1] == '/') &&
                   (at(i) == 0 || at(i) == '/' || (at(i) == '\\' && at(i + 1) == '/'));
      if (!whole) {
        g.push(Op::Run, pathname ? 0 : 1);
      } else if (at(i) == '/') {
        // "**/": no folder at all, or any run ending in "/". A second one
        // right after adds nothing.
        ++i;
        if (!after_dir_star) {
          g.push(Op::Skip, 2);
          g.push(Op::Run, 1);
          g.push(Op::Byte, '/');
        }
        dir_star = true;
      } else {
        g.push(Op::Run, 1);
      }
    } else {
      g.push(Op::Byte, c);
      ++i;
    }
    after_dir_star = dir_star;
  }
  for (std::size_t k = 0; k < g.steps_.size(); ++k) {
    const Step& s = g.steps_[k];
    if (s.op == Op::Run || s.op == Op::Skip) g.epsilon_steps_.push_back(static_cast<std::uint32_t>(k));
    if (k >= 63) continue;
    const std::uint64_t bit = std::uint64_t{1} << k;
    switch (s.op) {
      case Op::Byte: {
        auto it = std::find_if(g.byte_steps_.begin(), g.byte_steps_.end(), [&](auto& e) { return e.first == s.arg; });
        if (it == g.byte_steps_.end())
          g.byte_steps_.emplace_back(static_cast<unsigned char>(s.arg), bit);
        else
          it->second |= bit;
        break;
      }
      case Op::Class:
        g.class_steps_.emplace_back(s.arg, bit);
        break;
      case Op::Run:
        (s.arg == 1 ? g.any_runs_ : g.name_runs_) |= bit;
        break;
      case Op::Skip:
        g.skips_ |= bit;
        break;
    }
  }
  return g;
}

// Steps that take no byte: a run may be empty, a skip jumps ahead. Every
// such edge points forward, so one pass in order closes the set.
std::uint64_t Wildmatch::close_word(std::uint64_t states) const {
  while (true) {
    const std::uint64_t skips = states & skips_;
    const std::uint64_t more = states | ((states & (any_runs_ | name_runs_ | skips_)) << 1) | (skips << 3);
    if (more == states) return states;
    states = more;
  }
}

void Wildmatch::add_epsilons(std::uint64_t* states) const {
  for (std::uint32_t k : epsilon_steps_) {
    if (!test_bit(states, k)) continue;
    set_bit(states, k + 1);
    if (steps_[k].op == Op::Skip) set_bit(states, k + 1 + steps_[k].arg);
  }
}

// One byte: each live step (bits of `live` numbered from `base`) that takes
// `c` moves on, a run stays; `take` receives the steps reached.
template <class Take>
bool Wildmatch::step_word(std::size_t base, std::uint64_t live, unsigned char c, Take&& take) const {
  bool alive = false;
  for (; live; live &= live - 1) {
    const auto k = base + static_cast<std::size_t>(std::countr_zero(live));
    const Step& s = steps_[k];
    switch (s.op) {
      case Op::Byte:
        if (c == s.arg) take(k + 1), alive = true;
        break;
      case Op::Class:
        if ((classes_[s.arg][c >> 6] >> (c & 63)) & 1u) take(k + 1), alive = true;
        break;
      case Op::Run:
        if (s.arg == 1 || c != '/') take(k), alive = true;
        break;
      case Op::Skip:
        break;
    }
  }
  return alive;
}

bool Wildmatch::matches(std::string_view text) const {
  if (never_) return false;
  const std::size_t n = steps_.size();  // state n: the whole pattern matched
  // A final "**" (or a "*" without pathname) takes whatever is left.
  const bool tail_takes_all = n && steps_[n - 1].op == Op::Run && steps_[n - 1].arg == 1;
  if (n < 64) {
    // The usual case: every state is one bit of a word, and a byte moves
    // them all at once (shift-and).
    std::uint64_t cur = close_word(1);
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (tail_takes_all && ((cur >> (n - 1)) & 1u)) return true;
      std::uint64_t takes = 0;
      for (const auto& [byte, mask] : byte_steps_)
        if (byte == c) takes |= mask;
      for (const auto& [cls, bit] : class_steps_)
        if ((classes_[cls][c >> 6] >> (c & 63)) & 1u) takes |= bit;
      const std::uint64_t stays = cur & (c == '/' ? any_runs_ : any_runs_ | name_runs_);
      const std::uint64_t next = ((cur & takes) << 1) | stays;
      if (!next) return false;
      cur = close_word(next);
    }
    return (cur >> n) & 1u;
  }
  const std::size_t words = (n + 64) / 64;
  std::vector<std::uint64_t> cur(words), next(words);
  set_bit(cur.data(), 0);
  add_epsilons(cur.data());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (tail_takes_all && test_bit(cur.data(), n - 1)) return true;
    std::fill(next.begin(), next.end(), 0);
    bool alive = false;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t live = cur[w];
      if (w == n / 64) live &= (std::uint64_t{1} << (n % 64)) - 1;  // not the final state
      alive |= step_word(w * 64, live, c, [&](std::size_t k) { set_bit(next.data(), k); });
    }
    if (!alive) return false;
    add_epsilons(next.data());
    std::swap(cur, next);
  }
  return test_bit(cur.data(), n);
}

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return Wildmatch::compile(pattern, pathname).matches(text);
}

}  // namespace fh::library::ignore
