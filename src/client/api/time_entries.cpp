#include "client/api/time_entries.h"

#include "util.h"

namespace ov::client {

namespace {

std::optional<ApiError> post_signed_in(ApiClient& api, const std::string& path, const nlohmann::json& body,
                                       const char* default_text) {
    auto bearer = bearer_value(api);
    if (!bearer) return ApiError::not_signed_in();
    return post_json(api, *bearer, api.base_url + path, body, default_text);
}

}  // namespace

std::optional<ApiError> save_time_entry(ApiClient& api, const TimeEntry& entry) {
    // The member id is settled before the sign-in check, so a blank id always asks the service first.
    std::string member_id = entry.member_id;
    if (trim_unicode_whitespace(member_id).empty()) {
        auto viewer = resolve_viewer_member_id(api);
        if (!viewer) return ApiError::text(kMemberUnresolved);
        member_id = *viewer;
    }
    nlohmann::json body = {
        {"billable", true},
        {"date", entry.date},
        {"description", entry.description},
        {"duration", entry.duration_seconds},
        {"end_time", nullptr},
        {"member_id", member_id},
        {"project_id", entry.project_id},
        {"source", "manual"},
        {"start_time", nullptr},
        {"status", "pending"},
    };
    if (entry.task_id && !trim_unicode_whitespace(*entry.task_id).empty()) body["task_id"] = *entry.task_id;
    return post_signed_in(api, "/api/time-entries", body, "Could not save the time entry");
}

std::optional<ApiError> submit_time_off_request(ApiClient& api, const std::string& policy_id,
                                                const std::string& start_date, const std::string& end_date,
                                                const std::string& note) {
    nlohmann::json body = {{"endDate", end_date}, {"note", note}, {"policyId", policy_id}, {"startDate", start_date}};
    return post_signed_in(api, "/api/time-off/requests", body, "Could not submit the request");
}

std::optional<ApiError> submit_timesheet_period(ApiClient& api, const std::string& period_start,
                                                const std::string& period_end) {
    nlohmann::json body = {{"periodEnd", period_end}, {"periodStart", period_start}};
    return post_signed_in(api, "/api/timesheets/submit", body, "Could not submit the timesheet");
}

}  // namespace ov::client
