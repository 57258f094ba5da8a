// A small application on the real GTK backend for the end-to-end tests of
// the platform layer. It opens one window and prints what happens on
// standard output, one line each:
//
//   CHILD <pid>                        a `sleep` child stored as the server (--child)
//   CALL <command> <args JSON>         the page called one of the commands below
//   WINDOW <label> <event> [child_gone=0|1]
//   RUN <ExitRequested|Exit> [child_gone=0|1]
//   ERROR <text>                       a window could not be created
//
//   bridge_probe <address> [--label L] [--child] [--asset PATH=FILE]...
//                [--bad-window ADDRESS] [--fail-setup] [--dispatch] [--parked-ttl-ms N]
//
// With --dispatch the application's real command dispatcher answers every
// call instead (for measurements through the whole path). With
// --error-page MESSAGE the window opens on the start-up error page for
// MESSAGE instead of <address>, and once it has loaded the probe prints
//   TEXT <the page's text as JSON>
//
// The commands the page may call are granted names of the application, given
// test meanings here:
//   fs_read_file        answers its arguments
//   fs_write_file       fails with args.error
//   fs_read_binary_abs  answers {length, head} of a raw byte payload
//   fs_compute_hash     answers null, then emits args.event with args.payload from another thread
//   fs_stat_path        answers null (a report channel: see the CALL line)
//   fs_read_file_abs    answers a string: args.text, or the bytes of args.hex,
//                       args.repeat times (default once)
//   fs_list_files       answers args.value, or an array of it args.repeat times
//   fs_register_folder  answers null, then emits args.count events args.event
//                       with payloads {"i": 0}, {"i": 1}, ... from another thread
//   fs_watch_folder     answers how many script calls have delivered events so far
//   fs_rename_path      answers how many requests the reply scheme has answered so far
//   fs_unwatch_folder   parks args.text as a large reply to a call from
//                       args.origin would be, and answers the reply's address
#include <brotli/encode.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "platform/core/app.h"
#include "platform/gtk/gtk_backend.h"
#include "shell/dispatch.h"
#include "shell/main_window.h"
#include "shell/run.h"
#include "shell/server_state.h"

extern char** environ;

namespace json = boost::json;
using namespace fh;

namespace {

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

pid_t child_pid = -1;
std::string child_gone() {
  if (child_pid <= 0) return "";
  return ::kill(child_pid, 0) != 0 ? " child_gone=1" : " child_gone=0";
}

std::vector<std::uint8_t> brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data());
  out.resize(size);
  return out;
}

const char* kind_name(platform::WindowEventKind k) {
  using K = platform::WindowEventKind;
  switch (k) {
    case K::Destroyed:
      return "Destroyed";
    case K::CloseRequested:
      return "CloseRequested";
    case K::Resized:
      return "Resized";
    case K::Moved:
      return "Moved";
    case K::Focused:
      return "Focused";
    case K::ScaleFactorChanged:
      return "ScaleFactorChanged";
    case K::DragDrop:
      return "DragDrop";
    case K::ThemeChanged:
      return "ThemeChanged";
  }
  return "?";
}

