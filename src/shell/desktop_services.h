// The desktop services of the window shell on Linux: the tray indicator, the global shortcuts as key grabs
// on the X root window, and desktop notifications. Each is used on the event-loop thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/embedded_config.h"
#include "shell/shortcuts.h"
#include "shell/tray_items.h"

namespace ov::shell {

// Builds the tray menu and the indicator (its icon written as a PNG into `icon_folder`, which the indicator
// reads it from) and fills `items`. `on_item` gets the chosen item's identifier. Answers the error that
// keeps the tray from being built.
std::optional<std::string> build_tray(const EmbeddedAppConfig& config, const std::string& icon_folder,
                                      TrayItems& items, std::function<void(std::string_view id)> on_item);

// Whether a tray host shows status-notifier items: the panel's watcher is on the session bus and says a
// host has registered with it. Asks the bus and waits for its answer (at most half a second).
bool tray_host_present();

// Grabs the combination on the root window, also with Caps Lock and Num Lock on; `on_event` gets one press
// and one release however long the keys are held. Answers false when the grab was refused (another
// program holds the combination) or there is no X display.
bool register_global_shortcut(Shortcut shortcut, std::function<void(const ShortcutEvent&)> on_event);

// Shows one desktop notification with this title and plain-text body (no icon, sound or action); answers
// the error when the desktop's notification service could not show it.
std::optional<std::string> show_notification(std::string_view title, std::string_view body);

// Shows the notification "Orvane" / "{word} tracking"; a failure is dropped.
void notify_tracking(std::string_view word);

}  // namespace ov::shell
