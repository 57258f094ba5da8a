// The server's ready line: any line reads without fault; a line that reads
// is JSON holding exactly the ready flag and port it gave, and the canonical
// object and array forms of that result read back the same. (The reader
// skips any value JSON's grammar allows; where the reference parser refuses
// a line for a limit of its own, the line is compared no further.)
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/ready_line.h"
#include "tests/fuzz/support/check.h"

namespace json = boost::json;

namespace {

// True when the text holds an escape \uD800 ... \uDFFF (paired or not).
bool has_surrogate_escape(std::string_view text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] != '\\' || text[i + 1] != 'u') continue;
    const char a = text[i + 2], b = text[i + 3];
    if ((a == 'd' || a == 'D') && std::string_view("89abcdefABCDEF").find(b) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto got = fh::shell::parse_ready_line(line);
  if (!got) return 0;

  const std::string flag = got->ready ? "true" : "false", number = std::to_string(got->port);
  for (const std::string& form :
       {"{\"ready\":" + flag + ",\"port\":" + number + "}", "[" + flag + "," + number + "]"}) {
    auto again = fh::shell::parse_ready_line(form);
    FH_FUZZ_CHECK(again && again->ready == got->ready && again->port == got->port);
  }

  json::parse_options deep;
  deep.max_depth = 100000;
  json::error_code ec;
  json::value v = json::parse(line, ec, {}, deep);
  // Limits of the reference parser, not of JSON: a number past a double's
  // exponent range, nesting past its depth, surrogate escapes.
  if (ec == json::error::exponent_overflow || ec == json::error::too_deep || (ec && has_surrogate_escape(line)))
    return 0;
  FH_FUZZ_CHECK(!ec);
  const json::value* ready = nullptr;
  const json::value* port = nullptr;
  if (v.is_object()) {
    ready = v.get_object().if_contains("ready");
    port = v.get_object().if_contains("port");
  } else {
    FH_FUZZ_CHECK(v.is_array() && v.get_array().size() == 2);
    ready = &v.get_array()[0];
    port = &v.get_array()[1];
  }
  FH_FUZZ_CHECK(ready && ready->is_bool() && ready->get_bool() == got->ready);
  FH_FUZZ_CHECK(port && port->is_number() && !port->is_double());
  FH_FUZZ_CHECK(port->to_number<std::int64_t>() == got->port);

  return 0;
}
