// URL patterns for permission origins: compiling a pattern and matching an address in bounded time.
#include "context/url_pattern.h"

#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <cstdint>
#include <memory>

namespace fh::context {

namespace {

// Bytes up to 0x20 (C0 controls and space), which PageUrl::parse trims from both ends of an
// address.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// The first position of any of `set` in `s`, or npos. (A plain loop: the
// library's find_first_of calls memchr once per character.)
template <std::size_t N>
std::size_t find_any(std::string_view s, const char (&set)[N], std::size_t from = 0) {
  // `set` is a string literal, so N counts its terminating null; `k + 1 < N` keeps that null from
  // being matched.
  for (std::size_t i = from; i < s.size(); ++i)
    for (std::size_t k = 0; k + 1 < N; ++k)
      if (s[i] == set[k]) return i;
  return std::string_view::npos;
}

void append_lower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(lower(c));
}

// Only these five schemes count as special, so a "file:" address goes through parse_other instead
// of the special parser.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

bool is_special_authority_scheme(std::string_view scheme) { return !default_port(scheme).empty(); }

// Percent-encode sets of the URL standard (the bytes >= 0x7F are always encoded).
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };
// The Userinfo set builds on the Path set through the recursive call; the range '[' to '^' covers
// "[", "\", "]" and "^".
bool in_set(unsigned char c, EncodeSet set) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      // Two uppercase hex digits per byte: a space (0x20) becomes "%20" and a byte 0xC3 becomes
      // "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

// "." and ".." path segments, also written with "%2e".
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Accepts "..", ".%2e", "%2e." and "%2e%2e" in either case of "E"; all other lengths are rejected.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4)
    return (s[0] == '.' && is_single_dot(s.substr(1))) || (is_single_dot(s.substr(0, 3)) && s[3] == '.');
  return s.size() == 6 && is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
}

// The path of a special URL: "\" read as "/", dot segments resolved, bytes of
// the path set encoded. `raw` is everything after the authority up to "?"/"#".
void append_special_path(std::string& out, std::string_view raw) {
  // The path always begins with "/". One leading separator is dropped so that it does not yield an
  // empty first segment.
  out.push_back('/');
  if (!raw.empty() && (raw.front() == '/' || raw.front() == '\\')) raw.remove_prefix(1);
  // ".." truncates `out` back to where the previous kept segment began, which removes that segment
  // and its "/". For example, "/a/b/../c" builds "/a/" and then "/a/b/". The ".." cuts this back
  // to "/a/", and "c" then gives "/a/c". A ".." with nothing kept leaves "/" unchanged. Empty
  // segments are kept, so "a//b" stays "/a//b".
  std::vector<std::size_t> starts;  // where each kept segment begins in `out`
  while (true) {
    std::size_t end = find_any(raw, "/\\");
    std::string_view seg = raw.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(seg)) {
      if (!starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
      }
    } else if (!is_single_dot(seg)) {
      starts.push_back(out.size());
      append_encoded(out, seg, EncodeSet::Path);
      if (!last) out.push_back('/');
    }
    if (last) {
      // A trailing "." or ".." leaves the path ending in "/" (already there).
      break;
    }
    raw.remove_prefix(end + 1);
  }
}

// The IPv4 number parser of the URL standard: decimal, "0x" hex, "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part is invalid. After the "0x" prefix no digits may follow, so "0x" reads as 0. A
  // lone "0" stays decimal. Non-hex characters get 99, which is at least every radix, so they are
  // rejected. For example, "08" fails in radix 8.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d = is_hex(c) ? hex_value(c) : 99;
    if (d >= radix) return std::nullopt;
    v = v * radix + d;
    // The cap lies above every limit parse_ipv4 later checks (255 for leading parts, under 2^32
    // for a single part), so an oversized value is still rejected and the product cannot overflow.
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate: too big either way
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex(c)) return false;
    return true;
  }
  return false;
}

