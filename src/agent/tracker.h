// The tracker thread of a controller and the decisions it takes on its ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "capture/window.h"

namespace ov::agent {

// Body of the thread "ov-tracker": runs until the controller's stop signal is set.
void run_tracker_loop(std::shared_ptr<AgentController> controller);

// Sends a pending idle stop to the service. True when none is pending any more (none was, or it has just
// been delivered); false when the delivery failed and the stop stays pending.
bool deliver_pending_idle_stop(AgentController& controller);

enum class RecoveryOutcome { Recovered, NothingToRecover, Failed };

// Re-opens, with the counted totals, a session the service closed while this agent was still counting it
// (tracking, a session id, a task or project, some time counted). On success the counting restarts from the
// carried totals under the new session's id; a failure keeps the local session so the next poll tries again.
RecoveryOutcome recover_abandoned_session(AgentController& controller, TrackerState& state, const MonotonicClock& clock);

// Logs a warning when a busy activity window is mostly input the OS flagged as injected; at most once per
// kSyntheticWarningInterval of the clock per controller.
inline constexpr std::chrono::seconds kSyntheticWarningInterval{600};
void check_synthetic_input(AgentController& controller, const MonotonicClock& clock);

// Whether the window's application is one the service excludes from capture: its classified label, its
// application name or its process name, trimmed and lower-cased. Titles and addresses are never tested.
bool is_capture_excluded(AgentController& controller, const capture::WindowInfo& window);

// 64 random bits; production reads getrandom(2).
using RandomSource = std::function<std::uint64_t()>;
std::uint64_t os_random_u64();

// Seconds until the next screenshot: uniform over the controller's min..max (both included, drawn without
// modulo bias); min when max is below it.
std::uint64_t next_screenshot_delay(AgentController& controller, const RandomSource& random);

}  // namespace ov::agent