bool handle(platform::Invoke& call, const platform::AppHandle& app) {
  const auto* args = std::get_if<json::value>(&call.body);
  if (call.command == "fs_read_binary_abs") {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body)) {
      json::array head;
      for (std::size_t i = 0; i < bytes->size() && i < 8; ++i) head.emplace_back((*bytes)[i]);
      call.resolver.resolve(json::object{{"length", bytes->size()}, {"head", head}});
    } else {
      call.resolver.resolve("not bytes");
    }
    return true;
  }
  say("CALL " + call.command + " " + (args ? json::serialize(*args) : std::string("<bytes>")));
  if (call.command == "fs_read_file") {
    call.resolver.resolve(*args);
  } else if (call.command == "fs_write_file") {
    const auto* e = args->as_object().if_contains("error");
    call.resolver.reject(e && e->is_string() ? std::string(e->as_string()) : "no error given");
  } else if (call.command == "fs_compute_hash") {
    const auto& obj = args->as_object();
    std::string event = obj.contains("event") ? std::string(obj.at("event").as_string()) : "";
    std::string payload = obj.contains("payload") ? json::serialize(obj.at("payload")) : "null";
    call.resolver.resolve(nullptr);
    std::thread([app, event, payload] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      app.emit(event, payload);
    }).detach();
  } else if (call.command == "fs_stat_path") {
    call.resolver.resolve(nullptr);
  } else if (call.command == "fs_read_file_abs") {
    const auto& obj = args->as_object();
    std::string unit;
    if (const auto* hex = obj.if_contains("hex")) {
      const std::string h(hex->as_string());
      for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        unit += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    } else {
      unit = std::string(obj.at("text").as_string());
    }
    const std::int64_t repeat = obj.contains("repeat") ? obj.at("repeat").to_number<std::int64_t>() : 1;
    json::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(repeat));
    for (std::int64_t i = 0; i < repeat; ++i) out.append(unit);
    call.resolver.resolve(json::value(std::move(out)));
  } else if (call.command == "fs_list_files") {
    const auto& obj = args->as_object();
    if (!obj.contains("repeat")) {
      call.resolver.resolve(obj.at("value"));
      return true;
    }
    json::array out;
    for (std::int64_t i = 0; i < obj.at("repeat").to_number<std::int64_t>(); ++i) out.push_back(obj.at("value"));
    call.resolver.resolve(json::value(std::move(out)));
  } else if (call.command == "fs_register_folder") {
    const auto& obj = args->as_object();
    std::string event(obj.at("event").as_string());
    const std::int64_t count = obj.at("count").to_number<std::int64_t>();
    call.resolver.resolve(nullptr);
    std::thread([app, event, count] {
      for (std::int64_t i = 0; i < count; ++i) app.emit(event, "{\"i\":" + std::to_string(i) + "}");
    }).detach();
  } else if (call.command == "fs_unwatch_folder") {
    const auto& obj = args->as_object();
    std::string origin(obj.at("origin").as_string()), text(obj.at("text").as_string());
    // Page calls arrive on the main thread.
    call.resolver.resolve(json::value("fernhollow-reply://reply/" +
                                      platform::gtk::park_reply_for_test(app.core(), call.window_label, origin, text) +
                                      "/0"));
  } else if (call.command == "fs_rename_path") {
    call.resolver.resolve(platform::gtk::reply_requests(app.core()));
  } else if (call.command == "fs_watch_folder") {
    call.resolver.resolve(platform::gtk::event_script_calls(app.core()));
  } else {
    return false;
  }
  return true;
}

// The web view of window `label`: the window holds a box holding the view.
WebKitWebView* web_view(const platform::AppHandle& app, const std::string& label) {
  GtkWindow* window = platform::gtk::find_window(app.core(), label);
  GtkWidget* box = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  WebKitWebView* view = nullptr;
  for (GList* c = children; c; c = c->next)
    if (WEBKIT_IS_WEB_VIEW(c->data)) view = WEBKIT_WEB_VIEW(c->data);
  g_list_free(children);
  return view;
}

