// Time away from the keyboard while a session is counted: the member's presence, read from the input feed on
// the tracker's ticks (a locked screen is nobody at work), the idle stage the page shows, and the open idle
// run, held apart from both totals until input returns (worked time) or the allowance runs out (idle time,
// and the session stops).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "agent/tracker.h"

namespace ov::agent {

// After this long without input the member looks away (stage 1), unless the allowance is shorter.
inline constexpr std::chrono::seconds kLookAwayAfter{60};

// The stage of an idle run `run` long against an allowance in seconds: 0 within kLookAwayAfter (or within
// the allowance when that is shorter), 1 from there, 2 from half the allowance, kIdleStopStage from the whole
// allowance. An allowance of 0 is none: always 0.
std::uint8_t idle_stage_of(Instant::duration run, std::uint64_t allowance_seconds);

enum class IdleVerdict { Counted, AwayTooLong };

// Whether the member, last present at `from`, was away the whole allowance by `to` (an allowance of 0 never
// runs out).
bool allowance_ran_out(BootInstant from, BootInstant to, std::uint64_t allowance_seconds);

// Credits the elapsed time of a counted session (the credit rule of credit_active_time, on the environment's
// monotonic clock) and saves it. With idle time counted for the session, the part of the credit that lies
// after the member's last input (the environment's source, else the activity meter's) joins the open run
// instead of the active total; the run is measured on the boot clock, so a suspend is time away. Input
// within the allowance ends the run as worked time; input after it is the member's return after a stop that
// was due. The lock is read only when there is new input, so a member away costs no more than the credit. A
// source that can't tell leaves the credit as work; a read that fails holds the run without stopping anybody,
// and the next answer decides it (input it reports ends the run as work, whenever it came). The stage is
// updated; at kIdleStopStage the whole run becomes idle time and the answer is AwayTooLong: the caller stops
// the session (store_idle_stop). Settings taken on a guess never stop a session.
IdleVerdict credit_counted_time(AgentController& controller, TrackerState& state, const TrackerEnv& env);

// The break's tick: the break's time is credited as idle (nothing where the project counts no idle time), all
// of it since the last credit, however late the tick, after an action's credit is taken up; an open run ends as
// worked time, since the member acted to take the break, and presence starts again now, with the stage at 0:
// nobody watches for absence during a break. The break cuts the app slice where the work was credited up to.
void credit_break(AgentController& controller, TrackerState& state, const TrackerEnv& env);

// Counting starts afresh (a session adopted): the run of another session is not this one's, and the member
// has the whole allowance from now.
void restart_idle_run(TrackerState& state, BootInstant now);

void set_idle_stage(AgentController& controller, std::uint8_t stage);

// The member was away longer than the allowance: the stop with the settled totals (the run already moved
// to idle) is stored for delivery, and the session is marked closed, so no poll re-opens it as abandoned.
// Call with the session's owner held.
void store_idle_stop(AgentController& controller, const TrackerState& state);

}  // namespace ov::agent
