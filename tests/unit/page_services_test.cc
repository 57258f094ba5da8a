// The built-in window, web view, app, path, resources, image, menu and tray
// commands, routed
// through the command bridge of the headless backend (a 1920x1080 display;
// windows at the origin, sized as created; the last created is focused).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "context/app_context.h"
#include "platform/core/app_core.h"
#include "platform/headless/headless.h"
#include "platform/services/image.h"
#include "platform/core/menu_model.h"
#include "platform/core/tray_model.h"

namespace fh::platform {
namespace {

namespace json = boost::json;
using headless::TestApp;

// The window "main" (1100x760) and, created after it, "aux" (300x200).
struct Fixture {
  // Held in an optional so the app can be put in place only after TestApp::build has succeeded
  // inside the constructor body.
  std::optional<TestApp> app;
  Fixture() {
    AppBuilder builder;
    // A failed build throws its error text, so the test that makes the fixture fails at once
    // instead of running without an app.
    auto built = TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()));
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    // Creation order matters: main comes first and aux last, so aux holds the focus. Calls that
    // name no window answer for main, as the expectations below show.
    if (!app->create_window({"main", "http://127.0.0.1:5173/app", "fernhollow", 1100, 760, std::nullopt}))
      throw std::runtime_error("no main window");
    if (!app->create_window({"aux", "index.html", "aux", 300, 200, std::nullopt}))
      throw std::runtime_error("no aux window");
  }
  // The reply as "ok <json>" or "error <text>", for compact expectations.
  std::string call(const std::string& command, json::object args = {}) {
    // Both halves of the reply go into one string, so a single EXPECT_EQ compares the outcome and
    // the text together.
    auto r = app->call(command, std::move(args));
    return (r.ok ? "ok " : "error ") + r.text;
  }
};

// One expected exchange: the full command name, its argument object, and the reply in the ok/error
// form.
struct Case {
  std::string command;
  json::object args;
  std::string reply;  // as Fixture::call gives it
};

// SCOPED_TRACE tags each failing expectation with the command and its serialized arguments,
// because all cases share one loop and would otherwise look alike in the output.
void expect_replies(Fixture& f, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + json::serialize(c.args));
    EXPECT_EQ(f.call(c.command, c.args), c.reply);
  }
}

// The scale factor is a double, which Boost.JSON writes as 1E0, so every expected reply that
// embeds the monitor uses exactly this text.
const std::string kMonitor = R"({"name":"headless","size":{"width":1920,"height":1080},)"
                             R"("position":{"x":0,"y":0},"scale_factor":1E0})";

// A null label behaves like no label. The point queries show that the right edge of the monitor is
// exclusive: x of 1919 with a fractional y of 0.5 hits it, while 1920 and -1 fall outside and give
// null.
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

// Errors name the offending key and the command without its plugin prefix. A missing y and a
// string x are both type errors, so a numeric string does not pass as a number.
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
  // A raw byte body has no object to hold a label, so the reply is main's size, the same as with
  // an empty argument object.
  EXPECT_EQ(r.text, R"({"width":1100,"height":760})");
}

// The toggle acts only on the window it targets: main flips to maximized and back, while aux stays
// unmaximized throughout.
TEST(WindowService, ToggleMaximizeFlipsTheState) {
  Fixture f;
  // The toggle itself replies null; its effect is read back through is_maximized.
  EXPECT_EQ(f.call("plugin:window|internal_toggle_maximize"), "ok null");
  EXPECT_EQ(f.call("plugin:window|is_maximized"), "ok true");
  EXPECT_EQ(f.call("plugin:window|is_maximized", {{"label", "aux"}}), "ok false");
  EXPECT_EQ(f.call("plugin:window|internal_toggle_maximize"), "ok null");
  EXPECT_EQ(f.call("plugin:window|is_maximized"), "ok false");
}

// Each window has one web view with the same label. Unknown labels are reported as missing web
// views rather than missing windows, and a non-string label fails the same type check as in the
// window service.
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
  // devtools_open reads the backend's state directly. It confirms that the null reply came with a
  // real change and that only main's inspector opened.
  EXPECT_EQ(f.call("plugin:webview|internal_toggle_devtools"), "ok null");
  EXPECT_TRUE(f.app->devtools_open("main"));
  EXPECT_FALSE(f.app->devtools_open("aux"));
  EXPECT_EQ(f.call("plugin:webview|internal_toggle_devtools"), "ok null");
  EXPECT_FALSE(f.app->devtools_open("main"));
}

