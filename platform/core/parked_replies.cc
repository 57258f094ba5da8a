// Large replies parked under one-time tokens until their page fetches them.
#include "platform/core/parked_replies.h"

#include <sys/random.h>

#include <boost/url/parse.hpp>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>
#include <system_error>

namespace fh::platform {

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // Short reads and EINTR are retried until all 16 bytes are filled. Any other failure throws.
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
  // The token is 32 lowercase hex characters.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<std::string> origin_of(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  // Addresses without a host, such as those with no authority, have no origin.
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

ParkedReplies::ParkedReplies(ParkedLimits limits, Clock clock) : clock_(std::move(clock)), limits_(limits) {}

void ParkedReplies::set_limits(const ParkedLimits& limits) {
  std::lock_guard lock(mu_);
  // New limits apply from the next park, take or expire.
  limits_ = limits;
}

namespace {

// Where pieces of at most `piece` bytes of `text` end: each on a character
// boundary, unless no character starts within the three bytes before it
// (then no valid character crosses it either).
std::vector<std::size_t> piece_ends(std::string_view text, std::size_t piece) {
  std::vector<std::size_t> ends;
  // A step of at least 4 bytes keeps each piece non-empty after backing off up to three bytes.
  const std::size_t step = std::max<std::size_t>(piece, 4);
  std::size_t at = 0;
  while (text.size() - at > step) {
    std::size_t end = at + step;
    for (std::size_t back = 0; back < 4; ++back) {
      // text[end] is the first byte of the next piece. If it is a continuation byte, end moves
      // back to the lead byte within three bytes. With a step of 10 and a four-byte character at
      // bytes 8 to 11, end becomes 8.
      if ((static_cast<unsigned char>(text[end - back]) & 0xC0) != 0x80) {
        end -= back;
        break;
      }
    }
    ends.push_back(end);
    at = end;
  }
  // The last end is always the text's size, so empty text gives one empty piece.
  ends.push_back(text.size());
  return ends;
}

}  // namespace

ParkedReplies::Parked ParkedReplies::park(std::string webview, std::string origin, PageReply reply) {
  // The reply is shared so that pieces handed out by take stay valid after the entry is erased.
  auto shared = std::make_shared<const PageReply>(std::move(reply));
  std::string token = random_token();
  const auto now = clock_();
  std::lock_guard lock(mu_);
  std::vector<std::size_t> ends = piece_ends(shared->text(), limits_.piece_bytes);
  Parked out{std::move(token), ends.size()};
  // Expired entries are dropped first, so they never count against the cap.
  expire_locked(now);
  // Over the cap: the web view's oldest replies go, those not being fetched first.
  std::size_t held = 0;
  std::vector<Entries::iterator> mine;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.webview != webview) continue;
    held += it->second.reply->size();
    mine.push_back(it);
  }
  // Replies not yet being fetched (next == 0) sort first, then by the order they were parked,
  // oldest first.
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
    return std::pair(a->second.next > 0, a->second.order) < std::pair(b->second.next > 0, b->second.order);
  });
  for (auto it : mine) {
    // Dropping stops once the new reply fits. A reply larger than the cap on its own still drops
    // all of this web view's replies and is parked anyway.
    if (held + shared->size() <= limits_.cap_bytes) break;
    held -= it->second.reply->size();
    drop(it, kDropped);
  }
  entries_.insert_or_assign(out.token, Entry{std::move(webview), std::move(origin), std::move(shared), std::move(ends),
                                             0, ++parked_so_far_, now});
  return out;
}

Result<ReplyPiece> ParkedReplies::take(std::string_view token, std::size_t index, std::string_view webview,
                                       std::string_view origin) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  expire_locked(now);
  auto it = entries_.find(token);
  if (it == entries_.end() || it->second.webview != webview || it->second.origin != origin) {
    // A reason is given only to the same web view and origin the dropped reply belonged to.
    for (const Gone& g : gone_)
      if (g.token == token && g.webview == webview && g.origin == origin) return std::string(g.why);
    return std::string(kNoSuchReply);
  }
  Entry& e = it->second;
  // Pieces must be fetched in order. Any other index, a repeat included, drops the whole reply.
  if (index != e.next) {
    drop(it, kOutOfOrder);
    return std::string(kOutOfOrder);
  }
  const std::size_t begin = index == 0 ? 0 : e.ends[index - 1];
  ReplyPiece piece{e.reply, e.reply->text().substr(begin, e.ends[index] - begin)};
  // After the last piece the entry is erased without a record in gone_, so a later take gets
  // kNoSuchReply. Otherwise the time to live restarts from this fetch.
  if (++e.next == e.ends.size())
    entries_.erase(it);
  else
    e.touched = now;
  return piece;
}

void ParkedReplies::drop(Entries::iterator it, std::string_view why) {
  // gone_ keeps at most kRemembered records, and the oldest is forgotten first.
  if (gone_.size() == kRemembered) gone_.pop_front();
  gone_.push_back(Gone{it->first, std::move(it->second.webview), std::move(it->second.origin), why});
  entries_.erase(it);
}

void ParkedReplies::expire_locked(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // drop erases the entry, which invalidates `it`, so the next iterator is taken first.
    auto next = std::next(it);
    if (now - it->second.touched >= limits_.ttl) drop(it, kExpired);
    it = next;
  }
}

std::chrono::milliseconds ParkedReplies::expire() {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  expire_locked(now);
  auto soonest = std::chrono::milliseconds::zero();
  for (const auto& [token, e] : entries_) {
    // Rounding up means that waking after this delay finds the entry expired. Every remaining
    // entry has time left, so zero is returned only when nothing is parked.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(e.touched + limits_.ttl - now);
    if (soonest == std::chrono::milliseconds::zero() || left < soonest) soonest = left;
  }
  return soonest;
}

void ParkedReplies::forget_webview(std::string_view webview) {
  std::lock_guard lock(mu_);
  // Entries are erased without records in gone_, and the web view's earlier records are erased
  // too.
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.webview == webview; });
  std::erase_if(gone_, [&](const Gone& g) { return g.webview == webview; });
}

std::size_t ParkedReplies::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t ParkedReplies::bytes(std::string_view webview) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [token, e] : entries_)
    if (e.webview == webview) n += e.reply->size();
  return n;
}

}  // namespace fh::platform
