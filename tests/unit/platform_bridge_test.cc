// The command bridge's routing, the event service and the application's
// life cycle, driven through the headless backend.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "context/app_context.h"
#include "platform/core/app_core.h"
#include "platform/core/page_message.h"
#include "platform/core/page_reply.h"
#include "platform/core/parked_replies.h"
#include "platform/core/pending_events.h"
#include "platform/core/window_url.h"
#include "platform/headless/headless.h"

namespace fh::platform {
namespace {

namespace json = boost::json;
using context::CallOrigin;
using headless::TestApp;

// An application whose handler takes two of the granted command names:
// "fs_read_file" answers what it got (bytes as {"bytes": [...]}) and
// "fs_write_file" throws. Every other name is left unhandled.
struct Fixture {
  // Counts how many calls reached either handled name. Tests compare it before and after a call to
  // show the handler was or was not entered.
  std::atomic<int> handled{0};
  // Filled by the run-event callback in the order the app reports the events.
  std::vector<RunEvent::Kind> run_events;
  // One entry per window event, holding the window's label and the event kind.
  std::vector<std::pair<std::string, WindowEventKind>> window_events;
  // Optional, because the TestApp only exists once the builder is configured; it is moved in with
  // emplace.
  std::optional<TestApp> app;

  explicit Fixture(bool open_main = true) {
    AppBuilder builder;
    // Returning true tells the bridge the call was taken. Returning false leaves it unhandled,
    // which the bridge answers with "not found".
    builder.invoke_handler([this](Invoke& call, const AppHandle&) {
      if (call.command == "fs_read_file") {
        ++handled;
        // A bytes body is echoed as {"bytes": [...]}. Any other body is taken as a JSON value and
        // echoed unchanged.
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body)) {
          json::array list;
          for (auto b : *bytes) list.emplace_back(b);
          call.resolver.resolve(json::object{{"bytes", list}});
        } else {
          call.resolver.resolve(std::get<json::value>(call.body));
        }
        return true;
      }
      if (call.command == "fs_write_file") {
        ++handled;
        throw std::runtime_error("disk on fire");
      }
      return false;
    });
    builder.on_window_event([this](const AppHandle&, const Window& w, const WindowEvent& e) {
      window_events.emplace_back(w.label, e.kind);
    });
    // A failed build or window creation becomes an exception, so a broken fixture fails the test
    // when it is constructed.
    auto built = TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()),
                                [this](const AppHandle&, RunEvent e) { run_events.push_back(e.kind); });
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    if (open_main) {
      // "main" loads the server page, which is the origin that kServerPage stands for.
      auto w = app->create_window({"main", "http://127.0.0.1:5173/app", "fernhollow", 1100, 760, std::nullopt});
      if (!w) throw std::runtime_error(w.error());
    }
  }
};

const CallOrigin kServerPage = CallOrigin::Remote("http://127.0.0.1:5173/app");

