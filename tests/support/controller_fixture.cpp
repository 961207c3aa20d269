#include "support/controller_fixture.h"

#include "client/http.h"
#include "config.h"
#include "state.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::test {

AppStateHandle signed_in_state(FakeService& fake, const TempDir& dir, const std::string& member_id) {
    AgentConfig config;
    config.api_url = config.auth_url = config.identity_url = fake.url();
    config.classifications_file = dir.file("classifications.json");
    config.queue_file = dir.file("pending-events.jsonl");
    config.progress_file = dir.file("tracker-progress.json");
    auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(std::chrono::seconds(15)));
    AppStateHandle state = make_app_state(config, http, nullptr, 0);
    state->activity_meter->feed = nullptr;
    state->api_client->id_token =
        fake.mint_id_token(member_id, static_cast<std::int64_t>(unix_millis_now() / 1000) + 86400);
    return state;
}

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
