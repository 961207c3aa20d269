#include "agent/tracker.h"

#include "client/api/session.h"
#include "log.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::tracker";

std::optional<std::string> none_if_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

void run_tracker_loop(std::shared_ptr<AgentController> controller) {
    while (!wait_for_stop(controller->stop_requested, std::chrono::seconds(5))) {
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