TEST(CommandBridge, RefusalsAndUnknownNames) {
  Fixture f;
  struct Case {
    const char* name;
    std::string command;
    std::string window;
    CallOrigin origin;
    bool ok;
    std::string text;  // the reply's error text when !ok
  };
  const std::string acl = " not allowed by ACL";
  const Case cases[] = {
      {"local page", "fs_read_file", "main", CallOrigin::Local(), true, ""},
      {"server page", "fs_read_file", "main", kServerPage, true, ""},
      {"server page, other port and path", "fs_read_file", "main", CallOrigin::Remote("http://127.0.0.1:1/?q=1#x"),
       true, ""},
      {"host localhost", "fs_read_file", "main", CallOrigin::Remote("http://localhost:5173/app"), false,
       "Command fs_read_file" + acl},
      {"https", "fs_read_file", "main", CallOrigin::Remote("https://127.0.0.1:5173/app"), false,
       "Command fs_read_file" + acl},
      {"data page", "fs_read_file", "main", CallOrigin::Remote("data:text/html,%3Chtml%3E"), false,
       "Command fs_read_file" + acl},
      {"window label in other case", "fs_read_file", "Main", CallOrigin::Local(), false, "Command fs_read_file" + acl},
      {"window label with suffix", "fs_read_file", "main2", CallOrigin::Local(), false, "Command fs_read_file" + acl},
      {"name nobody grants", "fs_read_files", "main", CallOrigin::Local(), false, "Command fs_read_files" + acl},
      {"upper case", "FS_READ_FILE", "main", CallOrigin::Local(), false, "Command FS_READ_FILE" + acl},
      {"page-service key with core:", "plugin:core:event|emit", "main", CallOrigin::Local(), false,
       "Command plugin:core:event|emit" + acl},
      {"granted but unhandled", "fs_move_file", "main", CallOrigin::Local(), false, "Command fs_move_file not found"},
      {"handler throws", "fs_write_file", "main", CallOrigin::Local(), false, "internal error: disk on fire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = f.handled;
    // Every call carries {"k":1}. The handler echoes it, so an accepted call always replies with
    // that object's text.
    auto reply = f.app->call(c.command, json::object{{"k", 1}}, c.window, c.origin);
    EXPECT_EQ(reply.ok, c.ok) << reply.text;
    if (c.ok) {
      EXPECT_EQ(reply.text, R"({"k":1})");
    } else {
      EXPECT_EQ(reply.text, c.text);
    }
    // A refused call never reaches a handler.
    if (c.text.ends_with(acl)) {
      EXPECT_EQ(f.handled, before);
    }
  }
}

TEST(CommandBridge, ArgumentsAreAnObjectOrBytes) {
  Fixture f;
  // Raw bytes pass through unchanged, NUL and 0xFF included.
  auto reply = f.app->call("fs_read_file", std::vector<std::uint8_t>{0, 1, 0x7f, 0x80, 0xff});
  ASSERT_TRUE(reply.ok) << reply.text;
  // Each byte becomes a JSON number from 0 to 255, in the order sent. An empty byte list gives an
  // empty array.
  EXPECT_EQ(reply.text, R"({"bytes":[0,1,127,128,255]})");
  reply = f.app->call("fs_read_file", std::vector<std::uint8_t>{});
  EXPECT_EQ(reply.text, R"({"bytes":[]})");

  struct Case {
    json::value args;
    const char* kind;
  };
  // Every JSON kind other than an object is refused before the handler runs, and the text names
  // the kind.
  const Case bad[] = {{json::value(5), "a number"},
                      {json::array{1, 2}, "an array"},
                      {json::value("x"), "a string"},
                      {json::value(nullptr), "null"},
                      {json::value(true), "a boolean"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.kind);
    int before = f.handled;
    reply = f.app->call("fs_read_file", c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text,
              std::string("invalid args for command `fs_read_file`: expected an object or raw bytes, got ") + c.kind);
    EXPECT_EQ(f.handled, before);
  }
  // The command check comes first: a refused call says so whatever its arguments.
  reply = f.app->call("nope", json::value(5));
  EXPECT_EQ(reply.text, "Command nope not allowed by ACL");
}

// A resolver answers at most once. A later resolve or reject is ignored. A resolver destroyed
// without answering sends a rejection. Move assignment first rejects the target's own pending
// call.
TEST(CommandBridge, ResolverRepliesOnce) {
  std::vector<std::pair<bool, std::string>> got;
  {
    InvokeResolver r([&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
    r.resolve(json::value(1));
    r.reject("late");
    r.resolve(json::value(2));
  }
  ASSERT_EQ(got.size(), 1u);
  // The single reply is the first resolve, with its value written as JSON text.
  EXPECT_EQ(got[0], std::make_pair(true, std::string("1")));

  got.clear();
  {
    InvokeResolver r([&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
    InvokeResolver moved = std::move(r);  // the moved-from one replies nothing
  }
  ASSERT_EQ(got.size(), 1u);
  // Only the moved-to resolver answers, and it does so from its destructor with this rejection
  // text, so exactly one reply arrives.
  EXPECT_EQ(got[0], std::make_pair(false, std::string("the command ended without a reply")));

  got.clear();
  {
    InvokeResolver a([&](bool ok, std::string) { got.emplace_back(ok, "a"); });
    InvokeResolver b([&](bool ok, std::string) { got.emplace_back(ok, "b"); });
    a = std::move(b);  // a's own call is answered (dropped) before it takes b's
    a.resolve(nullptr);
  }
  ASSERT_EQ(got.size(), 2u);
  // a's own callback was rejected during the assignment; the resolve then reached b's callback
  // through a.
  EXPECT_EQ(got[0], std::make_pair(false, std::string("a")));
  EXPECT_EQ(got[1], std::make_pair(true, std::string("b")));
}

// The handler moves the resolver into a detached thread and returns at once. Each of the 50
// concurrent calls still gets "later". A reply may therefore come from any thread after the
// handler has returned.
TEST(CommandBridge, RepliesFromOtherThreads) {
  AppBuilder builder;
  builder.invoke_handler([](Invoke& call, const AppHandle&) {
    if (call.command != "fs_read_file") return false;
    std::thread([r = std::move(call.resolver)]() mutable { r.resolve(json::value("later")); }).detach();
    return true;
  });
  auto app = TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()));
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->create_window({"main", "index.html", "t", 300, 200, std::nullopt}));
  std::vector<std::future<headless::Reply>> calls;
  for (int i = 0; i < 50; ++i) calls.push_back(app->call_async("fs_read_file"));
  for (auto& c : calls) {
    auto r = c.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, R"("later")");
  }
}

// The rule accepts Unicode letters and digits in any script, plus '-', '/', ':' and '_'. It
// refuses whitespace, '.', quotes, emoji, NUL and malformed UTF-8: invalid, cut-off, overlong,
// surrogate and out-of-range sequences. listen applies the same rule and returns the fixed refusal
// text for every invalid row.
TEST(EventNames, Rule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"fs-change:0b8e2c1e-5a3f-4a9e-9d8b-7f5e3c2a1b0d", true},
      {"a/b_c:d-e", true},
      {"Übersicht", true},
      {"日本語", true},
      {"٣٤", true},  // Arabic-Indic digits
      {"ß9", true},
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"a\tb", false},
      {"a\"b", false},
      {"emoji😀", false},
      {"\xff", false},   // not UTF-8
      {"a\xc3", false},  // cut in the middle of a character
      {"a\xC0\xAD"
       "b",
       false},                      // an overlong form of U+002D "-"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {std::string("a\0b", 3), false},
  };
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_name_is_valid(c.name), c.valid);
    // Each valid name adds a listener on "main". The later checks read only "ok-name", so these
    // extra listeners do not disturb them.
    auto id = f.app->listen("main", c.name);
    EXPECT_EQ(static_cast<bool>(id), c.valid);
    if (!id) {
      EXPECT_EQ(id.error(), "invalid args `event` for command `listen`: expected a valid event name");
    }
  }
  // emit of an invalid name is silently dropped; a valid one arrives.
  ASSERT_TRUE(f.app->listen("main", "ok-name"));
  // An invalid name passed to emit raises no error and is dropped. The loop over main's events
  // below confirms it never arrived.
  f.app->handle().emit("a b", "1");
  f.app->handle().emit("ok-name", "2");
  // Returns the next matching event. Successive calls hand out successive events, as the next test
  // relies on.
  auto ev = f.app->wait_event("main", "ok-name");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->payload_json, "2");
  for (const auto& e : f.app->events("main")) EXPECT_NE(e.event, "a b");
}

