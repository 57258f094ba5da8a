// The main window's settings and the start-up error page (its pieces, escaping, address).
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <string>

namespace fh::shell {
namespace {

// Reverses percent_encode, for checking what a page address carries.
std::string percent_decode(std::string_view s) {
  // Each "%" is read with the two characters after it as two hex digits forming one byte, so "%3C"
  // becomes '<'. Any other character is copied as is.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 + 1) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The fixed text before the message. kAfter is the fixed text after it.
const std::string kBefore =
    "<html><body style=\"font:15px system-ui;padding:3rem;max-width:34rem\"><h1>fernhollow couldn't start</h1>"
    "<p>The local server did not come up.</p><pre style=\"white-space:pre-wrap;opacity:.7\">";
const std::string kAfter = "</pre></body></html>";

TEST(ErrorPage, ExactPiecesAroundTheMessage) {
  // Pinning both lengths makes any change to the fixed text show up here first.
  ASSERT_EQ(kBefore.size(), 188u);
  ASSERT_EQ(kAfter.size(), 20u);
  EXPECT_EQ(error_page_html("the server never reported a port"), kBefore + "the server never reported a port" + kAfter);
  // An empty message leaves only the two fixed pieces.
  EXPECT_EQ(error_page_html(""), kBefore + kAfter);
}

TEST(ErrorPage, MarkupInTheMessageIsEscaped) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"no source at /tmp/<script>alert(1)</script>/x", "no source at /tmp/&lt;script&gt;alert(1)&lt;/script&gt;/x"},
      {"a & b", "a &amp; b"},
      {"\"quoted\" and 'single'", "&quot;quoted&quot; and &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  // Each of < > & " ' becomes its entity, an existing entity is escaped again, and multibyte text
  // passes through unchanged.
  for (const Case& c : cases) EXPECT_EQ(error_page_html(c.message), kBefore + c.shown + kAfter) << c.message;
}

TEST(PercentEncode, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"<html>", "%3Chtml%3E"},
      {" ", "%20"},
      {"\"", "%22"},
      {"'", "%27"},
      {"\xc3\xa9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/:;=%#?&+", "%2F%3A%3B%3D%25%23%3F%26%2B"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"\n", "%0A"},
  };
  // Only letters, digits and "-._~" pass through. Every other byte, including each byte of a
  // multibyte character, becomes "%" and two uppercase hex digits.
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(ErrorPage, AddressCarriesTheEncodedPage) {
  const std::string message =
      "no sidecar next to the executable and no source at /home/zo\xc3\xa9/packages/site/main.tsx";
  std::string url = error_page_url(message);
  ASSERT_EQ(url.rfind("data:text/html,%3Chtml%3E%3Cbody%20style%3D%22font%3A15px%20system-ui", 0), 0u) << url;
  EXPECT_NE(url.find("zo%C3%A9%2Fpackages"), std::string::npos);
  EXPECT_NE(url.find("couldn%27t"), std::string::npos);
  // Decoding everything after the "data:text/html," prefix must give back the exact page. The
  // message appears unescaped because it holds no markup.
  EXPECT_EQ(percent_decode(url.substr(std::string("data:text/html,").size())), kBefore + message + kAfter);
  // Only unreserved characters and escapes: the address is one token.
  for (char c : url.substr(15))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("-._~%").find(c) != std::string::npos) << c;
}

TEST(MainWindow, SettingsOfBothCases) {
  auto server = server_window_config(5173);
  EXPECT_EQ(server.label, "main");
  EXPECT_EQ(server.url, "http://127.0.0.1:5173/app");
  EXPECT_EQ(server.title, "fernhollow");
  EXPECT_EQ(server.width, 1100);
  EXPECT_EQ(server.height, 760);
  ASSERT_TRUE(server.min_size.has_value());
  EXPECT_EQ(*server.min_size, (std::pair{720.0, 480.0}));
  EXPECT_EQ(server_page_url(0), "http://127.0.0.1:0/app");
  EXPECT_EQ(server_page_url(65535), "http://127.0.0.1:65535/app");

  // The error window is smaller, has no minimum size, and loads the error page address for its
  // message.
  auto error = error_window_config("boom");
  EXPECT_EQ(error.label, "main");
  EXPECT_EQ(error.url, error_page_url("boom"));
  EXPECT_EQ(error.title, "fernhollow");
  EXPECT_EQ(error.width, 680);
  EXPECT_EQ(error.height, 420);
  EXPECT_FALSE(error.min_size.has_value());
}

}  // namespace
}  // namespace fh::shell
