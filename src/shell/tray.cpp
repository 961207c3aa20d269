#include "shell/tray.h"

#include <memory>
#include <mutex>

#include "log.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::tray";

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

WindowOperation hide_or_minimize(WindowOperation hide, WindowOperation minimize, std::function<bool()> tray_host_present) {
    struct Spell {
        std::mutex mutex;
        bool reported = false;  // the record of the current spell without a tray host is written
    };
    auto spell = std::make_shared<Spell>();
    return [hide = std::move(hide), minimize = std::move(minimize), present = std::move(tray_host_present),
            spell](const std::string& label) -> std::optional<std::string> {
        bool host = present && present();
        {
            std::lock_guard lock(spell->mutex);
            if (!host && !spell->reported)
                OV_INFO(kTarget, "No tray host shows the tray icon: minimizing the window instead of hiding it");
            spell->reported = !host;
        }
        return host ? hide(label) : minimize(label);
    };
}

}  // namespace ov::shell
