// Placeholder dispatcher: answers take_opened_paths only.
#include "shell/dispatch.h"

#include <boost/json.hpp>

#include "library/app_state.h"

namespace fh::shell {

bool dispatch_command(platform::Invoke& call, const platform::AppHandle& app) {
  if (call.command != "take_opened_paths") return false;
  auto state = app.state().try_get<library::AppState>();
  boost::json::array out;
  if (state) {
    std::lock_guard lock(state->opened_paths_mu);
    for (auto& p : std::exchange(state->opened_paths, {})) out.emplace_back(p);
  }
  call.resolver.resolve(out);
  return true;
}

}  // namespace fh::shell
