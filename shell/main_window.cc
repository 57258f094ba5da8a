// The window "main" on the server's address, or on the start-up error page.
#include "shell/main_window.h"


namespace fh::shell {

namespace {

// The page around the message, split where the message goes.
constexpr std::string_view kPageBefore =
    "<html><body style=\"font:15px system-ui;padding:3rem;max-width:34rem\">"
    "<h1>fernhollow couldn't start</h1><p>The local server did not come up.</p>"
    "<pre style=\"white-space:pre-wrap;opacity:.7\">";
// kPageBefore ends with an opened pre element and this closes it; the escaped message goes between
// the two.
constexpr std::string_view kPageAfter = "</pre></body></html>";
// These pin the byte lengths of both halves, so any edit to the page text must update them.
static_assert(kPageBefore.size() == 188);
static_assert(kPageAfter.size() == 20);

// The reserve is only a lower bound, since each escaped character grows to as many as six bytes.
// For example, `a<b "c"` becomes `a&lt;b &quot;c&quot;`.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string server_page_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/app"; }

std::string error_page_html(std::string_view message) {
  std::string page(kPageBefore);
  page += html_escape(message);
  page += kPageAfter;
  return page;
}

// Reserving three bytes per input byte covers the worst case, where every byte is encoded.
std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    // The byte is made unsigned so that UTF-8 bytes of 0x80 and above shift and mask to valid
    // indices. For example, 0xC3 becomes "%C3" and a space becomes "%20".
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The whole page is encoded, markup included, so "<" travels as "%3C" and the message's escapes
// become, for example, "%26lt%3B".
std::string error_page_url(std::string_view message) {
  return "data:text/html," + percent_encode(error_page_html(message));
}

// The values fill WindowConfig in its declared field order. The error window differs only in its
// URL, its numbers, and leaving the last field as nullopt.
platform::WindowConfig server_window_config(std::uint16_t port) {
  return {std::string(kMainWindowLabel), server_page_url(port), std::string(kWindowTitle), 1100, 760,
          std::pair{720.0, 480.0}};
}

platform::WindowConfig error_window_config(std::string_view message) {
  return {std::string(kMainWindowLabel), error_page_url(message), std::string(kWindowTitle), 680, 420, std::nullopt};
}

}  // namespace fh::shell
