// Images a page holds by resource id (the Image itself: platform/core/image.h):
// made from RGBA bytes or decoded from a file's bytes, within size limits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/image.h"

namespace fh::platform {

// The largest image taken: each side at most this many pixels, and at most
// kMaxImagePixels in all (64 MiB of RGBA). Larger ones are refused before
// their pixels are decoded.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{16} << 20;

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
