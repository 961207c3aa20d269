// The fake service's tracking settings: application categories, capture exclusions and scoring settings.
#include "support/fake_service.h"
#include "support/request_gate.h"

namespace ov::test {

struct FakeService::Settings {
    std::mutex mutex;  // guards everything below
    nlohmann::json categories = nlohmann::json::array();
    nlohmann::json exclusions = {{"apps", nlohmann::json::array()}};
    nlohmann::json scoring = {{"saturationEvents", 120},
                              {"windowMs", 60000},
                              {"screenshotMinDelaySec", 90},
                              {"screenshotMaxDelaySec", 210},
                              {"idleThresholdSec", 60}};
    RequestGate reads;
};

void FakeService::hold_settings_reads() { settings_->reads.close(settings_->mutex); }

bool FakeService::wait_for_held_settings_read(std::chrono::milliseconds at_most) {
    return settings_->reads.wait_for_held(settings_->mutex, at_most);
}

void FakeService::release_settings_reads() { settings_->reads.open(settings_->mutex); }

void FakeService::set_categories(nlohmann::json data) {
    std::lock_guard lock(settings_->mutex);
    settings_->categories = std::move(data);
}

void FakeService::set_capture_exclusions(nlohmann::json data) {
    std::lock_guard lock(settings_->mutex);
    settings_->exclusions = std::move(data);
}

void FakeService::set_scoring_settings(nlohmann::json data) {
    std::lock_guard lock(settings_->mutex);
    settings_->scoring = std::move(data);
}

void FakeService::install_settings_routes() {
    settings_ = std::make_shared<Settings>();
    auto settings = settings_;
    auto serve = [this, settings](nlohmann::json Settings::*field) {
        return [this, settings, field](const RecordedRequest& r, auto&) {
            if (!bearer_member(r)) return Answer::json(401, {{"error", "Unauthorized"}});
            std::unique_lock lock(settings->mutex);
            settings->reads.pass(lock);
            return Answer::json(200, {{"data", (*settings).*field}});
        };
    };
    route("GET", "/api/classification/categories", serve(&Settings::categories));
    route("GET", "/api/compliance/capture-exclusions/effective", serve(&Settings::exclusions));
    route("GET", "/api/activity/scoring-settings", serve(&Settings::scoring));
}

}  // namespace ov::test
