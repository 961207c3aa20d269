#include "preferences.h"

#include <set>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "util.h"

namespace ov {

namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json to_json(const UserPreferences& p) {
    ordered_json j;
    j["launchAtLogin"] = p.launchAtLogin;
    j["startHidden"] = p.startHidden;
    j["autoSignIn"] = p.autoSignIn;
    j["closeToTray"] = p.closeToTray;
    j["hasLaunchedBefore"] = p.hasLaunchedBefore;
    j["trayNoticeShown"] = p.trayNoticeShown;
    j["theme"] = p.theme;
    j["memberTimezone"] = p.memberTimezone;
    return j;
}

const std::set<std::string, std::less<>> kKnownKeys{"launchAtLogin", "startHidden",     "autoSignIn",
                                                    "closeToTray",   "hasLaunchedBefore", "trayNoticeShown",
                                                    "theme",         "memberTimezone"};

}  // namespace

std::string preferences_to_text(const UserPreferences& prefs) {
    return to_json(prefs).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<UserPreferences> preferences_from_text(const std::string& text) {
    // The parser would end the text at a NUL byte and take what stands before it; JSON text never holds one.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    bool repeated = false;
    std::set<std::string, std::less<>> seen;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (kKnownKeys.count(key) && !seen.insert(key).second) repeated = true;
        }
        return true;
    };
    nlohmann::json j = nlohmann::json::parse(text, watch, false);
    if (j.is_discarded() || !j.is_object() || repeated) return std::nullopt;

    UserPreferences p;
    auto flag = [&](const char* key, bool& out) {
        auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    auto text_member = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    bool ok = flag("launchAtLogin", p.launchAtLogin) && flag("startHidden", p.startHidden) &&
              flag("autoSignIn", p.autoSignIn) && flag("closeToTray", p.closeToTray) &&
              flag("hasLaunchedBefore", p.hasLaunchedBefore) && flag("trayNoticeShown", p.trayNoticeShown) &&
              text_member("theme", p.theme) && text_member("memberTimezone", p.memberTimezone);
    if (!ok) return std::nullopt;
    return p;
}

std::string preferences_location(const std::string& path) {
    create_dirs(parent_path(path), 0700);
    return path;
}

UserPreferences load_preferences(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        UserPreferences defaults;
        write_preferences_file(path, defaults);
        return defaults;
    }
    int error = 0;
    auto text = read_whole_file(path, &error);
    if (!text || !is_valid_utf8(*text)) return {};
    return preferences_from_text(*text).value_or(UserPreferences{});
}

std::optional<std::string> write_preferences_file(const std::string& path, const UserPreferences& prefs) {
    if (auto err = create_dirs(parent_path(path), 0700)) return err;
    return replace_file(path, preferences_to_text(prefs));
}

std::optional<std::string> store_preferences(const std::string& path, const UserPreferences& prefs) {
    return write_preferences_file(preferences_location(path), prefs);
}

}  // namespace ov
