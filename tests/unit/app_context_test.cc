// The application context: configuration, package information, the default
// window icon and the embedded page.
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "context/window_icon.h"

namespace fh::context {
namespace {

// The function-local static builds the context once, from the compiled-in embedded files, on first
// use. Every test in this file then reads that same instance, and C++ guarantees the
// initialisation runs only once even across threads.
const AppContext& context() {
  static const AppContext ctx = build_app_context(compiled_embedded_files());
  return ctx;
}

TEST(AppContextConfig, CompiledInValues) {
  const AppConfig& c = context().config;
  EXPECT_EQ(c.product_name, "fernhollow");
  EXPECT_EQ(c.version, "0.0.1");
  EXPECT_EQ(c.identifier, "co.tallowmere.fernhollow");
  EXPECT_EQ(c.identifier.size(), 24u);
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.csp_modification_disabled);
  EXPECT_EQ(c.security.asset_scope, std::vector<std::string>{"**"});
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_FALSE(c.dev_url);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns"}));
  EXPECT_EQ(c.external_bins,
            (std::vector<std::string>{"binaries/fernhollow-server", "binaries/pandoc", "binaries/quarrystamp"}));
  EXPECT_TRUE(c.plugin_settings.empty());
  EXPECT_FALSE(context().app_icon);
  EXPECT_FALSE(context().global_api_scripts);
}

TEST(AppContextPackage, NameVersionAndTexts) {
  const PackageMeta& p = context().package_info;
  EXPECT_EQ(p.name, context().config.product_name);
  // The fields run major, minor, patch, pre-release and build. The last two are empty here,
  // matching the plain "0.0.1" version.
  EXPECT_EQ(p.version, (SemVer{0, 0, 1, "", ""}));
  EXPECT_EQ(p.authors, "tallowmere");
  EXPECT_EQ(p.package_name, "fernhollow-desktop");
  // This is 66 bytes, not characters: 63 ASCII bytes plus the three bytes of the one em dash,
  // which is 64 characters in all.
  EXPECT_EQ(p.description.size(), 66u);
  EXPECT_EQ(p.description.find('\n'), std::string_view::npos);
  // Exactly one em dash (U+2014, three bytes) and otherwise ASCII.
  std::size_t dash = p.description.find("\xE2\x80\x94");
  ASSERT_NE(dash, std::string_view::npos);
  EXPECT_EQ(p.description.find("\xE2\x80\x94", dash + 1), std::string_view::npos);
  // The loop skips the em dash's three bytes from dash to dash + 2, so only the remaining bytes
  // must be below 0x80.
  for (std::size_t i = 0; i < p.description.size(); ++i)
    if (i < dash || i >= dash + 3) {
      EXPECT_LT(static_cast<unsigned char>(p.description[i]), 0x80) << i;
    }
}

// The rejected cases cover too few or too many numeric parts, leading zeros in a numeric field or
// numeric pre-release ("01.0.0", "1.0.0-01"), and an empty pre-release or build. They also cover
// an empty dot-separated part, an underscore, a "v" prefix, a sign, and empty input. The accepted
// "rc-1+001" shows that hyphens are allowed inside a pre-release and that build metadata may keep
// leading zeros.
TEST(SemVerParse, Cases) {
  struct Case {
    std::string text;
    std::optional<SemVer> expected;
  };
  const std::vector<Case> cases = {
      {"0.0.1", SemVer{0, 0, 1, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", SemVer{1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", SemVer{1, 0, 0, "", "build.5"}},
      {"1.0.0-rc-1+001", SemVer{1, 0, 0, "rc-1", "001"}},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0-a_b", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"1.-1.0", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing the optionals checks both whether parsing succeeded and, when it did, every field.
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.expected) << c.text;
}

// ---------------------------------------------------------------------------

std::uint8_t alpha(const IconImage& icon, int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; }

// The exact share of pixel (x, y) inside the top-left corner's circle
// (radius 7, centre (7, 7)), by numeric integration over columns.
double exact_corner_coverage(int x, int y) {
  double area = 0;
  const int steps = 2000;
  for (int i = 0; i < steps; ++i) {
    double px = x + (i + 0.5) / steps;
    double dx = 7 - px;
    // Within the 7×7 corner, px is always above 0, so dx stays below 7. This guard only keeps sqrt
    // from seeing a negative argument.
    if (dx * dx >= 49) continue;
    // Rows grow downward, so the circle covers this column from top down to the pixel's lower
    // edge.
    double top = 7 - std::sqrt(49 - dx * dx);  // the arc's y at this column
    // This is the share of the pixel row [y, y+1] that lies below the arc, clamped to [0, 1]. For
    // pixel (0, 0), the first column has px ≈ 0.5, dx ≈ 6.5 and top ≈ 7 − 2.6 = 4.4, so inside = 1
    // − 4.4 clamps to 0. That is why corner pixels come out clear.
    double inside = std::clamp(y + 1 - std::max(top, double(y)), 0.0, 1.0);
    area += inside / steps;
  }
  return area;
}

TEST(DefaultWindowIcon, ShapeColourAndCounts) {
  ASSERT_TRUE(context().default_window_icon);
  const IconImage& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes (RGBA) gives 4096 bytes. The loop below walks the 1024 pixels.
  ASSERT_EQ(icon.rgba_size, 4096u);
  // Borrowed from read-only data, not copied.
  EXPECT_EQ(icon.rgba, default_window_icon_rgba().data());
  EXPECT_EQ(default_window_icon().rgba, icon.rgba);

  int opaque = 0, clear = 0, partial = 0;
  for (int i = 0; i < 1024; ++i) {
    // Every pixel has the same colour, so only the alpha channel carries the rounded-corner shape.
    EXPECT_EQ(icon.rgba[i * 4 + 0], 200);
    EXPECT_EQ(icon.rgba[i * 4 + 1], 137);
    EXPECT_EQ(icon.rgba[i * 4 + 2], 27);
    std::uint8_t a = icon.rgba[i * 4 + 3];
    (a == 255 ? opaque : a == 0 ? clear : partial)++;
  }
  // 948 + 24 + 52 = 1024 pixels. That leaves 76 non-opaque pixels, 19 per corner: 6 clear and 13
  // partial.
  EXPECT_EQ(opaque, 948);
  // Six pixels of each corner lie wholly outside its arc.
  EXPECT_EQ(clear, 24);
  EXPECT_EQ(partial, 52);
  EXPECT_EQ(alpha(icon, 0, 0), 0);
  EXPECT_EQ(alpha(icon, 31, 0), 0);
  EXPECT_EQ(alpha(icon, 0, 31), 0);
  EXPECT_EQ(alpha(icon, 31, 31), 0);
  EXPECT_EQ(alpha(icon, 16, 16), 255);
  // (7, 0) and (0, 7) lie on the edges at the circle's centre column and row, so the arc covers
  // them fully.
  EXPECT_EQ(alpha(icon, 7, 0), 255);
  EXPECT_EQ(alpha(icon, 0, 7), 255);
}

TEST(DefaultWindowIcon, AlphaFollowsCoverageAndIsSymmetric) {
  const IconImage& icon = *context().default_window_icon;
  // Only the 7×7 top-left block is walked; the three mirror checks below extend it to the other
  // corners.
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      double cover = exact_corner_coverage(x, y);
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      std::uint8_t a = alpha(icon, x, y);
      if (cover == 0) {
        EXPECT_EQ(a, 0);
      }
      // The full-coverage test allows 1e-9 slack, since summing 2000 slices of 1/2000 need not
      // give exactly 1.0.
      if (cover >= 1 - 1e-9) {
        EXPECT_EQ(a, 255);
      }
      // A tolerance of 0.02 allows about 5 of the 255 alpha levels of rounding against the
      // integrated coverage.
      EXPECT_NEAR(a / 255.0, cover, 0.02);
      // The other three corners mirror this one.
      EXPECT_EQ(alpha(icon, 31 - x, y), a);
      EXPECT_EQ(alpha(icon, x, 31 - y), a);
      EXPECT_EQ(alpha(icon, 31 - x, 31 - y), a);
    }
  }
}

