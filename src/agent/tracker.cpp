#include "agent/tracker.h"

#include "client/api/session.h"
#include "log.h"
#include "queue.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::tracker";

std::optional<std::string> none_if_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

void sleep_until_next_tick(AgentController& controller) { wait_for_stop(controller.stop_requested, kTickInterval); }

void run_tracker_loop(std::shared_ptr<AgentController> controller, TrackerClock clock, TrackerSleeper sleep) {
    queue::remove_stale_siblings(controller->queue_file);
    TrackerState state;
    state.next_queue_flush = clock();  // the first tick flushes
    while (!controller->stop_requested.requested.load(std::memory_order_acquire)) {
        try {
            tracker_tick(*controller, state, clock);
        } catch (...) {
            // A fixed marker only: a failure's own text may carry captured titles or addresses.
            OV_WARN(kTarget, "Tracker tick failed: {}", "unexpected failure");
        }
        sleep(*controller);
    }
}

void tracker_tick(AgentController& controller, TrackerState& state, const TrackerClock& clock) {
    auto now = clock();
    if (now >= state.next_queue_flush) {
        state.next_queue_flush = now + kQueueFlushInterval;
        queue::flush_offline_queue(controller);
    }
}

bool deliver_pending_idle_stop(AgentController& controller) {
    PendingIdleStop stop;
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        if (!controller.pending_idle_stop) return true;
        stop = *controller.pending_idle_stop;
    }
    client::SessionUpdate update{"stop", none_if_empty(stop.task_id), none_if_empty(stop.project_id),
                                 stop.active_seconds, stop.idle_seconds, std::nullopt};
    bool delivered;
    {
        std::lock_guard lock(controller.api_client->mutex);
        delivered = std::holds_alternative<client::SessionStatus>(client::update_session(*controller.api_client, update));
    }
    if (!delivered) {
        OV_WARN(kTarget, "Idle-stop still undelivered, retrying next tick");
        return false;
    }
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        controller.pending_idle_stop.reset();
    }
    OV_INFO(kTarget, "Pending idle-stop delivered");
    return true;
}

}  // namespace ov::agent
