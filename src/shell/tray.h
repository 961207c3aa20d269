// The tray menu's items and what choosing one does, and what a close request of window "main" does. The
// indicator itself lives in tray_indicator.*; this part tests without a display.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/session_actions.h"

namespace ov::shell {

inline constexpr const char* kTrayTooltip = "Orvane Agent";

struct TrayMenuEntry {
    std::string_view id;  // empty for the separator
    std::string_view text;
    bool enabled;
};

// The nine entries in menu order, with their state when the menu is built.
std::span<const TrayMenuEntry> tray_menu_entries();

struct TrayActions {
    SessionActions session;
    std::function<void()> show_main_window;
    std::function<void()> open_web_app;
    std::function<void()> start_sign_in;
    std::function<void()> quit;  // shut-down, then the loop's exit with code 0
};

// Runs the item's action; every result is dropped: what the member sees comes from the actions' effects.
void handle_tray_menu(const TrayActions& actions, std::string_view id);

struct CloseActions {
    std::function<bool()> close_to_tray;  // read from the preferences file at every request
    std::function<void()> hide;
    std::function<void()> mark_tray_notice_shown;
    std::function<void()> quit;  // shut-down, then the loop's exit with code 0
};

// A close request of window "main" that the window shell has already held back.
void handle_main_window_close(const CloseActions& actions);

using WindowOperation = std::function<std::optional<std::string>(const std::string& label)>;

// Hiding a window leaves the member no way back to it when no tray host shows the tray icon (stock GNOME
// shows none): there the window is minimized instead and stays in the task list, with one INFO record for
// each spell without a host. `tray_host_present` is asked at every hide, so a host that appears later brings
// hiding back.
WindowOperation hide_or_minimize(WindowOperation hide, WindowOperation minimize, std::function<bool()> tray_host_present);

}  // namespace ov::shell