// ---------------------------------------------------------------------------

const std::string kPage = "<!doctype html><meta charset=\"utf-8\"><title>fernhollow</title>\n";

TEST(EmbeddedPage, LookupAndIteration) {
  const EmbeddedFiles& assets = context().assets;
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  // The page is 63 bytes long, which is also the length of kPage including its final newline.
  EXPECT_EQ(page->size(), 63u);
  EXPECT_EQ(std::string(page->begin(), page->end()), kPage);
  // Lookup is an exact, case-sensitive string match. No leading slash is added, no trailing slash
  // is ignored, and "/" does not fall back to the index page.
  for (auto other : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/", "", "/other.html"})
    EXPECT_FALSE(assets.get(other)) << other;
  auto all = assets.iterate();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "/index.html");
  EXPECT_EQ(std::string(all[0].second.begin(), all[0].second.end()), kPage);
  EXPECT_EQ(assets.paths(), std::vector<std::string>{"/index.html"});
  EXPECT_TRUE(assets.global_csp_hashes().empty());
  EXPECT_TRUE(assets.page_csp_hashes("/index.html").empty());
}

TEST(EmbeddedPage, ContextOwnsItsCopy) {
  // The context keeps working after the record it was built from is gone.
  std::optional<AppContext> ctx;
  {
    EmbeddedFiles local = compiled_embedded_files();
    // `local` is destroyed at the end of this block, so the reads below succeed only if the
    // context holds its own copy of the files.
    ctx.emplace(build_app_context(local));
  }
  auto page = ctx->assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin(), page->end()), kPage);
}

TEST(EmbeddedPage, CorruptDataYieldsNothing) {
  // These five bytes are not a valid stored file. The test checks that lookup and iteration return
  // nothing instead of throwing.
  EmbeddedFiles bad({{"/x", {1, 2, 3, 4, 5}}});
  EXPECT_FALSE(bad.get("/x"));
  EXPECT_TRUE(bad.iterate().empty());
}

}  // namespace
}  // namespace fh::context
