// Fuzz target: the reading of a raw page message (platform/core/page_message.h).
// Any input gives a call or a refusal text, never a crash; a refusal always
// starts with "invalid page call: ". An input starting with "k" is read as
// sent with the key, so that what follows it is read too; any other input is
// read as it is, and only the key's own message may come of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kKey = "5eb1e3c0ffee";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool keyed = input.starts_with('k');
  const std::string message = keyed ? std::string(kKey) + "\n" + std::string(input.substr(1)) : std::string(input);
  auto call = fh::platform::parse_page_message(message, kKey);
  if (!call && !call.error().starts_with("invalid page call: ")) std::abort();
  if (!keyed && !message.starts_with(std::string(kKey) + "\n") &&
      (call || call.error() != "invalid page call: not sent by this window's page API"))
    std::abort();
  if (call && message.substr(kKey.size() + 1, call->address.size()) != call->address) std::abort();
  return 0;
}