TEST(Events, ListenEmitUnlisten) {
  Fixture f;
  auto id = f.app->listen("main", "fs-change:abc", kServerPage);
  ASSERT_TRUE(id) << id.error();

  // From C++, on another thread.
  std::thread([h = f.app->handle()] { h.emit("fs-change:abc", R"({"kind":"modify","path":"a.md"})"); }).join();
  auto ev = f.app->wait_event("main", "fs-change:abc");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->payload_json, R"({"kind":"modify","path":"a.md"})");

  // From the page: emit, emit_to, a missing payload as null.
  ASSERT_TRUE(f.app->call("plugin:event|emit", json::object{{"event", "fs-change:abc"}, {"payload", {1, 2}}}).ok);
  ASSERT_TRUE(f.app->call("plugin:event|emit", json::object{{"event", "fs-change:abc"}}).ok);
  ASSERT_TRUE(
      f.app
          ->call("plugin:event|emit_to", json::object{{"target", "main"}, {"event", "fs-change:abc"}, {"payload", "t"}})
          .ok);
  // The three page events arrive in the order they were emitted.
  EXPECT_EQ(f.app->wait_event("main", "fs-change:abc")->payload_json, "[1,2]");
  EXPECT_EQ(f.app->wait_event("main", "fs-change:abc")->payload_json, "null");
  EXPECT_EQ(f.app->wait_event("main", "fs-change:abc")->payload_json, R"("t")");

  // An event nobody listens to reaches no page.
  f.app->handle().emit("other", "1");
  auto reply = f.app->call("plugin:event|emit", json::object{{"event", "bad name"}});
  EXPECT_EQ(reply.text, "invalid args `event` for command `emit`: expected a valid event name");

  // After unlisten, nothing more arrives.
  ASSERT_TRUE(f.app->call("plugin:event|unlisten", json::object{{"event", "fs-change:abc"}, {"eventId", *id}}).ok);
  // The count is 4: the emit from C++ plus the three page emits.
  const auto count = f.app->events("main").size();
  f.app->handle().emit("fs-change:abc", "3");
  // The 50 ms bound lets the negative check finish instead of waiting for an event that will not
  // come.
  EXPECT_FALSE(f.app->wait_event("main", "fs-change:abc", std::chrono::milliseconds(50)));
  EXPECT_EQ(f.app->events("main").size(), count);
  EXPECT_EQ(count, 4u);
}

