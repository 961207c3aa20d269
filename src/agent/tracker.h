// The tracker thread of a controller and the decisions it takes on its ticks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/controller.h"
#include "agent/counted_time.h"

namespace ov::agent {

inline constexpr std::chrono::seconds kTickInterval{5};
inline constexpr std::chrono::seconds kQueueFlushInterval{30};

// The tracker's monotonic clock; tests put in their own.
using TrackerClock = std::function<std::chrono::steady_clock::time_point()>;
// Waits between ticks until the next one is due or the controller's stop is requested.
using TrackerSleeper = std::function<void(AgentController&)>;

std::chrono::steady_clock::time_point steady_now();
void sleep_until_next_tick(AgentController& controller);

// Body of the thread "ov-tracker": ticks, then sleeps, until the controller's stop signal is set. A tick
// that fails is logged and the loop goes on with the state as the failure left it.
void run_tracker_loop(std::shared_ptr<AgentController> controller, TrackerClock clock = steady_now,
                      TrackerSleeper sleep = sleep_until_next_tick);

// One tick: the offline queue is flushed when its time has come (30 s after the previous flush).
void tracker_tick(AgentController& controller, TrackerState& state, const TrackerClock& clock);

// Sends a pending idle stop to the service. True when none is pending any more (none was, or it has just
// been delivered); false when the delivery failed and the stop stays pending.
bool deliver_pending_idle_stop(AgentController& controller);

}  // namespace ov::agent
