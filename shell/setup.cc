// Placeholder setup: registers AppState and opens an empty window "main".
#include "shell/setup.h"

#include "library/app_state.h"

namespace fh::shell {

std::optional<std::string> shell_setup(const platform::AppHandle& app) {
  app.state().manage(std::make_shared<library::AppState>());
  auto w = app.create_window({"main", "about:blank", "fernhollow", 1100, 760, std::pair{720.0, 480.0}});
  if (!w) return w.error();
  return std::nullopt;
}

}  // namespace fh::shell
