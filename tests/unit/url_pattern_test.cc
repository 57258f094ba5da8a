// The origin URL-pattern matcher and the label globs. The matcher is checked
// against the reference URLPattern implementation (npm urlpattern-polyfill,
// run under node) on a generated corpus of page addresses.
#include "context/url_pattern.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "context/capability.h"
#include "context/glob_pattern.h"

namespace fh::context {
namespace {

// Pins the remote origin pattern's exact text. The components that text leaves out (user,
// password, path, search, hash) compile to the wildcard "*".
TEST(UrlPatternCompile, RemoteOriginComponents) {
  OriginPattern p = parse_remote_url_pattern();
  EXPECT_EQ(p.text, "http://127.0.0.1:*");
  // The length check catches a stray byte even where the printed texts look the same.
  EXPECT_EQ(p.text.size(), 18u);
  const UrlPattern& u = *p.pattern;
  EXPECT_EQ(u.component_text(UrlComponent::Protocol), "http");
  EXPECT_EQ(u.component_text(UrlComponent::Username), "*");
  EXPECT_EQ(u.component_text(UrlComponent::Password), "*");
  EXPECT_EQ(u.component_text(UrlComponent::Hostname), "127.0.0.1");
  EXPECT_EQ(u.component_text(UrlComponent::Port), "*");
  EXPECT_EQ(u.component_text(UrlComponent::Pathname), "*");
  EXPECT_EQ(u.component_text(UrlComponent::Search), "*");
  EXPECT_EQ(u.component_text(UrlComponent::Hash), "*");
  // Two compilations are two patterns.
  EXPECT_NE(parse_remote_url_pattern().pattern, p.pattern);
}

TEST(UrlPatternCompile, DefaultsAndRefusals) {
  // A path of only "/" compiles to a wildcard path. A port equal to the scheme's default, 443 for
  // https, becomes empty.
  auto p = UrlPattern::compile("https://example.com:443/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->component_text(UrlComponent::Pathname), "*");
  EXPECT_EQ(p->component_text(UrlComponent::Port), "");
  EXPECT_EQ(p->component_text(UrlComponent::Search), "*");
  // An explicit path stays literal, while an empty "?" or "#" still compiles to "*" for search and
  // hash.
  p = UrlPattern::compile("http://*.example.com/app?#");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->component_text(UrlComponent::Pathname), "/app");
  EXPECT_EQ(p->component_text(UrlComponent::Search), "*");
  EXPECT_EQ(p->component_text(UrlComponent::Hash), "*");
  // Refused: no scheme, empty text, an empty scheme, a regular-expression group, a braced group
  // with a modifier, the one-or-more modifier on a named group, and a group name that starts with
  // a digit.
  for (auto bad : {"127.0.0.1:*", "", "://x", "http://x/(\\d+)", "http://x/{a}?", "http://x/:id+", "http://x/:1"})
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
}

TEST(UrlPatternMatch, Syntax) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  // A leading "*." needs at least one character before the literal dot. A ":name" group takes one
  // host label or one path segment. An omitted search or hash matches anything, port 80 matches
  // http's default, scheme and host compare without case, and a backslash makes ":" literal.
  const Case cases[] = {
      {"http://127.0.0.1:*", "http://127.0.0.1:8080/app", true},
      {"http://*.example.com", "http://a.example.com/", true},
      {"http://*.example.com", "http://example.com/", false},
      {"http://:sub.example.com", "http://a.example.com/", true},
      {"http://:sub.example.com", "http://a.b.example.com/", false},
      {"http://h/app/:id", "http://h/app/7", true},
      {"http://h/app/:id", "http://h/app/7/8", false},
      {"http://h/app/*", "http://h/app/7/8", true},
      {"http://h/app", "http://h/app?x#y", true},
      {"http://h/app", "http://h/apps", false},
      {"http://h:8080", "http://h:8080/", true},
      {"http://h:8080", "http://h/", false},
      {"http://h:80", "http://h/", true},
      {"HTTP://H", "http://h/", true},
      {"http://h/a\\:b", "http://h/a:b", true},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->test(c.url), c.match) << c.pattern << " " << c.url;
  }
}

