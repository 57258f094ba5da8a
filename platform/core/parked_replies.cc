// Large replies parked under one-time tokens until their page fetches them.
#include "platform/core/parked_replies.h"

#include <sys/random.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <system_error>

namespace fh::platform {

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<std::string> origin_of(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  if (!url || !url->has_authority() || url->encoded_host().empty()) return std::nullopt;
  std::string scheme(url->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out = scheme + "://";
  for (char c : url->encoded_host()) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool default_port = (scheme == "http" && url->port() == "80") || (scheme == "https" && url->port() == "443");
  if (url->has_port() && !url->port().empty() && !default_port) {
    out += ':';
    out += url->port();
  }
  return out;
}

std::string ParkedReplies::park(std::string webview, std::string origin, PageReply reply) {
  std::string token = random_token();
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(token, Entry{std::move(webview), std::move(origin), std::move(reply)});
  return token;
}

std::optional<PageReply> ParkedReplies::take(std::string_view token, std::string_view webview,
                                             std::string_view origin) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(token);
  if (it == entries_.end() || it->second.webview != webview || it->second.origin != origin) return std::nullopt;
  PageReply reply = std::move(it->second.reply);
  entries_.erase(it);
  return reply;
}

void ParkedReplies::forget_webview(std::string_view webview) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.webview == webview; });
}

std::size_t ParkedReplies::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace fh::platform
