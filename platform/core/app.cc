// The application builder, the state registry and the app handle.
#include "platform/core/app.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <cstdlib>
#include <iostream>

#include "platform/base/utf8.h"
#include "platform/core/app_core.h"

namespace fh::platform {

namespace json = boost::json;

// ---- InvokeResolver ----

namespace {
// The error text a call receives when its resolver is destroyed, or moved over, without any reply
// having been sent.
constexpr std::string_view kNoReply = "the command ended without a reply";
}

// Adapts a text sink to a ReplySink: rows become JSON text through their own to_json_text, other
// values are serialized, and a rejection passes its error text unchanged.
InvokeResolver::InvokeResolver(Sink sink)
    : sink_([text_sink = std::move(sink)](CallReply reply) {
        if (reply.ok)
          text_sink(true, reply.rows ? reply.rows->to_json_text() : json::serialize(reply.value));
        else
          text_sink(false, std::move(reply.error));
      }) {}

// A resolver that still holds an unanswered call rejects it before taking the other's sink, so
// that page never waits forever; a self-move changes nothing.
InvokeResolver& InvokeResolver::operator=(InvokeResolver&& o) noexcept {
  if (this != &o) {
    if (sink_) sink_(CallReply{false, nullptr, std::string(kNoReply)});
    sink_ = std::exchange(o.sink_, nullptr);
  }
  return *this;
}

// Rejects only when no resolve or reject has run, since each of those clears sink_.
InvokeResolver::~InvokeResolver() {
  if (sink_) sink_(CallReply{false, nullptr, std::string(kNoReply)});
}

// std::exchange empties sink_ before the sink runs, so any later resolve, resolve_rows or reject
// finds nothing and does nothing.
void InvokeResolver::resolve(json::value value) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(CallReply{true, std::move(value), {}});
}

void InvokeResolver::resolve_rows(std::shared_ptr<const ReplyRows> rows) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(CallReply{true, nullptr, {}, std::move(rows)});
}

void InvokeResolver::reject(std::string_view error_text) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(CallReply{false, nullptr, std::string(error_text)});
}

// ---- event names ----

bool is_alphanumeric(char32_t cp);  // platform/base/unicode_alnum.cc

// Decodes one character at a time; e.g. "win:ready" passes, while "a b" fails at the space and
// bytes that are not well-formed UTF-8 fail at once.
bool event_name_is_valid(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char c = decode_utf8(name, i);
    if (!c.ok) return false;
    i += c.length;
    const char32_t cp = c.code_point;
    if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
    if (!is_alphanumeric(cp)) return false;
  }
  return true;
}

// ---- AppHandle ----

StateRegistry& AppHandle::state() const { return core_->states(); }
const context::AppContext& AppHandle::context() const { return core_->context(); }
void AppHandle::emit(std::string_view event, std::string payload_json) const { core_->emit(event, std::move(payload_json)); }
Result<Window> AppHandle::create_window(const WindowConfig& config) const {
  return core_->backend().create_window(*core_, config);
}
void AppHandle::request_exit(int code) const { core_->backend().request_exit(code); }

// ---- AppBuilder / App ----

AppBuilder::AppBuilder() : core_(std::make_shared<AppCore>()) {}
AppBuilder::~AppBuilder() = default;
StateRegistry& AppBuilder::states() { return core_->states_; }

// A null service is dropped, so route never meets an empty entry.
AppBuilder& AppBuilder::plugin(std::unique_ptr<PageService> service) {
  if (service) core_->services_.push_back(std::move(service));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  core_->invoke_handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  core_->setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  core_->window_listeners_.push_back(std::move(handler));
  return *this;
}

// The context is stored and its assets set up before the backend is made, because init receives
// the whole core.
Result<App> AppBuilder::build(context::AppContext ctx) {
  core_->context_ = std::make_unique<context::AppContext>(std::move(ctx));
  core_->context_->assets.setup();
  core_->backend_ = make_backend();
  if (!core_->backend_) return std::string("no platform backend");
  if (auto err = core_->backend_->init(*core_)) return *err;
  return App(core_);
}

// The handler is stored first so that run events from the very start of the loop reach it.
void App::run(RunEventHandler on_run_event) {
  core_->run_handler_ = std::move(on_run_event);
  core_->backend().run(*core_);
  std::abort();  // the backend's run never returns
}

}  // namespace fh::platform
