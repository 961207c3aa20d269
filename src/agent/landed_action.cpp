#include "agent/landed_action.h"

#include "state.h"

namespace ov::agent {

nlohmann::ordered_json landed_action_json(const LandedAction& landed) {
    nlohmann::ordered_json out;
    out["open"] = landed.open;
    out["paused"] = landed.paused;
    out["status"] = landed.status;
    if (landed.session) out["session"] = client::session_status_json(*landed.session);
    return out;
}

void announce_landed_action(ControllerSlot& slot, AgentController* controller, LandedAction landed) {
    if (!slot.landed_actions) return;
    if (landed.open && landed.session && controller) {
        std::lock_guard stage(controller->idle_stage_mutex);
        landed.session->idle_stage = controller->idle_stage;
    }
    broadcast_text(*slot.landed_actions, landed_action_json(landed).dump(-1, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace));
}

}  // namespace ov::agent
