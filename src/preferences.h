// The member's settings of the agent, kept in "preferences.json" in the data folder.
#pragma once

#include <optional>
#include <string>

namespace ov {

struct UserPreferences {
    bool launchAtLogin = true;
    bool startHidden = false;
    bool autoSignIn = true;
    bool closeToTray = true;
    bool hasLaunchedBefore = false;
    bool trayNoticeShown = false;
    std::string theme = "system";
    std::string memberTimezone;

    bool operator==(const UserPreferences&) const = default;
};

// The file's text: two-blank indent, members in declared order, no line feed after the closing brace.
std::string preferences_to_text(const UserPreferences& prefs);

// Reads the record from JSON text; nullopt when the text is not one object of the right member types,
// or names a known member twice. Unknown members are ignored and missing ones take their defaults.
std::optional<UserPreferences> preferences_from_text(const std::string& text);

// Answers a copy of the path after creating its parent folder (failures ignored).
std::string preferences_location(const std::string& path);

// Never fails: a missing file yields the defaults, which are written at once; an unreadable one yields the
// defaults and is left untouched.
UserPreferences load_preferences(const std::string& path);

// Replaces the file whole (temporary file and rename); answers the file-system error's text on failure.
std::optional<std::string> write_preferences_file(const std::string& path, const UserPreferences& prefs);

std::optional<std::string> store_preferences(const std::string& path, const UserPreferences& prefs);

}  // namespace ov