// Listener registration and removal are only acknowledged here; nothing beyond the null reply is
// checked.
TEST(AppService, PackagingWindowsAndListeners) {
  Fixture f;
  expect_replies(f, {
                        {"plugin:app|bundle_type", {}, "ok null"},
                        {"plugin:app|supports_multiple_windows", {}, "ok true"},
                        {"plugin:app|register_listener", {{"event", "back-button"}, {"handler", 1}}, "ok null"},
                        {"plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 1}}, "ok null"},
                    });
}

// ---- images, menus, tray icons: what the page holds by resource id ----

std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  // FH_SOURCE_DIR points at the source tree, so fixtures load whatever the build directory is. A
  // file that cannot be opened yields an empty vector, because the stream iterators start at their
  // end.
  std::ifstream in(std::string(FH_SOURCE_DIR) + "/tests/fixtures/images/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Bytes become a JSON array of integers, the form a page sends for a byte list inside an argument
// object.
json::array byte_list(const std::vector<std::uint8_t>& bytes) {
  json::array out;
  for (auto b : bytes) out.emplace_back(b);
  return out;
}

// A new resource: its rid, or a test failure.
std::uint64_t make(Fixture& f, const std::string& command, json::object args) {
  // The creation is expected to succeed. If it fails, or the reply is not a number, the rid
  // returned is 0, so later calls on it fail visibly instead of the conversion being tried on a
  // non-number.
  auto r = f.app->call(command, std::move(args));
  EXPECT_TRUE(r.ok) << command << ": " << r.text;
  auto v = r.json();
  return v.is_number() ? v.to_number<std::uint64_t>() : 0;
}

TEST(ImageService, DecodesAndAnswersPixelsAndSize) {
  Fixture f;
  // Straight alpha kept as given: a red pixel and a half-transparent blue one.
  auto png = make(f, "plugin:image|from_bytes", {{"bytes", byte_list(fixture_bytes("two_pixels.png"))}});
  // RGB without alpha gains an opaque alpha channel.
  auto rgb = make(f, "plugin:image|from_path",
                  {{"path", std::string(FH_SOURCE_DIR) + "/tests/fixtures/images/rgb_column.png"}});
  // A height of 1.0 is accepted because it is a whole number, unlike the width of -1 refused in
  // the next test.
  auto made = make(f, "plugin:image|new", {{"rgba", json::array{1, 2, 3, 4}}, {"width", 1}, {"height", 1.0}});
  // The JPEG goes in as a raw byte body, not as a JSON list. make takes only an argument object,
  // so the reply is parsed here by hand.
  auto raw = f.app->call("plugin:image|from_bytes", fixture_bytes("green.jpg"));
  ASSERT_TRUE(raw.ok) << raw.text;
  auto jpeg = raw.json().to_number<std::uint64_t>();
  // Wraps a rid in the single-key argument object that size and rgba take.
  auto id = [](std::uint64_t rid) { return json::object{{"rid", rid}}; };
  expect_replies(f, {
                        {"plugin:image|size", id(png), R"(ok {"width":2,"height":1})"},
                        {"plugin:image|rgba", id(png), "ok [255,0,0,255,0,0,255,128]"},
                        {"plugin:image|size", id(rgb), R"(ok {"width":1,"height":2})"},
                        {"plugin:image|rgba", id(rgb), "ok [255,255,255,255,0,0,0,255]"},
                        {"plugin:image|rgba", id(made), "ok [1,2,3,4]"},
                        {"plugin:image|size", id(jpeg), R"(ok {"width":4,"height":3})"},
                    });
  // Every byte value written as the page reads it back.
  json::array every;
  // The values run from 255 down to 0, one per byte. They fill exactly 8x8 pixels times 4 channels
  // = 256 bytes, so every possible byte value round-trips once.
  for (int b = 0; b < 256; ++b) every.emplace_back(255 - b);
  auto all = make(f, "plugin:image|new", {{"rgba", every}, {"width", 8}, {"height", 8}});
  EXPECT_EQ(f.call("plugin:image|rgba", id(all)), "ok " + json::serialize(every));
  // The reply is kept in a named variable so the array reference taken from it below stays valid.
  const auto green_reply = f.app->call("plugin:image|rgba", id(jpeg)).json();
  const auto& green = green_reply.as_array();
  // A 4x3 image has 12 pixels of 4 channels each: 48 values.
  ASSERT_EQ(green.size(), 4u * 3 * 4);
  // JPEG is lossy, so the green pixel is checked within bounds rather than exactly; only the
  // alpha, which the decoder supplies, is exact.
  EXPECT_LT(green[0].to_number<int>(), 8);    // red
  EXPECT_GT(green[1].to_number<int>(), 247);  // green
  EXPECT_EQ(green[3].to_number<int>(), 255);  // alpha
}

TEST(ImageService, RefusesBadImagesAndArguments) {
  Fixture f;
  const std::string dir = std::string(FH_SOURCE_DIR) + "/tests/fixtures/images/";
  // A menu rid serves as a live resource of the wrong kind for the rgba refusal below.
  auto menu = make(f, "plugin:menu|new", {});
  // The replies state the limits as 16384 pixels a side and 16777216 pixels in all. 16385x1 trips
  // the side limit, and a header claiming 20000x20000 is refused on its stated size. A 1x1 image
  // needs 1*1*4 = 4 bytes, so 3 is refused, and a zero width makes the image empty even with a
  // height of 5.
  expect_replies(
      f,
      {
          {"plugin:image|new",
           {{"rgba", json::array{1, 2, 3}}, {"width", 1}, {"height", 1}},
           "error the RGBA data holds 3 bytes, a 1x1 image needs 4"},
          {"plugin:image|new",
           {{"rgba", json::array{}}, {"width", 0}, {"height", 5}},
           "error the image is empty (0x5)"},
          {"plugin:image|new",
           {{"rgba", json::array{}}, {"width", 16385}, {"height", 1}},
           "error the image is too large: 16385x1 pixels, the limit is 16384 pixels a side and 16777216 pixels in all"},
          {"plugin:image|new",
           {{"rgba", json::array{1, 256}}, {"width", 1}, {"height", 1}},
           "error invalid args `rgba` for command `new`: invalid type: integer `256`, expected a byte (0 to 255)"},
          {"plugin:image|new",
           {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
           R"(error invalid args `rgba` for command `new`: invalid type: string "AAAA", expected a list of bytes)"},
          {"plugin:image|new",
           {{"rgba", json::array{1, 2, 3, 4}}, {"width", -1}, {"height", 1}},
           "error invalid args `width` for command `new`: invalid type: integer `-1`, expected a whole number"},
          {"plugin:image|new",
           {{"rgba", json::array{1, 2, 3, 4}}, {"width", 1}},
           "error invalid args `height` for command `new`: command new missing required key height"},
          {"plugin:image|from_bytes",
           {{"bytes", byte_list(fixture_bytes("huge_header.png"))}},
           "error the image is too large: 20000x20000 pixels, the limit is 16384 pixels a side and 16777216 pixels "
           "in all"},
          {"plugin:image|from_bytes", {{"bytes", json::array{}}}, "error failed to decode the image: no bytes"},
          {"plugin:image|from_path",
           {{"path", dir + "missing.png"}},
           "error failed to read the image " + dir + "missing.png: No such file or directory"},
          {"plugin:image|from_path", {{"path", dir}}, "error failed to read the image " + dir + ": Is a directory"},
          {"plugin:image|from_path",
           {},
           "error invalid args `path` for command `from_path`: command from_path missing required key path"},
          {"plugin:image|size", {{"rid", 999}}, "error no resource with the id 999"},
          {"plugin:image|rgba",
           {{"rid", menu}},
           "error the resource " + std::to_string(menu) + " is a menu, not an image"},
          {"plugin:image|size",
           {{"rid", "1"}},
           R"(error invalid args `rid` for command `size`: invalid type: string "1", expected a resource id)"},
      });
  // A FIFO or a device in the image's place is refused, never waited on.
  const auto tmp = std::filesystem::temp_directory_path() / ("fh-image-fifo-" + std::to_string(::getpid()));
  // The process id keeps the folder name distinct between test processes running at the same time.
  std::filesystem::create_directories(tmp);
  const std::string fifo = (tmp / "pipe.png").string();
  // Opening a FIFO for reading would block until a writer appeared, and /dev/zero never ends. Both
  // are refused as not regular files, which the replies below require to come back without
  // waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  expect_replies(f, {
                        {"plugin:image|from_path",
                         {{"path", fifo}},
                         "error failed to read the image " + fifo + ": not a regular file"},
                        {"plugin:image|from_path",
                         {{"path", "/dev/zero"}},
                         "error failed to read the image /dev/zero: not a regular file"},
                    });
  std::filesystem::remove_all(tmp);
  // Only the prefix is checked, since the rest of the message comes from the decoder.
  auto garbage = f.app->call("plugin:image|from_bytes", json::object{{"bytes", json::array{1, 2, 3, 4, 5}}});
  EXPECT_FALSE(garbage.ok);
  EXPECT_TRUE(garbage.text.starts_with("failed to decode the image: ")) << garbage.text;
}

TEST(ResourcesService, CloseReleasesEveryKindAndIdsAreNeverReused) {
  Fixture f;
  // A fresh fixture holds no resources: creating windows allocates none.
  ASSERT_EQ(f.app->live_resources(), 0u);
  std::vector<std::uint64_t> rids;
  rids.push_back(make(f, "plugin:image|new", {{"rgba", json::array{0, 0, 0, 0}}, {"width", 1}, {"height", 1}}));
  rids.push_back(make(f, "plugin:menu|new", {}));
  rids.push_back(make(f, "plugin:menu|new", {{"kind", "item"}, {"text", "A"}}));
  // The tray refers to the empty menu and the image by rid; the count check below shows that
  // referring to them adds no resources.
  rids.push_back(make(f, "plugin:tray|new", {{"id", "t"}, {"menu", rids[1]}, {"icon", rids[0]}}));
  auto def = make(f, "plugin:menu|create_default", {});
  // The default menu's entries are resources too: walk the tree to close them all.
  std::vector<std::uint64_t> stack{def};
  // Depth-first walk with an explicit stack: each rid popped is recorded, then its children are
  // asked for.
  while (!stack.empty()) {
    auto rid = stack.back();
    stack.pop_back();
    rids.push_back(rid);
    auto items = f.app->call("plugin:menu|items", json::object{{"rid", rid}});
    // Entries that hold no entries make items fail; they are leaves and are already recorded.
    if (!items.ok) continue;
    const auto list = items.json();
    for (const auto& e : list.as_array()) stack.push_back(e.at("rid").to_number<std::uint64_t>());
  }
  // Every live resource is now in rids, so closing them all must bring the count to zero.
  EXPECT_EQ(f.app->live_resources(), rids.size());
  // The tray is registered under its id before closing starts.
  ASSERT_TRUE(f.app->tray("t"));
  // Closing in creation order closes the image and the menu while the tray still refers to them,
  // and each close still succeeds.
  for (auto rid : rids) EXPECT_EQ(f.call("plugin:resources|close", {{"rid", rid}}), "ok null") << rid;
  EXPECT_EQ(f.app->live_resources(), 0u);
  EXPECT_FALSE(f.app->tray("t")) << "a closed tray icon leaves the tray";
  // get_by_id finds nothing, so the id lookup and the resource table agree after closing.
  EXPECT_EQ(f.call("plugin:tray|get_by_id", {{"id", "t"}}), "ok null");
  // The highest rid handed out so far; a new id must go past it even though every earlier one is
  // free again.
  const auto last = *std::max_element(rids.begin(), rids.end());
  // Closing twice is an error, and so is a fractional rid, which is not read as a resource id.
  expect_replies(
      f,
      {
          {"plugin:resources|close", {{"rid", rids[0]}}, "error no resource with the id " + std::to_string(rids[0])},
          {"plugin:resources|close",
           {},
           "error invalid args `rid` for command `close`: command close missing required key rid"},
          {"plugin:resources|close",
           {{"rid", 1.5}},
           "error invalid args `rid` for command `close`: invalid type: floating point `1.5`, expected a resource id"},
      });
  EXPECT_GT(make(f, "plugin:menu|new", {}), last) << "ids are never handed out twice";
}

// Builds File > [Open (Ctrl+O), -, Wrap (check), Quit (predefined)] and a
// disabled top-level item, as the page would.
struct MenuFixture : Fixture {
  // Rids of the built tree: menu is the top menu, file the submenu, open, wrap and quit its
  // entries, and off the disabled top-level item.
  std::uint64_t menu, file, open, wrap, quit, off;
  // Entries are created before the menus that hold them, because items are passed as existing
  // rids.
  MenuFixture() {
    open = make(*this, "plugin:menu|new",
                {{"kind", "item"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
    // Made directly after open, so its rid is open + 1, which is how later tests reach the
    // separator.
    auto sep = make(*this, "plugin:menu|new", {{"kind", "separator"}});
    // A check entry created checked; the activation test relies on this starting state.
    wrap = make(*this, "plugin:menu|new", {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
    // A predefined entry names only its action; it gets the text Quit and the accelerator Ctrl+q
    // without being given either.
    quit = make(*this, "plugin:menu|new", {{"kind", "predefined"}, {"item", "quit"}});
    file = make(*this, "plugin:menu|new",
                {{"kind", "submenu"}, {"text", "File"}, {"items", json::array{open, sep, wrap, quit}}});
    // Created disabled, so it shows with the ! mark until set_enabled changes it.
    off = make(*this, "plugin:menu|new", {{"kind", "item"}, {"text", "Off"}, {"enabled", false}});
    menu = make(*this, "plugin:menu|new", {{"items", json::array{file}}});
    // Off is appended after creation instead of being listed in items, which also exercises append
    // on the finished tree.
    EXPECT_EQ(call("plugin:menu|append", {{"rid", menu}, {"items", json::array{off}}}), "ok null");
  }
  // The window's menu bar as describe_menu text, or "none" when the window shows no bar.
  std::string bar(const std::string& label = "main") {
    auto m = app->menu_bar(label);
    return m ? describe_menu(*m) : "none";
  }
};

TEST(MenuService, WindowAndApplicationMenuBars) {
  MenuFixture f;
  // Building menus does not by itself install a bar.
  EXPECT_EQ(f.bar(), "none");
  EXPECT_EQ(f.call("plugin:menu|set_as_window_menu", {{"rid", f.menu}}), "ok null");
  // In describe_menu text, > opens a submenu, a tab comes before the accelerator, x and o mark a
  // checked and an unchecked box, ! marks a disabled entry, and a name in parentheses marks a
  // predefined action. CmdOrCtrl+O appears as Ctrl+o.
  const std::string shown = "[File>[Open\tCtrl+o, -, x Wrap, (quit)Quit\tCtrl+q], !Off]";
  EXPECT_EQ(f.bar(), shown);
  // Setting a window menu with no label applies it to main only; aux stays bare.
  EXPECT_EQ(f.bar("aux"), "none");
  // Changes reach the bar that shows them: an entry's own properties in
  // place, a change to what a menu holds as a new bar.
  const std::size_t bars = f.app->menu_bars_set();
  EXPECT_EQ(f.call("plugin:menu|set_text", {{"rid", f.open}, {"text", "Open…"}}), "ok null");
  EXPECT_EQ(f.call("plugin:menu|set_enabled", {{"rid", f.off}, {"enabled", true}}), "ok null");
  EXPECT_EQ(f.call("plugin:menu|set_checked", {{"rid", f.wrap}, {"checked", false}}), "ok null");
  EXPECT_EQ(f.call("plugin:menu|set_accelerator", {{"rid", f.open}, {"accelerator", "Shift+F5"}}), "ok null");
  // Each edit shows: the new text and accelerator, Wrap unchecked, and Off enabled, so it loses
  // its ! mark.
  EXPECT_EQ(f.bar(), "[File>[Open…\tShift+F5, -, o Wrap, (quit)Quit\tCtrl+q], Off]");
  EXPECT_EQ(f.app->menu_bars_set(), bars);
  // Removing off changes what the menu holds, so the bar is rebuilt rather than updated in place.
  EXPECT_EQ(f.call("plugin:menu|remove", {{"rid", f.menu}, {"item", f.off}}), "ok null");
  EXPECT_EQ(f.bar(), "[File>[Open…\tShift+F5, -, o Wrap, (quit)Quit\tCtrl+q]]");
  EXPECT_GT(f.app->menu_bars_set(), bars);
  // Off goes back in, so the menu ends as it began apart from the edits.
  EXPECT_EQ(f.call("plugin:menu|append", {{"rid", f.menu}, {"items", json::array{f.off}}}), "ok null");
  // The application menu: every window without one of its own, later ones too.
  auto app_menu = make(f, "plugin:menu|create_default", {});
  EXPECT_EQ(f.call("plugin:menu|set_as_app_menu", {{"rid", app_menu}}), "ok null");
  // A window without a menu of its own now shows the default application menu, which starts with
  // File holding Close Window and Quit, then Edit.
  EXPECT_TRUE(f.bar("aux").starts_with("[File>[(close_window)Close Window\tCtrl+w, (quit)Quit\tCtrl+q], Edit>["))
      << f.bar("aux");
  EXPECT_TRUE(f.bar().starts_with("[File>[Open…")) << "the window's own menu stays";
  ASSERT_TRUE(f.app->create_window({"late", "index.html", "late", 300, 200, std::nullopt}));
  // A window created after the application menu was set gets it as well.
  EXPECT_EQ(f.bar("late"), f.bar("aux"));
  // A null rid removes main's own menu, after which main falls back to the application menu.
  EXPECT_EQ(f.call("plugin:menu|set_as_window_menu", {{"rid", nullptr}}), "ok null");
  EXPECT_EQ(f.bar(), f.bar("aux")) << "without its own, the window shows the application menu";
  EXPECT_EQ(f.call("plugin:menu|set_as_app_menu", {{"rid", nullptr}}), "ok null");
  // Clearing the application menu leaves every window without a menu of its own with no bar.
  EXPECT_EQ(f.bar("aux"), "none");
  // macOS menu roles: success, nothing else.
  EXPECT_EQ(f.call("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", f.file}}), "ok null");
  EXPECT_EQ(f.call("plugin:menu|set_as_windows_menu_for_nsapp", {}), "ok null");
}

TEST(MenuService, ActivationReachesThePage) {
  MenuFixture f;
  ASSERT_TRUE(f.app->listen("main", "menu-activated"));
  // Four activations give three events, because quit is predefined and handled by the backend.
  // Wrap starts checked, so its first activation unchecks it and the second, made with no window,
  // checks it again.
  f.app->activate_menu_item(f.open, "main");
  f.app->activate_menu_item(f.wrap, "main");
  f.app->activate_menu_item(f.quit, "main");  // predefined: the backend's own action, no event
  // Made with no window, the event still reaches main's listener, with window set to null in the
  // payload.
  f.app->activate_menu_item(f.wrap, std::nullopt);
  std::vector<std::string> payloads;
  // Exactly three events are awaited in activation order, each for up to two seconds.
  for (int i = 0; i < 3; ++i) {
    auto ev = f.app->wait_event("main", "menu-activated", std::chrono::seconds(2));
    ASSERT_TRUE(ev);
    payloads.push_back(ev->payload_json);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"rid":)" + std::to_string(f.open) + R"(,"id":"open","window":"main"})",
                          R"({"rid":)" + std::to_string(f.wrap) + R"(,"id":"wrap","window":"main","checked":false})",
                          R"({"rid":)" + std::to_string(f.wrap) + R"(,"id":"wrap","window":null,"checked":true})",
                      }));
  // A short wait confirms that quit produced no fourth event.
  EXPECT_FALSE(f.app->wait_event("main", "menu-activated", std::chrono::milliseconds(100)));
  // After two toggles the check box is back to checked.
  EXPECT_EQ(f.call("plugin:menu|is_checked", {{"rid", f.wrap}}), "ok true");
}