// Many "*" and groups against a long address that almost matches: once a
// search over every way of splitting the address (no answer in any
// reasonable time), now one pass per part.
TEST(UrlPatternMatch, ManyWildcardsAgainstLongAddresses) {
  // Sixteen "*a" pieces and a final b need at least 16 a's before the b. An 80-a address without
  // the b must still be rejected quickly.
  const std::string as(80, 'a');
  std::string stars, groups;
  // Each ":x\\a" group takes one or more characters and then a literal a, so sixteen groups need
  // at least 32 characters before the b; 31 a's and a b fall one short.
  for (char name = 'a'; name <= 'p'; ++name) stars += "*a", groups += std::string(":") + name + "\\a";
  auto star_pattern = UrlPattern::compile("http://h/" + stars + "b");
  auto group_pattern = UrlPattern::compile("http://h/" + groups + "b");
  // The same groups placed in the hostname check the host component's matcher as well as the
  // path's.
  auto host_pattern = UrlPattern::compile("http://" + groups + "b.example");
  ASSERT_TRUE(star_pattern && group_pattern && host_pattern);
  EXPECT_FALSE(star_pattern->test("http://h/" + as));
  EXPECT_TRUE(star_pattern->test("http://h/" + as + "b"));
  EXPECT_FALSE(group_pattern->test("http://h/" + as));
  EXPECT_TRUE(group_pattern->test("http://h/" + as + "b"));
  EXPECT_FALSE(group_pattern->test("http://h/" + std::string(31, 'a') + "b"));  // each group takes one or more
  EXPECT_FALSE(host_pattern->test("http://" + as + ".example/"));
  EXPECT_TRUE(host_pattern->test("http://" + as + "b.example/"));
}

TEST(PageUrlParse, Canonicalisation) {
  struct Case {
    const char* url;
    const char* hostname;
    const char* port;
    const char* pathname;
  };
  // Canonicalisation before matching drops default ports and leading zeros in ports, resolves dot
  // segments, and turns hex, integer and shortened IPv4 hosts and a trailing dot into one form. It
  // also decodes percent escapes in hosts, trims surrounding spaces, reads backslashes as slashes,
  // compresses IPv6 and escapes spaces in paths.
  const Case cases[] = {
      {"http://127.0.0.1:43123/app", "127.0.0.1", "43123", "/app"},
      {"HTTP://LocalHost:0080", "localhost", "", "/"},
      {"http://127.1:08080/a/./b/../c", "127.0.0.1", "8080", "/a/c"},
      {"http://0x7f.0.0.1./", "127.0.0.1", "", "/"},
      {"http://2130706433/", "127.0.0.1", "", "/"},
      {"http://127.0.0.%31:1/", "127.0.0.1", "1", "/"},
      {"  http:\\\\127.0.0.1\\x\\y ", "127.0.0.1", "", "/x/y"},
      {"http:127.0.0.1:9", "127.0.0.1", "9", "/"},
      {"http://[0:0::1]:5/", "[::1]", "5", "/"},
      {"http://h/a b", "h", "", "/a%20b"},
  };
  for (const auto& c : cases) {
    auto u = PageUrl::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->component(UrlComponent::Protocol), "http") << c.url;
    EXPECT_EQ(u->component(UrlComponent::Hostname), c.hostname) << c.url;
    EXPECT_EQ(u->component(UrlComponent::Port), c.port) << c.url;
    EXPECT_EQ(u->component(UrlComponent::Pathname), c.pathname) << c.url;
  }
  // Refused: empty text, no scheme, no host, a port above 65535, an octet above 255, five numeric
  // parts, a non-digit port, a forbidden host character, and hosts holding non-ASCII bytes.
  for (auto bad : {"", "127.0.0.1:80", "http://", "http://127.0.0.1:65536/", "http://127.0.0.256/", "http://1.2.3.4.5/",
                   "http://h:8x/", "http://a<b/", "http://h\xC3\xA9/", "http://\xE2\x80\x8B/"})
    EXPECT_FALSE(PageUrl::parse(bad)) << bad;
}

