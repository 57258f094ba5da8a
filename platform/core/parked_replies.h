// Large replies waiting for their page to fetch them. A reply is parked under
// a one-time token drawn from the operating system's random source; only the
// page API of the calling page learns it. The page fetches the reply in
// pieces, in order, each once, from the same web view and the same origin as
// the call; the reply is forgotten when its last piece has been handed out.
//
// Bounds. A page that never fetches its replies must not keep them for the
// life of its document:
//  - a reply expires once `ttl` has passed since it was parked or its last
//    piece was handed out;
//  - the bytes parked for one web view have a cap: parking a reply that
//    would pass it drops that web view's oldest replies first (those not
//    being fetched before those being fetched) until the rest fits. The new
//    reply itself is always parked, even when it is larger than the cap on
//    its own, so that a page can always read what it asked for; what the
//    cap bounds is what a page leaves behind.
// A fetch of an expired or dropped reply is refused with a text that says
// so (for a while after: the last kRemembered such tokens are remembered).
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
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

struct ParkedLimits {
  // A page fetches its reply at once, piece after piece: a reply untouched
  // for a minute has been left behind.
  std::chrono::milliseconds ttl{60'000};
  // Two or three replies of a few hundred MB in flight at once fit; a page
  // leaving replies behind holds at most this much until they expire.
  std::size_t cap_bytes = std::size_t{1} << 30;
  // The web engine hands a piece to the page in 8 KiB messages that every
  // other reply to the page then waits behind: a piece of 4 MiB keeps that
  // wait to a small fraction of a second, with few enough requests (one per
  // piece) not to show in the time of a large read.
  std::size_t piece_bytes = std::size_t{4} << 20;
};

// One piece of a parked reply: `bytes` stays valid while `reply` lives.
struct ReplyPiece {
  std::shared_ptr<const PageReply> reply;
  std::string_view bytes;
};

class ParkedReplies {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The refusal of a token that is not (or no longer) known to that page.
  static constexpr std::string_view kNoSuchReply = "no such reply";
  static constexpr std::string_view kExpired = "the reply expired before the page fetched it";
  static constexpr std::string_view kDropped =
      "the reply was dropped before the page fetched it: the page left too many large replies unfetched";
  static constexpr std::string_view kOutOfOrder = "the reply's pieces were asked for out of order";
  // Tokens of expired and dropped replies remembered for their refusal text.
  static constexpr std::size_t kRemembered = 1024;

  explicit ParkedReplies(ParkedLimits limits = {}, Clock clock = std::chrono::steady_clock::now);

  struct Parked {
    std::string token;
    std::size_t pieces;  // at least 1
  };

  // Parks `reply` for the page in `webview` whose call came from a document
  // at `origin` (an origin_of() text); its token and its number of pieces.
  // Pieces end on UTF-8 character boundaries wherever the text has them, so
  // that each piece decodes on its own as its part of the whole.
  Parked park(std::string webview, std::string origin, PageReply reply);

  // Piece `index` of the reply under `token`, when the request comes from
  // the same web view and origin and asks for the next piece in order; after
  // its last piece the reply is gone. Refusals: kNoSuchReply for an unknown
  // token or a request from elsewhere (the reply then stays for its own
  // page), kExpired, kDropped, kOutOfOrder (the reply is then dropped).
  Result<ReplyPiece> take(std::string_view token, std::size_t index, std::string_view webview,
                          std::string_view origin);

  // Drops every expired reply; the time until the next one expires (zero
  // when none is parked). The owner calls it now and then.
  std::chrono::milliseconds expire();

  // Drops every reply parked for `webview` (its document went or changed).
  void forget_webview(std::string_view webview);

  std::size_t size() const;
  // Bytes parked for `webview`.
  std::size_t bytes(std::string_view webview) const;

  // New limits for what is parked from now on and for the next expiry (tests).
  void set_limits(const ParkedLimits& limits);

 private:
  struct Entry {
    std::string webview;
    std::string origin;
    std::shared_ptr<const PageReply> reply;
    std::vector<std::size_t> ends;  // where each piece ends
    std::size_t next = 0;           // the piece to hand out next
    std::uint64_t order = 0;        // when it was parked, among all
    std::chrono::steady_clock::time_point touched;
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  // Drops `it`, remembering why for its page. mu_ held.
  void drop(Entries::iterator it, std::string_view why);
  void expire_locked(std::chrono::steady_clock::time_point now);

  const Clock clock_;
  mutable std::mutex mu_;
  ParkedLimits limits_;             // GUARDED_BY(mu_)
  Entries entries_;                 // GUARDED_BY(mu_)
  std::uint64_t parked_so_far_ = 0;  // GUARDED_BY(mu_)
  struct Gone {
    std::string token, webview, origin;
    std::string_view why;
  };
  std::deque<Gone> gone_;  // GUARDED_BY(mu_); at most kRemembered
};

}  // namespace fh::platform
