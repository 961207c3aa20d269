#include "agent/tracking_settings.h"

#include <utility>
#include <vector>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "client/api/frame.h"
#include "client/http.h"
#include "util.h"

namespace ov::agent {

namespace {

// The answer's JSON body on a 2xx, else nullopt.
std::optional<nlohmann::json> settings_answer(AgentController& controller, std::string_view path) {
    auto answer = client::get_json(*controller.api_client, path);
    auto* got = std::get_if<client::GetAnswer>(&answer);
    if (!got) return std::nullopt;
    return got->body;
}

}  // namespace

std::string capture_exclusion_key(std::string_view name) { return to_lower_unicode(trim_unicode_whitespace(name)); }

void refresh_classifications(AgentController& controller) {
    auto body = settings_answer(controller, "/api/classification/categories");
    if (!body) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto* data = client::json_member(*body, "data");
    if (data && data->is_array()) {
        for (const auto& item : *data) {
            const std::string* match = client::json_string(item, "matchType");
            const std::string* pattern = client::json_string(item, "pattern");
            const std::string* name = client::json_string(item, "displayName");
            if (match && *match == "app" && pattern && name) pairs.emplace_back(*pattern, *name);
        }
    }
    capture::save_classification_cache(controller.classifications_file, pairs);
    capture::ClassificationMap map;
    for (auto& [pattern, name] : pairs) map[std::move(pattern)] = std::move(name);
    std::lock_guard lock(controller.classification_mutex);
    controller.classification_map.swap(map);
}

void refresh_capture_exclusions(AgentController& controller) {
    auto body = settings_answer(controller, "/api/compliance/capture-exclusions/effective");
    if (!body) return;
    CaptureExclusions exclusions;
    const auto* data = client::json_member(*body, "data");
    const auto* apps = data ? client::json_member(*data, "apps") : nullptr;
    if (apps && apps->is_array()) {
        for (const auto& item : *apps) {
            if (!item.is_string()) continue;
            std::string key = capture_exclusion_key(item.get_ref<const std::string&>());
            if (!key.empty()) exclusions.insert(std::move(key));
        }
    }
    std::lock_guard lock(controller.exclusions_mutex);
    controller.capture_exclusions.swap(exclusions);
}

void refresh_scoring_settings(AgentController& controller) {
    auto body = settings_answer(controller, "/api/activity/scoring-settings");
    if (!body) return;
    const auto* data = client::json_member(*body, "data");
    if (!data) return;
    std::uint64_t values[5];
    const char* keys[5] = {"saturationEvents", "windowMs", "screenshotMinDelaySec", "screenshotMaxDelaySec",
                           "idleThresholdSec"};
    for (int i = 0; i < 5; ++i) {
        const auto* member = client::json_member(*data, keys[i]);
        auto count = member ? json_count(*member) : std::nullopt;
        if (!count) return;
        values[i] = *count;
    }
    auto [saturation, window, min_delay, max_delay, idle_threshold] = values;
    if (saturation != 0) controller.activity_meter->saturation_events = saturation;
    if (window != 0) controller.activity_meter->window_ms = window;
    if (min_delay >= 1 && min_delay <= max_delay) {
        controller.screenshot_min_delay = min_delay;
        controller.screenshot_max_delay = max_delay;
    }
    if (idle_threshold != 0) controller.org_idle_threshold = idle_threshold;
}

}  // namespace ov::agent
