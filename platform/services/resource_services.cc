// The resources and image services (the command list is in app_core.h).
#include <boost/json.hpp>

#include "platform/core/app_core.h"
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

namespace {}  // namespace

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
  auto made = [&](Result<std::shared_ptr<Image>> image) -> Result<json::value> {
    if (!image) return ErrorText{image.error()};
    return json::value(resources_.add(std::move(*image)));
  };
  if (command == "new") {
    answer(call, [&]() -> Result<json::value> {
      auto rgba = arg_byte_list(call.body, "rgba", command);
      if (!rgba) return ErrorText{rgba.error()};
      auto width = arg_whole(call.body, "width", command);
      if (!width) return ErrorText{width.error()};
      auto height = arg_whole(call.body, "height", command);
      if (!height) return ErrorText{height.error()};
      return made(image_from_rgba(std::move(*rgba), *width, *height));
    }());
  } else if (command == "from_bytes") {
    answer(call, [&]() -> Result<json::value> {
      if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&call.body)) return made(image_from_encoded(*raw));
      auto bytes = arg_byte_list(call.body, "bytes", command);
      if (!bytes) return ErrorText{bytes.error()};
      return made(image_from_encoded(*bytes));
    }());
  } else if (command == "from_path") {
    answer(call, [&]() -> Result<json::value> {
      auto path = arg_string(call.body, "path", command);
      if (!path) return ErrorText{path.error()};
      return made(image_from_path(*path));
    }());
  } else if (command == "rgba" || command == "size") {
    answer(call, [&]() -> Result<json::value> {
      auto image = arg_resource<Image>(resources_, call.body, "rid", command, "an image");
      if (!image) return ErrorText{image.error()};
      if (command == "size")
        return json::value(json::object{{"width", (*image)->width()}, {"height", (*image)->height()}});
      const auto& rgba = (*image)->rgba();
      json::array out;
      out.reserve(rgba.size());
      for (auto b : rgba) out.emplace_back(b);
      return json::value(std::move(out));
    }());
  } else {
    return false;
  }
  return true;
}

}  // namespace fh::platform
