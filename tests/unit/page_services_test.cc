// The built-in window, web view, app, path and resources commands, routed
// through the command bridge of the headless backend (a 1920x1080 display;
// windows at the origin, sized as created; the last created is focused).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "context/app_context.h"
#include "platform/headless/headless.h"

namespace fh::platform {
namespace {

namespace json = boost::json;
using headless::TestApp;

// The window "main" (1100x760) and, created after it, "aux" (300x200).
struct Fixture {
  std::optional<TestApp> app;
  Fixture() {
    AppBuilder builder;
    auto built = TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()));
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    if (!app->create_window({"main", "http://127.0.0.1:5173/app", "fernhollow", 1100, 760, std::nullopt}))
      throw std::runtime_error("no main window");
    if (!app->create_window({"aux", "index.html", "aux", 300, 200, std::nullopt}))
      throw std::runtime_error("no aux window");
  }
  // The reply as "ok <json>" or "error <text>", for compact expectations.
  std::string call(const std::string& command, json::object args = {}) {
    auto r = app->call(command, std::move(args));
    return (r.ok ? "ok " : "error ") + r.text;
  }
};

struct Case {
  std::string command;
  json::object args;
  std::string reply;  // as Fixture::call gives it
};

void expect_replies(Fixture& f, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + json::serialize(c.args));
    EXPECT_EQ(f.call(c.command, c.args), c.reply);
  }
}

const std::string kMonitor = R"({"name":"headless","size":{"width":1920,"height":1080},)"
                             R"("position":{"x":0,"y":0},"scale_factor":1E0})";

TEST(WindowService, QueriesOfTheCallingOrTheNamedWindow) {
  Fixture f;
  expect_replies(
      f, {
             {"plugin:window|inner_size", {}, R"(ok {"width":1100,"height":760})"},
             {"plugin:window|outer_size", {}, R"(ok {"width":1100,"height":760})"},
             {"plugin:window|inner_size", {{"label", "aux"}}, R"(ok {"width":300,"height":200})"},
             {"plugin:window|inner_size", {{"label", nullptr}}, R"(ok {"width":1100,"height":760})"},
             {"plugin:window|inner_position", {}, R"(ok {"x":0,"y":0})"},
             {"plugin:window|outer_position", {{"label", "aux"}}, R"(ok {"x":0,"y":0})"},
             {"plugin:window|scale_factor", {}, "ok 1E0"},
             {"plugin:window|is_focused", {}, "ok false"},
             {"plugin:window|is_focused", {{"label", "aux"}}, "ok true"},
             {"plugin:window|is_maximized", {}, "ok false"},
             {"plugin:window|is_fullscreen", {}, "ok false"},
             {"plugin:window|is_minimized", {}, "ok false"},
             {"plugin:window|is_decorated", {}, "ok true"},
             {"plugin:window|is_resizable", {}, "ok true"},
             {"plugin:window|is_maximizable", {}, "ok true"},
             {"plugin:window|is_minimizable", {}, "ok true"},
             {"plugin:window|is_closable", {}, "ok true"},
             {"plugin:window|is_visible", {}, "ok true"},
             {"plugin:window|is_enabled", {}, "ok true"},
             {"plugin:window|is_always_on_top", {}, "ok false"},
             {"plugin:window|theme", {}, "ok null"},
             {"plugin:window|activity_name", {}, "ok null"},
             {"plugin:window|scene_identifier", {}, "ok null"},
             {"plugin:window|get_all_windows", {}, R"(ok ["main","aux"])"},
             {"plugin:window|current_monitor", {}, "ok " + kMonitor},
             {"plugin:window|primary_monitor", {}, "ok " + kMonitor},
             {"plugin:window|available_monitors", {}, "ok [" + kMonitor + "]"},
             {"plugin:window|monitor_from_point", {{"x", 1919}, {"y", 0.5}}, "ok " + kMonitor},
             {"plugin:window|monitor_from_point", {{"x", 1920}, {"y", 0}}, "ok null"},
             {"plugin:window|monitor_from_point", {{"x", -1}, {"y", 10}}, "ok null"},
             {"plugin:window|cursor_position", {}, "error the cursor position is not known: there is no pointer"},
         });
}