TEST(MenuService, EditingTheTree) {
  MenuFixture f;
  // Lists a menu's entries as kind:id pairs. An entry created without an id, such as the separator
  // and the predefined quit, reports its rid in place of one.
  auto items = [&](std::uint64_t rid) {
    std::string out;
    // The reply is stored before the loop so the array it holds outlives the iteration.
    const auto list = f.app->call("plugin:menu|items", json::object{{"rid", rid}}).json();
    for (const auto& e : list.as_array())
      out += std::string(e.at("kind").as_string()) + ":" + std::string(e.at("id").as_string()) + " ";
    return out;
  };
  // The separator was created right after open, so its rid is the next one.
  const std::string sep = std::to_string(f.open + 1);
  EXPECT_EQ(items(f.file), "item:open separator:" + sep + " check:wrap predefined:" + std::to_string(f.quit) + " ");
  auto extra = make(f, "plugin:menu|new", {{"kind", "item"}, {"id", "extra"}, {"text", "Extra"}});
  EXPECT_EQ(f.call("plugin:menu|prepend", {{"rid", f.file}, {"items", json::array{extra}}}), "ok null");
  // After the prepend the menu has 5 entries, so position 5 appends; the same rid now sits in the
  // menu twice.
  EXPECT_EQ(f.call("plugin:menu|insert", {{"rid", f.file}, {"items", json::array{extra}}, {"position", 5}}), "ok null");
  EXPECT_EQ(items(f.file), "item:extra item:open separator:" + sep +
                               " check:wrap predefined:" + std::to_string(f.quit) + " item:extra ");
  // remove takes out only the first occurrence, leaving the copy at the end.
  EXPECT_EQ(f.call("plugin:menu|remove", {{"rid", f.file}, {"item", extra}}), "ok null");
  // remove_at answers with the removed entry's rid. With only four entries left, position 4 is
  // past the end and the reply is null, not an error, unlike insert past the end.
  EXPECT_EQ(f.call("plugin:menu|remove_at", {{"rid", f.file}, {"position", 4}}), "ok " + std::to_string(extra));
  EXPECT_EQ(f.call("plugin:menu|remove_at", {{"rid", f.file}, {"position", 4}}), "ok null");
  EXPECT_EQ(items(f.file), "item:open separator:" + sep + " check:wrap predefined:" + std::to_string(f.quit) + " ");
  // get searches submenus; ids are the page's names.
  EXPECT_EQ(f.call("plugin:menu|get", {{"rid", f.menu}, {"id", "wrap"}}),
            R"(ok {"rid":)" + std::to_string(f.wrap) + R"(,"id":"wrap","kind":"check"})");
  // An id found nowhere in the tree gives null, not an error.
  EXPECT_EQ(f.call("plugin:menu|get", {{"rid", f.menu}, {"id", "nope"}}), "ok null");
  expect_replies(f, {
                        {"plugin:menu|text", {{"rid", f.file}}, R"(ok "File")"},
                        {"plugin:menu|text", {{"rid", f.quit}}, R"(ok "Quit")"},
                        {"plugin:menu|is_enabled", {{"rid", f.off}}, "ok false"},
                        {"plugin:menu|is_checked", {{"rid", f.wrap}}, "ok true"},
                    });
  // An icon entry shows its image.
  auto image = make(f, "plugin:image|new", {{"rgba", json::array{9, 9, 9, 9}}, {"width", 1}, {"height", 1}});
  // An icon entry refers to an image by rid. set_icon with null clears it, which describe_menu
  // shows as (no icon).
  auto icon = make(f, "plugin:menu|new", {{"kind", "icon"}, {"text", "Pic"}, {"icon", image}});
  EXPECT_EQ(f.call("plugin:menu|append", {{"rid", f.menu}, {"items", json::array{icon}}}), "ok null");
  EXPECT_EQ(f.call("plugin:menu|set_icon", {{"rid", icon}, {"icon", nullptr}}), "ok null");
  // Without a label the popup goes to main, where last_popup records the menu that was shown.
  EXPECT_EQ(f.call("plugin:menu|popup", {{"rid", f.menu}}), "ok null");
  auto popup = f.app->last_popup("main");
  ASSERT_TRUE(popup);
  // This fixture made no edits, so the popup shows the tree as built plus the appended icon entry.
  EXPECT_EQ(describe_menu(*popup), "[File>[Open\tCtrl+o, -, x Wrap, (quit)Quit\tCtrl+q], !Off, (no icon)Pic]");
  // A submenu can pop up too, here in aux at a given point; describe_menu prints a submenu without
  // the enclosing brackets of a menu.
  EXPECT_EQ(f.call("plugin:menu|popup", {{"rid", f.file}, {"label", "aux"}, {"at", {{"x", 10}, {"y", 20}}}}),
            "ok null");
  EXPECT_EQ(describe_menu(*f.app->last_popup("aux")), "File>[Open\tCtrl+o, -, x Wrap, (quit)Quit\tCtrl+q]");
}

