// The document library's file commands behind the real command bridge, for
// the end-to-end test of reading, writing and hashing: the application's
// real context and permission tables, the real dispatcher, AppState holding
// the opened paths given on the command line, and one window "main" on the
// given address. Prints "READY" once the window exists; runs until killed
// or until its window is closed.
//
//   storage_probe <address> [opened path]...
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "library/app_state.h"
#include "platform/core/app.h"
#include "shell/dispatch.h"
#include "shell/run.h"
#include "shell/server_state.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: storage_probe <address> [opened path]...\n");
    return 2;
  }
  const std::string address = argv[1];
  std::vector<std::string> opened(argv + 2, argv + argc);

  fh::platform::AppBuilder builder;
  builder.manage(std::make_shared<fh::shell::ServerState>());
  builder.manage(std::make_shared<fh::library::AppState>(std::move(opened)));
  builder.invoke_handler(fh::shell::dispatch_command);
  builder.setup([address](const fh::platform::AppHandle& app) -> std::optional<std::string> {
    auto window = app.create_window({"main", address, "storage probe", 640, 480, std::nullopt});
    if (!window) return window.error();
    std::printf("READY\n");
    std::fflush(stdout);
    return std::nullopt;
  });
  builder.on_window_event(fh::shell::handle_window_event);
  auto app = builder.build(fh::context::build_app_context(fh::context::compiled_embedded_files()));
  if (!app) {
    std::fprintf(stderr, "error while building the probe: %s\n", app.error().c_str());
    return 1;
  }
  app->run(fh::shell::handle_run_event);
}
