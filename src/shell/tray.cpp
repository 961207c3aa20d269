#include "shell/tray.h"

namespace ov::shell {

namespace {

constexpr TrayMenuEntry kEntries[] = {
    {"status", "Not tracking", false},
    {"pause", "Pause", false},
    {"resume", "Resume", false},
    {"stop", "Stop", false},
    {"", "", false},
    {"show", "Show", true},
    {"sign_in", "Sign in", true},
    {"open", "Open Orvane", true},
    {"quit", "Quit", true},
};

template <typename F>
void run_if_set(const F& action) {
    if (action) action();
}

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return kEntries; }

void handle_tray_menu(const TrayActions& actions, std::string_view id) {
    if (id == "show") run_if_set(actions.show_main_window);
    else if (id == "open") run_if_set(actions.open_web_app);
    else if (id == "stop") run_if_set(actions.session.stop);
    else if (id == "quit") run_if_set(actions.quit);
    else if (id == "pause") run_if_set(actions.session.pause);
    else if (id == "resume") run_if_set(actions.session.resume);
    else if (id == "sign_in") run_if_set(actions.start_sign_in);
}

void handle_main_window_close(const CloseActions& actions) {
    // Preferences that can't be read count as the defaults, and those keep the agent in the tray.
    if (!actions.close_to_tray || actions.close_to_tray()) {
        run_if_set(actions.hide);
        run_if_set(actions.mark_tray_notice_shown);
    } else {
        run_if_set(actions.quit);
    }
}

}  // namespace ov::shell
