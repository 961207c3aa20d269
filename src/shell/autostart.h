// Start at login: an XDG autostart entry that starts the agent when the member's desktop session starts.
#pragma once

#include <optional>
#include <string>

namespace ov::shell {

struct Autostart {
    std::string entry_path;    // $XDG_CONFIG_HOME/autostart/orvane-agent.desktop
    std::string program_path;  // the running program, started with no arguments
};

// A folder of the XDG base-directory rules: the variable when it holds an absolute path, else the path
// under the home folder ("$HOME", else the user database's home).
std::string xdg_user_folder(const char* variable, const std::string& under_home);

// The entry of the current user: XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
Autostart current_user_autostart();

// The program path as one quoted argument of a desktop entry's Exec key.
std::string desktop_exec_program(const std::string& program_path);

// The entry's text: the program path quoted as the Desktop Entry rules want it in Exec.
std::string autostart_entry_text(const std::string& program_path);

// Enabled means the entry exists. Each answers nothing or the error's description.
std::optional<std::string> autostart_is_enabled(const Autostart& autostart, bool* enabled);
std::optional<std::string> enable_autostart(const Autostart& autostart);
std::optional<std::string> disable_autostart(const Autostart& autostart);

}  // namespace ov::shell
