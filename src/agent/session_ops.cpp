#include "agent/session_ops.h"

#include "agent/idle_detection.h"
#include "state.h"

namespace ov::agent {

namespace {

SessionActionResult failed(std::string error) { return {false, std::move(error), std::nullopt}; }

// Pause and resume differ only in the action, the flag they leave and the status text.
SessionActionResult change_break(ControllerSlot& slot, const char* action, bool paused, const char* status) {
    std::lock_guard lock(slot.mutex);
    auto controller = slot.controller;
    if (!controller) return failed(kNoActiveSession);
    std::variant<client::SessionStatus, std::string> outcome;
    ActionCounters counters;
    {
        // Credited up to this instant with the client held, so no sync waiting for it sends less afterwards;
        // a pause ends in flight before the client is free again, so such a sync sees it through or failed.
        std::lock_guard api(controller->api_client->mutex);
        try {
            counters = counters_for_open_session(*controller->api_client, credit_to_action(*controller, paused));
            outcome = client::update_session(*controller->api_client, {action, counters.task_id, std::nullopt,
                                                                       counters.active_seconds, counters.idle_seconds,
                                                                       std::nullopt});
        } catch (...) {
            if (paused) end_pause(*controller, false);
            throw;
        }
        bool through = std::holds_alternative<client::SessionStatus>(outcome);
        // Set before the pause ends, so that a tick that no longer sees it in flight sees the break.
        if (through) controller->paused.store(paused, std::memory_order_release);
        if (paused) end_pause(*controller, through);
    }
    if (auto* error = std::get_if<std::string>(&outcome)) return failed(*error);
    // The break is the open session's: the tracker counts it from now on, also where it never polls.
    if (counters.other_session) hand_over_session(*controller, *counters.other_session);
    if (!paused) set_idle_stage(*controller, 0);  // back at work: an idle stop's note is over
    set_tracker_status(*controller, status);
    return {true, std::nullopt, std::nullopt};
}

}  // namespace

nlohmann::ordered_json session_action_json(const SessionActionResult& result) {
    nlohmann::ordered_json out;
    out["success"] = result.success;
    if (result.error) out["error"] = *result.error;
    if (result.session) out["session"] = client::session_status_json(*result.session);
    return out;
}

SessionActionResult pause_active_session(ControllerSlot& slot) { return change_break(slot, "idle", true, kPausedStatus); }

SessionActionResult resume_active_session(ControllerSlot& slot) {
    return change_break(slot, "resume", false, kSessionActiveStatus);
}

SessionActionResult stop_active_session(const AppStateHandle& state, const std::optional<std::string>& note) {
    std::shared_ptr<AgentController> controller;
    {
        std::lock_guard lock(state->controller->mutex);
        controller = state->controller->controller;
        if (controller) controller->user_stopped.store(true, std::memory_order_release);
    }
    std::variant<client::SessionStatus, std::string> outcome;
    {
        std::lock_guard api(state->api_client->mutex);
        // Credited up to the member's own instant, with the client held as the sync's totals are read.
        SessionSnapshot snapshot = controller ? credit_to_action(*controller) : SessionSnapshot{};
        ActionCounters counters = counters_for_open_session(*state->api_client, snapshot);
        outcome = client::update_session(*state->api_client, {"stop", counters.task_id, std::nullopt,
                                                               counters.active_seconds, counters.idle_seconds, note});
    }
    if (auto* error = std::get_if<std::string>(&outcome)) return failed(*error);
    {
        // A break ends with the session: the next session must not start "on a break".
        std::lock_guard lock(state->controller->mutex);
        if (auto& controller = state->controller->controller) {
            controller->paused.store(false, std::memory_order_release);
            forget_closed_session(*controller);
        }
    }
    set_status_text(*state, kSignedInWaiting);
    return {true, std::nullopt, std::get<client::SessionStatus>(std::move(outcome))};
}

bool session_open_for_update(const AppStateHandle& state) {
    client::SessionRead read = client::NoSession{};
    {
        std::lock_guard lock(state->api_client->mutex);
        // Signed out, the service holds no session of this agent's.
        if (state->api_client->id_token) read = client::fetch_current_session(*state->api_client);
    }
    // A session that could not be read may well be open: the update waits for a read that says it isn't.
    if (std::holds_alternative<client::SessionReadFailed>(read)) return true;
    if (client::parse_session_status(std::get_if<nlohmann::json>(&read)).status != "stopped") return true;
    std::lock_guard lock(state->controller->mutex);
    return state->controller->controller && state->controller->controller->paused.load();
}

}  // namespace ov::agent