// The IPv4 parser of the URL standard; the address in dotted decimal.
std::optional<std::string> parse_ipv4(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t n = 0;
  while (true) {
    // A fifth part is rejected before it is parsed, so at most four parts are accepted.
    if (n == 4) return std::nullopt;
    std::size_t dot = host.find('.');
    auto v = ipv4_number(host.substr(0, dot));
    if (!v) return std::nullopt;
    parts[n++] = *v;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (parts[i] > 255) return std::nullopt;
  // The last part fills the remaining bytes: it must be below 2^32 when alone, and below 2^24,
  // 2^16 or 2^8 when it is the second, third or fourth part.
  if (parts[n - 1] >= (1ull << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t addr = parts[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) addr += parts[i] << (8 * (3 - i));
  char text[16];
  char* p = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, text + sizeof text, (addr >> shift) & 255).ptr;
    if (shift) *p++ = '.';
  }
  return std::string(text, p);
}

// Checked on the host after percent-decoding and mapping, so a "%" that did not start a valid
// escape ends up rejected here.
bool is_forbidden_domain_byte(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Declared ahead of use because canonical_host calls it before its definition.
std::optional<std::string> ascii_host(std::string host);

// The part of domain-name mapping that yields ASCII: fullwidth forms of ASCII
// characters become those characters, the ideographic and fullwidth full
// stops become ".", a soft hyphen and the zero-width spaces are dropped. Any other non-ASCII character
// would need the whole mapping and punycode, which is not done: nullopt.
std::optional<std::string> map_to_ascii(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    char32_t cp;
    std::size_t len;
    // The lead byte gives the sequence length: 110xxxxx is two bytes, 1110xxxx three, 11110xxx
    // four. A stray continuation byte or a byte of 0xF8 or above is rejected.
    if ((b & 0xE0) == 0xC0)
      cp = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0)
      cp = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0)
      cp = b & 0x07, len = 4;
    else
      return std::nullopt;
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cb & 0x3F);
    }
    i += len;
    // Fullwidth U+FF01 to U+FF5E shift down to 0x21 to 0x7E. For example, U+FF21 becomes 0x41 "A",
    // which ascii_host then lowercases.
    if (cp >= 0xFF01 && cp <= 0xFF5E)
      out.push_back(static_cast<char>(cp - 0xFF01 + 0x21));
    else if (cp == 0x3002 || cp == 0xFF61)
      out.push_back('.');
    else if (cp == 0x00AD || cp == 0x200B || cp == 0xFEFF)
      continue;
    else
      return std::nullopt;
  }
  return out;
}

// The host of a special URL; nullopt when it is not valid.
std::optional<std::string> canonical_host(std::string_view raw) {
  // An empty host makes a special address invalid. A bracketed host must parse as IPv6 and is
  // reprinted in Boost.URL's text form.
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') {
    if (raw.back() != ']') return std::nullopt;
    auto v6 = boost::urls::parse_ipv6_address(raw.substr(1, raw.size() - 2));
    if (!v6) return std::nullopt;
    return "[" + v6->to_string() + "]";
  }
  // Fast path: with no "%" and no byte at or above 0x80 there is nothing to decode or map.
  bool plain = true;
  for (char c : raw) plain = plain && c != '%' && static_cast<unsigned char>(c) < 0x80;
  if (plain) return ascii_host(std::string(raw));
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // "%41" decodes to "A". An escape without two hex digits stays a literal "%".
    if (c == '%' && i + 2 < raw.size() && is_hex(raw[i + 1]) && is_hex(raw[i + 2])) {
      c = static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    }
    decoded.push_back(c);
  }
  auto host = map_to_ascii(decoded);
  // A host that maps to nothing, such as one made only of soft hyphens, is invalid.
  if (!host || host->empty()) return std::nullopt;
  return ascii_host(std::move(*host));
}

std::optional<std::string> ascii_host(std::string host) {
  for (char& c : host) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
    c = lower(c);
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

}  // namespace

std::optional<PageUrl> PageUrl::parse(std::string_view text, UrlComponentMask wanted) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string stripped;
  // A copy is made only when tabs or line breaks occur. `text` then views `stripped`, which lives
  // until the parsers called below have returned.
  if (find_any(text, "\t\n\r") != std::string_view::npos) {
    for (char c : text)
      if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
    text = stripped;
  }
  std::size_t colon = text.find(':');
  // The scheme must be non-empty and start with a letter; the rest may be letters, digits, "+",
  // "-" or ".".
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string scheme;
  append_lower(scheme, text.substr(0, colon));
  // Special schemes get only what follows the ":"; other schemes pass the whole address to
  // Boost.URL.
  if (is_special_authority_scheme(scheme)) return parse_special(scheme, text.substr(colon + 1), wanted);
  return parse_other(text);
}

