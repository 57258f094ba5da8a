// Images a page holds by id: decoded through gdk-pixbuf or made from RGBA bytes.
#include "platform/services/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/gobject_ref.h"
#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"

namespace fh::platform {

namespace {

// The size cap for image_from_path: 64 << 20 bytes, that is 64 MiB, compared with the size the
// open reports before anything is read.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} << 20;

// Returns an empty string when width x height is acceptable, and the message to report otherwise.
// The sides are tested before the product, so the product is only formed from two values of at
// most kMaxImageSide and fits easily in 64 bits. Example: 4096x4096 is exactly kMaxImagePixels and
// passes, 8192x4096 fails on the total, and 20000x1 fails on the side.
std::string size_problem(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return "the image is empty (" + std::to_string(width) + "x" + std::to_string(height) + ")";
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
    return "the image is too large: " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, the limit is " + std::to_string(kMaxImageSide) + " pixels a side and " +
           std::to_string(kMaxImagePixels) + " pixels in all";
  return {};
}

// Refuses, before any pixel is decoded, an image larger than the limits.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  // data is the problem string that image_from_encoded connects. Negative sizes are clamped to 0,
  // so they are reported as an empty image.
  auto* problem = static_cast<std::string*>(data);
  *problem =
      size_problem(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)));
  // A size of 0x0 makes every loader stop before it allocates the pixels.
  if (!problem->empty()) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

Result<std::shared_ptr<Image>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                               std::uint64_t height) {
  if (auto problem = size_problem(width, height); !problem.empty()) return error_text(std::move(problem));
  // This cannot overflow, because size_problem has already held width * height to kMaxImagePixels.
  // A 2x3 image needs 24 bytes.
  const std::uint64_t need = width * height * 4;
  if (rgba.size() != need)
    return error_text("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, a " + std::to_string(width) +
                      "x" + std::to_string(height) + " image needs " + std::to_string(need));
  // The narrowing casts keep the values, since each side is at most kMaxImageSide.
  return std::make_shared<Image>(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 std::move(rgba));
}

Result<std::shared_ptr<Image>> image_from_encoded(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return error_text("failed to decode the image: no bytes");
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  std::string problem;
  // The handler fills problem during write or close, whenever the loader learns the image's size.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &problem);
  GRef<GError> error;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
  // The loader is closed on the failed path too, to end it. That close error is ignored so that
  // the write error is the one reported.
  if (ok)
    ok = gdk_pixbuf_loader_close(loader.get(), error.out());
  else
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  // This is done while problem, a local, still exists, so the handler cannot reach it after this
  // function returns.
  g_signal_handlers_disconnect_by_data(loader.get(), &problem);
  // A size refusal is reported in preference to the loader's own error, because it names the real
  // cause.
  if (!problem.empty()) return error_text(std::move(problem));
  if (!ok) return error_text("failed to decode the image: " + error_message(error));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return error_text("failed to decode the image: no picture in the data");
  // The copy below assumes four 8-bit bytes per pixel, so only 8-bit RGB data is accepted.
  if (gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(decoded) != 8)
    return error_text("failed to decode the image: unsupported pixel format");
  // add_alpha returns a new pixbuf with four channels, whether or not the decoded one had alpha.
  // FALSE means no colour is made transparent.
  GRef<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf) return error_text("failed to decode the image: out of memory");
  const int width = gdk_pixbuf_get_width(pixbuf.get()), height = gdk_pixbuf_get_height(pixbuf.get());
  // The size is checked again on the decoded pixbuf, which also keeps the int arithmetic below
  // small.
  if (auto p = size_problem(width, height); !p.empty()) return error_text(std::move(p));
  // Rows may be padded, so the stride can exceed width * 4. The rows are therefore copied one by
  // one into a tightly packed buffer.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + std::size_t(y) * width * 4, pixels + std::size_t(y) * stride, std::size_t(width) * 4);
  return std::make_shared<Image>(width, height, std::move(rgba));
}

Result<std::shared_ptr<Image>> image_from_path(const std::string& path) {
  auto fail = [&](std::string why) { return error_text("failed to read the image " + path + ": " + why); };
  // c_str() would end the path at the first NUL and open a different file, so such a path is
  // refused.
  if (path.find('\0') != std::string::npos) return fail("the path holds a NUL byte");
  UniqueFd fd;
  struct stat st {};
  // open_regular_file returns an errno value or kNotRegularFile, and fills st.
  if (int err = open_regular_file(path.c_str(), fd, st); err != 0)
    return fail(err == kNotRegularFile ? kNotRegularFileMessage : std::strerror(err));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return fail("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // Reads until the size reported at open is filled. EINTR retries, a real error fails, and a file
  // that ends early (0 returned) ends the loop, after which the buffer is cut to what was read.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  auto image = image_from_encoded(bytes);
  // The decoder's message is wrapped with the path, giving the reader both the file and the cause.
  if (!image) return fail(image.error());
  return image;
}

}  // namespace fh::platform
