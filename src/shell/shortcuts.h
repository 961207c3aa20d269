// The two global shortcuts and what they do: Control+Shift+P pauses or resumes the open session,
// Control+Shift+X stops it; an accepted action is confirmed with a desktop notification.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/session_actions.h"

namespace ov::shell {

enum class Shortcut { PauseResume, Stop };  // Control+Shift+P, Control+Shift+X

struct ShortcutEvent {
    Shortcut shortcut;
    bool pressed;  // false: released
};

inline constexpr const char* kNotificationTitle = "Orvane";

// "Paused tracking", "Resumed tracking", "Stopped tracking".
std::string tracking_notification_body(std::string_view word);

// Shows one notification for the word ("Paused", "Resumed", "Stopped").
using TrackingNotifier = std::function<void(std::string_view word)>;

// Acts on a press only; a failed action is neither shown nor logged.
void handle_global_shortcut(const ShortcutEvent& event, const SessionActions& session, const TrackingNotifier& notify);

// Turns the key events of a grabbed combination into one press and one release however long the keys are
// held: with detectable auto-repeat the server sends repeated presses and a single release.
class ShortcutKeyState {
public:
    std::optional<ShortcutEvent> key_event(Shortcut shortcut, bool pressed);

private:
    bool down_[2] = {false, false};
};

}  // namespace ov::shell
