// A page call's reply on its way to the page: what kind it is and its bytes,
// held without a copy. Backends choose from it how the reply travels.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/app.h"

namespace fh::platform {

class PageReply {
 public:
  enum class Kind {
    Error,   // text() is the error text; the call is rejected with it
    Json,    // text() is JSON text; the call resolves with its value
    String,  // text() is the UTF-8 of a string the call resolves with, as it is
    Table,   // text() is the table form of an array of objects (page_table.h)
  };

  // Which forms the reply may take besides plain JSON.
  enum class Forms { Json, JsonOrTable };

  // A string value keeps its own buffer (moved, not copied); any other value
  // (or the rows standing for it) is written as text once, here, and
  // released: as its table form when `forms` allows it and the value makes
  // a table, else as JSON. Any thread.
  static PageReply from(CallReply reply, Forms forms = Forms::Json);

  // A string reply holding `text`.
  static PageReply string(std::string text) { return PageReply(Kind::String, std::move(text)); }

  Kind kind() const { return kind_; }
  // Valid while this object lives where it is (a move may carry a short
  // text along: take the view from the object's final place).
  std::string_view text() const;
  std::size_t size() const { return text().size(); }

 private:
  PageReply(Kind kind, std::string text) : kind_(kind), storage_(std::move(text)) {}
  PageReply(Kind kind, boost::json::value string_value) : kind_(kind), storage_(std::move(string_value)) {}

  Kind kind_;
  // A json::value only ever holds a string here.
  std::variant<std::string, boost::json::value> storage_;
};

}  // namespace fh::platform
