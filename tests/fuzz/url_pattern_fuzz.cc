// URL patterns and page addresses: any constructor string compiles or is
// refused, and any address parses or is refused, without fault or hang. An
// address that parses is matched by the pattern written from its own
// canonical components (every character escaped), and parsing its canonical
// form again gives the same components.
//
// Input: a constructor string, a newline, then a page address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "context/url_pattern.h"
#include "tests/fuzz/support/check.h"

using fh::context::PageUrl;
using fh::context::UrlComponent;
using fh::context::UrlPattern;

namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!is_alnum(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view constructor = input.substr(0, nl);
  std::string_view address = nl == std::string_view::npos ? input : input.substr(nl + 1);

  auto pattern = UrlPattern::compile(constructor);
  if (pattern) (void)pattern->test(address);

  auto url = PageUrl::parse(address);
  if (!url) return 0;
  const auto& protocol = url->component(UrlComponent::Protocol);
  if (protocol != "http" && protocol != "https") return 0;
  auto part = [&](UrlComponent c) -> const std::string& { return url->component(c); };

  std::string canonical = protocol + "://";
  if (!part(UrlComponent::Username).empty() || !part(UrlComponent::Password).empty())
    canonical += part(UrlComponent::Username) + ":" + part(UrlComponent::Password) + "@";
  canonical += part(UrlComponent::Hostname);
  if (!part(UrlComponent::Port).empty()) canonical += ":" + part(UrlComponent::Port);
  canonical += part(UrlComponent::Pathname);
  if (!part(UrlComponent::Search).empty()) canonical += "?" + part(UrlComponent::Search);
  if (!part(UrlComponent::Hash).empty()) canonical += "#" + part(UrlComponent::Hash);
  auto again = PageUrl::parse(canonical);
  FH_FUZZ_CHECK(again);
  for (std::size_t i = 0; i < fh::context::kUrlComponentCount; ++i) {
    auto c = static_cast<UrlComponent>(i);
    FH_FUZZ_CHECK(again->component(c) == url->component(c));
  }

  std::string own = protocol + "://" + escaped(part(UrlComponent::Hostname));
  if (!part(UrlComponent::Port).empty()) own += ":" + part(UrlComponent::Port);
  // The path's leading "/" ends the authority, so it stays unescaped.
  const std::string& path = part(UrlComponent::Pathname);
  FH_FUZZ_CHECK(!path.empty() && path.front() == '/');
  own += "/" + escaped(std::string_view(path).substr(1));
  auto own_pattern = UrlPattern::compile(own);
  FH_FUZZ_CHECK(own_pattern);
  FH_FUZZ_CHECK(own_pattern->matches(*url));
  FH_FUZZ_CHECK(own_pattern->test(address));
  return 0;
}
