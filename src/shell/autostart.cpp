#include "shell/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "util.h"

namespace ov::shell {

std::string xdg_user_folder(const char* variable, const std::string& under_home) {
    ConfigInputs in = process_config_inputs();
    if (auto xdg = in.env(variable); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    auto home = in.env("HOME");
    return join_path(home && !home->empty() ? *home : in.user_db_home.value_or("."), under_home);
}

Autostart current_user_autostart() {
    std::string config_home = xdg_user_folder("XDG_CONFIG_HOME", ".config");
    return Autostart{join_path(join_path(config_home, "autostart"), "orvane-agent.desktop"),
                     process_config_inputs().program_path.value_or("orvane-agent")};
}

std::string desktop_exec_program(const std::string& program_path) {
    // Inside a quoted Exec argument ", `, $ and \ take a backslash; the value itself is a string in which a
    // backslash is written twice, and a field code's "%" is written twice.
    std::string quoted;
    for (char c : program_path) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return "\"" + quoted + "\"";
}

std::string autostart_entry_text(const std::string& program_path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane Agent\n"
           "Exec=" + desktop_exec_program(program_path) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> autostart_is_enabled(const Autostart& autostart, bool* enabled) {
    struct stat st{};
    if (::stat(autostart.entry_path.c_str(), &st) == 0) {
        *enabled = true;
        return std::nullopt;
    }
    *enabled = false;
    if (errno == ENOENT) return std::nullopt;
    return os_error_text(errno);
}

std::optional<std::string> enable_autostart(const Autostart& autostart) {
    if (auto err = create_dirs(parent_path(autostart.entry_path), 0700)) return err;
    return replace_file(autostart.entry_path, autostart_entry_text(autostart.program_path));
}

std::optional<std::string> disable_autostart(const Autostart& autostart) {
    if (::unlink(autostart.entry_path.c_str()) != 0 && errno != ENOENT) return os_error_text(errno);
    return std::nullopt;
}

}  // namespace ov::shell