TEST(MenuService, RefusalsAndArgumentErrors) {
  MenuFixture f;
  // Shortens the rid-to-text conversion used in the expected messages.
  const auto rid = [](std::uint64_t r) { return std::to_string(r); };
  // An image rid serves as a resource of the wrong kind for append.
  auto image = make(f, "plugin:image|new", {{"rgba", json::array{9, 9, 9, 9}}, {"width", 1}, {"height", 1}});
  // Besides argument types, the tree rules are enforced: a menu cannot become an entry, a menu
  // cannot contain itself, plain items hold no entries, a separator has no text, and only a menu,
  // not a submenu, can be a bar. The insert refusal counts 2 entries: File and Off.
  expect_replies(
      f,
      {
          {"plugin:menu|new",
           {{"kind", "bar"}},
           "error invalid args `kind` for command `new`: unknown kind `bar`, expected menu, submenu, item, check, "
           "icon, separator or predefined"},
          {"plugin:menu|new",
           {{"kind", "predefined"}},
           "error invalid args `item` for command `new`: a predefined entry needs `item`, the action it stands for"},
          {"plugin:menu|new",
           {{"kind", "predefined"}, {"item", "services"}},
           "error invalid args `item` for command `new`: unknown predefined item `services`, expected separator, "
           "copy, cut, paste, select_all, undo, redo, minimize, maximize, fullscreen, close_window, quit or about"},
          {"plugin:menu|new",
           {{"kind", "item"}, {"accelerator", "Hyper+K"}},
           "error invalid args `accelerator` for command `new`: invalid accelerator `Hyper+K`: unknown modifier "
           "`Hyper`"},
          {"plugin:menu|new",
           {{"kind", "item"}, {"accelerator", "Ctrl+"}},
           "error invalid args `accelerator` for command `new`: invalid accelerator `Ctrl+`: no key"},
          {"plugin:menu|new",
           {{"kind", "item"}, {"enabled", "yes"}},
           R"(error invalid args `enabled` for command `new`: invalid type: string "yes", expected a boolean)"},
          {"plugin:menu|new",
           {{"kind", "item"}, {"items", json::array{f.open}}},
           "error invalid args `items` for command `new`: only a menu or a submenu holds entries"},
          {"plugin:menu|new",
           {{"items", json::array{f.menu}}},
           "error the menu " + rid(f.menu) + " cannot be an entry of another menu: use a submenu"},
          {"plugin:menu|new",
           {{"kind", "icon"}, {"icon", f.menu}},
           "error the resource " + rid(f.menu) + " is a menu, not an image"},
          {"plugin:menu|append",
           {{"rid", f.file}, {"items", json::array{f.file}}},
           "error the menu entry " + rid(f.file) + " cannot go into the menu " + rid(f.file) +
               ": the menu would contain itself"},
          {"plugin:menu|append",
           {{"rid", f.open}, {"items", json::array{f.wrap}}},
           "error the menu entry " + rid(f.open) + " is a menu item: it has no entries"},
          {"plugin:menu|append",
           {{"rid", f.menu}, {"items", json::array{image}}},
           "error the resource " + rid(image) + " is an image, not a menu entry"},
          {"plugin:menu|append",
           {{"rid", f.menu}, {"items", f.open}},
           "error invalid args `items` for command `append`: invalid type: integer `" + rid(f.open) +
               "`, expected a list of resource ids"},
          {"plugin:menu|insert",
           {{"rid", f.menu}, {"items", json::array{f.open}}, {"position", 9}},
           "error position 9 is past the end of the menu " + rid(f.menu) + " (2 entries)"},
          {"plugin:menu|remove",
           {{"rid", f.menu}, {"item", f.open}},
           "error the menu entry " + rid(f.open) + " is not in the menu " + rid(f.menu)},
          {"plugin:menu|text", {{"rid", f.menu}}, "error the menu entry " + rid(f.menu) + " is a menu: it has no text"},
          {"plugin:menu|set_text",
           {{"rid", f.open + 1}, {"text", "x"}},
           "error the menu entry " + rid(f.open + 1) + " is a separator: it has no text"},
          {"plugin:menu|set_text",
           {{"rid", f.open}},
           "error invalid args `text` for command `set_text`: command set_text missing required key text"},
          {"plugin:menu|is_checked",
           {{"rid", f.open}},
           "error the menu entry " + rid(f.open) + " is a menu item: it has no checked state"},
          {"plugin:menu|set_icon",
           {{"rid", f.open}, {"icon", image}},
           "error the menu entry " + rid(f.open) + " is a menu item: it has no icon"},
          {"plugin:menu|set_accelerator",
           {{"rid", f.menu}, {"accelerator", "Ctrl+K"}},
           "error the menu entry " + rid(f.menu) + " is a menu: it has no accelerator"},
          {"plugin:menu|popup",
           {{"rid", f.open}},
           "error the resource " + rid(f.open) + " is a menu item, not a menu: only a menu or a submenu pops up"},
          {"plugin:menu|popup",
           {{"rid", f.menu}, {"at", json::array{1, 2}}},
           "error invalid args `at` for command `popup`: invalid type: sequence, expected a point {x, y}"},
          {"plugin:menu|popup", {{"rid", f.menu}, {"label", "nope"}}, "error no window with the label `nope`"},
          {"plugin:menu|set_as_window_menu",
           {{"rid", f.file}},
           "error the resource " + rid(f.file) + " is a submenu, not a menu: only a menu can be a menu bar"},
          {"plugin:menu|set_as_window_menu",
           {{"rid", f.menu}, {"label", "nope"}},
           "error no window with the label `nope`"},
          {"plugin:menu|items", {{"rid", 12345}}, "error no resource with the id 12345"},
          {"plugin:menu|items",
           {},
           "error invalid args `rid` for command `items`: command items missing required key rid"},
      });
  // None of the refused calls, the set_as_window_menu attempts included, left a menu bar on main.
  EXPECT_EQ(f.bar(), "none");
}

