// Replies on their way to the page: kinds, bytes handed over, the JSON form.
#include "platform/core/page_reply.h"

#include <boost/json/serialize.hpp>

#include "platform/core/page_table.h"

namespace fh::platform {

std::string ReplyRows::to_json_text() const { return boost::json::serialize(to_json()); }

PageReply PageReply::from(CallReply reply, Forms forms) {
  // An error is checked before anything else, so a failed call never carries rows or a value.
  if (!reply.ok) return PageReply(Kind::Error, std::move(reply.error));
  if (reply.rows) {
    // Rows become a table only when the caller allows tables and the rows make one; otherwise they
    // become their JSON text.
    if (forms == Forms::JsonOrTable)
      if (auto table = reply.rows->to_table()) return PageReply(Kind::Table, std::move(*table));
    return PageReply(Kind::Json, reply.rows->to_json_text());
  }
  // A string value is kept as the json::value itself, so its buffer is moved rather than written
  // out as text.
  if (reply.value.is_string()) return PageReply(Kind::String, std::move(reply.value));
  if (forms == Forms::JsonOrTable && reply.value.is_array()) {
    // table_form refuses arrays that do not make a table, and such arrays fall through to plain
    // JSON.
    if (auto table = table_form(reply.value.get_array())) {
      // The value's tree is released right away, once the table text holds everything it held.
      reply.value = nullptr;
      return PageReply(Kind::Table, std::move(*table));
    }
  }
  std::string text = boost::json::serialize(reply.value);
  reply.value = nullptr;  // the tree goes before the text travels
  return PageReply(Kind::Json, std::move(text));
}

std::string_view PageReply::text() const {
  // Storage holds either written text or a json::value whose string is the reply, and either way
  // the view points into this object.
  if (const auto* text = std::get_if<std::string>(&storage_)) return *text;
  const auto& s = std::get<boost::json::value>(storage_).get_string();
  return std::string_view(s.data(), s.size());
}

}  // namespace fh::platform
