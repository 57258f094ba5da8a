// The command bridge: page messages in, the check and routing, replies and event batches out.
#include "platform/gtk/command_bridge.h"

#include <libsoup/soup.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/core/page_message.h"
#include "platform/core/page_reply.h"
#include "platform/core/window_url.h"
#include "platform/gtk/app_scheme.h"
#include "platform/gtk/gtk_backend.h"

extern const unsigned char fh_page_api_js[];
extern const std::size_t fh_page_api_js_size;
extern const unsigned char fh_bridge_world_js[];
extern const std::size_t fh_bridge_world_js_size;

namespace fh::platform::gtk {

namespace {

// Names shared with page_api.js and bridge_world.js.
constexpr const char* kBridgeWorld = "fernhollow-bridge";
constexpr std::string_view kKeyPlaceholder = "@@FERNHOLLOW_VIEW_KEY@@";
constexpr const char* kHandlerName = "fernhollow";
constexpr const char* kDeliverScript = "__fernhollowDeliver(batch)";
constexpr const char* kReplyScheme = "fernhollow-reply";
// Ends each name and each payload in a delivery of events.
constexpr char kEventSeparator = '\x1e';

// Where a reply goes back to: the script message's reply, in the context
// of the message. Released on the main thread.
struct ReplyTarget {
  GRef<WebKitScriptMessageReply> reply;
  GRef<JSCContext> context;
};

// `prefix` and then `text` made valid UTF-8 for the web engine: every byte
// that is not part of a valid sequence becomes U+FFFD, one each. NUL stays
// when `keep_nul`, and is replaced like an invalid byte otherwise.
std::string valid_message(char prefix, std::string_view text, bool keep_nul) {
  std::string out;
  out.reserve(text.size() + 1);
  out += prefix;
  // Nearly every reply is valid as it is: one fast pass, one copy.
  if (is_valid_utf8(text) && (keep_nul || text.find('\0') == std::string_view::npos)) {
    out.append(text);
    return out;
  }
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.ok && (c.code_point != 0 || keep_nul)) {
      out.append(text.substr(i, c.length));
      i += c.length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

char status_of(PageReply::Kind kind) {
  switch (kind) {
    case PageReply::Kind::Error:
      return '0';
    case PageReply::Kind::Json:
      return '1';
    case PageReply::Kind::String:
      return '2';
    case PageReply::Kind::Table:
      return '4';
  }
  return '0';
}

void return_message(ReplyTarget& target, std::string message) {
  // The bytes hand the text over to the web engine without another copy.
  auto* owned = new std::string(std::move(message));
  GRef<GBytes> bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  GRef<JSCValue> value(jsc_value_new_string_from_bytes(target.context.get(), bytes.get()));
  webkit_script_message_reply_return_value(target.reply.get(), value.get());
}

// The first `count` characters of the string `value` (UTF-16 code units)
// as UTF-8: the engine slices them off, so a long message is not copied
// whole to read its start.
std::string string_head(JSCValue* value, std::size_t count) {
  GRef<JSCValue> head(jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                     static_cast<gint>(count), G_TYPE_NONE));
  if (!head || !jsc_value_is_string(head.get())) return {};
  GRef<GBytes> bytes(jsc_value_to_string_as_bytes(head.get()));
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  return std::string(data ? data : "", size);
}

void on_deliver_done(GObject* view, GAsyncResult* result, gpointer) {
  // An error: the page had no bridge (yet), nothing to deliver to.
  GRef<GError> error;
  GRef<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
}

}  // namespace

// The reply to one page call. The sink of the call's InvokeResolver holds
// it; it may be completed from any thread, and is completed (and its WebKit
// objects released) on the main thread.
class CommandBridge::PendingReply {
 public:
  PendingReply(CommandBridge& bridge, std::string label, std::optional<std::string> address,
               WebKitScriptMessageReply* reply, JSCContext* context)
      : bridge_(bridge),
        label_(std::move(label)),
        address_(std::move(address)),
        target_(std::make_shared<ReplyTarget>(
            ReplyTarget{GRef<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply)),
                        GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context)))})) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (target_) post_to_main([target = std::move(target_)] {});
  }

  // Any thread; the first call counts.
  void send(CallReply reply) {
    std::shared_ptr<ReplyTarget> target = std::exchange(target_, nullptr);
    if (!target) return;
    auto page = std::make_shared<PageReply>(PageReply::from(std::move(reply), PageReply::Forms::JsonOrTable));
    // The caller's origin is only needed, and only worked out, for a reply to park.
    std::optional<std::string> origin;
    if (page->kind() != PageReply::Kind::Error && page->size() >= kParkBytes && address_) origin = origin_of(*address_);
    if (origin) {
      post_to_main([&bridge = bridge_, label = label_, origin = std::move(*origin), page, target] {
        if (!bridge.views_.count(label)) return;  // its web view is gone: nobody would fetch it
        const char status = status_of(page->kind());
        const ParkedReplies::Parked parked = bridge.parked_.park(label, origin, std::move(*page));
        return_message(*target, std::string("3") + status + parked.token + std::to_string(parked.pieces));
        bridge.schedule_expiry();
      });
      return;
    }
    std::string message = valid_message(status_of(page->kind()), page->text(), page->kind() == PageReply::Kind::String);
    page.reset();
    post_to_main([target, message = std::move(message)]() mutable { return_message(*target, std::move(message)); });
  }

 private:
  CommandBridge& bridge_;
  const std::string label_;
  const std::optional<std::string> address_;  // of the calling document; none: never parked
  std::shared_ptr<ReplyTarget> target_;
};