// Every argument the event service cannot use is refused with our own
// text, never a library's (which would name a header and a line).
TEST(Events, ArgumentErrorsAreOurOwnTexts) {
  Fixture f;
  auto id = f.app->listen("main", "tick");
  ASSERT_TRUE(id) << id.error();
  const std::string unlisten_id = "invalid args `eventId` for command `unlisten`: ";
  const std::string expected_id = ", expected a listener id (a whole number from 0)";
  struct Case {
    std::string command;
    std::string body;                  // JSON text as the page sends it
    std::optional<std::string> error;  // nullopt: answered null
  };
  // eventId must be a whole number from 0 that fits the id type. Fractions, negatives, infinities,
  // non-numbers and 18446744073709551616 are refused, each named as parsed (1e400 reads as inf). A
  // whole-valued double such as 7.0 is accepted. An unknown id is answered with null instead of an
  // error, even when the event key is absent.
  const Case cases[] = {
      {"unlisten", R"({"event":"tick","eventId":-1.5})",
       unlisten_id + "invalid value: floating point `-1.5`" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":1e400})",
       unlisten_id + "invalid value: floating point `inf`" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":-1e400})",
       unlisten_id + "invalid value: floating point `-inf`" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":0.5})",
       unlisten_id + "invalid value: floating point `0.5`" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":-1})", unlisten_id + "invalid value: integer `-1`" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":1.8446744073709552e19})",
       unlisten_id + "invalid value: floating point `18446744073709551616.0`" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":"1"})", unlisten_id + "invalid type: string \"1\"" + expected_id},
      {"unlisten", R"({"event":"tick","eventId":null})", unlisten_id + "invalid type: null" + expected_id},
      {"unlisten", R"({"event":"tick"})", unlisten_id + "command unlisten missing required key eventId"},
      {"unlisten", R"({"eventId":18446744073709551615})", std::nullopt},  // no such listener: nothing to do
      {"unlisten", R"({"eventId":7.0})", std::nullopt},
      {"listen", R"({"handler":0})",
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {"listen", R"({"event":5})",
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
      {"emit", R"({"event":["x"]})",
       "invalid args `event` for command `emit`: invalid type: sequence, expected a string"},
      {"emit_to", R"({"event":"tick"})",
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {"emit_to", R"({"event":"tick","target":{}})",
       "invalid args `target` for command `emit_to`: invalid type: map, expected a string"},
      {"emit_to", R"({"event":"a b","target":"main"})",
       "invalid args `event` for command `emit_to`: expected a valid event name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    // The body text is parsed first, so the call receives it as a JSON value, as from a page.
    auto reply = f.app->call("plugin:event|" + c.command, json::parse(c.body));
    if (c.error) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.text, *c.error);
    } else {
      EXPECT_TRUE(reply.ok) << reply.text;
    }
  }
  // A raw-bytes payload holds no keys.
  auto bytes = f.app->call("plugin:event|unlisten", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(bytes.text,
            unlisten_id + "command unlisten expected a value for key eventId but the IPC call used a bytes payload");

  // None of the refusals took the listener away; a whole-number double is its id.
  f.app->handle().emit("tick", "1");
  ASSERT_TRUE(f.app->wait_event("main", "tick"));
  // The id sent as a double still matches the listener and removes it.
  ASSERT_TRUE(f.app->call("plugin:event|unlisten", json::object{{"eventId", static_cast<double>(*id)}}).ok);
  f.app->handle().emit("tick", "2");
  EXPECT_FALSE(f.app->wait_event("main", "tick", std::chrono::milliseconds(50)));
}

// Destroying a window removes its listeners. A new window under the same label starts with none,
// so the emit reaches nothing.
TEST(Events, ListenersGoWithTheirWindow) {
  Fixture f;
  ASSERT_TRUE(f.app->create_window({"aux", "index.html", "aux", 300, 200, std::nullopt}));
  ASSERT_TRUE(f.app->listen("main", "tick"));
  f.app->destroy_window("main");
  ASSERT_TRUE(f.app->create_window({"main", "index.html", "again", 300, 200, std::nullopt}));
  f.app->handle().emit("tick", "1");
  EXPECT_FALSE(f.app->wait_event("main", "tick", std::chrono::milliseconds(50)));
}

// The fixture opens no window here, so the labels w0, w1 and so on are free. http and data
// addresses load as given. A relative path, with or without a leading slash, loads from the app's
// own scheme at localhost. Anything that does not parse as a URL, including an empty string and an
// unclosed IPv6 host, is refused with the same text.
TEST(Windows, CreateAndTitles) {
  Fixture f(false);
  struct Case {
    std::string url;
    std::optional<std::string> loads;  // nullopt: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/app"},
      {"data:text/html,%3Chtml%3E", "data:text/html,%3Chtml%3E"},
      {"index.html", "fernhollow://localhost/index.html"},
      {"/index.html", "fernhollow://localhost/index.html"},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string label = "w" + std::to_string(n++);
    auto w = f.app->create_window({label, c.url, "title " + label, 300, 200, std::pair{100.0, 100.0}});
    // Labels advance even for refused rows, so every attempt uses a fresh one.
    ASSERT_EQ(static_cast<bool>(w), c.loads.has_value());
    if (w) {
      EXPECT_EQ(f.app->window_config(label)->url, *c.loads);
    } else {
      EXPECT_EQ(w.error(), "invalid window address `" + c.url + "`: not a URL");
    }
  }
  // Labels must be unique. w0 was created by the first row, so reusing it is refused.
  auto dup = f.app->create_window({"w0", "index.html", "dup", 300, 200, std::nullopt});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "a window with the label `w0` already exists");
  // The scheme is compared without regard to case, but it must be exactly the app's scheme. A host
  // of that name under http does not count.
  EXPECT_TRUE(is_app_url("fernhollow://localhost/x"));
  EXPECT_TRUE(is_app_url("FernHollow://localhost/x"));
  EXPECT_FALSE(is_app_url("fernhollowx://localhost/x"));
  EXPECT_FALSE(is_app_url("http://fernhollow/"));
}

// Closing one of two windows produces no run events. Closing the last one produces ExitRequested
// then Exit, with exit code 0. The last window event is main's destruction.
TEST(Lifecycle, LastWindowClosedRequestsTheExit) {
  Fixture f;
  ASSERT_TRUE(f.app->create_window({"aux", "index.html", "aux", 300, 200, std::nullopt}));
  f.app->destroy_window("aux");
  EXPECT_TRUE(f.run_events.empty());
  f.app->destroy_window("main");
  EXPECT_EQ(f.run_events, (std::vector{RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
  EXPECT_EQ(f.app->exit_code(), 0);
  ASSERT_EQ(f.window_events.size(), 2u);
  EXPECT_EQ(f.window_events[1], std::make_pair(std::string("main"), WindowEventKind::Destroyed));
}

TEST(Lifecycle, RequestedExitClosesWindowsOnce) {
  Fixture f;
  ASSERT_TRUE(f.app->create_window({"aux", "index.html", "aux", 300, 200, std::nullopt}));
  // The first code wins. The second request adds no run events and does not change the code.
  f.app->handle().request_exit(3);
  f.app->handle().request_exit(4);
  EXPECT_EQ(f.run_events, (std::vector{RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
  EXPECT_EQ(f.app->exit_code(), 3);
  // Exiting closes every window, including aux, which was still open.
  EXPECT_TRUE(f.app->windows().empty());
  // Both windows were destroyed after the exit was requested: Destroyed events for each.
  int destroyed = 0;
  for (const auto& [label, kind] : f.window_events) destroyed += kind == WindowEventKind::Destroyed;
  EXPECT_EQ(destroyed, 2);
}

TEST(Lifecycle, SetupHookAndState) {
  AppBuilder builder;
  int runs = 0;
  // Registering a second value of the same type keeps the first, so get<int> yields 1.
  builder.manage(std::make_shared<int>(1)).manage(std::make_shared<int>(2));  // the first registration stays
  builder.setup([&](const AppHandle& app) -> std::optional<std::string> {
    ++runs;
    return "no server";
  });
  // After the build and the single setup call, the hook has run once. setup hands back the text
  // the hook returned.
  auto app = TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()));
  ASSERT_TRUE(app);
  EXPECT_EQ(*app->handle().state().get<int>(), 1);
  EXPECT_EQ(app->handle().state().try_get<double>(), nullptr);
  // For a type never registered, get throws logic_error and try_get gives nullptr.
  EXPECT_THROW(app->handle().state().get<double>(), std::logic_error);
  EXPECT_EQ(app->setup(), std::optional<std::string>("no server"));
  EXPECT_EQ(runs, 1);
}

// The built-in app and window services, where the permission tables grant them.
TEST(BuiltinServices, AppAndWindow) {
  Fixture f;
  auto version = f.app->call("plugin:app|version");
  // When the permission tables do not grant the app service, the test is skipped instead of
  // failed.
  if (!version.ok && version.text.ends_with("not allowed by ACL")) GTEST_SKIP() << "not granted by these tables";
  EXPECT_EQ(version.text, R"("0.0.1")");
  EXPECT_EQ(f.app->call("plugin:app|name").text, R"("fernhollow")");
  EXPECT_EQ(f.app->call("plugin:app|identifier").text, R"("co.tallowmere.fernhollow")");
  EXPECT_EQ(f.app->call("plugin:app|shell_version").text, "\"" + std::string(kShellVersion) + "\"");
  EXPECT_EQ(f.app->call("plugin:window|title").text, R"("fernhollow")");
  // set_title with no label acts on the calling window, "main", as the following window_config
  // check shows.
  EXPECT_TRUE(f.app->call("plugin:window|set_title", json::object{{"value", "renamed"}}).ok);
  EXPECT_EQ(f.app->window_config("main")->title, "renamed");
  EXPECT_EQ(f.app->call("plugin:window|set_title", json::object{{"value", 1}}).text,
            "invalid args `value` for command `set_title`: expected a string");
  EXPECT_EQ(f.app->call("plugin:window|set_title", json::object{{"label", "nope"}, {"value", "x"}}).text,
            "no window with the label `nope`");
}

// ---- the page transport: messages in, replies and events out ----

TEST(PageMessage, CallsAndRefusals) {
  struct Case {
    const char* name;
    std::string message;
    std::string refusal;  // empty: a call
    std::string command;
    std::string body;  // JSON text, or "bytes:" and the bytes in hex
  };
  auto hex = [](const std::vector<std::uint8_t>& bytes) {
    std::string out = "bytes:";
    // Each byte is written as two lowercase hex digits, high nibble first.
    for (auto b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
  };
  const std::string p = "invalid page call: ";
  const Case cases[] = {
      {"args", "http://127.0.0.1:1/app\n{\"cmd\":\"fs_read_file\",\"args\":{\"path\":\"é\"}}", "", "fs_read_file",
       R"({"path":"é"})"},
      {"no args: an empty object", "a\n{\"cmd\":\"x\"}", "", "x", "{}"},
      {"args of any JSON kind pass (the core refuses them)", "a\n{\"cmd\":\"x\",\"args\":[1]}", "", "x", "[1]"},
      {"bytes", "a\n{\"cmd\":\"x\",\"bytes\":\"AAH/gA==\"}", "", "x", "bytes:0001ff80"},
      {"empty bytes", "a\n{\"cmd\":\"x\",\"bytes\":\"\"}", "", "x", "bytes:"},
      {"bytes win over args", "a\n{\"cmd\":\"x\",\"args\":{},\"bytes\":\"AA==\"}", "", "x", "bytes:00"},
      {"address up to the first line break", "a\nb\n{\"cmd\":\"x\"}", p + "the message is not valid JSON", "", ""},
      {"no address", "{\"cmd\":\"x\"}", p + "no document address", "", ""},
      {"not JSON", "a\n{nope", p + "the message is not valid JSON", "", ""},
      {"lone surrogate escape", "a\n{\"cmd\":\"x\",\"args\":{\"s\":\"\\ud800\"}}", p + "the message is not valid JSON",
       "", ""},
      {"invalid UTF-8", "a\n{\"cmd\":\"x\",\"args\":{\"s\":\"\xff\"}}", p + "the message is not valid JSON", "", ""},
      {"not an object", "a\n[1]", p + "no command name", "", ""},
      {"command not a string", "a\n{\"cmd\":1}", p + "no command name", "", ""},
      {"bytes not base64", "a\n{\"cmd\":\"x\",\"bytes\":\"@@@@\"}", p + "the byte payload is not valid base64", "", ""},
      {"bytes not padded", "a\n{\"cmd\":\"x\",\"bytes\":\"AAH\"}", p + "the byte payload is not valid base64", "", ""},
      {"padding inside", "a\n{\"cmd\":\"x\",\"bytes\":\"AB=C\"}", p + "the byte payload is not valid base64", "", ""},
      {"bytes not a string", "a\n{\"cmd\":\"x\",\"bytes\":[0]}", p + "the byte payload is not valid base64", "", ""},
  };
  const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key line is prepended here; each case's message starts after it.
    auto call = parse_page_message(key + "\n" + c.message, key);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(call);
      EXPECT_TRUE(call.error().starts_with(c.refusal)) << call.error();
      continue;
    }
    ASSERT_TRUE(call) << call.error();
    // The address is whatever precedes the first line break of the message after the key line.
    EXPECT_EQ(call->address, c.message.substr(0, c.message.find('\n')));
    EXPECT_EQ(call->command, c.command);
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call->body))
      EXPECT_EQ(hex(*bytes), c.body);
    else
      EXPECT_EQ(json::serialize(std::get<json::value>(call->body)), c.body);
  }
  // The message exceeds the limit by its "a\n" prefix. The error reports the size of the part
  // after the key line.
  const std::string huge = "a\n" + std::string(kMaxPageMessageBytes, ' ');
  auto refused = parse_page_message(key + "\n" + huge, key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), p + "too large: " + std::to_string(huge.size()) + " bytes, the limit is " +
                                 std::to_string(kMaxPageMessageBytes) + " bytes");

  // Without this web view's key nothing else is read, however well formed
  // the rest is (a frame, or a page script past the page API).
  const std::string call = "http://127.0.0.1:1/app\n{\"cmd\":\"fs_read_file\"}";
  std::string last_wrong = key;
  last_wrong.back() = 'e';
  // The key line must equal the key exactly and end in a line break. A shorter, longer, altered or
  // missing key, or one with nothing after it, gets the same refusal.
  const std::pair<const char*, std::string> forged[] = {
      {"no key", call},
      {"another key", std::string(key.size(), '0') + "\n" + call},
      {"the last digit wrong", last_wrong + "\n" + call},
      {"a part of the key", key.substr(0, 31) + "\n" + call},
      {"the key and more", key + "0\n" + call},
      {"the key without its line break", key + call},
      {"the key alone", key},
      {"empty", ""},
  };
  for (const auto& [name, message] : forged) {
    SCOPED_TRACE(name);
    auto got = parse_page_message(message, key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), p + "not sent by this window's page API");
  }
  // A web view always has a key: an empty one lets nothing through.
  EXPECT_FALSE(parse_page_message("\n" + call, ""));
  // An oversized message without the key gets the key refusal, not the size refusal, so the key is
  // checked first.
  auto big_forged = parse_page_message(huge, key);
  ASSERT_FALSE(big_forged);
  EXPECT_EQ(big_forged.error(), p + "not sent by this window's page API");
}

// A reply reaches the backend as its value, moved: a large string is the
// same buffer the command filled, and only other values are written as JSON.
TEST(PageReplies, HandedOverNotCopied) {
  std::optional<CallReply> got;
  InvokeResolver resolver(InvokeResolver::ReplySink([&](CallReply r) { got = std::move(r); }));
  // A 1 MiB string. Its data pointer is kept to show that the same buffer reaches the PageReply.
  json::string text(std::string(1 << 20, 'x'));
  const char* buffer = text.data();
  resolver.resolve(json::value(std::move(text)));
  ASSERT_TRUE(got && got->ok);
  PageReply page = PageReply::from(std::move(*got));
  // Moving the PageReply onto the heap still keeps the original buffer.
  auto* kept = new PageReply(std::move(page));
  EXPECT_EQ(kept->kind(), PageReply::Kind::String);
  EXPECT_EQ(kept->text().data(), buffer);
  EXPECT_EQ(kept->size(), std::size_t{1} << 20);
  delete kept;

  struct Case {
    CallReply reply;
    PageReply::Kind kind;
    std::string text;
  };
  // String replies keep their raw bytes, including NUL, quotes and U+2028. "a\0\"b" is built from
  // a plain C string, so it ends at the NUL and holds only "a". Other values are serialized as
  // JSON, and a rejection keeps its message as an Error.
  const Case cases[] = {
      {{true, json::value(""), {}}, PageReply::Kind::String, ""},
      {{true, json::value("a\0\"b"), {}}, PageReply::Kind::String, "a"},
      {{true, json::value(std::string_view("a\0\"\xe2\x80\xa8", 6)), {}}, PageReply::Kind::String,
       std::string("a\0\"\xe2\x80\xa8", 6)},
      {{true, json::value(nullptr), {}}, PageReply::Kind::Json, "null"},
      {{true, json::value{{"k", json::array{1, "é", false}}}, {}}, PageReply::Kind::Json, R"({"k":[1,"é",false]})"},
      {{false, json::value(), "path not found: x"}, PageReply::Kind::Error, "path not found: x"},
  };
  for (const auto& c : cases) {
    PageReply r = PageReply::from(c.reply);
    EXPECT_EQ(r.kind(), c.kind);
    EXPECT_EQ(r.text(), c.text);
  }
  // A resolver that only knows text still gets JSON text.
  std::string text_reply;
  // A resolver that only accepts text gets the reply serialized as JSON, so a string arrives
  // quoted and escaped.
  InvokeResolver([&](bool, std::string t) { text_reply = std::move(t); }).resolve(json::value("é\n"));
  EXPECT_EQ(text_reply, "\"é\\n\"");
}

// The whole text of a parked reply, piece after piece; "" and the refusal when one is refused.
std::pair<std::string, std::string> take_all(ParkedReplies& parked, const ParkedReplies::Parked& p,
                                             std::string_view webview, std::string_view origin) {
  std::string text;
  // Stops at the first refused piece and returns its error with an empty text.
  for (std::size_t i = 0; i < p.pieces; ++i) {
    auto piece = parked.take(p.token, i, webview, origin);
    if (!piece) return {"", piece.error()};
    text.append(piece->bytes);
  }
  return {text, ""};
}

// Tokens are 32 lowercase hex digits and differ for each park. A take must match the token, the
// web view label and the origin. On any mismatch it answers kNoSuchReply and leaves the reply
// parked.
TEST(ParkedReplies, OnceToItsOwnPageAndOrigin) {
  ParkedReplies parked;
  const std::string origin = "http://127.0.0.1:5173";
  const auto p = parked.park("main", origin, PageReply::string("large"));
  EXPECT_EQ(p.token.size(), 32u);
  EXPECT_EQ(p.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p.pieces, 1u);
  EXPECT_NE(p.token, parked.park("main", origin, PageReply::string("other")).token);
  // Another origin (a frame), another web view, another token: nothing, and the reply stays.
  for (auto [token, webview, from] : {std::tuple{p.token, "main", std::string("http://localhost:5173")},
                                      std::tuple{p.token, "main", std::string("http://127.0.0.1:5174")},
                                      std::tuple{p.token, "other", origin},
                                      std::tuple{p.token.substr(1), "main", origin},
                                      std::tuple{std::string(), "main", origin}}) {
    auto refused = parked.take(token, 0, webview, from);
    ASSERT_FALSE(refused) << token << " " << webview << " " << from;
    EXPECT_EQ(refused.error(), ParkedReplies::kNoSuchReply);
  }
  auto taken = parked.take(p.token, 0, "main", origin);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes, "large");
  EXPECT_EQ(taken->reply->kind(), PageReply::Kind::String);
  EXPECT_EQ(parked.take(p.token, 0, "main", origin).error(), ParkedReplies::kNoSuchReply);  // once
  // The taken piece keeps its reply alive, so its bytes stay valid after the parked entry is gone.
  EXPECT_EQ(taken->bytes, "large");  // the piece holds its reply
  // The one entry left is the second reply parked for "main". Parking for "second" then makes two,
  // and forgetting "main" leaves only the one for "second".
  EXPECT_EQ(parked.size(), 1u);
  parked.park("second", origin, PageReply::string("x"));
  parked.forget_webview("main");  // its document went
  EXPECT_EQ(parked.size(), 1u);
}

