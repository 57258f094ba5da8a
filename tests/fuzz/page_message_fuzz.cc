// Fuzz target: the reading of a raw page message (platform/core/page_message.h).
// Any input gives a call or a refusal text, never a crash; a refusal always
// starts with "invalid page call: ".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  auto call = fh::platform::parse_page_message(message);
  if (!call && !call.error().starts_with("invalid page call: ")) std::abort();
  if (call && message.substr(0, call->address.size()) != call->address) std::abort();
  return 0;
}
