// The tracking context of one signed-in run, and the slot of AppState that holds it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace ov::agent {

struct AgentController {
    std::atomic<bool> paused{false};
};

// Holds at most one controller; empty at start-up, filled or replaced by start_tracking, never emptied.
struct ControllerSlot {
    std::mutex mutex;
    std::shared_ptr<AgentController> controller;
};

}  // namespace ov::agent
