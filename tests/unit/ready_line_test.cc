// The server's ready line: accepted and refused forms.
#include "shell/ready_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fh::shell {
namespace {

// One table row: a line handed to parse_ready_line and the port it must yield when the line is
// accepted.
struct Case {
  std::string line;
  std::optional<int> port;  // nullopt: not a ready line
};

// Accepted rows use the object form, with keys in any order, extra keys and whitespace around
// tokens, or use the two-element array [ready, port]. Refused rows show the rules. Ready and port
// must each appear exactly once, and any repeated top-level key spoils the line. Port must be a
// plain non-negative integer from 0 to 65535, so -0, 1e2 and 5173.0 fail although they name whole
// numbers. Ready must be a JSON boolean. Only spaces, tabs, CR and LF may surround the value: a
// vertical tab or a comment spoils it.
TEST(ParseReadyLine, AcceptedAndRefusedForms) {
  const Case cases[] = {
      // Accepted.
      {R"({"ready":true,"port":5173})", 5173},
      {R"({"port":5173,"ready":true})", 5173},
      {R"({"ready":false,"port":5173})", 5173},
      {R"([true,5173])", 5173},
      {R"([false,0])", 0},
      {R"({"ready":true,"port":65535})", 65535},
      {R"({"port":1,"ready":true,"extra":{"a":[1,{"b":null}],"a":2}})", 1},
      {R"({"x":"s","ready":true,"y":1.5,"port":7,"z":null,"w":[],"v":false,"u":-3})", 7},
      {" \t{\"ready\":true,\"port\":80} \t\r\n ", 80},
      {"{ \"ready\" : true , \"port\" : 80 }", 80},
      {R"({"re\u0061dy":true,"port":80})", 80},  // escapes in keys count
      // Missing or duplicate keys.
      {R"({"ready":true})", std::nullopt},
      {R"({"port":5173})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"ready":true,"port":1,"port":2})", std::nullopt},
      {R"({"ready":true,"ready":true,"port":1})", std::nullopt},
      {R"({"ready":true,"port":1,"x":1,"x":2})", std::nullopt},
      // Wrong port types.
      {R"({"ready":true,"port":70000})", std::nullopt},
      {R"({"ready":true,"port":65536})", std::nullopt},
      {R"({"ready":true,"port":-1})", std::nullopt},
      {R"({"ready":true,"port":-0})", std::nullopt},
      {R"({"ready":true,"port":5173.0})", std::nullopt},
      {R"({"ready":true,"port":5.173e3})", std::nullopt},
      {R"({"ready":true,"port":1e2})", std::nullopt},
      {R"({"ready":true,"port":"5173"})", std::nullopt},
      {R"({"ready":true,"port":null})", std::nullopt},
      {R"({"ready":true,"port":true})", std::nullopt},
      {R"({"ready":true,"port":[5173]})", std::nullopt},
      {R"({"ready":true,"port":18446744073709551616})", std::nullopt},
      {R"({"ready":true,"port":18446744073709551615})", std::nullopt},
      // Wrong ready types.
      {R"({"ready":"true","port":1})", std::nullopt},
      {R"({"ready":1,"port":1})", std::nullopt},
      {R"({"ready":null,"port":1})", std::nullopt},
      {R"({"ready":{},"port":1})", std::nullopt},
      // Arrays of another shape.
      {R"([true])", std::nullopt},
      {R"([true,1,2])", std::nullopt},
      {R"([])", std::nullopt},
      {R"([5173,true])", std::nullopt},
      {R"([[true],5173])", std::nullopt},
      {R"([true,"5173"])", std::nullopt},
      // Text around the value, or not JSON at all.
      {R"({"ready":true,"port":1} x)", std::nullopt},
      {R"({"ready":true,"port":1}{})", std::nullopt},
      {R"({"ready":true,"port":1},)", std::nullopt},
      {R"(x{"ready":true,"port":1})", std::nullopt},
      {R"("ready")", std::nullopt},
      {"true", std::nullopt},
      {"5173", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"ready":true,"port":1)", std::nullopt},
      {R"({"ready":true,"port":1,})", std::nullopt},
      {R"({"ready":true,/*c*/"port":1})", std::nullopt},
      {"{\"ready\":true,\"port\":1}\v", std::nullopt},
      {"Listening on http://127.0.0.1:5173/", std::nullopt},
  };
  // An accepted row uses ASSERT so that a refusal ends the test before got-> is read from an empty
  // optional.
  for (const Case& c : cases) {
    auto got = parse_ready_line(c.line);
    if (c.port) {
      ASSERT_TRUE(got.has_value()) << c.line;
      EXPECT_EQ(got->port, *c.port) << c.line;
    } else {
      // The text after << is built only when the expectation fails, which is when got holds a
      // value, so got->port is never read from an empty optional.
      EXPECT_FALSE(got.has_value()) << c.line << " read as port " << got->port;
    }
  }
}

// The ready flag comes back as given, in either form; a false flag is kept and does not refuse the
// line.
TEST(ParseReadyLine, ReadyValueIsKept) {
  EXPECT_TRUE(parse_ready_line(R"([true,1])")->ready);
  EXPECT_FALSE(parse_ready_line(R"({"port":1,"ready":false})")->ready);
}

// Other keys' values are skipped whatever they hold, as long as they are
// well-formed JSON: any depth of nesting and any escape, lone surrogates
// included.
TEST(ParseReadyLine, SkipsAnyWellFormedValue) {
  // nested writes depth copies of open, then inner, then depth copies of close; nested(2, "[",
  // "1", "]") gives [[1]].
  auto nested = [](std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string v;
    for (std::size_t k = 0; k < depth; ++k) v += open;
    v += inner;
    for (std::size_t k = 0; k < depth; ++k) v += close;
    return v;
  };
  // Puts the value under the key x, between ready and port, so only the skipping of that value
  // decides whether the line is accepted; 9 is the port every accepted row expects.
  auto line = [](const std::string& value) { return R"({"ready":true,"x":)" + value + R"(,"port":9})"; };
  // Balanced nesting far past 128 levels, up to a million brackets, must be accepted. Among the
  // refused rows: nested(129, ...) plus one more ] leaves an extra closer. substr(1) drops the
  // first [, so closers outnumber openers. [ paired with } mismatches. Nesting of {} has no key.
  // nested(1000, "[", "1,", "]") ends its innermost array with a trailing comma.
  const Case cases[] = {
      {line(nested(100, "[", "", "]")), 9},
      {line(nested(129, "[", "", "]")), 9},
      {line(nested(129, R"({"a":)", "1", "}")), 9},
      {line(nested(200000, R"([{"k":[1,"s",null],"v":)", "true", "}]")), 9},
      {line(nested(1000000, "[", R"("deep")", "]")), 9},
      {line(R"("\ud800")"), 9},          // a lone high surrogate
      {line(R"("\uDFFF")"), 9},          // a lone low surrogate
      {line(R"("a\ud800\u0041b")"), 9},  // a high one followed by an ordinary escape
      {line(R"("\ud83d\ude00 \uD83D\uDE00")"), 9},
      {line(R"({"\udc00":1,"\udc00":2})"), 9},  // nested keys may repeat
      {line(R"("\"\\\/\b\f\n\r\t")"), 9},
      {line(R"(["caf)"
            "\xC3\xA9"
            R"(", "\u00e9", "日本"])"),
       9},
      {line(R"([1e99999, -0.5E-3, 123456789012345678901234567890, 0, -0])"), 9},
      {line(R"( [ { } , [ ] , { "a" : [ ] } ] )"), 9},
      {R"({"\ud800":1,"ready":true,"port":9})", 9},  // a lone surrogate in a key of its own
      // Malformed skipped values still spoil the line, however deep.
      {line(nested(129, "[", "", "]") + "]"), std::nullopt},
      {line(nested(200000, "[", "", "]").substr(1)), std::nullopt},
      {line(nested(1000, "[", "", "}")), std::nullopt},
      {line(nested(1000, "{", "", "}")), std::nullopt},  // a key missing
      {line(nested(1000, "[", "1,", "]")), std::nullopt},
      {line(R"("\ud8")"), std::nullopt},
      {line(R"("\x41")"), std::nullopt},
      {line(R"("\u12G4")"), std::nullopt},
      {line("\"tab\there\""), std::nullopt},
      {line("\"bad \xFF byte\""), std::nullopt},
      {line("\"overlong \xC0\xAF\""), std::nullopt},
      {line(R"("unterminated)"), std::nullopt},
      {line("01"), std::nullopt},
      {line("1."), std::nullopt},
      {line(".5"), std::nullopt},
      {line("-"), std::nullopt},
      {line("1e"), std::nullopt},
      {line("+1"), std::nullopt},
      {line("tru"), std::nullopt},
      {line("nul"), std::nullopt},
      {line("[1,]"), std::nullopt},
      {line(R"({"a":1,})"), std::nullopt},
      {line(R"({"a" 1})"), std::nullopt},
      {line(R"({1:1})"), std::nullopt},
      {line(""), std::nullopt},
      // The top-level keys are compared as JSON text: escapes decoded.
      {R"({"ready":true,"port":9,"\u0070ort":10})", std::nullopt},
      {R"({"ready":true,"\ud800":1,"port":9,"\uD800":2})", std::nullopt},
      // Many keys: a repeat is found among them too.
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"ready":true,"port":9})", 9},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"ready":true,"port":9,"e":0})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_ready_line(c.line);
    // Lines over 120 characters are shown as their first and last 60 with ... between, so a
    // failing million-bracket row prints 123 characters rather than megabytes.
    const std::string shown =
        c.line.size() > 120 ? c.line.substr(0, 60) + "..." + c.line.substr(c.line.size() - 60) : c.line;
    if (c.port) {
      ASSERT_TRUE(got.has_value()) << shown;
      EXPECT_EQ(got->port, *c.port) << shown;
    } else {
      EXPECT_FALSE(got.has_value()) << shown;
    }
  }
}

}  // namespace
}  // namespace fh::shell
