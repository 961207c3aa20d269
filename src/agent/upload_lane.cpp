#include "agent/upload_lane.h"

#include "log.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::upload_lane";

void run_one(const std::function<void()>& upload) {
    try {
        upload();
    } catch (...) {
        // A fixed marker only: a failure's text may carry what the service answered.
        OV_WARN(kTarget, "An upload on the uploads' lane failed: {}", "unexpected failure");
    }
}

// Takes the uploads out until none waits; the thread ends with the last.
void drain(const std::shared_ptr<UploadLane>& lane) {
    for (;;) {
        std::function<void()> upload;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->waiting.empty()) {
                lane->running = false;
                return;
            }
            upload = std::move(lane->waiting.front());
            lane->waiting.pop_front();
        }
        run_one(upload);
    }
}

}  // namespace

bool hand_to_uploads(const std::shared_ptr<UploadLane>& lane, std::function<void()> upload) {
    {
        std::lock_guard lock(lane->mutex);
        if (lane->waiting.size() >= kUploadsWaitingLimit) return false;
        lane->waiting.push_back(std::move(upload));
        if (lane->running) return true;
        lane->running = true;
    }
    if (spawn_named_thread("ov-uploads", [lane] { drain(lane); })) return true;
    // No thread: this one takes the uploads out, the one just handed among them.
    drain(lane);
    return true;
}

}  // namespace ov::agent