// ---------------------------------------------------------------------------

std::vector<std::string> corpus() {
  // The corpus crosses 28 hosts with 13 ports (364 addresses) and 23 scheme prefixes with 5 tails
  // (115). It adds 20 endings on two hosts (40), 26 user-info and odd-host forms, and 6 fixed
  // strings, 551 in all.
  std::vector<std::string> out;
  const std::vector<std::string> hosts = {"127.0.0.1",
                                          "127.1",
                                          "127.0.1",
                                          "2130706433",
                                          "0x7f.0.0.1",
                                          "0177.0.0.1",
                                          "0x7F000001",
                                          "127.0.0.1.",
                                          "127.0.0.01",
                                          "127.000.0.1",
                                          "127.0.0.2",
                                          "127.0.0.0x1",
                                          "localhost",
                                          "LOCALHOST",
                                          "127.0.0.1.1",
                                          "127.0.0.256",
                                          "[::1]",
                                          "[::ffff:127.0.0.1]",
                                          "127.0.0.%31",
                                          "%31%32%37.0.0.1",
                                          "example.com",
                                          "127.0.0.1a",
                                          "1.127.0.0.1",
                                          "0.0.0.0",
                                          "",
                                          "127.0.0.1..",
                                          "0x7f.1",
                                          "127.0.0.1%2e"};
  const std::vector<std::string> ports = {"",       ":",      ":80",    ":0",   ":1",   ":8080", ":08080",
                                          ":65535", ":65536", ":99999", ":abc", ":443", ":-1"};
  for (const auto& h : hosts)
    for (const auto& p : ports) out.push_back("http://" + h + p + "/app");
  const std::vector<std::string> schemes = {
      "http://",  "HTTP://",   "hTtP://",   "https://",     "ws://",         "wss://",
      "ftp://",   "file://",   "http:/",    "http:",        "http:///",      "http:\\\\",
      "http:/\\", "data:",     "about:",    "blob:http://", "fernhollow://", "view-source:http://",
      " http://", "\thttp://", "ht\ttp://", "http ://",     "1http://"};
  const std::vector<std::string> tails = {"127.0.0.1:43123/app", "127.0.0.1/", "localhost:43123/app", "127.0.0.1",
                                          "user:pw@127.0.0.1:5/"};
  for (const auto& s : schemes)
    for (const auto& t : tails) out.push_back(s + t);
  const std::vector<std::string> rests = {
      "",   "/",    "/app",          "/a/../b", "/a b",     "?q=1",    "#frag",        "/app?x#y", "\\app", "/%zz",
      "/é", "?é#é", "/app/../../..", "/a|b^c",  "//double", "/.%2e/x", "?a=1&b=2#h#h", "#",        "?",     "/\x7f"};
  for (const auto& r : rests) {
    out.push_back("http://127.0.0.1:8080" + r);
    out.push_back("http://localhost:8080" + r);
  }
  // The literal written as "\xC2\xAD" "1" is split so that the hex escape ends before the digit;
  // written as one literal, the 1 would be taken into the escape.
  for (const auto& u : {"user@127.0.0.1",
                        "user:pw@127.0.0.1:8080",
                        ":@127.0.0.1",
                        "a@b@127.0.0.1",
                        "127.0.0.1@evil.example",
                        "evil.example@127.0.0.1",
                        "127.0.0.1:80@evil.example",
                        "127.0.0.1#@evil.example",
                        "127.0.0.1\\@evil.example",
                        "%00127.0.0.1",
                        "127.0.0.1%00",
                        "127.0.0.1 ",
                        "127.0.0.1\t:80",
                        "127.0.0.1\n",
                        "12%37.0.0.1",
                        "127。0。0。1",
                        "１２７.0.0.1",
                        "127．0．0．1",
                        "127｡0.0.1",
                        "127.0.0.\xC2\xAD"
                        "1",
                        "127.0.0.1\xE2\x80\x8B",
                        "ｌｏｃａｌｈｏｓｔ",
                        "127.0.0.%EF%BC%91",
                        "127.0.0.1\xC3\xA9",
                        "127.0.0.\xC3",
                        "127.0.0.1\xEF\xBB\xBF"})
    out.push_back(std::string("http://") + u + "/");
  // These strings are not http origin addresses at all: data URLs, plain text, empty text, a bare
  // path and a scheme-relative address.
  out.push_back("data:text/html,<h1>could not start</h1>");
  out.push_back("data:text/html,%3Ch1%3Ehttp://127.0.0.1:8080/%3C/h1%3E");
  out.push_back("not a url");
  out.push_back("");
  out.push_back("/app");
  out.push_back("//127.0.0.1:8080/app");
  return out;
}

