// The tracker thread of a controller and the decisions it takes on its ticks.
#pragma once

#include <memory>

#include "agent/controller.h"

namespace ov::agent {

// Body of the thread "ov-tracker": runs until the controller's stop signal is set.
void run_tracker_loop(std::shared_ptr<AgentController> controller);

// Sends a pending idle stop to the service. True when none is pending any more (none was, or it has just
// been delivered); false when the delivery failed and the stop stays pending.
bool deliver_pending_idle_stop(AgentController& controller);

}  // namespace ov::agent
