// dispatch_command over the eighteen commands, and take_opened_paths.
#include "shell/dispatch.h"

#include <array>
#include <boost/json/value.hpp>
#include <exception>
#include <string_view>

#include "library/app_state.h"
#include "library/commands.h"
#include "library/handle_args.h"
#include "platform/core/invoke_args.h"
#include "platform/runtime/runtime.h"

namespace fh::shell {

namespace json = boost::json;
using library::Reply;
using platform::AppHandle;
using platform::InvokeBody;
using rt::Task;

namespace {

// Each runner reads its command's arguments in the command's declared order,
// stopping at the first that cannot be read, and only then runs the command.
// `body` and `app` live in the calling task's frame, which awaits the runner.
using Runner = Task<Reply> (*)(const InvokeBody& body, const AppHandle& app);
// The same for a command whose reply is a long array kept as rows.
using RowsRunner = Task<library::RowsReply> (*)(const InvokeBody& body, const AppHandle& app);

// Evaluates `expr` once into `var`. If it holds an error, the coroutine co_returns library::fail
// of that error, so later arguments are never read and the command never runs. It can only be used
// in a coroutine returning Task<Reply>.
#define FH_ARG(var, expr) \
  auto var = (expr);      \
  if (!var) co_return library::fail(std::move(var).error())

Task<Reply> run_fs_register_folder(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_register_folder";
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  co_return co_await library::fs_register_folder(std::move(*path));
}

// FH_ARG is not used here: the deserialization error is co_returned directly as the RowsReply
// instead of passing through library::fail.
Task<library::RowsReply> run_fs_list_files(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_list_files";
  auto folder = library::deserialize_folder_handle(b, "folder", cmd);
  if (!folder) co_return std::move(folder).error();
  co_return co_await library::fs_list_files(std::move(*folder));
}

Task<Reply> run_fs_read_file(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_read_file";
  FH_ARG(folder, library::deserialize_folder_handle(b, "folder", cmd));
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  co_return co_await library::fs_read_file(std::move(*folder), std::move(*path));
}

Task<Reply> run_fs_write_file(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_write_file";
  FH_ARG(folder, library::deserialize_folder_handle(b, "folder", cmd));
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  FH_ARG(content, platform::arg_string(b, "content", cmd));
  co_return co_await library::fs_write_file(std::move(*folder), std::move(*path), std::move(*content));
}

// Unlike its neighbours, this command takes the folder as a plain "folderPath" string rather than
// a folder handle.
Task<Reply> run_fs_compute_hash(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_compute_hash";
  FH_ARG(folder_path, platform::arg_string(b, "folderPath", cmd));
  FH_ARG(rel_path, platform::arg_string(b, "relPath", cmd));
  co_return co_await library::fs_compute_hash(std::move(*folder_path), std::move(*rel_path));
}

Task<Reply> run_fs_create_file(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_create_file";
  FH_ARG(folder, library::deserialize_folder_handle(b, "folder", cmd));
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  co_return co_await library::fs_create_file(std::move(*folder), std::move(*path));
}

Task<Reply> run_fs_create_folder(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_create_folder";
  FH_ARG(folder, library::deserialize_folder_handle(b, "folder", cmd));
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  co_return co_await library::fs_create_folder(std::move(*folder), std::move(*path));
}

Task<Reply> run_fs_rename_file(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_rename_file";
  FH_ARG(folder, library::deserialize_folder_handle(b, "folder", cmd));
  FH_ARG(from, platform::arg_string(b, "from", cmd));
  FH_ARG(to, platform::arg_string(b, "to", cmd));
  co_return co_await library::fs_rename_file(std::move(*folder), std::move(*from), std::move(*to));
}

// Arguments are read as fromFolder, fromPath, toFolder, toPath. If fromPath is missing, that error
// is reported even when toFolder is bad too.
Task<Reply> run_fs_move_file(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_move_file";
  FH_ARG(from_folder, library::deserialize_folder_handle(b, "fromFolder", cmd));
  FH_ARG(from_path, platform::arg_string(b, "fromPath", cmd));
  FH_ARG(to_folder, library::deserialize_folder_handle(b, "toFolder", cmd));
  FH_ARG(to_path, platform::arg_string(b, "toPath", cmd));
  co_return co_await library::fs_move_file(std::move(*from_folder), std::move(*from_path), std::move(*to_folder),
                                           std::move(*to_path));
}

Task<Reply> run_fs_delete_file(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_delete_file";
  FH_ARG(folder, library::deserialize_folder_handle(b, "folder", cmd));
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  co_return co_await library::fs_delete_file(std::move(*folder), std::move(*path));
}

Task<Reply> run_fs_rename_path(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "fs_rename_path";
  FH_ARG(from, platform::arg_string(b, "from", cmd));
  FH_ARG(to, platform::arg_string(b, "to", cmd));
  co_return co_await library::fs_rename_path(std::move(*from), std::move(*to));
}

Task<Reply> run_fs_stat_path(const InvokeBody& b, const AppHandle&) {
  // The command name is passed inline; it is the same text as this command's table entry.
  FH_ARG(path, platform::arg_string(b, "path", "fs_stat_path"));
  co_return co_await library::fs_stat_path(std::move(*path));
}

Task<Reply> run_fs_read_file_abs(const InvokeBody& b, const AppHandle&) {
  FH_ARG(path, platform::arg_string(b, "path", "fs_read_file_abs"));
  co_return co_await library::fs_read_file_abs(std::move(*path));
}

Task<Reply> run_fs_read_binary_abs(const InvokeBody& b, const AppHandle&) {
  FH_ARG(path, platform::arg_string(b, "path", "fs_read_binary_abs"));
  co_return co_await library::fs_read_binary_abs(std::move(*path));
}

// The two watch commands are the only runners that use `app`; it is forwarded by reference and
// lives in run_call's frame.
Task<Reply> run_fs_watch_folder(const InvokeBody& b, const AppHandle& app) {
  constexpr std::string_view cmd = "fs_watch_folder";
  FH_ARG(folder_id, platform::arg_string(b, "folderId", cmd));
  FH_ARG(path, platform::arg_string(b, "path", cmd));
  co_return co_await library::fs_watch_folder(app, std::move(*folder_id), std::move(*path));
}

Task<Reply> run_fs_unwatch_folder(const InvokeBody& b, const AppHandle& app) {
  FH_ARG(folder_id, platform::arg_string(b, "folderId", "fs_unwatch_folder"));
  co_return co_await library::fs_unwatch_folder(app, std::move(*folder_id));
}

Task<Reply> run_render_markdown(const InvokeBody& b, const AppHandle&) {
  constexpr std::string_view cmd = "render_markdown";
  FH_ARG(markdown, platform::arg_string(b, "markdown", cmd));
  FH_ARG(format, platform::arg_string(b, "format", cmd));
  // "baseDir" is read with arg_optional_string, and whatever it yields is forwarded unchanged to
  // render_markdown.
  FH_ARG(base_dir, platform::arg_optional_string(b, "baseDir", cmd));
  co_return co_await library::render_markdown(std::move(*markdown), std::move(*format), std::move(*base_dir));
}

#undef FH_ARG

// In kTaskCommands, fs_list_files alone sets run_rows, with `run` null. Every other entry sets
// only `run`. run_call tests run_rows first, so an entry that set both would use run_rows.
struct Command {
  std::string_view name;
  Runner run;
  RowsRunner run_rows = nullptr;  // instead of `run`
};

// The seventeen commands carried out as tasks; take_opened_paths is answered in place.
constexpr std::array<Command, 17> kTaskCommands = {{
    {"fs_register_folder", run_fs_register_folder},
    {"fs_list_files", nullptr, run_fs_list_files},
    {"fs_read_file", run_fs_read_file},
    {"fs_write_file", run_fs_write_file},
    {"fs_compute_hash", run_fs_compute_hash},
    {"fs_create_file", run_fs_create_file},
    {"fs_create_folder", run_fs_create_folder},
    {"fs_rename_file", run_fs_rename_file},
    {"fs_move_file", run_fs_move_file},
    {"fs_delete_file", run_fs_delete_file},
    {"fs_rename_path", run_fs_rename_path},
    {"fs_stat_path", run_fs_stat_path},
    {"fs_read_file_abs", run_fs_read_file_abs},
    {"fs_read_binary_abs", run_fs_read_binary_abs},
    {"fs_watch_folder", run_fs_watch_folder},
    {"fs_unwatch_folder", run_fs_unwatch_folder},
    {"render_markdown", run_render_markdown},
}};

// One call from start to reply. Nothing escapes: an exception from the
// command becomes its error reply, so the page's call always settles.
Task<void> run_call(Command command, InvokeBody body, platform::InvokeResolver resolver, AppHandle app) {
  // This is reached only through a catch block. Both success paths co_return after settling the
  // resolver, so the resolver is settled exactly once.
  std::string failure;
  try {
    if (command.run_rows) {
      // `body` and `app` are run_call's own by-value parameters. They stay alive in this frame
      // while the runner's task is awaited, which the Runner contract requires.
      library::RowsReply reply = co_await command.run_rows(body, app);
      if (reply)
        resolver.resolve_rows(std::move(*reply));
      else
        resolver.reject(reply.error());
      // Without this return, control would fall through to the `run` pointer, which is null for a
      // rows command.
      co_return;
    }
    Reply reply = co_await command.run(body, app);
    if (reply)
      resolver.resolve(std::move(*reply));
    else
      resolver.reject(reply.error());
    co_return;
  } catch (const std::exception& e) {
    // For example, a std::runtime_error("disk full") from fs_write_file becomes "command
    // fs_write_file failed: disk full".
    failure = "command " + std::string(command.name) + " failed: " + e.what();
  } catch (...) {
    failure = "command " + std::string(command.name) + " failed";
  }
  resolver.reject(failure);
}

// Runs synchronously on the dispatching thread, not as a task, and settles `call.resolver` before
// returning.
void take_opened_paths(platform::Invoke& call, const AppHandle& app) {
  auto state = app.state().try_get<library::AppState>();
  // Without a registered AppState there is no list to take. The call is rejected here, and
  // dispatch_command still reports it as handled.
  if (!state) {
    call.resolver.reject(
        "state not managed for command `take_opened_paths`: the document library state (AppState) was never "
        "registered");
    return;
  }
  // A std::mutex cannot be poisoned: a thread that failed while holding it
  // released it on unwinding, so the list is always there to take.
  std::vector<std::string> taken;
  {
    // The lock is held only for the swap. This leaves the shared list empty, so each path is
    // handed out once; a second call with nothing new opened gets an empty array.
    std::lock_guard lock(state->opened_paths_mu);
    taken.swap(state->opened_paths);
  }
  // The JSON array is built outside the lock, so threads that add paths never wait on this
  // conversion.
  json::array out;
  out.reserve(taken.size());
  for (auto& path : taken) out.emplace_back(json::string(path));
  call.resolver.resolve(std::move(out));
}

}  // namespace

// take_opened_paths is matched before the table because it has no entry there. The lookup is a
// linear scan of seventeen names.
bool dispatch_command(platform::Invoke& call, const AppHandle& app) {
  const std::string_view name = call.command;
  if (name == "take_opened_paths") {
    take_opened_paths(call, app);
    return true;
  }
  for (const Command& command : kTaskCommands) {
    if (name != command.name) continue;
    // The body and resolver are moved out of `call` only on a match; that is why an unmatched call
    // is left intact. `app` is copied into run_call's by-value parameter, so the spawned task does
    // not depend on the caller's reference.
    rt::spawn(run_call(command, std::move(call.body), std::move(call.resolver), app));
    return true;
  }
  // The call keeps its body and resolver, so the caller can still answer it.
  return false;
}

}  // namespace fh::shell
