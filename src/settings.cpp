#include "settings.h"

#include <mutex>

#include "lib.h"
#include "state.h"
#include "util.h"

namespace ov {

nlohmann::ordered_json app_settings_json(const AppSettings& settings) {
    nlohmann::ordered_json j;
    j["version"] = settings.version;
    j["preferences"] = nlohmann::ordered_json::parse(preferences_to_text(settings.preferences));
    j["logPath"] = settings.logPath;
    return j;
}

AppSettings load_app_settings(AppState& state) {
    return AppSettings{kAppVersion, load_preferences(preferences_location(state.config.preferences_file)),
                       to_utf8_lossy(state.config.log_file)};
}

std::optional<std::string> update_preferences(AppState& state, const std::function<bool(UserPreferences&)>& change) {
    std::lock_guard lock(state.preferences_mutex);
    UserPreferences prefs = load_app_settings(state).preferences;
    if (!change(prefs)) return std::nullopt;
    return store_preferences(state.config.preferences_file, prefs);
}

void mark_tray_notice_shown(AppState& state) {
    update_preferences(state, [](UserPreferences& p) {
        if (p.trayNoticeShown) return false;
        p.trayNoticeShown = true;
        return true;
    });
}

std::optional<std::string> apply_launch_at_login(const shell::Autostart& autostart, bool wanted) {
    bool registered = false;
    if (shell::autostart_is_enabled(autostart, &registered)) registered = false;  // a failed query counts as not registered
    if (wanted && !registered) return shell::enable_autostart(autostart);
    if (!wanted && registered) return shell::disable_autostart(autostart);
    return std::nullopt;
}

}  // namespace ov
