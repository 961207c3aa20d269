#include "agent/session_ops.h"

#include "agent/idle_detection.h"
#include "agent/landed_action.h"
#include "agent/session_record.h"
#include "state.h"

namespace ov::agent {

namespace {

SessionActionResult failed(std::string error) { return {false, std::move(error), std::nullopt}; }

// The session the action's read found open other than the counted one is the tracker's to count from here, and
// the record's, so a kill before the tracker's next tick takes it up.
void take_over_other_session(AgentController& controller, const ActionCounters& counters, bool on_break,
                             std::optional<Moment> acted) {
    if (!counters.other_session) return;
    // The session holds what the action carried (with a count owed on its task), not the older counters the read
    // before it showed: a stop made before the tracker takes it up must not send less.
    nlohmann::json handed = *counters.other_session;
    handed["activeSeconds"] = counters.active_seconds;
    handed["idleSeconds"] = counters.idle_seconds;
    hand_over_session(controller, handed, std::nullopt, acted, on_break);
    record_handed_over(controller, *counters.session_id, counters.task_id, counters.project_id,
                       counters.active_seconds, counters.idle_seconds, on_break);
}

// Pause and resume differ only in the action, the flag they leave and the status text.
SessionActionResult change_break(ControllerSlot& slot, const char* action, bool paused, const char* status) {
    auto controller = running_controller(slot);
    if (!controller) return failed(kNoActiveSession);
    Moment click = click_moment(*controller);
    client::ActionTurn turn(*controller->api_client, client::page_action_deadline(*controller->api_client));
    if (!turn.in_time()) return failed(kActionNotSent);
    auto owner = own_session_for_action(*controller);
    client::TurnEndsFirst ends(turn);
    // The member's stop still owed came first: it goes out before this action, which never lands on the session
    // the member stopped.
    if (settle_owed_stop_before_action(*controller, false)) return failed(kNoActiveSession);
    if (!turn.in_time()) return failed(kActionNotSent);
    std::variant<client::SessionStatus, std::string> outcome;
    ActionCounters counters;
    bool unanswered = false;
    // Credited up to the member's instant; the break, or the work after it, counts from there once the service has
    // the action.
    SessionSnapshot counted = credit_to_action(*controller, click);
    counters = counters_for_open_session(controller->api_client, counted, controller.get(), &click);
    if (!counters.other_session && !session_in_hand(controller.get())) return failed(kNoActiveSession);
    // On the member's break, the break was credited up to the click: a session found counts from there whatever
    // becomes of the action. So it does on a break whose session an earlier action handed over and the tracker has
    // not taken up yet: the time since the tracker's last tick is the break's, never this session's work.
    std::optional<Moment> break_until;
    if (counted.counting == CountingMode::Break ||
        (counted.counting == CountingMode::NotCounted && controller->paused.load(std::memory_order_acquire)))
        break_until = click;
    if (!turn.in_time()) return failed(kActionNotSent);
    // The counted session closed before its count reached the service, and the web app opened this one: the count
    // stays owed beside it, or goes out with the action when it is on its task.
    bool carries_owed = carry_unsent_count(*controller, counted, counters);
    outcome = client::update_session(*controller->api_client,
                                     {action, counters.task_id, std::nullopt, counters.active_seconds,
                                      counters.idle_seconds, std::nullopt},
                                     &unanswered);
    // Whatever the answer, the service may hold these counters (a gateway's 503 can stand for an action it applied):
    // they are the least the counted session holds, for the tracker and for a restart before its next write.
    if (!counters.other_session && counters.session_id)
        record_sent_counters(*controller, *counters.session_id, counters.active_seconds, counters.idle_seconds);
    if (std::holds_alternative<client::SessionStatus>(outcome)) {
        controller->paused.store(paused, std::memory_order_release);
        if (paused) begin_break(*controller);
        else end_break(*controller);
    }
    if (auto* error = std::get_if<std::string>(&outcome)) {
        // The service may have taken it: its next answer says, and the time since the click goes where it says.
        // Sent while the service showed no session open, it had none to land on: it failed as the member is told,
        // and the session the service closed is the tracker's to re-open or forget as it is.
        if (unanswered && !counters.none_open) {
            controller->unsettled_action = UnsettledAction{action, 0, counters.session_id.value_or(""),
                                                           counters.active_seconds, counters.idle_seconds, click};
            record_adopted_session(*controller);
        }
        // Whatever became of the action, its read found another session open than the counted one: the counted one
        // is closed on the service, and counting on with it would give its task the member's time on this one, and
        // re-open it should this one close. The tracker takes this one up, as its next poll would, on the break or
        // at work as before the click until the service's answers settle the action.
        // A resume asked for work from its click: a session it found counts from there too, not from the tracker's
        // next tick, when its answer never came (the click decides) or the session is at work whatever became of it.
        bool on_break = controller->paused.load(std::memory_order_acquire);
        bool found_at_work = counters.other_session &&
                             client::parse_session_status(&*counters.other_session).status == "active";
        std::optional<Moment> from = break_until;
        if (!from && !paused && !on_break && (unanswered || found_at_work)) from = click;
        take_over_other_session(*controller, counters, on_break, from);
        return failed(*error);
    }
    end_unsettled_actions(*controller);
    if (carries_owed) take_owed_on_task(controller->owed_counts, counters.task_id);
    // A kill, or a sign-in's new controller, before the tracker's next tick must take the session up the way the
    // service now holds it: a session handed over below is written as the action left it, not the one counted before.
    if (!counters.other_session) {
        record_break(*controller, paused);
        controller->record_confirmed = true;
    }
    // The break, or the work, is the open session's from the click on.
    take_over_other_session(*controller, counters, paused, click);
    if (!paused) set_idle_stage(*controller, 0);  // back at work: an idle stop's note is over
    announce_landed_action(slot, controller.get(), {true, paused, status, std::get<client::SessionStatus>(outcome)});
    set_tracker_status(*controller, status);
    return {true, std::nullopt, std::nullopt};
}

}  // namespace

std::shared_ptr<AgentController> running_controller(ControllerSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.controller;
}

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
    auto controller = running_controller(*state->controller);
    std::optional<Moment> click;
    if (controller) click = click_moment(*controller);
    client::ActionTurn turn(*state->api_client, client::page_action_deadline(*state->api_client));
    if (!turn.in_time()) return failed(kActionNotSent);
    std::unique_lock<std::timed_mutex> owner;
    client::TurnEndsFirst ends(turn);
    std::optional<PendingIdleStop> idle_stop;
    if (controller) {
        owner = own_session_for_action(*controller);
        std::lock_guard lock(controller->pending_idle_stop_mutex);
        idle_stop = controller->pending_idle_stop;
    }
    std::variant<client::SessionStatus, std::string> outcome;
    client::SessionUpdate update;
    ActionCounters counters;  // none for an idle stop, which stays pending on its own
    bool unanswered = false;
    bool carries_owed = false;  // the stop goes out with a count owed beside the session it closes
    {
        if (idle_stop) {
            // The stop for idleness has not reached the service yet: its settled totals go out once, with the
            // member's note, instead of the service's older counters.
            update = idle_stop_update(*idle_stop, note);
        } else {
            // A stop still owed of a session other than the open one is settled first: this stop never takes its
            // place.
            if (controller) settle_owed_stop_before_action(*controller, true);
            // Credited up to the member's own instant, with the client held as the sync's totals are read.
            SessionSnapshot snapshot = controller ? credit_to_action(*controller, *click) : SessionSnapshot{};
            counters = counters_for_open_session(state->api_client, snapshot, controller.get(),
                                                 click ? &*click : nullptr);
            if (!counters.other_session && !session_in_hand(controller.get())) return failed(kNoActiveSession);
            // The counted session was closed while its count could not reach the service (the web app opened
            // this one meanwhile): that count must not go with the session the member stops.
            if (controller) carries_owed = carry_unsent_count(*controller, snapshot, counters);
            // The session whose stop is still owed holds less than was counted for it: this stop carries the
            // owed count, which it replaces should its answer be lost.
            if (controller && controller->owed_stop &&
                counters.session_id == controller->owed_stop->record.session_id) {
                const PersistedProgress& owed = controller->owed_stop->record;
                counters.active_seconds = std::max(counters.active_seconds, owed.active_seconds);
                counters.idle_seconds = std::max(counters.idle_seconds, owed.idle_seconds);
            }
            update = {"stop", counters.task_id, std::nullopt, counters.active_seconds, counters.idle_seconds, note};
        }
        // The read may have taken the page's whole wait: what it owes stays owed, and nothing goes out.
        if (!turn.in_time()) return failed(kActionNotSent);
        outcome = client::update_session(*state->api_client, update, &unanswered);
    }
    if (auto* error = std::get_if<std::string>(&outcome)) {
        // The stop went out and its answer never came: the member is done with the session whatever the service
        // did with it, so nothing counts or captures it from here, and the service's answers settle it.
        if (controller && unanswered && idle_stop && !idle_stop->session_id.empty()) {
            {
                std::lock_guard lock(controller->pending_idle_stop_mutex);
                controller->pending_idle_stop.reset();
            }
            owe_stop(*controller, idle_stop->session_id, update, true);
        } else if (controller && unanswered && counters.session_id && !counters.session_id->empty()) {
            update.project_id = counters.project_id;  // an owed stop may have to book the time on the project first
            // The owed stop's record carries them.
            if (carries_owed) take_owed_on_task(controller->owed_counts, counters.task_id);
            owe_stop(*controller, *counters.session_id, update, true);
        }
        // The agent tracks nothing from here: the page, which reads the session again, must not see it as running.
        if (controller && unanswered) set_status_text(*state, kSignedInWaiting);
        // A stop the service refused or never received leaves the session counted, and recovered should the service
        // close it as abandoned; a gateway's 503 may hide one it applied, so its totals are the least kept from here.
        if (controller && !unanswered && !idle_stop && !counters.other_session && counters.session_id)
            record_sent_counters(*controller, *counters.session_id, counters.active_seconds, counters.idle_seconds);
        return failed(*error);
    }
    auto& closed = std::get<client::SessionStatus>(outcome);
    if (controller) {
        if (idle_stop) {
            std::lock_guard lock(controller->pending_idle_stop_mutex);
            controller->pending_idle_stop.reset();
        }
        // A break ends with the session: the next session must not start "on a break".
        controller->paused.store(false, std::memory_order_release);
        if (carries_owed) take_owed_on_task(controller->owed_counts, counters.task_id);
        if (!idle_stop && counters.session_id) settle_owed_stop_by_member(*controller, *counters.session_id);
        if (!idle_stop && !counters.other_session && counters.session_id) {
            update.project_id = counters.project_id;
            close_stopped_session(*controller, *counters.session_id, update, closed);
        } else {
            forget_closed_session(*controller);
        }
    }
    announce_landed_action(*state->controller, controller.get(), {false, false, kSignedInWaiting, closed});
    set_status_text(*state, kSignedInWaiting);
    return {true, std::nullopt, std::move(closed)};
}

bool session_open_for_update(const AppStateHandle& state) {
    client::SessionRead read = client::NoSession{};
    // Signed out, the service holds no session of this agent's.
    if (state->api_client->id_token.copy()) read = client::fetch_current_session(*state->api_client);
    // A session that could not be read may well be open: the update waits for a read that says it isn't.
    if (std::holds_alternative<client::SessionReadFailed>(read)) return true;
    if (client::parse_session_status(std::get_if<nlohmann::json>(&read)).status != "stopped") return true;
    std::lock_guard lock(state->controller->mutex);
    return state->controller->controller && state->controller->controller->paused.load();
}

}  // namespace ov::agent
