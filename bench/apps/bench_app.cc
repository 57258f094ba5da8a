// The platform side of the whole-process benchmarks: an application on the
// real GTK backend with one window "main" on the given address.
//
//   bench_app <address>
//
// Page commands (granted names given bench meanings):
//   take_opened_paths  ends the application (ExitRequested, Exit, process end)
//   fs_read_file       answers its arguments (the trivial command)
//   fs_stat_path       writes args.text to standard output and ends the application
#include <boost/json.hpp>
#include <cstdio>

#include "context/app_context.h"
#include "platform/core/app.h"

namespace json = boost::json;
using namespace fh;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string address = argv[1];
  platform::AppBuilder builder;
  builder.invoke_handler([](platform::Invoke& call, const platform::AppHandle& app) {
    if (call.command == "take_opened_paths") {
      call.resolver.resolve(nullptr);
      app.request_exit(0);
    } else if (call.command == "fs_read_file") {
      call.resolver.resolve(std::get<json::value>(call.body));
    } else if (call.command == "fs_stat_path") {
      const auto& args = std::get<json::value>(call.body).as_object();
      std::printf("%s\n", json::value_to<std::string>(args.at("text")).c_str());
      std::fflush(stdout);
      call.resolver.resolve(nullptr);
      app.request_exit(0);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([address](const platform::AppHandle& app) -> std::optional<std::string> {
    auto w = app.create_window({"main", address, "bench", 640, 480, std::nullopt});
    if (!w) return w.error();
    return std::nullopt;
  });
  auto app = builder.build(context::build_app_context(context::compiled_embedded_files()));
  if (!app) return 1;
  app->run([](const platform::AppHandle&, platform::RunEvent) {});
}
