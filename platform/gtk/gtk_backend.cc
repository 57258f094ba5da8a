// Placeholder GTK backend (to be replaced): windows are records, the loop waits for an exit request.
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/app_core.h"

namespace fh::platform {
namespace {
class HeadlessBackend : public Backend {
 public:
  std::optional<std::string> init(AppCore&) override { return std::nullopt; }
  [[noreturn]] void run(AppCore& core) override {
    if (auto err = core.run_setup()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::exit(1);
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return exit_code_.has_value(); });
    int code = *exit_code_;
    lock.unlock();
    core.fire_run_event({RunEvent::Kind::ExitRequested, code, {}});
    core.fire_run_event({RunEvent::Kind::Exit, code, {}});
    std::exit(code);
  }
  Result<Window> create_window(AppCore&, const WindowConfig& config) override { return Window{config.label}; }
  void deliver_event(const std::string&, const std::string&, const std::string&) override {}
  void request_exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> exit_code_;
};
}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<HeadlessBackend>(); }
std::unique_ptr<PageService> opener_service() { return nullptr; }
std::unique_ptr<PageService> dialog_service() { return nullptr; }
std::unique_ptr<PageService> notification_service() { return nullptr; }
}  // namespace fh::platform
