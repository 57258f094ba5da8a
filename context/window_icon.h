// The default window icon: 32 x 32 RGBA, all pixels #C8891B, a square whose
// corners are cut in quarter circles of radius 7, antialiased by the share
// of each pixel inside the shape. The pixels are computed at compile time
// and live in read-only data.
#pragma once

#include <array>
#include <cstdint>

namespace fh::context {

inline constexpr std::uint32_t kIconSize = 32;
inline constexpr std::uint32_t kIconCornerRadius = 7;

// The icon's bytes: 32 rows of 32 pixels, top row first, R G B A each.
const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_window_icon_rgba();

}  // namespace fh::context