// Pieces end on character boundaries wherever the text has them, so each
// decodes on its own; together they are the text, handed out once, in order.
TEST(ParkedReplies, PiecesInOrderOnCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t piece;
    std::vector<std::size_t> sizes;  // of the pieces handed out
  };
  const Case cases[] = {
      {"empty", "", 4, {0}},
      {"ascii, a whole number of pieces", "abcdefgh", 4, {4, 4}},
      {"ascii, a short last piece", "abcdefghi", 4, {4, 4, 1}},
      {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 5, {4, 2}},
      {"three-byte characters", "a\xE2\x82\xAC\xE2\x82\xAC", 5, {4, 3}},
      {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5, {4, 4, 4}},
      // No character starts in the bytes before the first cut: it stays where it is.
      {"stray continuation bytes", "a\x80\x80\x80\x80\x80\x80" "b\xC3" "c", 4, {4, 4, 2}},
  };
  for (const Case& c : cases) {
    ParkedReplies parked(ParkedLimits{.piece_bytes = c.piece});
    const auto p = parked.park("main", "o", PageReply::string(c.text));
    std::string whole;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < p.pieces; ++i) {
      auto piece = parked.take(p.token, i, "main", "o");
      ASSERT_TRUE(piece) << c.name << " " << i;
      sizes.push_back(piece->bytes.size());
      whole.append(piece->bytes);
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(whole, c.text) << c.name;
    // Taking the last piece removes the reply.
    EXPECT_EQ(parked.size(), 0u) << c.name;
  }
  // Out of order, or a piece again: refused, and the reply is dropped.
  ParkedReplies parked(ParkedLimits{.piece_bytes = 4});
  const auto p = parked.park("main", "o", PageReply::string("abcdefghij"));
  ASSERT_TRUE(parked.take(p.token, 0, "main", "o"));
  // Repeating a piece, or asking for a later index than the next one, is refused as out of order
  // and drops the reply. A later take of that token still reports kOutOfOrder.
  EXPECT_EQ(parked.take(p.token, 0, "main", "o").error(), ParkedReplies::kOutOfOrder);
  EXPECT_EQ(parked.take(p.token, 1, "main", "o").error(), ParkedReplies::kOutOfOrder);
  EXPECT_EQ(parked.size(), 0u);
  const auto q = parked.park("main", "o", PageReply::string("abcdefghij"));
  EXPECT_EQ(parked.take(q.token, 2, "main", "o").error(), ParkedReplies::kOutOfOrder);
  EXPECT_EQ(parked.size(), 0u);
}

