// Large replies waiting for their page to fetch them. A reply is parked under
// a one-time token drawn from the operating system's random source; only the
// page API of the calling page learns it, and the reply is handed out once,
// to a request from the same web view and the same origin as the call, and
// then forgotten. A reply nobody fetched goes with its web view's document.
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/page_reply.h"

namespace fh::platform {

// 32 lower-case hexadecimal digits: 128 bits from getrandom(2). Throws
// std::system_error when the random source fails.
std::string random_token();

// The origin of a document address as a browser writes it in an Origin
// header: "http://127.0.0.1:5173" for "http://127.0.0.1:5173/app?x",
// "fernhollow://localhost" for a page of our own; the default port of http
// (80) and https (443) is left out. nullopt for an address without a host.
std::optional<std::string> origin_of(std::string_view address);

class ParkedReplies {
 public:
  // Parks `reply` for the page in `webview` whose call came from a document
  // at `origin` (an origin_of() text); returns its token.
  std::string park(std::string webview, std::string origin, PageReply reply);

  // The reply parked under `token`, when the request comes from the same web
  // view and origin; it is then gone. nullopt for an unknown token or for a
  // request from elsewhere (the reply then stays for its own page).
  std::optional<PageReply> take(std::string_view token, std::string_view webview, std::string_view origin);

  // Drops every reply parked for `webview` (its document went or changed).
  void forget_webview(std::string_view webview);

  std::size_t size() const;

 private:
  struct Entry {
    std::string webview;
    std::string origin;
    PageReply reply;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;  // GUARDED_BY(mu_)
};

}  // namespace fh::platform
