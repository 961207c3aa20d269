// The settings the page reads and writes: the preferences with the version and the log path, start at login,
// and the marks the agent itself sets in the preferences file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "preferences.h"
#include "shell/autostart.h"
#include "state_fwd.h"

namespace ov {

struct AppSettings {
    std::string version;
    UserPreferences preferences;
    std::string logPath;
};

nlohmann::ordered_json app_settings_json(const AppSettings& settings);

// The version, the preferences as the file holds them now (the defaults, written, when there is none) and
// the log file's path.
AppSettings load_app_settings(AppState& state);

// Read-modify-write of the preferences file under the state's preferences lock; `change` answers whether
// anything changed, and only then is the file written. Answers the write's error text.
std::optional<std::string> update_preferences(AppState& state, const std::function<bool(UserPreferences&)>& change);

// Sets "trayNoticeShown" the first time the window goes to the tray; a failed write is dropped.
void mark_tray_notice_shown(AppState& state);

// Makes the start-at-login entry follow `wanted`; answers the facility's error description.
std::optional<std::string> apply_launch_at_login(const shell::Autostart& autostart, bool wanted);

}  // namespace ov
