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

namespace {

// The member's last input as this tick takes it. `at` is the source's answer; while the source doesn't
// answer, the last instant it gave (nothing new, so the run goes on, held); nullopt when nothing tells, which
// is also a source that has not answered for kSourceSilenceLimit. The quiet time is on the monotonic clock: a
// suspend is no silence, and the first read after one may fail.
struct SourceReading {
    std::optional<BootInstant> at;
    bool unanswered = false;     // no answer this time: the run goes on, and it stops nobody
    bool after_silence = false;  // the first answer after reads that failed
};

SourceReading observed_input(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    InputReading reading = env.last_input
                               ? env.last_input()
                               : InputReading{InputReading::Kind::Told, capture::last_input_at(*controller.activity_meter)};
    switch (reading.kind) {
    case InputReading::Kind::Told: {
        if (state.source_lost) OV_INFO(kTarget, "The idle-time source answers again: time away counts again");
        bool after_silence = state.source_quiet_since.has_value();
        state.source_lost = false;
        state.source_quiet_since.reset();
        state.source_told = reading.at;
        return {reading.at, false, after_silence};
    }
    case InputReading::Kind::NoAnswer: {
        Instant now = env.clock();
        if (!state.source_quiet_since) state.source_quiet_since = now;
        if (now - *state.source_quiet_since < kSourceSilenceLimit)
            return {state.source_told.value_or(state.presence), true, false};
        if (!state.source_lost)
            OV_WARN(kTarget,
                    "The idle-time source has not answered for {}s: the time away it held and all time from now "
                    "count as work until it answers",
                    kSourceSilenceLimit.count());
        state.source_lost = true;
        return {};
    }
    case InputReading::Kind::NoSource:
        break;
    }
    return {};
}

}  // namespace

bool allowance_ran_out(BootInstant from, BootInstant to, std::uint64_t allowance_seconds) {
    return allowance_seconds != 0 && to > from && whole_millis(to - from) >= millis_of_seconds(allowance_seconds);
}

IdleVerdict credit_counted_time(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    // The source and the lock may each be a call on a bus: asked before anything is locked.
    SourceReading observed;
    if (!state.disable_idle) observed = observed_input(controller, state, env);
    const std::optional<BootInstant>& input = observed.at;
    bool locked = input && *input > state.presence && env.session_locked && env.session_locked();
    Instant now = env.clock();
    BootInstant boot_now = env.boot_clock();
    std::uint8_t stage = 0;
    credit_and_save(controller, state, false, [&] {
        resume_app_slices(state);
        std::uint64_t credit = take_credit(state, now);
        if (!input) {
            // The project counts no idle time, or nothing tells when the member last acted: all of it is work.
            end_run_as_work(state);
            state.presence = boot_now;
            state.active_delta = saturating_add(state.active_delta, credit);
            return;
        }
        bool judged = !state.idle_settings_guessed;
        BootInstant at = std::min(*input, boot_now);
        // Input while the screen is locked is someone at the lock screen: presence stays where it was. Input
        // after the allowance ran out doesn't end the run either: the stop was due before it came. Not so
        // after reads that failed: the return may have come at any time within the silence, and no answer
        // showed the member away for the allowance.
        bool stop_was_due =
            judged && !observed.after_silence && allowance_ran_out(state.presence, at, state.idle_allowance);
        // The credit and the run held so far, of which what lies after the member's last input is time away.
        std::uint64_t open = credit;
        if (at > state.presence && !locked && !stop_was_due) {
            state.presence = at;
            open = saturating_add(open, state.run_seconds);
            state.run_seconds = 0;
        }
        BootInstant::duration run = boot_now > state.presence ? boot_now - state.presence : BootInstant::duration::zero();
        std::uint64_t away = std::min<std::uint64_t>(open, whole_millis(run) / 1000);
        state.active_delta = saturating_add(state.active_delta, open - away);
        state.run_seconds = saturating_add(state.run_seconds, away);
        stage = idle_stage_of(run, state.idle_allowance);
        // Only an answer of the source that shows the member away stops the session: a read that failed holds
        // the run until the next answer decides it.
        if (stage == kIdleStopStage && (!judged || observed.unanswered)) stage = kIdleStopStage - 1;
        if (stage == kIdleStopStage) {
            OV_INFO(kTarget, "No input for {}s, the allowance is {}s: {}s of the run move to idle time",
                    whole_millis(run) / 1000, state.idle_allowance, state.run_seconds);
            state.idle_delta = saturating_add(state.idle_delta, state.run_seconds);
            state.run_seconds = 0;
        }
    });
    set_idle_stage(controller, stage);
    return stage == kIdleStopStage ? IdleVerdict::AwayTooLong : IdleVerdict::Counted;
}

void credit_break(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    Instant now = env.clock();
    BootInstant boot_now = env.boot_clock();
    credit_and_save(controller, state, true, [&] {
        // After the action's credit is taken up, so that a run the pause settled isn't counted again: the
        // member acted to take the break, so what is left of a run is worked time. Nobody watches for absence
        // during a break, which counts as idle already.
        end_run_as_work(state);
        state.presence = std::max(state.presence, boot_now);
        // Work was credited up to the mark: a break the tracker found (no pause of the member's said where it
        // began) cuts the app slice there.
        cut_app_slice(state, state.last_active_mark);
        // A break is time the member chose to take: a tick held up by slow answers leaves none of it out, so
        // that a resume at any moment carries all of it.
        state.credit_uncapped = false;
        std::uint64_t credit = credit_whole_seconds(state.last_active_mark, now);
        if (!state.disable_idle) state.idle_delta = saturating_add(state.idle_delta, credit);
    });
    set_idle_stage(controller, 0);
}

void restart_idle_run(TrackerState& state, BootInstant now) {
    state.run_seconds = 0;
    state.presence = now;
}

void store_idle_stop(AgentController& controller, const TrackerState& state) {
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        controller.pending_idle_stop = PendingIdleStop{state.task_id, state.project_id, state.active_total(),
                                                       state.idle_total(), state.session_id};
    }
    controller.stopped_session = state.session_id;
    OV_INFO(kTarget, "Session {} stopped for idleness with {}s active / {}s idle", state.session_id,
            state.active_total(), state.idle_total());
}

}  // namespace ov::agent
