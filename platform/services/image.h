// Images a page holds by resource id: decoded once into straight
// (not premultiplied) 8-bit RGBA, rows top to bottom, no padding. Used for
// menu item and tray icons. Immutable once made, so shared freely across
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/services/resource_table.h"

namespace fh::platform {

// The largest image taken: each side at most this many pixels, and at most
// kMaxImagePixels in all (64 MiB of RGBA). Larger ones are refused before
// their pixels are decoded.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{16} << 20;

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

// An image from RGBA bytes and its size. Errors: a zero or too large size,
// or a byte count other than width * height * 4.
Result<std::shared_ptr<Image>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                               std::uint64_t height);

// An image decoded from a file's bytes in any format gdk-pixbuf reads here
// (PNG, JPEG, GIF's first frame, BMP, ICO, TIFF, …). Errors name the cause.
Result<std::shared_ptr<Image>> image_from_encoded(std::span<const std::uint8_t> bytes);

// An image decoded from the file at `path` (read whole; at most 64 MiB).
// Anything but a regular file (a FIFO, a device, a folder) is refused before
// a byte is read, and never waited on.
//
// The three calls above take time that grows with their input: call them
// off the main thread (the runtime's blocking pool). Thread-safe.
Result<std::shared_ptr<Image>> image_from_path(const std::string& path);

}  // namespace fh::platform
