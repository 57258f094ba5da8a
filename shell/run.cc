// run: the context thread, the application build and the event loop.
#include "shell/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "shell/dispatch.h"
#include "shell/server_state.h"
#include "shell/setup.h"
#include "shell/stderr_lines.h"

namespace fh::shell {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Shared by the caller and the context thread. The caller reads `result` and `failure` only after
// pthread_join, and the join orders those reads after every write made by the thread.
struct ContextJob {
  std::function<context::AppContext()> make;
  std::optional<context::AppContext> result;
  std::string failure;
};

// Catches every exception so that none leaves the thread, which would end the process. After it
// returns, either `result` holds the context or `failure` holds a text.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "fh-app-context");
  try {
    job->result.emplace(job->make());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void fatal(std::string_view message) {
  write_stderr_line("", message);
  // std::_Exit ends the process at once with code 101, without running atexit handlers or static
  // destructors.
  std::_Exit(101);
}

}  // namespace

context::AppContext build_context_on_thread(std::function<context::AppContext()> make) {
  ContextJob job;
  // An empty `make` falls back to building from the compiled-in embedded files.
  job.make = make ? std::move(make) : [] { return context::build_app_context(context::compiled_embedded_files()); };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  // No result means `make` threw. `failure` then holds the exception's what() text, or "unknown
  // failure" for a throw that is not a std::exception.
  if (!job.result)
    fatal("the generated application context panicked during creation: " + job.failure);
  return std::move(*job.result);
}

void handle_run_event(const platform::AppHandle& app, platform::RunEvent event) {
  if (event.kind != platform::RunEvent::Kind::ExitRequested) return;
  // try_get allows the state to be absent when the exit comes, and then nothing is stopped. The
  // window hook uses get, relying on the state that run manages.
  if (auto state = app.state().try_get<ServerState>()) stop_server(*state);
}

void handle_window_event(const platform::AppHandle& app, const platform::Window&, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::Destroyed) return;
  stop_server(*app.state().get<ServerState>());
}

void run() {
  platform::AppBuilder builder;
  builder.manage(std::make_shared<ServerState>());
  builder.plugin(platform::opener_service());
  builder.plugin(platform::dialog_service());
  builder.plugin(platform::notification_service());
  builder.invoke_handler(dispatch_command);
  builder.setup(shell_setup);
  builder.on_window_event(handle_window_event);

  // The context is built after the builder is configured and before build, which consumes it.
  context::AppContext ctx = build_context_on_thread();

  auto app = builder.build(std::move(ctx));
  if (!app) fatal("error while building fernhollow: " + app.error());
  app->run(handle_run_event);
}

}  // namespace fh::shell
