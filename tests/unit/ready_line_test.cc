// The server's ready line: accepted and refused forms.
#include "shell/ready_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fh::shell {
namespace {

struct Case {
  std::string line;
  std::optional<int> port;  // nullopt: not a ready line
};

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
  for (const Case& c : cases) {
    auto got = parse_ready_line(c.line);
    if (c.port) {
      ASSERT_TRUE(got.has_value()) << c.line;
      EXPECT_EQ(got->port, *c.port) << c.line;
    } else {
      EXPECT_FALSE(got.has_value()) << c.line << " read as port " << got->port;
    }
  }
}

TEST(ParseReadyLine, ReadyValueIsKept) {
  EXPECT_TRUE(parse_ready_line(R"([true,1])")->ready);
  EXPECT_FALSE(parse_ready_line(R"({"port":1,"ready":false})")->ready);
}

TEST(ParseReadyLine, DeepSkippedValues) {
  std::string deep = R"({"ready":true,"port":9,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  ASSERT_TRUE(parse_ready_line(deep).has_value());
  EXPECT_EQ(parse_ready_line(deep)->port, 9);
}

}  // namespace
}  // namespace fh::shell
