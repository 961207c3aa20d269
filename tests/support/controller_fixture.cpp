#include "support/controller_fixture.h"

#include "support/temp_dir.h"
#include "util.h"

namespace ov::test {

std::shared_ptr<agent::AgentController> controller_for(const TempDir& dir, std::shared_ptr<client::ApiClient> client) {
    auto controller = std::make_shared<agent::AgentController>();
    controller->classifications_file = dir.file("classifications.json");
    controller->queue_file = dir.file("pending-events.jsonl");
    controller->progress_file = dir.file("tracker-progress.json");
    controller->api_client = std::move(client);
    controller->activity_meter = capture::make_activity_meter(unix_millis_now());
    controller->activity_meter->feed = nullptr;
    // The member never leaves the keyboard unless a test moves the last input back.
    capture::set_last_input(*controller->activity_meter, BootInstant::max());
    return controller;
}

std::optional<std::string> current_session_id(agent::AgentController& controller) {
    std::lock_guard lock(controller.session_id_mutex);
    return controller.current_session_id;
}

}  // namespace ov::test
