// The gitignore pattern language ("wildmatch") compiled into a small state
// machine, so that a match costs at most (pattern steps × text length) — a
// pattern of many "*" or "**/" cannot make a match take exponential time.
//
// Semantics are git's: "?" one byte, "[...]" one byte of a set (ranges,
// "[!...]"/"[^...]", "[:class:]", "\" escapes inside), "\" escapes the next
// byte, "*" any run of bytes. With `pathname`, "?", sets and "*" never match
// "/"; "**" matches across "/" when it is a whole component (at the start
// or after "/", and at the end or before "/"), and "**/" also matches no
// folder at all ("a/**/b" matches "a/b"). Consecutive "**/" mean the same as
// one. Any other run of stars is one "*". Matching is byte-wise and
// case-sensitive.
//
// Thread-safety: a Wildmatch is immutable after compile() and may be matched
// from any number of threads. Matching allocates only for patterns of more
// than 63 steps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fh::library::ignore {

class Wildmatch {
 public:
  // Compiles `pattern` (its first NUL byte, if any, ends it). A pattern that
  // can never match because of its syntax (an unclosed "[", a dangling "\",
  // an unknown "[:class:]") compiles to one that matches nothing, and
  // `error` (when given) receives the reason; otherwise `error` is cleared.
  static Wildmatch compile(std::string_view pattern, bool pathname, std::string* error = nullptr);

  // Whether the whole of `text` matches.
  bool matches(std::string_view text) const;

  // The number of steps (for tests: collapsed forms compile smaller).
  std::size_t size() const { return steps_.size(); }

 private:
  enum class Op : std::uint8_t {
    Byte,   // one byte equal to `arg`
    Class,  // one byte of classes_[arg]
    Run,    // any run of bytes; never "/" unless `arg` is 1
    Skip,   // no byte: on to the next step, or `arg` steps further
  };
  struct Step {
    Op op;
    std::uint32_t arg;
  };
  using ByteSet = std::array<std::uint64_t, 4>;

  void push(Op op, std::uint32_t arg) { steps_.push_back({op, arg}); }
  void add_epsilons(std::uint64_t* states) const;
  template <class Take>
  bool step_word(std::size_t base, std::uint64_t live, unsigned char c, Take&& take) const;

  std::vector<Step> steps_;
  std::vector<ByteSet> classes_;
  std::vector<std::uint32_t> epsilon_steps_;  // Run and Skip steps, in order
  // The same steps as bit masks, for patterns of fewer than 64 steps.
  std::uint64_t close_word(std::uint64_t states) const;
  std::vector<std::pair<unsigned char, std::uint64_t>> byte_steps_;   // a byte and the Byte steps that take it
  std::vector<std::pair<std::uint32_t, std::uint64_t>> class_steps_;  // classes_ index and its step
  std::uint64_t any_runs_ = 0, name_runs_ = 0, skips_ = 0;
  bool never_ = false;
};

// Compiles and matches in one go.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace fh::library::ignore