// A reply expires a while after it was parked or last had a piece handed
// out; its page is then told so, and the bytes are gone.
TEST(ParkedReplies, ExpireWhenLeftUnfetched) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  ParkedReplies parked(ParkedLimits{.ttl = 60s, .piece_bytes = 4}, [&] { return now; });
  // expire returns the time until the next reply would expire, and 0 when nothing is parked.
  EXPECT_EQ(parked.expire(), 0ms);  // nothing parked: nothing to come back for
  const auto left = parked.park("main", "o", PageReply::string("never fetched"));
  const auto slow = parked.park("main", "o", PageReply::string("fetched slowly"));
  now += 40s;
  // Both replies were parked 40 s ago with a 60 s lifetime, so the next expiry is 20 s away.
  EXPECT_EQ(parked.expire(), 20s);
  ASSERT_TRUE(parked.take(slow.token, 0, "main", "o"));  // a piece handed out: another minute
  now += 20s;
  // Taking a piece moved slow's deadline 60 s past the take. left has now expired, and slow has 40
  // s left.
  EXPECT_EQ(parked.expire(), 40s);
  EXPECT_EQ(parked.size(), 1u);
  // "fetched slowly" is 14 bytes, and only slow is still held.
  EXPECT_EQ(parked.bytes("main"), 14u);
  EXPECT_EQ(parked.take(left.token, 0, "main", "o").error(), ParkedReplies::kExpired);
  // An expired token is remembered, but only a matching request learns that it expired; another
  // origin sees kNoSuchReply.
  EXPECT_EQ(parked.take(left.token, 0, "main", "other origin").error(), ParkedReplies::kNoSuchReply);
  now += 40s - 1ms;
  ASSERT_TRUE(parked.take(slow.token, 1, "main", "o"));
  now += 60s;  // expired on the next call of any kind
  // The piece at 1016 reset slow's deadline to now + 60 s. The clock has just reached that
  // deadline, and reaching it counts as expired, so slow expires on this take.
  EXPECT_EQ(parked.take(slow.token, 2, "main", "o").error(), ParkedReplies::kExpired);
  EXPECT_EQ(parked.size(), 0u);
  EXPECT_EQ(parked.bytes("main"), 0u);
  EXPECT_EQ(parked.expire(), 0ms);
  parked.forget_webview("main");  // a new document: what is remembered of the old one goes too
  EXPECT_EQ(parked.take(left.token, 0, "main", "o").error(), ParkedReplies::kNoSuchReply);
}

