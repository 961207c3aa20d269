// Start at login: an XDG autostart entry that starts the agent when the member's desktop session starts.
#pragma once

#include <optional>
#include <string>

namespace ov::shell {

struct Autostart {
    std::string entry_path;    // $XDG_CONFIG_HOME/autostart/orvane-agent.desktop
    std::string program_path;  // the running program, started with no arguments
};

// The entry of the current user: XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
Autostart current_user_autostart();

// The entry's text: the program path quoted as the Desktop Entry rules want it in Exec.
std::string autostart_entry_text(const std::string& program_path);

// Enabled means the entry exists. Each answers nothing or the error's description.
std::optional<std::string> autostart_is_enabled(const Autostart& autostart, bool* enabled);
std::optional<std::string> enable_autostart(const Autostart& autostart);
std::optional<std::string> disable_autostart(const Autostart& autostart);

}  // namespace ov::shell