// User data of a web view's message handler.
struct CommandBridge::MessageCtx {
  CommandBridge* bridge;
  std::string label;
  std::string key;  // the web view's key, which its page API sends with every call
};

CommandBridge::CommandBridge(AppCore& core, WebKitWebContext* web)
    : core_(core),
      bridge_script_(webkit_user_script_new_for_world(
          reinterpret_cast<const char*>(fh_bridge_world_js), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr)) {
  assert_main_thread("CommandBridge");
  const std::string_view page_api(reinterpret_cast<const char*>(fh_page_api_js), fh_page_api_js_size);
  const auto at = page_api.find(kKeyPlaceholder);
  if (at == std::string_view::npos || page_api.find(kKeyPlaceholder, at + 1) != std::string_view::npos)
    throw std::logic_error("the page API has no single place for its key");
  page_api_head_ = page_api.substr(0, at);
  page_api_tail_ = page_api.substr(at + kKeyPlaceholder.size());
  webkit_web_context_register_uri_scheme(web, kReplyScheme, on_reply_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kReplyScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kReplyScheme);
}

WebKitWebView* CommandBridge::create_view(const std::string& label) {
  assert_main_thread("CommandBridge::create_view");
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The handler is in the page's own world, where the page API can post to
  // it without a hop between worlds; the key keeps frames and page scripts out.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, nullptr))
    return nullptr;
  std::string key = random_token();
  const std::string page_api = page_api_head_ + key + page_api_tail_;
  GRef<WebKitUserScript> page_api_script(webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                                nullptr));
  g_signal_connect_data(
      content.get(), (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(on_script_message), new MessageCtx{this, label, std::move(key)},
      [](gpointer data, GClosure*) { delete static_cast<MessageCtx*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_add_script(content.get(), bridge_script_.get());
  webkit_user_content_manager_add_script(content.get(), page_api_script.get());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
  views_[label] = view;
  return view;
}

void CommandBridge::document_changed(const std::string& label) {
  assert_main_thread("CommandBridge::document_changed");
  parked_.forget_webview(label);
  events_.forget(label);
}

void CommandBridge::view_destroyed(const std::string& label) {
  assert_main_thread("CommandBridge::view_destroyed");
  auto it = views_.find(label);
  if (it == views_.end()) return;
  g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(it->second), G_SIGNAL_MATCH_FUNC, 0, 0,
                                       nullptr, reinterpret_cast<gpointer>(on_script_message), nullptr);
  views_.erase(it);
  document_changed(label);
}

// ---- calls and replies ----

gboolean CommandBridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer data) {
  auto* ctx = static_cast<MessageCtx*>(data);
  ctx->bridge->handle_message(ctx->label, ctx->key, value, reply);
  return TRUE;
}

void CommandBridge::handle_message(const std::string& label, std::string_view key, JSCValue* value,
                                   WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  if (!jsc_value_is_string(value)) {
    PendingReply(*this, label, std::nullopt, reply, context)
        .send(CallReply{false, nullptr, "invalid page call: expected a message string"});
    return;
  }
  // Any frame can post here: a message without the key is refused from its
  // first characters, before it is copied.
  const std::string head = string_head(value, key.size() + 1);
  if (!starts_with_page_key(head, key)) {
    PendingReply(*this, label, std::nullopt, reply, context)
        .send(CallReply{false, nullptr, parse_page_message(head, key).error()});
    return;
  }
  GRef<GBytes> bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  auto call = parse_page_message(std::string_view(data ? data : "", size), key);
  bytes.reset();
  if (!call) {
    PendingReply(*this, label, std::nullopt, reply, context).send(CallReply{false, nullptr, call.error()});
    return;
  }
  auto pending = std::make_shared<PendingReply>(*this, label, call->address, reply, context);
  context::CallOrigin origin =
      is_app_url(call->address) ? context::CallOrigin::Local() : context::CallOrigin::Remote(std::move(call->address));
  core_.handle_page_call(
      PageCall{std::move(call->command), std::move(call->body), label, label, std::move(origin),
               InvokeResolver(InvokeResolver::ReplySink([pending](CallReply r) { pending->send(std::move(r)); }))});
}

