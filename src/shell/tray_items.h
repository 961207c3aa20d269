// The four tray-menu items that change while the agent runs, behind one lock. The tray fills the record
// when it builds its menu; until then it is empty and updates do nothing.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ov::shell {

struct TrayItem {
    std::function<void(const std::string&)> set_text;
    std::function<void(bool)> set_enabled;
};

struct TrayMenuItems {
    TrayItem status_line, pause, resume, stop;
};

struct TrayItems {
    std::mutex mutex;
    std::optional<TrayMenuItems> items;
};

// Sets the status line to the label and enables Pause while tracking, Resume while paused and Stop while a
// session is open. A failing item update is skipped and the next one still runs.
void set_tray_status(TrayItems& tray, const std::string& label, bool tracking, bool paused, bool session_open);

}  // namespace ov::shell
