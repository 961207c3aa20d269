#include "shell/tray_items.h"

#include "log.h"

namespace ov::shell {

namespace {

template <typename Update>
void try_update(const char* item, Update&& update) {
    try {
        update();
    } catch (const std::exception& e) {
        OV_DEBUG("orvane_agent_lib::shell::tray", "Tray item {} not updated: {}", item, e.what());
    }
}

}  // namespace

void set_tray_status(TrayItems& tray, const std::string& label, bool tracking, bool paused, bool session_open) {
    std::lock_guard lock(tray.mutex);
    if (!tray.items) return;
    auto& items = *tray.items;
    try_update("status", [&] { if (items.status_line.set_text) items.status_line.set_text(label); });
    try_update("pause", [&] { if (items.pause.set_enabled) items.pause.set_enabled(tracking); });
    try_update("resume", [&] { if (items.resume.set_enabled) items.resume.set_enabled(paused); });
    try_update("stop", [&] { if (items.stop.set_enabled) items.stop.set_enabled(session_open); });
}

}  // namespace ov::shell