TEST(WindowService, BadTargetsAndArguments) {
  Fixture f;
  expect_replies(
      f, {
             {"plugin:window|inner_size", {{"label", "nope"}}, "error no window with the label `nope`"},
             {"plugin:window|is_focused", {{"label", "nope"}}, "error no window with the label `nope`"},
             {"plugin:window|internal_toggle_maximize", {{"label", "nope"}}, "error no window with the label `nope`"},
             {"plugin:window|scale_factor",
              {{"label", 3}},
              "error invalid args `label` for command `scale_factor`: expected a string"},
             {"plugin:window|monitor_from_point",
              {{"x", 1}},
              "error invalid args `y` for command `monitor_from_point`: expected a number"},
             {"plugin:window|monitor_from_point",
              {{"x", "1"}, {"y", 1}},
              "error invalid args `x` for command `monitor_from_point`: expected a number"},
         });
  // Raw bytes carry no label: the calling window.
  auto r = f.app->call("plugin:window|inner_size", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(r.text, R"({"width":1100,"height":760})");
}

TEST(WindowService, ToggleMaximizeFlipsTheState) {
  Fixture f;
  EXPECT_EQ(f.call("plugin:window|internal_toggle_maximize"), "ok null");
  EXPECT_EQ(f.call("plugin:window|is_maximized"), "ok true");
  EXPECT_EQ(f.call("plugin:window|is_maximized", {{"label", "aux"}}), "ok false");
  EXPECT_EQ(f.call("plugin:window|internal_toggle_maximize"), "ok null");
  EXPECT_EQ(f.call("plugin:window|is_maximized"), "ok false");
}

TEST(WebviewService, ListSizePositionAndInspector) {
  Fixture f;
  expect_replies(
      f,
      {
          {"plugin:webview|get_all_webviews",
           {},
           R"(ok [{"label":"main","windowLabel":"main"},{"label":"aux","windowLabel":"aux"}])"},
          {"plugin:webview|webview_size", {}, R"(ok {"width":1100,"height":760})"},
          {"plugin:webview|webview_size", {{"label", "aux"}}, R"(ok {"width":300,"height":200})"},
          {"plugin:webview|webview_position", {}, R"(ok {"x":0,"y":0})"},
          {"plugin:webview|webview_size", {{"label", "nope"}}, "error no web view with the label `nope`"},
          {"plugin:webview|internal_toggle_devtools", {{"label", "nope"}}, "error no web view with the label `nope`"},
          {"plugin:webview|webview_size",
           {{"label", false}},
           "error invalid args `label` for command `webview_size`: expected a string"},
      });
  EXPECT_EQ(f.call("plugin:webview|internal_toggle_devtools"), "ok null");
  EXPECT_TRUE(f.app->devtools_open("main"));
  EXPECT_FALSE(f.app->devtools_open("aux"));
  EXPECT_EQ(f.call("plugin:webview|internal_toggle_devtools"), "ok null");
  EXPECT_FALSE(f.app->devtools_open("main"));
}

TEST(AppService, PackagingWindowsAndListeners) {
  Fixture f;
  expect_replies(f, {
                        {"plugin:app|bundle_type", {}, "ok null"},
                        {"plugin:app|supports_multiple_windows", {}, "ok true"},
                        {"plugin:app|register_listener", {{"event", "back-button"}, {"handler", 1}}, "ok null"},
                        {"plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 1}}, "ok null"},
                    });
}

TEST(ResourcesService, NoIdIsKnown) {
  Fixture f;
  expect_replies(
      f,
      {
          {"plugin:resources|close", {{"rid", 1}}, "error no resource with the id 1"},
          {"plugin:resources|close", {}, "error invalid args `rid` for command `close`: expected a number"},
          {"plugin:resources|close", {{"rid", "1"}}, "error invalid args `rid` for command `close`: expected a number"},
      });
}

// What stays unprovided still passes the check and answers "not found".
TEST(Unprovided, MenusTraysAndImagesAreNotFound) {
  Fixture f;
  for (std::string command : {"plugin:menu|new", "plugin:tray|new", "plugin:image|new"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(f.call(command), "error Command " + command + " not found");
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PathService, CommandsAndArguments) {
  Fixture f;
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  const std::string cwd = std::filesystem::current_path().string();
  expect_replies(
      f, {
             {"plugin:path|basename", {{"path", "/a/b.md"}, {"ext", ".md"}}, R"(ok "b")"},
             {"plugin:path|dirname", {{"path", "/a/b.md"}}, R"(ok "/a")"},
             {"plugin:path|extname", {{"path", "/a/b.md"}}, R"(ok ".md")"},
             {"plugin:path|is_absolute", {{"path", "a/b"}}, "ok false"},
             {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, R"(ok "/a/c")"},
             {"plugin:path|join", {{"paths", json::array{"a", "b/../c"}}}, R"(ok "a/c")"},
             {"plugin:path|resolve", {{"paths", json::array{"x", "y"}}}, "ok \"" + cwd + "/x/y\""},
             {"plugin:path|resolve_directory", {{"directory", "appConfig"}}, R"(ok "/cfg/co.tallowmere.fernhollow")"},
             {"plugin:path|resolve_directory",
              {{"directory", "appData"}, {"path", "notes/a.md"}},
              R"(ok "/home/ada/.local/share/co.tallowmere.fernhollow/notes/a.md")"},
             {"plugin:path|resolve_directory", {{"directory", "home"}, {"path", nullptr}}, R"(ok "/home/ada")"},
             {"plugin:path|resolve_directory", {{"directory", "nowhere"}}, "error unknown base directory `nowhere`"},
             {"plugin:path|resolve_directory",
              {{"directory", 3}},
              "error invalid args `directory` for command `resolve_directory`: expected a string"},
             {"plugin:path|basename", {}, "error invalid args `path` for command `basename`: expected a string"},
             {"plugin:path|basename",
              {{"path", "a"}, {"ext", 1}},
              "error invalid args `ext` for command `basename`: expected a string"},
             {"plugin:path|join",
              {{"paths", json::array{"a", 1}}},
              "error invalid args `paths` for command `join`: expected a list of strings"},
             {"plugin:path|resolve",
              {{"paths", "a"}},
              "error invalid args `paths` for command `resolve`: expected a list of strings"},
         });
}

}  // namespace
}  // namespace fh::platform