// The reference implementation's verdicts for `urls` under `pattern`;
// nullopt when node is missing or the run fails.
std::optional<std::vector<bool>> reference_verdicts(const std::string& pattern, const std::vector<std::string>& urls) {
  // The node path is fixed, so a node installed anywhere else counts as missing.
  const std::string node = "/usr/bin/node";
  if (!std::filesystem::exists(node)) return std::nullopt;
  const std::filesystem::path script = std::filesystem::path(FH_SOURCE_DIR) / "tests/fixtures/urlpattern_verdicts.mjs";
  // The process id in the name keeps test processes running at the same time from sharing one
  // corpus file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fh_urlpattern_corpus_" + std::to_string(::getpid()) + ".json");
  {
    boost::json::array arr;
    for (const auto& u : urls) arr.emplace_back(u);
    // The addresses reach the script as a JSON array in a file, not as command-line words, so
    // their quotes and control bytes never pass through the shell.
    std::ofstream(file) << boost::json::serialize(arr);
  }
  // The patterns and the file name are the test's own constants; nothing
  // from outside reaches the shell.
  const std::string command = node + " '" + script.string() + "' '" + file.string() + "' '" + pattern + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);
  std::filesystem::remove(file);
  std::vector<bool> verdicts;
  std::istringstream lines(output);
  // The script prints one line per address, in order; only the exact line "1" counts as a match.
  for (std::string verdict; std::getline(lines, verdict);) verdicts.push_back(verdict == "1");
  // A line count that differs from the number of addresses means the run stopped part way, so none
  // of its verdicts are used.
  if (verdicts.size() != urls.size()) return std::nullopt;
  return verdicts;
}

TEST(UrlPatternMatch, AgreesWithTheReferenceImplementation) {
  const std::vector<std::string> urls = corpus();
  ASSERT_GT(urls.size(), 300u);
  auto reference = reference_verdicts("http://127.0.0.1:*", urls);
  // The skip comes before the assertion, so a machine without node skips the test rather than
  // failing on the nullopt.
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(reference) << "the reference run failed";
  const OriginPattern ours = parse_remote_url_pattern();
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    accepted += (*reference)[i];
    // The address is printed as a JSON string, so control bytes show as escapes in the failure
    // message.
    EXPECT_EQ(ours.pattern->test(urls[i]), (*reference)[i])
        << "address: " << boost::json::serialize(boost::json::value(urls[i]));
  }
  std::cout << urls.size() << " addresses, " << accepted << " accepted by the reference\n";
  // The corpus exercises both verdicts.
  EXPECT_GT(accepted, 50u);
  // With 551 addresses, this needs more than 50 and fewer than 275 acceptances, so neither verdict
  // can become rare in the corpus.
  EXPECT_LT(accepted, urls.size() / 2);
}

