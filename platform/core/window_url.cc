// The address a new window loads.
#include "platform/core/window_url.h"

#include <strings.h>

#include <boost/url/parse.hpp>

namespace fh::platform {

Result<std::string> resolve_window_url(std::string_view url) {
  // An absolute URI is returned exactly as given; the relative check below is reached only when
  // this parse fails.
  if (auto uri = boost::urls::parse_uri(url)) return Result<std::string>(boost::system::in_place_value, url);
  if (!url.empty()) {
    // A reference with an authority, such as "//host/x", is refused; any other gets a leading
    // slash if it lacks one, so "a/b" and "/a/b" name the same page.
    if (auto rel = boost::urls::parse_relative_ref(url); rel && !rel->has_authority()) {
      std::string out = std::string(kAppScheme) + "://localhost";
      if (url.front() != '/') out += '/';
      out += url;
      return Result<std::string>(boost::system::in_place_value, std::move(out));
    }
  }
  return error_text("invalid window address `" + std::string(url) + "`: not a URL");
}

bool is_app_url(std::string_view url) {
  auto colon = url.find(':');
  // The colon must come right after as many characters as the scheme has, so a longer scheme that
  // merely starts with kAppScheme does not match.
  return colon == kAppScheme.size() && ::strncasecmp(url.data(), kAppScheme.data(), kAppScheme.size()) == 0;
}

}  // namespace fh::platform
