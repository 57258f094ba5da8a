// The default window icon, drawn once into read-only data.
#include "context/window_icon.h"

namespace fh::context {

namespace {

constexpr std::uint8_t kRed = 200, kGreen = 137, kBlue = 27;
// Coverage is measured on a grid of kSamples x kSamples points per pixel.
constexpr int kSamples = 16;

// Whether a point (in pixel units, origin at the top-left corner of the
// image) lies inside the rounded square.
constexpr bool inside(double x, double y) {
  constexpr double r = kIconCornerRadius, far = kIconSize - double(kIconCornerRadius);
  const double cx = x < r ? r : (x > far ? far : x);
  const double cy = y < r ? r : (y > far ? far : y);
  const double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

constexpr std::uint8_t alpha_of(int px, int py) {
  int in = 0;
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx) in += inside(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples) ? 1 : 0;
  return static_cast<std::uint8_t>((in * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> rgba{};
  constexpr int n = kIconSize, r = kIconCornerRadius;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const bool corner = (x < r || x >= n - r) && (y < r || y >= n - r);
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * n + x) * 4];
      p[0] = kRed;
      p[1] = kGreen;
      p[2] = kBlue;
      p[3] = corner ? alpha_of(x, y) : 255;
    }
  }
  return rgba;
}

constexpr std::array<std::uint8_t, kIconSize* kIconSize* 4> kIcon = make_icon();

}  // namespace

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_window_icon_rgba() { return kIcon; }

}  // namespace fh::context