// Prints "TEXT <JSON>" with the page's text once the page has loaded.
void print_page_text(const platform::AppHandle& app, const std::string& label) {
  struct Ask {
    platform::AppHandle app;
    std::string label;
  };
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* ask = static_cast<Ask*>(data);
        WebKitWebView* view = web_view(ask->app, ask->label);
        if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
        webkit_web_view_evaluate_javascript(
            view, "JSON.stringify(document.body.innerText)", -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
              if (!value) return;
              gchar* text = jsc_value_to_string(value);
              say(std::string("TEXT ") + text);
              g_free(text);
              g_object_unref(value);
            },
            nullptr);
        delete ask;
        return G_SOURCE_REMOVE;
      },
      new Ask{app, label});
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bridge_probe <address> [options]\n");
    return 2;
  }
  std::string address = argv[1], label = "main", bad_window;
  bool with_child = false, fail_setup = false, real_dispatch = false, print_text = false;
  std::vector<context::EmbeddedFiles::Entry> assets;
  std::optional<long> parked_ttl_ms;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--label" && i + 1 < argc)
      label = argv[++i];
    else if (a == "--child")
      with_child = true;
    else if (a == "--fail-setup")
      fail_setup = true;
    else if (a == "--dispatch")
      real_dispatch = true;
    else if (a == "--parked-ttl-ms" && i + 1 < argc)
      parked_ttl_ms = std::stol(argv[++i]);
    else if (a == "--error-page" && i + 1 < argc) {
      address = shell::error_page_url(argv[++i]);
      print_text = true;
    } else if (a == "--bad-window" && i + 1 < argc)
      bad_window = argv[++i];
    else if (a == "--asset" && i + 1 < argc) {
      std::string asset_arg = argv[++i];
      auto eq = asset_arg.find('=');
      std::ifstream in(asset_arg.substr(eq + 1), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      assets.push_back({asset_arg.substr(0, eq), brotli(bytes)});
    }
  }

  platform::AppBuilder builder;
  builder.manage(std::make_shared<shell::ServerState>());
  builder.plugin(platform::opener_service());
  builder.plugin(platform::dialog_service());
  builder.plugin(platform::notification_service());
  if (real_dispatch)
    builder.invoke_handler(shell::dispatch_command);
  else
    builder.invoke_handler(handle);
  builder.setup([=](const platform::AppHandle& app) -> std::optional<std::string> {
    if (fail_setup) return std::string("probe setup failure");
    if (parked_ttl_ms)
      platform::gtk::set_parked_limits_for_test(app.core(),
                                                platform::ParkedLimits{.ttl = std::chrono::milliseconds(*parked_ttl_ms)});
    if (with_child) {
      const char* sleep_argv[] = {"sleep", "1000", nullptr};
      pid_t pid;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char* const*>(sleep_argv), environ) != 0)
        return std::string("cannot start sleep");
      child_pid = pid;
      shell::ChildProcess child;
      child.pid = pid;
      shell::store_server_child(*app.state().get<shell::ServerState>(), std::move(child));
      say("CHILD " + std::to_string(pid));
    }
    if (!bad_window.empty()) {
      auto bad = app.create_window({"bad", bad_window, "bad", 300, 200, std::nullopt});
      if (!bad) say("ERROR " + bad.error());
    }
    auto w = app.create_window({label, address, "bridge probe", 640, 480, std::pair{320.0, 240.0}});
    if (!w) return w.error();
    if (print_text) print_page_text(app, label);
    return std::nullopt;
  });
  builder.on_window_event(
      [](const platform::AppHandle& app, const platform::Window& w, const platform::WindowEvent& e) {
        shell::handle_window_event(app, w, e);
        if (e.kind == platform::WindowEventKind::Destroyed || e.kind == platform::WindowEventKind::CloseRequested)
          say("WINDOW " + w.label + " " + kind_name(e.kind) + child_gone());
      });

  auto ctx = context::build_app_context(context::compiled_embedded_files());
  if (!assets.empty()) ctx.assets = context::EmbeddedFiles(std::move(assets));
  auto app = builder.build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "error while building the probe: %s\n", app.error().c_str());
    return 1;
  }
  app->run([](const platform::AppHandle& app, platform::RunEvent event) {
    shell::handle_run_event(app, event);
    if (event.kind == platform::RunEvent::Kind::ExitRequested) say("RUN ExitRequested" + child_gone());
    if (event.kind == platform::RunEvent::Kind::Exit) say("RUN Exit");
  });
}
