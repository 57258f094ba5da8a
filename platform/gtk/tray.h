// Tray icons of the GTK backend, on the StatusNotifier standard through
// libayatana-appindicator3. Main thread only, but for tray_unavailable.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/core/app_core.h"

namespace fh::platform::gtk {

// Why no tray icon can be shown: no session bus, or no StatusNotifier host
// (no owner of "org.kde.StatusNotifierWatcher" on it). nullopt when one runs.
// Asks the bus and waits up to 2 s for the answer: any thread but the main one.
std::optional<std::string> tray_unavailable();

// Writes the picture of `tray` to a file of its own on the blocking pool,
// then runs `ready` on the main thread (Backend::prepare_tray_icon).
void prepare_tray_icon(AppCore& core, const TrayView& tray, std::function<void(std::optional<std::string>)> ready);

// Shows the tray icon `tray.id` (made on first call), or brings it up to
// date, with the picture shown or made ready; writes nothing.
std::optional<std::string> show_tray(AppCore& core, const TrayView& tray);

// Takes the icon off the tray, with the icon file written for it.
void remove_tray(const std::string& id);

}  // namespace fh::platform::gtk
