#include "shell/shortcuts.h"

#include "util.h"

namespace ov::shell {

std::string tracking_notification_body(std::string_view word) { return format("{} tracking", word); }

void handle_global_shortcut(const ShortcutEvent& event, const SessionActions& session, const TrackingNotifier& notify) {
    if (!event.pressed) return;
    bool accepted = false;
    const char* word = nullptr;
    switch (event.shortcut) {
        case Shortcut::PauseResume: {
            // The flag is read before the action, which takes the controller slot again itself.
            bool paused = session.is_paused && session.is_paused();
            word = paused ? "Resumed" : "Paused";
            const auto& action = paused ? session.resume : session.pause;
            accepted = action && action();
            break;
        }
        case Shortcut::Stop:
            word = "Stopped";
            accepted = session.stop && session.stop();
            break;
    }
    if (accepted && notify) notify(word);
}

std::optional<ShortcutEvent> ShortcutKeyState::key_event(Shortcut shortcut, bool pressed) {
    bool& down = down_[shortcut == Shortcut::PauseResume ? 0 : 1];
    if (pressed == down) return std::nullopt;
    down = pressed;
    return ShortcutEvent{shortcut, pressed};
}

}  // namespace ov::shell