TEST(TrayService, IconsByIdAndTheirSettings) {
  Fixture f;
  auto image = make(f, "plugin:image|new", {{"rgba", json::array{1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  // An empty menu with one item appended; the item's text is edited later through the menu
  // service.
  auto menu = make(f, "plugin:menu|new", {});
  auto item = make(f, "plugin:menu|new", {{"kind", "item"}, {"text", "Show"}});
  EXPECT_EQ(f.call("plugin:menu|append", {{"rid", menu}, {"items", json::array{item}}}), "ok null");
  // The tooltip and menu are set at creation. The second tray is given no id and so is named by
  // its rid.
  auto tray = make(f, "plugin:tray|new", {{"id", "main-tray"}, {"tooltip", "Tip"}, {"menu", menu}});
  auto unnamed = make(f, "plugin:tray|new", {});
  ASSERT_TRUE(f.app->tray("main-tray"));
  EXPECT_EQ(f.app->tray("main-tray")->tooltip, "Tip");
  EXPECT_EQ(describe_menu(*f.app->tray("main-tray")->menu), "[Show]");
  EXPECT_TRUE(f.app->tray(std::to_string(unnamed))) << "the default id is the rid";
  // Adds the tray's rid to a setter's arguments.
  const auto t = [&](json::object more) {
    more["rid"] = tray;
    return more;
  };
  // The menu text change sits among the tray calls so the end of the test can show that the tray's
  // menu follows edits made after it was attached. An id already in use is refused, and an item
  // cannot serve as a tray menu.
  expect_replies(
      f,
      {
          {"plugin:tray|get_by_id", {{"id", "main-tray"}}, "ok " + std::to_string(tray)},
          {"plugin:tray|get_by_id", {{"id", "other"}}, "ok null"},
          {"plugin:tray|set_icon", t({{"icon", image}}), "ok null"},
          {"plugin:tray|set_title", t({{"title", "Notes"}}), "ok null"},
          {"plugin:tray|set_tooltip", t({{"tooltip", nullptr}}), "ok null"},
          {"plugin:tray|set_visible", t({{"visible", false}}), "ok null"},
          {"plugin:tray|set_temp_dir_path", t({{"path", "/tmp/icons"}}), "ok null"},
          {"plugin:tray|set_icon_as_template", t({{"asTemplate", true}}), "ok null"},
          {"plugin:tray|set_icon_with_as_template", t({{"icon", image}, {"asTemplate", false}}), "ok null"},
          {"plugin:tray|set_show_menu_on_left_click", t({{"onLeft", false}}), "ok null"},
          {"plugin:menu|set_text", {{"rid", item}, {"text", "Show all"}}, "ok null"},
          {"plugin:tray|new", {{"id", "main-tray"}}, "error a tray icon with the id `main-tray` already exists"},
          {"plugin:tray|set_visible", t({}),
           "error invalid args `visible` for command `set_visible`: command set_visible missing required key visible"},
          {"plugin:tray|set_menu", t({{"menu", item}}),
           "error the resource " + std::to_string(item) + " is a menu item, not a menu"},
          {"plugin:tray|set_icon",
           {{"rid", image}, {"icon", nullptr}},
           "error the resource " + std::to_string(image) + " is an image, not a tray icon"},
          {"plugin:tray|remove_by_id", {{"id", "other"}}, "error no tray icon with the id `other`"},
      });
  // The accepted setters show in the backend's view; a null tooltip reads back as empty text.
  auto shown = f.app->tray("main-tray");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Notes");
  EXPECT_EQ(shown->tooltip, "");
  EXPECT_FALSE(shown->visible);
  EXPECT_EQ(shown->temp_dir, "/tmp/icons");
  ASSERT_TRUE(shown->icon);
  EXPECT_EQ(shown->icon->rgba(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(describe_menu(*shown->menu), "[Show all]") << "a menu change reaches the tray";
  // Removing by id also releases the tray resource, so closing its rid fails and the id can be
  // used by a new tray.
  EXPECT_EQ(f.call("plugin:tray|remove_by_id", {{"id", "main-tray"}}), "ok null");
  EXPECT_FALSE(f.app->tray("main-tray"));
  EXPECT_EQ(f.call("plugin:resources|close", {{"rid", tray}}), "error no resource with the id " + std::to_string(tray));
  EXPECT_EQ(f.call("plugin:tray|new", {{"id", "main-tray"}}).substr(0, 3), "ok ") << "the id is free again";
}

TEST(TrayService, WithoutATrayHostNothingIsMade) {
  Fixture f;
  // Tells the headless backend that no tray host exists, so tray creation has nothing to attach
  // to.
  f.app->set_tray_host(false);
  EXPECT_EQ(f.call("plugin:tray|new", {{"id", "x"}}),
            "error no tray host is running (the headless backend was told there is none)");
  // A refused tray leaves no resource behind, and its id is not registered.
  EXPECT_EQ(f.app->live_resources(), 0u);
  EXPECT_EQ(f.call("plugin:tray|get_by_id", {{"id", "x"}}), "ok null");
}

// Every tray setter changes the icon's state only when the tray showed the
// change: a refused one leaves everything as it was, and the next setter is
// not refused for what the refused one asked.
TEST(TrayService, ARefusedSetterChangesNothing) {
  Fixture f;
  auto image = make(f, "plugin:image|new", {{"rgba", json::array{1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  auto menu = make(f, "plugin:menu|new", {});
  // Created with a title and a tooltip but no icon and no menu.
  auto tray = make(f, "plugin:tray|new", {{"id", "t"}, {"title", "Before"}, {"tooltip", "Tip"}});
  // The tray resource is taken straight from the core's resource table, to read the state the icon
  // itself holds apart from what the backend shows.
  auto icon = std::dynamic_pointer_cast<TrayIcon>(f.app->handle().core().resources().find(tray));
  ASSERT_TRUE(icon);
  // Renders every field of the icon's state as one string, so a single comparison catches a change
  // to any of them.
  const auto state = [&] {
    const TrayState s = icon->state();
    return std::string(s.icon ? "icon " : "no icon ") + (s.menu ? "menu " : "no menu ") + s.tooltip + "|" + s.title +
           "|" + s.temp_dir + "|" + (s.visible ? "visible " : "hidden ") + (s.icon_as_template ? "template " : "") +
           (s.show_menu_on_left_click ? "left-click" : "right-click");
  };
  const std::string before = state();
  // The starting state: no icon or menu, tooltip Tip, title Before, no folder, visible, not a
  // template, menu on left click.
  ASSERT_EQ(before, "no icon no menu Tip|Before||visible left-click");
  // One call per setter, each asking for a value that differs from the starting state, so any
  // change that slipped through would show.
  const std::pair<std::string, json::object> setters[] = {
      {"set_icon", {{"icon", image}}},
      {"set_icon_as_template", {{"asTemplate", true}}},
      {"set_icon_with_as_template", {{"icon", image}, {"asTemplate", true}}},
      {"set_menu", {{"menu", menu}}},
      {"set_show_menu_on_left_click", {{"onLeft", false}}},
      {"set_temp_dir_path", {{"path", "/cannot/make"}}},
      {"set_title", {{"title", "After"}}},
      {"set_tooltip", {{"tooltip", nullptr}}},
      {"set_visible", {{"visible", false}}},
  };
  // The checker sees the tray view a setter would produce and can veto it; this one refuses
  // everything.
  f.app->check_trays([](const TrayView&) { return std::optional<std::string>("the tray said no"); });
  // The structured binding copies each entry, so adding rid changes only the copy and the table
  // stays as declared for the second loop.
  for (auto [setter, args] : setters) {
    SCOPED_TRACE(setter);
    args["rid"] = tray;
    EXPECT_EQ(f.call("plugin:tray|" + setter, args), "error the tray said no");
    // Both the icon's own state and the title the backend shows stay as they were.
    EXPECT_EQ(state(), before);
    EXPECT_EQ(f.app->tray("t")->title, "Before");
  }
  // A refused folder: the later setters are shown, without it.
  f.app->check_trays([](const TrayView& view) {
    return view.temp_dir == "/cannot/make" ? std::optional<std::string>("cannot make the folder") : std::nullopt;
  });
  EXPECT_EQ(f.call("plugin:tray|set_temp_dir_path", {{"rid", tray}, {"path", "/cannot/make"}}),
            "error cannot make the folder");
  for (auto [setter, args] : setters) {
    SCOPED_TRACE(setter);
    args["rid"] = tray;
    EXPECT_EQ(f.call("plugin:tray|" + setter, args), setter == "set_temp_dir_path" ? "error cannot make the folder"
                                                                                    : "ok null");
  }
  // Every accepted setter took effect, and set_icon_with_as_template left the template flag on.
  // The folder stays empty because each attempt to set it was refused.
  EXPECT_EQ(state(), "icon menu |After||hidden template right-click");
  EXPECT_EQ(f.app->tray("t")->title, "After");
  EXPECT_EQ(f.app->tray("t")->temp_dir, "");
}

// A tray's picture changes take their turn: an icon set after a slow one
// waits for it, so the last one asked is the one shown; the rest of the state
// (a title, the menu) is shown meanwhile, and kept when the picture comes.
TEST(TrayService, PictureChangesTakeTheirTurnAndHoldNothingElse) {
  Fixture f;
  // Makes a 1x1 image whose color channels all hold v, so the icon finally shown tells which image
  // won.
  const auto image = [&](int v) {
    return make(f, "plugin:image|new", {{"rgba", json::array{v, v, v, 255}}, {"width", 1}, {"height", 1}});
  };
  const auto first = image(1), second = image(2);
  auto item = make(f, "plugin:menu|new", {{"kind", "item"}, {"text", "Open"}});
  auto menu = make(f, "plugin:menu|new", {{"items", json::array{item}}});
  auto tray = make(f, "plugin:tray|new", {{"id", "t"}, {"menu", menu}});
  // Holding makes the backend keep each picture change pending until finish_tray_pictures releases
  // it.
  f.app->hold_tray_pictures(true);
  // Both icon changes are sent without waiting, in this order, and their replies arrive through
  // futures.
  auto set_first = f.app->call_async("plugin:tray|set_icon", json::object{{"rid", tray}, {"icon", first}});
  auto set_second = f.app->call_async("plugin:tray|set_icon", json::object{{"rid", tray}, {"icon", second}});
  // These calls complete while the picture is held, so other tray state is not queued behind it.
  EXPECT_EQ(f.call("plugin:tray|set_title", {{"rid", tray}, {"title", "Meanwhile"}}), "ok null");
  EXPECT_EQ(f.call("plugin:menu|set_text", {{"rid", item}, {"text", "Open again"}}), "ok null");
  // A zero timeout: true only if the reply is already there.
  const auto is_answered = [](std::future<headless::Reply>& reply) {
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Waits up to ten seconds, to allow for the threads the picture work passes through.
  const auto answered_soon = [](std::future<headless::Reply>& reply) {
    return reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  // Picture work goes through other threads before it reaches the backend.
  const auto held_one = [&] {
    // Polls every 10 ms, up to 1000 times (about ten seconds), until a picture is held. It then
    // requires exactly one, because the second set_icon must wait its turn.
    for (int i = 0; i < 1000 && f.app->held_tray_pictures() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f.app->held_tray_pictures() == 1;
  };
  ASSERT_TRUE(held_one());
  EXPECT_FALSE(is_answered(set_first));
  ASSERT_TRUE(f.app->tray("t"));
  EXPECT_EQ(f.app->tray("t")->title, "Meanwhile");
  // The held picture has not reached the backend, so the tray shows no icon yet even though its
  // title has changed.
  EXPECT_FALSE(f.app->tray("t")->icon);

  // Only the first picture was pending, so the release counts one, and its call then answers null.
  EXPECT_EQ(f.app->finish_tray_pictures(), 1u) << "one picture at a time";
  ASSERT_TRUE(answered_soon(set_first));
  EXPECT_EQ(set_first.get().text, "null");
  // The second set_icon stays unanswered while the first is being shown, because picture changes
  // go one at a time.
  EXPECT_FALSE(is_answered(set_second));
  // With the first one done, the second picture reaches the backend and is held in its turn.
  ASSERT_TRUE(held_one());
  f.app->hold_tray_pictures(false);
  // Releases the second picture, the last one asked for, so it is the icon that ends up shown.
  EXPECT_EQ(f.app->finish_tray_pictures(), 1u);
  ASSERT_TRUE(answered_soon(set_second));
  EXPECT_EQ(set_second.get().text, "null");
  auto shown = f.app->tray("t");
  ASSERT_TRUE(shown && shown->icon);
  // Channels of 2 identify the second image; the title and the edited menu set in the meantime
  // were kept when the picture arrived.
  EXPECT_EQ(shown->icon->rgba(), (std::vector<std::uint8_t>{2, 2, 2, 255}));
  EXPECT_EQ(shown->title, "Meanwhile");
  EXPECT_EQ(describe_menu(*shown->menu), "[Open again]");
}

// Page accelerator texts map to backend key names. CmdOrCtrl becomes Ctrl, Cmd becomes Super and
// Option becomes Alt. Letters are lowercased, code names such as KeyK and Digit1 lose their
// prefix, and punctuation is spelled out.
TEST(Accelerators, PageTextsToKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"CmdOrCtrl+Shift+S", "Ctrl+Shift+s"},
      {"commandorcontrol+q", "Ctrl+q"},
      {"Alt+F4", "Alt+F4"},
      {"Super+Space", "Super+space"},
      {"Ctrl++", "Ctrl+plus"},
      {"Ctrl+-", "Ctrl+minus"},
      {"Option+KeyK", "Alt+k"},
      {"Shift+Digit1", "Shift+1"},
      {"Enter", "Return"},
      {"Ctrl+PageDown", "Ctrl+Page_Down"},
      {"F24", "F24"},
      {"Cmd+,", "Super+comma"},
  };
  for (const auto& [text, keys] : cases) {
    // Each text must parse; on failure the parser's error message is printed.
    auto a = parse_accelerator(text);
    ASSERT_TRUE(a) << text << ": " << a.error();
    EXPECT_EQ(accelerator_text(*a), keys) << text;
  }
  // Refused: an empty text, a modifier with no key, a function key past F24, an unknown key name,
  // modifiers alone, and a non-ASCII character.
  for (std::string bad : {"", "Ctrl+", "F25", "Ctrl+Foo", "Ctrl+Shift", "§"})
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

// Sets an environment variable for one scope. On destruction it restores the old value, or removes
// the variable if there was none.
class ScopedEnv {
 public:
  // The current value is copied before being overwritten, since the pointer getenv returns may not
  // stay valid after setenv.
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
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PathService, CommandsAndArguments) {
  // The fixture is built before the variables change, yet the replies reflect the new values, so
  // the path service reads them at call time.
  Fixture f;
  ScopedEnv home("HOME", "/home/ada");
  // appConfig is built from XDG_CONFIG_HOME followed by the app identifier.
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  // XDG_DATA_HOME holds a relative path, which is ignored, so appData falls back to
  // HOME/.local/share, as the expected reply shows.
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  // resolve joins relative paths onto the current directory, so the expected reply is computed
  // from it.
  const std::string cwd = std::filesystem::current_path().string();
  // basename drops the given extension. normalize and join collapse . and .. and drop a trailing
  // slash. A null path for resolve_directory means the base directory itself.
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
