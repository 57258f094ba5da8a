// The page services of the GTK backend: opening links and paths in other
// applications ("opener") and message and file dialogs ("dialog");
// notifications are in notifications.cc. Each command runs its GTK part on the
// main thread and answers the page when the user (or the system) is done.
#include <fnmatch.h>
#include <gio/gio.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/gobject_ref.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/runtime/runtime.h"

namespace fh::platform {

namespace json = boost::json;

namespace {

// ---- argument helpers ----

const json::object* args_of(const Invoke& call) {
  // Only a JSON value in the body counts. A body holding anything else, or a value that is not an
  // object, yields null, so every helper below treats the arguments as absent.
  const auto* v = std::get_if<json::value>(&call.body);
  return v ? v->if_object() : nullptr;
}

// The string argument `key`: nullopt when absent or null, an error text when of another type.
struct StringArg {
  std::optional<std::string> value;
  std::optional<std::string> error;
};
// Example for the key "url": {"url": 5} gives an error naming the key and command, while {"url":
// null} or no "url" at all gives both fields empty, so callers decide themselves whether a missing
// string is an error.
StringArg string_arg(const Invoke& call, std::string_view command, std::string_view key) {
  const json::object* args = args_of(call);
  const json::value* v = args ? args->if_contains(key) : nullptr;
  // Null and absent are treated alike, so a page may send optional arguments as null.
  if (!v || v->is_null()) return {};
  if (!v->is_string())
    return {std::nullopt,
            "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected a string"};
  return {std::string(v->as_string()), std::nullopt};
}

// Anything but a literal JSON true reads as false, including the string "true" or the number 1,
// and no error is reported for a wrong type.
bool bool_arg(const Invoke& call, std::string_view key) {
  const json::object* args = args_of(call);
  const json::value* v = args ? args->if_contains(key) : nullptr;
  return v && v->is_bool() && v->as_bool();
}

// Keeps a call's resolver alive across GTK callbacks.
using Pending = std::shared_ptr<InvokeResolver>;
// Moves the resolver out of the call into shared ownership, so work posted to the pool or to GTK
// callbacks can answer after handle returns. After take, answer only through the returned pointer.
Pending take(Invoke& call) { return std::make_shared<InvokeResolver>(std::move(call.resolver)); }

// Runs `fn` on the blocking pool: launching programs and asking the file
// manager over D-Bus may take a while, and need no GTK.
template <class F>
void off_main(F fn) {
  boost::asio::post(rt::blocking_pool(), std::move(fn));
}

// ---- opener ----

class OpenerService : public PageService {
 public:
  std::string_view name() const override { return "opener"; }

