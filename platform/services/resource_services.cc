// The resources and image services (the command list is in app_core.h).
// Images are decoded, and their pixels written out, on the blocking pool.
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <array>
#include <cstring>

#include "platform/core/app_core.h"
#include "platform/runtime/runtime.h"
#include "platform/services/image.h"
#include "platform/services/resource_args.h"

namespace fh::platform {

namespace json = boost::json;

Result<std::vector<std::uint8_t>> arg_byte_list(const InvokeBody& body, std::string_view key,
                                                std::string_view command) {
  auto value = arg_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!(*value)->is_array())
    return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, "a list of bytes"))};
  const json::array& list = (*value)->get_array();
  std::vector<std::uint8_t> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    auto n = whole_number(item);
    if (!n || *n > 255)
      return ErrorText{invalid_args_text(key, command, invalid_type_reason(item, "a byte (0 to 255)"))};
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}

namespace {

// Answers `call`, from the blocking pool, with what `work` returns there.
// Whatever `work` throws (running out of memory, for one) becomes the error.
template <class F>
void answer_off_main(Invoke& call, F work) {
  boost::asio::post(rt::blocking_pool(), [resolver = std::move(call.resolver), work = std::move(work)]() mutable {
    Result<json::value> reply = error_text("internal error");
    try {
      reply = work();
    } catch (const std::exception& e) {
      reply = error_text(std::string("internal error: ") + e.what());
    }
    if (!reply) return resolver.reject(reply.error());
    resolver.resolve(std::move(*reply));
  });
}

// An image's pixels as the page gets them, a list of bytes, kept as the
// image itself until the reply is written: then as JSON text in one pass
// (no tree of values: a 4096 x 4096 image has 64 Mi of them).
class PixelList final : public ReplyRows {
 public:
  explicit PixelList(std::shared_ptr<const Image> image) : image_(std::move(image)) {}

  json::value to_json() const override {
    json::array out;
    out.reserve(image_->rgba().size());
    for (std::uint8_t b : image_->rgba()) out.emplace_back(static_cast<std::uint64_t>(b));
    return out;
  }

  std::string to_json_text() const override {
    // Each byte's decimal text, at most three digits, in a table of its own.
    static const auto kDigits = [] {
      std::array<std::array<char, 4>, 256> t{};
      for (int b = 0; b < 256; ++b) {
        const auto text = std::to_string(b);
        t[b][0] = static_cast<char>(text.size());
        std::copy(text.begin(), text.end(), t[b].begin() + 1);
      }
      return t;
    }();
    const auto& rgba = image_->rgba();
    std::string out(rgba.size() * 4 + 2, '\0');
    char* at = out.data();
    *at++ = '[';
    for (std::uint8_t b : rgba) {
      const auto& d = kDigits[b];
      std::memcpy(at, d.data() + 1, 3);  // the table's entries are four bytes: copying three is safe
      at += d[0];
      *at++ = ',';
    }
    if (!rgba.empty()) --at;  // the last comma
    *at++ = ']';
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
  }

  std::optional<std::string> to_table() const override { return std::nullopt; }

 private:
  std::shared_ptr<const Image> image_;
};

}  // namespace

bool AppCore::handle_resources_service(std::string_view command, Invoke& call) {
  if (command != "close") return false;
  auto rid = arg_whole(call.body, "rid", command, kRidExpected);
  if (!rid) {
    call.resolver.reject(rid.error());
    return true;
  }
  auto gone = resources_.take(*rid);
  if (!gone) {
    call.resolver.reject(unknown_resource_text(*rid));
    return true;
  }
  if (auto tray = std::dynamic_pointer_cast<TrayIcon>(gone)) {
    trays_.remove(tray->id());
    auto core = shared_from_this();
    backend_->run_on_main([core, id = tray->id()] { core->backend().remove_tray(id); });
  }
  call.resolver.resolve(nullptr);
  return true;
}

bool AppCore::handle_image_service(std::string_view command, Invoke& call) {
  if (command == "size") {
    answer(call, [&]() -> Result<json::value> {
      auto image = arg_resource<Image>(resources_, call.body, "rid", command, "an image");
      if (!image) return ErrorText{image.error()};
      return json::value(json::object{{"width", (*image)->width()}, {"height", (*image)->height()}});
    }());
    return true;
  }
  if (command == "rgba") {
    auto image = arg_resource<Image>(resources_, call.body, "rid", command, "an image");
    if (!image) {
      call.resolver.reject(image.error());
      return true;
    }
    // Written out where the reply is sent: on the pool, never on the main thread.
    boost::asio::post(rt::blocking_pool(), [resolver = std::move(call.resolver), image = std::move(*image)]() mutable {
      resolver.resolve_rows(std::make_shared<PixelList>(std::move(image)));
    });
    return true;
  }
  // The others decode or copy what the page handed over: on the blocking pool.
  auto made = [core = shared_from_this()](Result<std::shared_ptr<Image>> image) -> Result<json::value> {
    if (!image) return ErrorText{image.error()};
    return json::value(core->resources_.add(std::move(*image)));
  };
  if (command == "new") {
    answer_off_main(call, [made, body = std::move(call.body)]() -> Result<json::value> {
      auto rgba = arg_byte_list(body, "rgba", "new");
      if (!rgba) return ErrorText{rgba.error()};
      auto width = arg_whole(body, "width", "new");
      if (!width) return ErrorText{width.error()};
      auto height = arg_whole(body, "height", "new");
      if (!height) return ErrorText{height.error()};
      return made(image_from_rgba(std::move(*rgba), *width, *height));
    });
  } else if (command == "from_bytes") {
    answer_off_main(call, [made, body = std::move(call.body)]() -> Result<json::value> {
      if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&body)) return made(image_from_encoded(*raw));
      auto bytes = arg_byte_list(body, "bytes", "from_bytes");
      if (!bytes) return ErrorText{bytes.error()};
      return made(image_from_encoded(*bytes));
    });
  } else if (command == "from_path") {
    auto path = arg_string(call.body, "path", command);
    if (!path) {
      call.resolver.reject(path.error());
      return true;
    }
    answer_off_main(call, [made, path = std::move(*path)] { return made(image_from_path(path)); });
  } else {
    return false;
  }
  return true;
}

}  // namespace fh::platform