// Parking past a web view's cap drops that web view's oldest replies, those
// not being fetched first; the new reply is always parked.
TEST(ParkedReplies, CapPerWebView) {
  ParkedReplies parked(ParkedLimits{.cap_bytes = 100, .piece_bytes = 10});
  const std::string forty(40, 'x');
  const auto a = parked.park("main", "o", PageReply::string(forty));
  const auto b = parked.park("main", "o", PageReply::string(forty));
  const auto other = parked.park("other", "o", PageReply::string(forty));
  EXPECT_EQ(parked.bytes("main"), 80u);
  const auto c = parked.park("main", "o", PageReply::string(forty));  // 120: the oldest goes
  EXPECT_EQ(parked.take(a.token, 0, "main", "o").error(), ParkedReplies::kDropped);
  EXPECT_EQ(parked.bytes("main"), 80u);
  ASSERT_TRUE(parked.take(b.token, 0, "main", "o"));  // b is being fetched now
  const auto d = parked.park("main", "o", PageReply::string(forty));
  EXPECT_EQ(parked.take(c.token, 0, "main", "o").error(), ParkedReplies::kDropped);  // younger than b, not fetched
  // b has 4 pieces of 10 bytes; taking the last one removes it.
  for (std::size_t i = 1; i < b.pieces; ++i) EXPECT_TRUE(parked.take(b.token, i, "main", "o")) << i;  // b is whole
  const auto e = parked.park("main", "o", PageReply::string(std::string(150, 'y')));  // alone past the cap
  EXPECT_EQ(parked.take(d.token, 0, "main", "o").error(), ParkedReplies::kDropped);
  EXPECT_EQ(parked.bytes("main"), 150u);
  EXPECT_EQ(take_all(parked, e, "main", "o").first, std::string(150, 'y'));
  EXPECT_EQ(take_all(parked, other, "other", "o").first, forty);  // another web view's is untouched
}

