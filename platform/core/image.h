// An image a page holds by resource id: decoded once into straight (not
// premultiplied) 8-bit RGBA, rows top to bottom, no padding. Menu entries and
// tray icons show them; the image service makes them. Immutable once made,
// so shared freely across threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/resource_table.h"

namespace fh::platform {

class Image final : public Resource {
 public:
  Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}
  std::string_view kind_name() const override { return "an image"; }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }  // width * height * 4 bytes

 private:
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace fh::platform
