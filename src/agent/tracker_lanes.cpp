#include "agent/tracker_lanes.h"

#include "log.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::tracker_lanes";

void run_and_finish(LaneCall& call, const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        // A fixed marker only: a failure's text may carry what the service answered.
        OV_WARN(kTarget, "The tracker's work on its lane failed: {}", "unexpected failure");
    }
    {
        std::lock_guard lock(call.mutex);
        call.done = true;
    }
    call.finished.notify_all();
}

}  // namespace

void start_on_lane(const std::shared_ptr<LaneCall>& call, const std::string& thread_name, std::function<void()> work) {
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    if (spawn_named_thread(thread_name, [call, shared] { run_and_finish(*call, *shared); })) return;
    run_and_finish(*call, *shared);
}

bool lane_call_done(LaneCall& call, std::chrono::milliseconds limit) {
    std::unique_lock lock(call.mutex);
    return call.finished.wait_for(lock, limit, [&] { return call.done; });
}

}  // namespace ov::agent