std::optional<PageUrl> PageUrl::parse_special(std::string_view scheme, std::string_view rest, UrlComponentMask wanted) {
  // Only the host and the port can make a special address invalid; the other
  // components are built only when wanted.
  auto want = [&](UrlComponent c) { return (wanted >> static_cast<unsigned>(c)) & 1u; };
  PageUrl u;
  u.part(UrlComponent::Protocol) = std::string(scheme);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = find_any(rest, "/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  // The last "@" ends the userinfo, so in "a@b@host" the username "a@b" is stored as "a%40b". The
  // first ":" in the userinfo splits user from password.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t c = userinfo.find(':');
    if (want(UrlComponent::Username))
      append_encoded(u.part(UrlComponent::Username), userinfo.substr(0, c), EncodeSet::Userinfo);
    if (c != std::string_view::npos && want(UrlComponent::Password))
      append_encoded(u.part(UrlComponent::Password), userinfo.substr(c + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  std::size_t close = authority.rfind(']');
  std::size_t pc = authority.rfind(':');
  // The port colon must come after any "]", so "[::1]:8080" yields host "[::1]" and port "8080"
  // rather than splitting inside the IPv6 address.
  if (pc != std::string_view::npos && (close == std::string_view::npos || pc > close)) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  auto canon = canonical_host(host);
  if (!canon) return std::nullopt;
  u.part(UrlComponent::Hostname) = std::move(*canon);

  std::uint32_t port_value = 0;
  for (char c : port) {
    if (!is_digit(c)) return std::nullopt;
    port_value = port_value * 10 + (c - '0');
    // Checked inside the loop, so a long digit run cannot overflow `port_value`.
    if (port_value > 65535) return std::nullopt;
  }
  // Reprinting drops leading zeros, so "080" becomes "80", which for "http" is the default and
  // leaves Port empty. An empty port after ":" also leaves Port empty.
  if (!port.empty()) {
    char digits[8];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port_value);
    std::string_view p(digits, static_cast<std::size_t>(end - digits));
    if (p != default_port(scheme)) u.part(UrlComponent::Port) = p;
  }

  std::size_t q = find_any(rest, "?#");
  // The path is built only when wanted. Search excludes its "?" and stops before "#"; `h - 1`
  // compensates for starting at offset 1.
  if (want(UrlComponent::Pathname)) append_special_path(u.part(UrlComponent::Pathname), rest.substr(0, q));
  rest = q == std::string_view::npos ? std::string_view{} : rest.substr(q);
  if (!rest.empty() && rest.front() == '?') {
    std::size_t h = rest.find('#');
    if (want(UrlComponent::Search))
      append_encoded(u.part(UrlComponent::Search), rest.substr(1, h == std::string_view::npos ? h : h - 1),
                     EncodeSet::SpecialQuery);
    rest = h == std::string_view::npos ? std::string_view{} : rest.substr(h);
  }
  if (!rest.empty() && rest.front() == '#' && want(UrlComponent::Hash))
    append_encoded(u.part(UrlComponent::Hash), rest.substr(1), EncodeSet::Fragment);
  return u;
}

// Addresses of other schemes (data:, file:, the program's own scheme, ...):
// read by RFC 3986; an address that does not parse matches nothing.
std::optional<PageUrl> PageUrl::parse_other(std::string_view text) {
  // The `wanted` mask is not consulted here. Every component is copied in its encoded form, and
  // only the scheme and host are lowercased.
  auto r = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
  if (!r) return std::nullopt;
  const boost::urls::url_view& v = *r;
  PageUrl u;
  append_lower(u.part(UrlComponent::Protocol), v.scheme());
  u.part(UrlComponent::Username) = std::string(v.encoded_user());
  u.part(UrlComponent::Password) = std::string(v.encoded_password());
  append_lower(u.part(UrlComponent::Hostname), v.encoded_host());
  u.part(UrlComponent::Port) = std::string(v.port());
  u.part(UrlComponent::Pathname) = std::string(v.encoded_path());
  u.part(UrlComponent::Search) = std::string(v.encoded_query());
  u.part(UrlComponent::Hash) = std::string(v.encoded_fragment());
  return u;
}

// ---------------------------------------------------------------------------

bool UrlPattern::Component::match(std::string_view value) const {
  // An empty part list compiles from an empty text, such as a cleared default port, and matches
  // only an empty value.
  if (any) return true;
  if (parts.size() == 1 && parts[0].kind == PartKind::Literal) return value == parts[0].text;
  if (parts.empty()) return value.empty();
  return match_positions(value);
}

// Runs the parts over the value once each, carrying the set of positions
// the parts so far can end at: at most (parts × value length) steps, however
// many "*" and groups the pattern holds.
bool UrlPattern::Component::match_positions(std::string_view value) const {
  // `reach[i]` means the parts so far can consume exactly the first i characters. Values up to 256
  // characters use the stack array; longer ones allocate.
  const std::size_t n = value.size();
  constexpr std::size_t kInline = 256;
  std::array<bool, kInline + 1> inline_reach;
  bool* reach = inline_reach.data();
  std::unique_ptr<bool[]> heap;
  if (n > kInline) {
    heap = std::make_unique<bool[]>(n + 1);
    reach = heap.get();
  }
  std::fill(reach, reach + n + 1, false);
  reach[0] = true;
  for (const Part& p : parts) {
    bool any = false;
    if (p.kind == PartKind::Literal) {
      // Downwards, so that a position set here is never read again.
      const std::size_t len = p.text.size();
      // `len` is never 0, since literal parts are created holding a character. Example: for
      // hostname "*.example.com" and value "a.example.com", "*" reaches every position, and the
      // literal then fits only at 1, reaching 13. For "example.com" the literal never fits, so the
      // pattern fails.
      for (std::size_t at = n + 1; at-- > 0;) {
        const bool from = reach[at];
        reach[at] = false;
        if (from && n - at >= len && value.compare(at, len, p.text) == 0) reach[at + len] = any = true;
      }
    } else if (p.kind == PartKind::AnyRun) {
      // Every position from the first reached one on.
      for (std::size_t at = 0; at <= n; ++at) any = reach[at] = any || reach[at];
    } else {
      // One or more characters short of the delimiter: `open` while some
      // reached position lies before `at` with no delimiter in between.
      bool open = false;
      // Example: for path "/users/:id" and value "/users/42", the literal reaches 7. `open` turns
      // on at '4', so positions 8 and 9 are reached and the match succeeds. For "/users/" nothing
      // follows position 7 and the match fails. A delimiter of 0 lets a segment span any
      // character.
      for (std::size_t at = 0; at <= n; ++at) {
        const bool from = reach[at];
        reach[at] = open;
        any = any || open;
        open = (open || from) && at < n && (delimiter == 0 || value[at] != delimiter);
      }
    }
    // With no reachable position, later parts cannot recover, so the match stops early.
    if (!any) return false;
  }
  return reach[n];
}

std::optional<UrlPattern::Component> UrlPattern::compile_component(std::string_view text, char delimiter,
                                                                   bool lower_case) {
  Component c;
  c.text = std::string(text);
  c.delimiter = delimiter;
  auto literal = [&](char ch) {
    // Consecutive literal characters merge into one part. Protocol and hostname literals are
    // lowercased to fit the lowercased parsed values.
    if (c.parts.empty() || c.parts.back().kind != PartKind::Literal) c.parts.push_back({PartKind::Literal, {}});
    c.parts.back().text.push_back(lower_case ? lower(ch) : ch);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      literal(text[++i]);
    } else if (ch == '*') {
      c.parts.push_back({PartKind::AnyRun, {}});
    } else if (ch == ':') {
      std::size_t j = i + 1;
      while (j < text.size() && (is_alpha(text[j]) || is_digit(text[j]) || text[j] == '_' || text[j] == '$')) ++j;
      // A name must be non-empty and must not start with a digit. Only the segment's position is
      // kept; the name itself is discarded.
      if (j == i + 1 || is_digit(text[i + 1])) return std::nullopt;
      c.parts.push_back({PartKind::Segment, {}});
      // `i` is set to the name's last character so that the loop's increment continues just past
      // the name.
      i = j - 1;
    } else if (ch == '(' || ch == ')' || ch == '{' || ch == '}' || ch == '?' || ch == '+') {
      return std::nullopt;  // regular expressions, groups and modifiers: not supported
    } else {
      literal(ch);
    }
  }
  // Only a component that is a single "*" is a wildcard. "**" still matches everything, but it
  // goes through match_positions.
  c.any = c.parts.size() == 1 && c.parts[0].kind == PartKind::AnyRun;
  return c;
}

std::optional<UrlPattern> UrlPattern::compile(std::string_view s) {
  // Split the constructor string: protocol "://" [user [":" pass] "@"] host [":" port] [path] ["?" search] ["#" hash].
  // A ":" followed by a name character starts a named group, not a port.
  std::optional<std::string_view> texts[kUrlComponentCount];
  auto at = [&](UrlComponent c) -> std::optional<std::string_view>& { return texts[static_cast<std::size_t>(c)]; };
  auto is_name_start = [](char c) { return is_alpha(c) || c == '_' || c == '$'; };

  std::size_t sep = s.find("://");
  // The protocol text before "://" must be non-empty.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  at(UrlComponent::Protocol) = s.substr(0, sep);
  std::string_view rest = s.substr(sep + 3);

  // The authority ends at the first unescaped "/", "?" or "#".
  std::size_t auth_end = rest.size();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      // A backslash skips the next character, so "\/" stays inside the authority.
      ++i;
      continue;
    }
    if (rest[i] == '/' || rest[i] == '?' || rest[i] == '#') {
      auth_end = i;
      break;
    }
  }
  std::string_view authority = rest.substr(0, auth_end);
  rest.remove_prefix(auth_end);
  if (std::size_t a = authority.rfind('@'); a != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, a);
    std::size_t c = userinfo.npos;
    // "user:123@" splits into username and password, but in "user:pw@" the ":pw" is a named group
    // and the whole "user:pw" is the username.
    for (std::size_t i = 0; i < userinfo.size(); ++i)
      if (userinfo[i] == ':' && (i + 1 == userinfo.size() || !is_name_start(userinfo[i + 1]))) {
        c = i;
        break;
      }
    at(UrlComponent::Username) = userinfo.substr(0, c);
    if (c != userinfo.npos) at(UrlComponent::Password) = userinfo.substr(c + 1);
    authority.remove_prefix(a + 1);
  }
  std::size_t port_sep = authority.npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '\\') {
      ++i;
      continue;
    }
    // Colons inside brackets are skipped. An unclosed "[" rejects the pattern.
    if (authority[i] == '[') {
      i = authority.find(']', i);
      if (i == authority.npos) return std::nullopt;
      continue;
    }
    // The last qualifying ":" wins. "host:*" gives port "*", because "*" does not start a name.
    if (authority[i] == ':' && (i + 1 == authority.size() || !is_name_start(authority[i + 1]))) port_sep = i;
  }
  at(UrlComponent::Hostname) = authority.substr(0, port_sep);
  if (port_sep != authority.npos) at(UrlComponent::Port) = authority.substr(port_sep + 1);

  std::size_t q = find_any(rest, "?#");
  // When the rest starts with "?" or "#", no pathname is set, and it becomes a wildcard below.
  if (q != 0) at(UrlComponent::Pathname) = rest.substr(0, q);
  if (q != std::string_view::npos) {
    rest.remove_prefix(q);
    std::size_t h = rest.find('#');
    if (rest.front() == '?') at(UrlComponent::Search) = rest.substr(1, h == rest.npos ? h : h - 1);
    if (h != rest.npos) at(UrlComponent::Hash) = rest.substr(h + 1);
  }

  // Missing components are wildcards; so are an empty search or hash and an
  // empty or "/" pathname.
  for (auto c : {UrlComponent::Username, UrlComponent::Password, UrlComponent::Hostname, UrlComponent::Port})
    if (!at(c)) at(c) = "*";
  for (auto c : {UrlComponent::Search, UrlComponent::Hash})
    if (!at(c) || at(c)->empty()) at(c) = "*";
  if (auto& p = at(UrlComponent::Pathname); !p || p->empty() || *p == "/") p = "*";

  // A literal default port is no port at all in a canonical address.
  std::string protocol_lower;
  append_lower(protocol_lower, *at(UrlComponent::Protocol));
  if (*at(UrlComponent::Port) == default_port(protocol_lower)) at(UrlComponent::Port) = "";

  UrlPattern pattern;
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    auto comp = static_cast<UrlComponent>(i);
    // Segments stop at "." in hostnames and at "/" in pathnames; other components have no
    // delimiter.
    char delim = comp == UrlComponent::Hostname ? '.' : comp == UrlComponent::Pathname ? '/' : 0;
    bool lower_case = comp == UrlComponent::Protocol || comp == UrlComponent::Hostname;
    auto compiled = compile_component(*texts[i], delim, lower_case);
    if (!compiled) return std::nullopt;
    // Only non-wildcard components get a bit. That bit is both what matches checks and the mask
    // test passes to parse, so unchecked optional components are never built.
    if (!compiled->any) pattern.needed_ |= 1u << i;
    pattern.components_[i] = std::move(*compiled);
  }
  return pattern;
}

bool UrlPattern::matches(const PageUrl& url) const {
  for (std::size_t i = 0; i < kUrlComponentCount; ++i)
    if (((needed_ >> i) & 1u) && !components_[i].match(url.component(static_cast<UrlComponent>(i)))) return false;
  return true;
}

bool UrlPattern::test(std::string_view url) const {
  // An address that fails to parse matches no pattern.
  auto parsed = PageUrl::parse(url, needed_);
  return parsed && matches(*parsed);
}

}  // namespace fh::context
