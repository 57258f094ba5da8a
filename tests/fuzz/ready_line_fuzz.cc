// The server's ready line: any line reads without fault; a line that reads
// is JSON holding exactly the ready flag and port it gave, and the canonical
// object and array forms of that result read back the same.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/ready_line.h"
#include "tests/fuzz/support/check.h"

namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto got = fh::shell::parse_ready_line(line);
  if (!got) return 0;

  json::parse_options deep;
  deep.max_depth = 100000;
  json::error_code ec;
  json::value v = json::parse(line, ec, {}, deep);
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

  const std::string flag = got->ready ? "true" : "false", number = std::to_string(got->port);
  for (const std::string& form :
       {"{\"ready\":" + flag + ",\"port\":" + number + "}", "[" + flag + "," + number + "]"}) {
    auto again = fh::shell::parse_ready_line(form);
    FH_FUZZ_CHECK(again && again->ready == got->ready && again->port == got->port);
  }
  return 0;
}