// The origin is the scheme and host in lower case, with the port kept only when it is not the
// default (80 for http, 443 for https). Path, query and fragment are dropped, and the app scheme
// is kept. data, about and unparsable addresses have no origin.
TEST(ParkedReplies, OriginOfAnAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://127.0.0.1:5173/app?x#y", "http://127.0.0.1:5173"},
      {"HTTP://LocalHost:80/", "http://localhost"},
      {"https://example.com:443/a", "https://example.com"},
      {"https://example.com:8443/a", "https://example.com:8443"},
      {"fernhollow://localhost/index.html", "fernhollow://localhost"},
      {"data:text/html,x", std::nullopt},
      {"about:blank", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(origin_of(address), origin) << address;
}

// Events queued from many threads come out complete and in each window's order;
// a delivery is scheduled only when a window's queue was empty.
TEST(PendingEvents, BatchesKeepTheOrder) {
  PendingEvents pending;
  // push returns true only when the window's queue was empty, so the caller schedules one delivery
  // for each batch. take empties the queue, and forget discards it.
  EXPECT_TRUE(pending.push("main", {"e", "0"}));
  EXPECT_FALSE(pending.push("main", {"e", "1"}));
  EXPECT_TRUE(pending.push("other", {"e", "x"}));
  auto batch = pending.take("main");
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].payload_json, "0");
  EXPECT_EQ(batch[1].payload_json, "1");
  EXPECT_TRUE(pending.take("main").empty());
  EXPECT_TRUE(pending.push("main", {"e", "2"}));
  pending.forget("main");
  EXPECT_TRUE(pending.take("main").empty());
  EXPECT_EQ(pending.take("other").size(), 1u);

  // Four threads push 2000 events each into "main". Each payload carries its thread number and
  // index, so per-thread order can be checked after concurrent takes.
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> schedules{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (pending.push("main", {"e", std::to_string(t) + " " + std::to_string(i)})) ++schedules;
    });
  std::vector<PageEvent> all;
  // Takes batches while the threads are still pushing, until all 8000 events have been collected.
  while (all.size() < std::size_t{kThreads} * kEach) {
    auto b = pending.take("main");
    all.insert(all.end(), b.begin(), b.end());
  }
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& e : all) {
    // The first stoi stops at the space and reads the thread number. The second reads the index
    // after the space, which stoi skips as leading whitespace.
    const int t = std::stoi(e.payload_json), i = std::stoi(e.payload_json.substr(e.payload_json.find(' ')));
    EXPECT_EQ(i, next[t]++);
  }
  // A delivery is scheduled only when a push finds the queue empty, so there can never be more
  // schedules than events.
  EXPECT_LE(schedules, static_cast<int>(all.size()));
}

}  // namespace
}  // namespace fh::platform