// The matcher's other syntax (groups, wildcards inside components, literal
// paths and ports) against the reference as well.
TEST(UrlPatternMatch, OtherPatternsAgreeWithTheReference) {
  // Here the skip is checked before any reference run starts.
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  std::vector<std::string> urls = corpus();
  // These addresses are aimed at the extra patterns: subdomains, ports with leading zeros, dot
  // segments, case, default ports and websocket schemes.
  for (const char* u : {"http://a.example.com:8080/app/7",
                        "http://a.example.com:8080/app/7/",
                        "http://a.example.com:8080/app/",
                        "http://a.b.example.com:8080/app/x?y#z",
                        "http://example.com:8080/app/7",
                        "http://A.EXAMPLE.COM:8080/app/%41",
                        "http://a.example.com:08080/app/./7",
                        "http://a.example.com:8080/app/x/../7",
                        "https://www.example.com/",
                        "https://www.example.com:443/deep/path",
                        "https://a.b.example.com/",
                        "https://.example.com/",
                        "http://localhost:3000/app",
                        "http://localhost/app/",
                        "http://localhost:1/App",
                        "http://LOCALHOST:1/app?x",
                        "ws://127.0.0.1:9000/",
                        "ws://127.0.0.1:9000",
                        "wss://127.0.0.1:9000/",
                        "ws://127.1:09000/socket"})
    urls.emplace_back(u);
  // The patterns are a host wildcard with a named path group, a named host group with a path
  // wildcard, a port wildcard with a literal path, and a fully literal websocket origin.
  for (const char* pattern : {"http://*.example.com:8080/app/:id", "https://:sub.example.com/*",
                              "http://localhost:*/app", "ws://127.0.0.1:9000"}) {
    SCOPED_TRACE(pattern);
    auto reference = reference_verdicts(pattern, urls);
    ASSERT_TRUE(reference) << "the reference run failed";
    auto ours = UrlPattern::compile(pattern);
    ASSERT_TRUE(ours);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      accepted += (*reference)[i];
      EXPECT_EQ(ours->test(urls[i]), (*reference)[i])
          << "address: " << boost::json::serialize(boost::json::value(urls[i]));
    }
    // The reference must accept at least two addresses per pattern, so a pattern that matches
    // almost nothing cannot agree trivially.
    EXPECT_GE(accepted, 2u);
  }
}

// ---------------------------------------------------------------------------

TEST(GlobPattern, Matching) {
  struct Case {
    const char* glob;
    const char* label;
    bool match;
  };
  // Globs match the whole label and are case-sensitive. "*" takes any run of characters, including
  // none, and "?" takes exactly one. A bracket class is negated by a leading ! or ^, a ] placed
  // first in a class is literal, and a backslash makes the next character literal.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"main*", "main2", true},
      {"main*", "mai", false},
      {"*-panel", "a-panel", true},
      {"*-panel", "a-panel-b", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[!0-9]", "wx", true},
      {"w[!0-9]", "w7", false},
      {"w[^a]", "wa", false},
      {"w[]]", "w]", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
  };
  for (const auto& c : cases) {
    auto g = GlobPattern::compile(c.glob);
    ASSERT_TRUE(g) << c.glob;
    EXPECT_EQ(g->matches(c.label), c.match) << c.glob << " " << c.label;
  }
  // An unclosed class is refused when compiling, not read as literal text.
  EXPECT_FALSE(GlobPattern::compile("w[0-9"));

  // Many "*" against a long label that almost matches: one pass per star.
  std::string stars;
  // The pattern needs 16 a's before its b, so 15 a's and a b fail. The 80-a label without a b must
  // be rejected quickly.
  for (int i = 0; i < 16; ++i) stars += "*a";
  auto g = GlobPattern::compile(stars + "b");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->matches(std::string(80, 'a')));
  EXPECT_TRUE(g->matches(std::string(80, 'a') + "b"));
  EXPECT_FALSE(g->matches(std::string(15, 'a') + "b"));
}

}  // namespace
}  // namespace fh::context
