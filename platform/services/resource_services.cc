// The resources and image services (the command list is in app_core.h).
// Images are decoded, and their pixels written out, on the blocking pool.
#include <boost/asio/post.hpp>
#include <boost/json.hpp>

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

// An image's pixels as the page gets them: a list of bytes, written as
// JSON values in one pass over a list sized up front.
json::value pixel_list(const Image& image) {
  const auto& rgba = image.rgba();
  json::array out;
  out.reserve(rgba.size());
  for (std::uint8_t b : rgba) out.emplace_back(static_cast<std::uint64_t>(b));
  return json::value(std::move(out));
}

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
    answer_off_main(call, [image = std::move(*image)]() -> Result<json::value> { return pixel_list(*image); });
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
