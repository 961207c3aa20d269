#include "agent/view_commands.h"

#include "client/api/app_breakdown.h"
#include "client/api/member_profile.h"
#include "client/api/screenshots.h"
#include "client/api/task_detail.h"
#include "client/api/time_entries.h"
#include "client/api/view_answer.h"
#include "client/api/workspace.h"
#include "client/http.h"
#include "log.h"
#include "settings.h"
#include "state.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kViewsTarget = "orvane_agent_lib::agent::controller";
constexpr const char* kClientTarget = "orvane_agent_lib::client::api";

std::string text_arg(const CommandContext& c, const char* key) { return c.args[key].get<std::string>(); }

std::optional<std::string> optional_text_arg(const CommandContext& c, const char* key) {
    const auto& value = c.args[key];
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// One GET of a logged view: the 2xx body, or nullopt. A 404 means nothing to show and stays silent; every other
// failure is logged here.
std::optional<nlohmann::json> load_logged_view(client::ApiClient& api, std::string_view path,
                                               std::string_view warning) {
    auto answer = client::get_view(api, path);
    if (auto* error = std::get_if<client::ApiError>(&answer)) {
        OV_WARN(kViewsTarget, warning, client::api_error_text(*error));
        return std::nullopt;
    }
    if (auto* body = std::get_if<nlohmann::json>(&answer)) return std::move(*body);
    return std::nullopt;
}

// A logged view's "data" as `read` gives it, or the empty record when the view failed or sent no "data".
template <typename Read>
auto read_logged_view(client::ApiClient& api, const std::string& path, std::string_view warning, Read read) {
    using Record = decltype(read(nlohmann::json()));
    auto body = load_logged_view(api, path, warning);
    const auto* data = body ? client::json_member(*body, "data") : nullptr;
    return data ? read(*data) : Record{};
}

Outcome answer_write(const std::optional<client::ApiError>& error) {
    if (error) return Outcome::reject(client::api_error_text(*error));
    return Outcome::resolve(nullptr);
}

}  // namespace

Outcome get_task_detail_command(CommandContext& c) {
    std::string task_id(trim_unicode_whitespace(text_arg(c, "taskId")));
    if (task_id.empty()) return Outcome::resolve(nullptr);
    auto detail = client::fetch_task_detail(*c.state->api_client, task_id);
    if (!detail) return Outcome::resolve(nullptr);
    return Outcome::resolve(client::task_detail_json(*detail));
}

Outcome get_member_profile_command(CommandContext& c) {
    auto profile = client::fetch_member_profile(*c.state->api_client);
    if (!profile) return Outcome::resolve(nullptr);
    return Outcome::resolve(client::member_profile_json(*profile));
}

Outcome set_member_timezone_command(CommandContext& c) {
    std::string zone = text_arg(c, "timezone");
    auto refusal = client::post_member_timezone(*c.state->api_client, zone);
    if (refusal) return Outcome::reject(*refusal);
    // The service owns the time zone and has accepted it, so a local write that fails does not undo the
    // change; it is only logged.
    auto stored = update_preferences(*c.state, [&](UserPreferences& prefs) {
        prefs.memberTimezone = zone;
        return true;
    });
    if (stored) OV_WARN(kClientTarget, "Could not store the time zone in the preferences: {}", *stored);
    return Outcome::resolve(nullptr);
}

Outcome get_agent_workspace_command(CommandContext& c) {
    auto& api = *c.state->api_client;
    auto body = load_logged_view(api, "/api/activity/workspace", "Could not load workspace: {}");
    const auto* data = body ? client::json_member(*body, "data") : nullptr;
    if (!data || data->is_null()) return Outcome::resolve(nullptr);
    auto workspace = client::agent_workspace_from(*data);
    if (!workspace) {
        OV_WARN(kViewsTarget, "Could not load workspace: {}", client::api_error_text(client::ApiError::network()));
        return Outcome::resolve(nullptr);
    }
    return Outcome::resolve(client::agent_workspace_json(*workspace));
}

Outcome get_project_app_breakdown_command(CommandContext& c) {
    std::string path = "/api/activity/project-app-breakdown?projectId=" + client::encode_component(text_arg(c, "projectId"));
    auto breakdown = read_logged_view(*c.state->api_client, path, "Could not load this project's app breakdown: {}",
                                      client::project_app_breakdown_from);
    return Outcome::resolve(client::project_app_breakdown_json(breakdown));
}

Outcome get_my_screenshots_command(CommandContext& c) {
    const auto& limit = c.args["limit"];
    std::uint32_t count = limit.is_null() ? client::kDefaultScreenshotLimit : limit.get<std::uint32_t>();
    std::string path = client::my_screenshots_path(count, optional_text_arg(c, "projectId"));
    auto refs = read_logged_view(*c.state->api_client, path, "Could not load screenshots: {}",
                                 client::screenshot_refs_from);
    return Outcome::resolve(client::screenshot_refs_json(refs));
}

Outcome get_screenshot_image_command(CommandContext& c) {
    std::string image = client::fetch_screenshot_image(*c.state->api_client, text_arg(c, "screenshotId"));
    return Outcome::resolve(image);
}

Outcome create_time_entry_command(CommandContext& c) {
    client::TimeEntry entry{
        .member_id = text_arg(c, "memberId"),
        .project_id = text_arg(c, "projectId"),
        .task_id = optional_text_arg(c, "taskId"),
        .date = text_arg(c, "date"),
        .duration_seconds = c.args["durationSeconds"].get<std::int64_t>(),
        .description = text_arg(c, "description"),
    };
    return answer_write(client::save_time_entry(*c.state->api_client, entry));
}

Outcome request_time_off_command(CommandContext& c) {
    return answer_write(client::submit_time_off_request(*c.state->api_client, text_arg(c, "policyId"),
                                                        text_arg(c, "startDate"), text_arg(c, "endDate"),
                                                        text_arg(c, "note")));
}

Outcome submit_timesheet_command(CommandContext& c) {
    return answer_write(client::submit_timesheet_period(*c.state->api_client, text_arg(c, "periodStart"),
                                                        text_arg(c, "periodEnd")));
}

}  // namespace ov::agent
