#include "agent/idle_detection.h"

#include <algorithm>

#include "capture/activity.h"
#include "log.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::idle_detection";

// Milliseconds, held at the largest count: an allowance from the service may be any 64-bit number.
std::uint64_t millis_of_seconds(std::uint64_t seconds) { return seconds > UINT64_MAX / 1000 ? UINT64_MAX : seconds * 1000; }

std::uint64_t whole_millis(Instant::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The run ended with input: time away within the allowance is worked time.
void end_run_as_work(TrackerState& state) {
    state.active_delta = saturating_add(state.active_delta, state.run_seconds);
    state.run_seconds = 0;
}

}  // namespace

std::uint8_t idle_stage_of(Instant::duration run, std::uint64_t allowance_seconds) {
    if (allowance_seconds == 0) return 0;
    std::uint64_t run_ms = whole_millis(run);
    std::uint64_t allowance_ms = millis_of_seconds(allowance_seconds);
    if (run_ms >= allowance_ms) return kIdleStopStage;
    std::uint64_t look_away_ms = std::min(millis_of_seconds(kLookAwayAfter.count()), allowance_ms);
    if (run_ms < look_away_ms) return 0;
    return run_ms >= allowance_ms / 2 ? 2 : 1;
}

void set_idle_stage(AgentController& controller, std::uint8_t stage) {
    std::lock_guard lock(controller.idle_stage_mutex);
    controller.idle_stage = stage;
}

IdleVerdict credit_counted_time(AgentController& controller, TrackerState& state, const MonotonicClock& clock,
                                const LockReader& session_locked) {
    Instant now = clock();
    std::uint64_t credit = apply_credit_rule(state.last_active_mark, now);
    std::uint8_t stage = 0;
    if (state.disable_idle) {
        // The project counts no idle time: everything counted is work.
        end_run_as_work(state);
        state.presence = now;
        state.active_delta = saturating_add(state.active_delta, credit);
    } else {
        capture::ActivityMeterState& meter = *controller.activity_meter;
        // Input while the screen is locked is someone at the lock screen: presence stays where it was.
        if (Instant input = capture::last_input_at(meter); input > state.presence && !(session_locked && session_locked())) {
            state.presence = input;
            end_run_as_work(state);
        }
        Instant::duration run = now > state.presence ? now - state.presence : Instant::duration::zero();
        std::uint64_t away = std::min<std::uint64_t>(credit, whole_millis(run) / 1000);
        state.active_delta = saturating_add(state.active_delta, credit - away);
        state.run_seconds = saturating_add(state.run_seconds, away);
        stage = idle_stage_of(run, state.idle_allowance);
        if (stage == kIdleStopStage) {
            OV_INFO(kTarget, "No input for {}s, the allowance is {}s: {}s of the run move to idle time",
                    whole_millis(run) / 1000, state.idle_allowance, state.run_seconds);
            state.idle_delta = saturating_add(state.idle_delta, state.run_seconds);
            state.run_seconds = 0;
        }
    }
    set_idle_stage(controller, stage);
    save_progress(controller, state.task_id, state.active_total(), state.idle_total(), state.run_seconds);
    return stage == kIdleStopStage ? IdleVerdict::AwayTooLong : IdleVerdict::Counted;
}

void rest_idle_detection(AgentController& controller, TrackerState& state, Instant now) {
    end_run_as_work(state);
    state.presence = now;
    set_idle_stage(controller, 0);
}

void restart_idle_run(TrackerState& state, Instant now) {
    state.run_seconds = 0;
    state.presence = now;
}

void store_idle_stop(AgentController& controller, const TrackerState& state) {
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        controller.pending_idle_stop = PendingIdleStop{state.task_id, state.project_id, state.active_total(),
                                                       state.idle_total()};
    }
    controller.user_stopped.store(true, std::memory_order_release);
    OV_INFO(kTarget, "Session {} stopped for idleness with {}s active / {}s idle", state.session_id,
            state.active_total(), state.idle_total());
}

}  // namespace ov::agent