  // False means the command is not this service's. Each known command is answered here, either at
  // once by rejecting or later through the resolver.
  bool handle(std::string_view command, Invoke& call, const AppHandle& app) override {
    if (command == "open_url") {
      open_url(call);
    } else if (command == "open_path") {
      open_path(call);
    } else if (command == "reveal_item_in_dir") {
      reveal(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  // The addresses the page may open: the opener's default URL scope.
  static constexpr const char* kUrlGlobs[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  // The paths the page may open: the opener's path scope holds none.
  static constexpr std::array<const char*, 0> kPathGlobs{};

  static bool matches_any(const std::string& text, const auto& globs) {
    for (const char* glob : globs)
      if (::fnmatch(glob, text.c_str(), 0) == 0) return true;
    return false;
  }

  // True means the call has already been rejected. Either a wrongly typed "with" or any given
  // program name ends the call, since only the default handler is launched.
  static bool refuse_with(Invoke& call, std::string_view command) {
    auto with = string_arg(call, command, "with");
    if (with.error) {
      call.resolver.reject(*with.error);
      return true;
    }
    if (with.value) {
      call.resolver.reject("opening with a chosen program is not supported");
      return true;
    }
    return false;
  }

  static void launch(Invoke& call, std::string uri) {
    off_main([pending = take(call), uri = std::move(uri)] {
      GRef<GError> error;
      // Runs on a pool thread. On success the page gets null; on failure `error` is filled and
      // read below.
      if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return pending->resolve(nullptr);
      // No program for the scheme (tel: links, on most desktops): say so.
      GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
      // The scheme is parsed only to word the message. For example, "tel:123" failing with
      // G_IO_ERROR_NOT_SUPPORTED yields "no program on this desktop opens tel: links (...)".
      if (scheme && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED))
        return pending->reject("failed to open " + uri + ": no program on this desktop opens " + scheme.get() +
                               ": links (" + error_message(error) + ")");
      pending->reject("failed to open " + uri + ": " + error_message(error));
    });
  }

  static void open_url(Invoke& call) {
    auto url = string_arg(call, "open_url", "url");
    if (url.error) return call.resolver.reject(*url.error);
    if (!url.value) return call.resolver.reject("invalid args `url` for command `open_url`: expected a string");
    // The NUL check comes first because fnmatch and the launcher read c_str(), which stops at the
    // first NUL byte, so only the prefix would be matched and opened.
    if (url.value->find('\0') != std::string::npos || !matches_any(*url.value, kUrlGlobs))
      return call.resolver.reject("Not allowed to open url " + *url.value);
    // The scope check runs before "with" is looked at, so a URL outside the scope is reported as
    // not allowed even when "with" is also given.
    if (refuse_with(call, "open_url")) return;
    launch(call, *url.value);
  }

  static void open_path(Invoke& call) {
    auto path = string_arg(call, "open_path", "path");
    if (path.error) return call.resolver.reject(*path.error);
    if (!path.value) return call.resolver.reject("invalid args `path` for command `open_path`: expected a string");
    if (path.value->find('\0') != std::string::npos || !matches_any(*path.value, kPathGlobs))
      return call.resolver.reject("Not allowed to open path " + *path.value);
    if (refuse_with(call, "open_path")) return;
    // The path is turned into a URI so that files go through the same default launcher as URLs.
    GRef<GFile> file(g_file_new_for_path(path.value->c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    launch(call, uri.get());
  }

  // Shows each item selected in the file manager; without a file manager
  // service on the session bus, opens the folder holding the first one.
  static void reveal(Invoke& call) {
    const json::object* args = args_of(call);
    std::vector<std::string> paths;
    // An array under "paths" takes precedence. If "paths" is missing or not an array, a single
    // "path" string is used instead.
    if (const json::value* list = args ? args->if_contains("paths") : nullptr; list && list->is_array()) {
      for (const auto& p : list->as_array()) {
        if (!p.is_string())
          return call.resolver.reject("invalid args `paths` for command `reveal_item_in_dir`: expected strings");
        paths.emplace_back(p.as_string());
      }
    } else {
      auto path = string_arg(call, "reveal_item_in_dir", "path");
      if (path.error) return call.resolver.reject(*path.error);
      if (path.value) paths.push_back(*path.value);
    }
    // An empty "paths" array ends here too, with the message about `path`.
    if (paths.empty())
      return call.resolver.reject("invalid args `path` for command `reveal_item_in_dir`: expected a path");
    // Every path is checked before any work starts, so one bad entry rejects the whole call and
    // nothing is shown.
    for (const auto& p : paths) {
      if (p.find('\0') != std::string::npos)
        return call.resolver.reject("io error: file name contained an unexpected NUL byte");
      if (!g_path_is_absolute(p.c_str())) return call.resolver.reject("path is not absolute: " + p);
      if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) return call.resolver.reject("path not found: " + p);
    }
    off_main([pending = take(call), paths = std::move(paths)] {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      for (const auto& p : paths) {
        GCharPtr uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
        // A path that cannot become a URI is dropped from the list without an error.
        if (uri) g_variant_builder_add(&uris, "s", uri.get());
      }
      GRef<GError> error;
      // Each call waits at most 5000 ms for the file manager.
      GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
      GRef<GVariant> result;
      // g_variant_new consumes the builder when the bus call is made. When there is no bus, the
      // builder must be cleared here instead, or its contents would be kept.
      if (bus)
        result.reset(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                 "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
      else
        g_variant_builder_clear(&uris);
      // Any reply counts as success; its contents are not read.
      if (result) return pending->resolve(nullptr);
      // The fallback uses only the first path: for "/home/u/a.txt" it opens "/home/u" with the
      // default handler, and the selection is not shown.
      GCharPtr dir(g_path_get_dirname(paths.front().c_str()));
      GCharPtr uri(g_filename_to_uri(dir.get(), nullptr, nullptr));
      const std::string text = uri ? uri.get() : "";
      if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out()))
        return pending->reject("failed to reveal " + paths.front() + ": " + error_message(error));
      pending->resolve(nullptr);
    });
  }
};

// ---- dialog ----

class DialogService : public PageService {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(std::string_view command, Invoke& call, const AppHandle& app) override {
    if (command == "message") {
      message(call, app);
    } else if (command == "open" || command == "save") {
      file_chooser(command == "save", call, app);
    } else {
      return false;
    }
    return true;
  }

 private:
  // Pairs a label with the GTK response id its button emits, so the answer can be mapped back to
  // the label the page sees.
  struct Button {
    std::string label;  // what the page gets back
    int response;
  };

  // {message, title?, kind?: "info"|"warning"|"error", buttons?: "Ok"|"OkCancel"|"YesNo"|"YesNoCancel",
  //  okButtonLabel?, cancelButtonLabel?} -> the label of the button pressed.
  static void message(Invoke& call, const AppHandle& app) {
    auto text = string_arg(call, "message", "message");
    auto title = string_arg(call, "message", "title");
    auto kind = string_arg(call, "message", "kind");
    auto buttons = string_arg(call, "message", "buttons");
    auto ok_label = string_arg(call, "message", "okButtonLabel");
    auto cancel_label = string_arg(call, "message", "cancelButtonLabel");
    // A wrongly typed argument is rejected before the check for a missing message.
    for (const auto* a : {&text, &title, &kind, &buttons, &ok_label, &cancel_label})
      if (a->error) return call.resolver.reject(*a->error);
    if (!text.value) return call.resolver.reject("invalid args `message` for command `message`: expected a string");

    GtkMessageType type = GTK_MESSAGE_INFO;
    // Comparing an empty optional with a string is false, so an absent kind keeps
    // GTK_MESSAGE_INFO.
    if (kind.value == "warning")
      type = GTK_MESSAGE_WARNING;
    else if (kind.value == "error")
      type = GTK_MESSAGE_ERROR;
    else if (kind.value && kind.value != "info")
      return call.resolver.reject("invalid args `kind` for command `message`: expected info, warning or error");

    std::vector<Button> list;
    // Without "buttons", a cancel label alone selects OkCancel. Example: {message: "x",
    // cancelButtonLabel: "Stop"} gives the buttons Stop and Ok.
    std::string set = buttons.value.value_or(cancel_label.value ? "OkCancel" : "Ok");
    // Each set lists its declining button first and its affirmative button last; the close
    // handling and the default response below depend on that order. The YesNo sets ignore the
    // custom labels.
    if (set == "Ok")
      list = {{ok_label.value.value_or("Ok"), GTK_RESPONSE_OK}};
    else if (set == "OkCancel")
      list = {{cancel_label.value.value_or("Cancel"), GTK_RESPONSE_CANCEL},
              {ok_label.value.value_or("Ok"), GTK_RESPONSE_OK}};
    else if (set == "YesNo")
      list = {{"No", GTK_RESPONSE_NO}, {"Yes", GTK_RESPONSE_YES}};
    else if (set == "YesNoCancel")
      list = {{"Cancel", GTK_RESPONSE_CANCEL}, {"No", GTK_RESPONSE_NO}, {"Yes", GTK_RESPONSE_YES}};
    else
      return call.resolver.reject(
          "invalid args `buttons` for command `message`: expected Ok, OkCancel, YesNo or YesNoCancel");

    // Everything the dialog needs is copied into the task, and the parent window is looked up by
    // label only when the task runs on the main thread.
    gtk::post_to_main([pending = take(call), core = &app.core(), label = call.window_label, type, text = *text.value,
                       title = title.value, list = std::move(list)] {
      GtkWindow* parent = gtk::find_window(*core, label);
      GtkWidget* dialog =
          gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                 GTK_BUTTONS_NONE, "%s", text.c_str());
      if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
      for (const auto& b : list) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label.c_str(), b.response);
      // Enter picks the last button, i.e. Ok or Yes.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), list.back().response);
      struct State {
        Pending pending;
        std::vector<Button> list;
      };
      // State belongs to the signal closure and is deleted by the destroy notify when the handler
      // is disconnected, which happens when the dialog is destroyed.
      auto* state = new State{pending, list};
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* s = static_cast<State*>(data);
            // Closing the dialog counts as its first (declining) button.
            std::string answer = s->list.front().label;
            for (const auto& b : s->list)
              if (b.response == response) answer = b.label;
            s->pending->resolve(json::value(answer));
            // Destroying the dialog frees State through the destroy notify, so `s` is not touched
            // after this line.
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          state, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
      gtk_widget_show_all(dialog);
    });
  }

  // open: {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions}]}
  //   -> null (cancelled), a path, or a list of paths when `multiple`.
  // save: {title?, defaultPath?, filters?} -> null or a path.
  static void file_chooser(bool save, Invoke& call, const AppHandle& app) {
    const std::string command = save ? "save" : "open";
    auto title = string_arg(call, command, "title");
    auto default_path = string_arg(call, command, "defaultPath");
    for (const auto* a : {&title, &default_path})
      if (a->error) return call.resolver.reject(*a->error);
    // "directory" and "multiple" are read only for open; a save dialog always picks one file.
    bool directory = !save && bool_arg(call, "directory");
    bool multiple = !save && bool_arg(call, "multiple");
    struct Filter {
      std::string name;
      std::vector<std::string> extensions;
    };
    std::vector<Filter> filters;
    const json::object* args = args_of(call);
    // Null filters are treated like absent ones. Any other non-array value, or an entry without a
    // string name and an extensions array, rejects the call.
    if (const json::value* list = args ? args->if_contains("filters") : nullptr; list && !list->is_null()) {
      if (!list->is_array())
        return call.resolver.reject("invalid args `filters` for command `" + command + "`: expected a list");
      for (const auto& f : list->as_array()) {
        const json::object* obj = f.if_object();
        const json::value* n = obj ? obj->if_contains("name") : nullptr;
        const json::value* e = obj ? obj->if_contains("extensions") : nullptr;
        if (!n || !n->is_string() || !e || !e->is_array())
          return call.resolver.reject("invalid args `filters` for command `" + command +
                                      "`: expected {name, extensions} entries");
        Filter filter{std::string(n->as_string()), {}};
        // Extensions that are not strings are skipped without an error.
        for (const auto& x : e->as_array())
          if (x.is_string()) filter.extensions.emplace_back(x.as_string());
        filters.push_back(std::move(filter));
      }
    }

    gtk::post_to_main([pending = take(call), core = &app.core(), label = call.window_label, save, directory, multiple,
                       title = title.value, default_path = default_path.value, filters = std::move(filters)] {
      // save is checked first, although directory is already false for save.
      GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      GRef<GtkFileChooserNative> native(gtk_file_chooser_native_new(title ? title->c_str() : nullptr,
                                                                    gtk::find_window(*core, label), action,
                                                                    save ? "_Save" : "_Open", "_Cancel"));
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // An existing folder becomes the start folder. For save, a file path is split:
      // "/tmp/report.txt" opens /tmp with the name report.txt, while the relative "report.txt"
      // sets only the name. For open, a non-folder path is preselected.
      if (default_path) {
        if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
        } else if (save) {
          GCharPtr dir(g_path_get_dirname(default_path->c_str()));
          GCharPtr base(g_path_get_basename(default_path->c_str()));
          if (g_path_is_absolute(default_path->c_str())) gtk_file_chooser_set_current_folder(chooser, dir.get());
          gtk_file_chooser_set_current_name(chooser, base.get());
        } else {
          gtk_file_chooser_set_filename(chooser, default_path->c_str());
        }
      }
      for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Each extension becomes a glob, for example "png" becomes "*.png".
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
      struct State {
        Pending pending;
        bool multiple;
      };
      auto* state = new State{pending, multiple};
      // From here the "response" handler owns the dialog's reference.
      GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(native.release());
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
            // Adopts the released reference. When the handler returns, the dialog is unreferenced,
            // which may finalize it and delete State through the destroy notify, so `s` is used
            // only before that.
            GRef<GtkNativeDialog> ours(dialog);  // the reference handed over at creation; dropped last
            auto* s = static_cast<State*>(data);
            // Cancel, or any response other than accept, answers null.
            json::value answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
              json::array list;
              for (GSList* it = files; it; it = it->next) list.emplace_back(static_cast<const char*>(it->data));
              g_slist_free_full(files, g_free);
              // With multiple, an array is sent even when it is empty; otherwise the first file
              // name, or null if there is none.
              if (s->multiple)
                answer = std::move(list);
              else if (!list.empty())
                answer = list.front();
            }
            s->pending->resolve(answer);
          }),
          state, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
      // Modal before show, so the flag applies to the shown dialog.
      gtk_native_dialog_set_modal(dialog, TRUE);
      gtk_native_dialog_show(dialog);
    });
  }
};

}  // namespace

// Factories the backend uses to obtain these services; each call creates a new instance.
std::unique_ptr<PageService> opener_service() { return std::make_unique<OpenerService>(); }
std::unique_ptr<PageService> dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace fh::platform
