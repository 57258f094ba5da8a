// URL patterns for permission origins, after the URL Pattern standard: a
// pattern is compiled from a constructor string such as
// "http://127.0.0.1:*" into one pattern per URL component, and a page address
// matches when every component of its canonical form matches.
//
// The pattern syntax understood: literal text, "*" (any run of characters,
// possibly empty), ":name" groups (one or more characters up to the
// component's delimiter: "." in the hostname, "/" in the pathname) and "\"
// escapes. Regular-expression groups "(...)", "{...}" groups and the "?",
// "+" modifiers are not supported: compile() refuses them.
//
// Page addresses are canonicalised the way the URL standard does for its
// special schemes (http, https, ws, wss, ftp): surrounding spaces and control
// characters are trimmed, tabs and newlines dropped, "\" read as "/",
// slashes after the scheme collapsed, the scheme and host lower-cased, the
// host percent-decoded and IPv4 forms ("127.1", "0x7f.0.0.1", a trailing
// dot) written in dotted decimal, and the port written without leading zeros
// and left empty when it is the scheme's default. Hosts that need
// internationalised-domain mapping are refused (they match no pattern).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fh::context {

enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t kUrlComponentCount = 8;

// A set of components, one bit each (bit i: UrlComponent i).
using UrlComponentMask = unsigned;
inline constexpr UrlComponentMask kAllUrlComponents = (1u << kUrlComponentCount) - 1;

// The canonical components of a page address, as the URL standard exposes
// them (protocol without ":", search without "?", hash without "#"). Short
// components stay in the strings' own small buffers, so parsing a typical
// page address allocates nothing.
class PageUrl {
 public:
  // nullopt when `text` is not a valid absolute URL. Components outside
  // `wanted` are left empty (the address is validated all the same).
  static std::optional<PageUrl> parse(std::string_view text, UrlComponentMask wanted = kAllUrlComponents);

  const std::string& component(UrlComponent c) const { return parts_[static_cast<std::size_t>(c)]; }

 private:
  std::array<std::string, kUrlComponentCount> parts_;
  std::string& part(UrlComponent c) { return parts_[static_cast<std::size_t>(c)]; }
  static std::optional<PageUrl> parse_special(std::string_view scheme, std::string_view rest, UrlComponentMask wanted);
  static std::optional<PageUrl> parse_other(std::string_view text);
};

class UrlPattern {
 public:
  // Compiles a constructor string. Components it does not give become "*";
  // so do a missing or empty search or hash, and a missing, empty or "/"
  // pathname. nullopt for unsupported syntax or a string without a protocol.
  static std::optional<UrlPattern> compile(std::string_view constructor_string);

  // Whether the page address matches. Thread-safe; allocates only for
  // addresses that need rewriting to be canonical or whose host is long.
  // Costs at most (pattern parts × address length) per component, however
  // many "*" and groups the pattern holds.
  bool test(std::string_view url) const;
  // `url` must have been parsed with at least the components of needed().
  bool matches(const PageUrl& url) const;
  // The components whose pattern is not "*".
  UrlComponentMask needed() const { return needed_; }

  // A component's pattern text after compilation ("*" for a wildcard).
  const std::string& component_text(UrlComponent c) const { return components_[static_cast<std::size_t>(c)].text; }

 private:
  enum class PartKind { Literal, AnyRun, Segment };
  struct Part {
    PartKind kind;
    std::string text;  // Literal only
  };
  struct Component {
    std::string text;
    std::vector<Part> parts;
    char delimiter = 0;  // Segment: the character a group stops at (0: none)
    bool any = false;    // the pattern is "*": matches everything
    bool match(std::string_view value) const;
    bool match_positions(std::string_view value) const;
  };
  static std::optional<Component> compile_component(std::string_view text, char delimiter, bool lower);
  std::array<Component, kUrlComponentCount> components_;
  UrlComponentMask needed_ = 0;
};

}  // namespace fh::context