void CommandBridge::on_reply_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<CommandBridge*>(data)->serve_parked(request);
}

// "fernhollow-reply://reply/<token>/<piece>": a piece of a parked reply, to
// its own web view and origin, once, in order. A reply that expired or was
// dropped is answered 410 with the reason as text; anything else is not found.
void CommandBridge::serve_parked(WebKitURISchemeRequest* request) {
  ++reply_requests_;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view rest = path && *path == '/' ? std::string_view(path + 1) : std::string_view();
  const auto slash = rest.find('/');
  const std::string_view token = rest.substr(0, slash);
  const std::string_view index_text = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  const bool well_formed = !token.empty() && !index_text.empty() && ec == std::errc() &&
                           end == index_text.data() + index_text.size();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  Result<ReplyPiece> piece = std::string(ParkedReplies::kNoSuchReply);
  for (const auto& [label, v] : views_)
    if (v == view && origin && well_formed) piece = parked_.take(token, index, label, origin);
  if (!piece && piece.error() == ParkedReplies::kNoSuchReply) {
    GRef<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such reply"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  if (!piece) {
    auto text = std::make_shared<const std::string>(std::move(piece.error()));
    const std::string_view body = *text;
    finish_with_bytes(request, 410, "Gone", "text/plain; charset=utf-8", body, std::move(text), origin);
    return;
  }
  const char* type = piece->reply->kind() == PageReply::Kind::String ? "text/plain; charset=utf-8" : "application/json";
  finish_with_bytes(request, 200, "OK", type, piece->bytes, std::move(piece->reply), origin);
}

// Drops the replies that expired, and comes back when the next one would.
void CommandBridge::schedule_expiry() {
  if (expiry_source_) return;
  const auto wait = parked_.expire();
  if (wait == std::chrono::milliseconds::zero()) return;
  expiry_source_ = g_timeout_add(
      static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* bridge = static_cast<CommandBridge*>(data);
        bridge->expiry_source_ = 0;
        bridge->schedule_expiry();
        return G_SOURCE_REMOVE;
      },
      this);
}

// ---- events ----

void CommandBridge::deliver_event(const std::string& label, std::string event, std::string payload_json) {
  if (events_.push(label, PageEvent{std::move(event), std::move(payload_json)}))
    queue_on_main([this, label] { flush_events(label); });
}

// One script call with every event queued for `label`, as one string:
// name, payload, name, payload, ... each followed by U+001E. An event whose
// name or payload is not valid UTF-8 or holds NUL is left out, and so is a
// payload holding U+001E (a control character that valid JSON text never
// holds unescaped, so the page would drop it anyway).
void CommandBridge::flush_events(const std::string& label) {
  std::vector<PageEvent> batch = events_.take(label);
  auto it = views_.find(label);
  if (batch.empty() || it == views_.end()) return;
  std::size_t size = 0;
  for (const PageEvent& e : batch) size += e.name.size() + e.payload_json.size() + 2;
  std::string text;
  text.reserve(size);
  for (const PageEvent& e : batch) {
    if (!g_utf8_validate(e.name.data(), static_cast<gssize>(e.name.size()), nullptr) ||
        !g_utf8_validate(e.payload_json.data(), static_cast<gssize>(e.payload_json.size()), nullptr) ||
        e.payload_json.find(kEventSeparator) != std::string::npos)
      continue;
    text.append(e.name).append(1, kEventSeparator).append(e.payload_json).append(1, kEventSeparator);
  }
  if (text.empty()) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_take_string(g_strndup(text.data(), text.size())));
  text = {};
  ++event_script_calls_;
  webkit_web_view_call_async_javascript_function(it->second, kDeliverScript, -1, g_variant_builder_end(&args),
                                                 kBridgeWorld, nullptr, nullptr, on_deliver_done, nullptr);
}

}  // namespace fh::platform::gtk
