#include "client/api/task_time.h"

#include <cmath>

#include "client/api/fields.h"
#include "client/api/frame.h"

namespace ov::client {

namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, double>)
        if (!std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace

TaskTimeTracking task_time_tracking_from(const nlohmann::json& data) {
    TaskTimeTracking r;
    r.active_seconds = member_u64(data, "activeSeconds").value_or(0);
    r.idle_seconds = member_u64(data, "idleSeconds").value_or(0);
    r.task_status = member_text(data, "taskStatus").value_or("");
    r.estimated_seconds = member_u64(data, "estimatedSeconds");
    r.overtime_seconds = member_u64(data, "overtimeSeconds");
    r.working_days = member_u64(data, "workingDays");
    r.hours_per_day = member_number(data, "hoursPerDay");
    r.overtime_hours_per_day = member_number(data, "overtimeHoursPerDay");
    r.progress_percent = member_number(data, "progressPercent");
    const nlohmann::json& a = member_or_null(data, "timerAllowance");
    r.worked_today_seconds = member_u64(a, "workedTodaySeconds");
    r.worked_today_on_task_seconds = member_u64(a, "workedTodayOnTaskSeconds");
    r.allowed_remaining_seconds = member_i64(a, "allowedRemainingSeconds");
    r.limit_reached = member_flag(a, "limitReached").value_or(false);
    r.allowance_message = member_text(a, "message");
    r.disable_idle_time = member_flag(data, "disableIdleTime").value_or(false);
    r.idle_time_seconds = member_u64(data, "idleTimeSeconds").value_or(450);
    r.shared_budget = member_flag(data, "sharedBudget").value_or(false);
    return r;
}

nlohmann::ordered_json task_time_tracking_json(const TaskTimeTracking& r) {
    nlohmann::ordered_json out;
    out["activeSeconds"] = r.active_seconds;
    out["idleSeconds"] = r.idle_seconds;
    out["taskStatus"] = r.task_status;
    out["estimatedSeconds"] = or_null(r.estimated_seconds);
    out["overtimeSeconds"] = or_null(r.overtime_seconds);
    out["workingDays"] = or_null(r.working_days);
    out["hoursPerDay"] = or_null(r.hours_per_day);
    out["overtimeHoursPerDay"] = or_null(r.overtime_hours_per_day);
    out["progressPercent"] = or_null(r.progress_percent);
    out["workedTodaySeconds"] = or_null(r.worked_today_seconds);
    out["workedTodayOnTaskSeconds"] = or_null(r.worked_today_on_task_seconds);
    out["allowedRemainingSeconds"] = or_null(r.allowed_remaining_seconds);
    out["limitReached"] = r.limit_reached;
    out["allowanceMessage"] = or_null(r.allowance_message);
    out["disableIdleTime"] = r.disable_idle_time;
    out["idleTimeSeconds"] = r.idle_time_seconds;
    out["sharedBudget"] = r.shared_budget;
    return out;
}

namespace {

// The read of the task's time, which also names its remembered answer.
std::string task_time_path(const std::string& task_id) {
    return "/api/tasks/" + encode_component(task_id) + "/time-tracking";
}

// The counters the agent's own last write carried for the task, kept beside the read's answer.
std::string written_counts_key(const std::string& task_id) { return task_time_path(task_id) + " (written)"; }

}  // namespace

std::optional<TaskTimeTracking> fetch_task_time_tracking(ApiClient& api, const std::string& task_id, bool* refused) {
    if (refused) *refused = false;
    std::string path = task_time_path(task_id);
    auto result = authed_request(api, "GET", path);
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response) return std::nullopt;
    if (!response->ok()) {
        if (refused) *refused = refused_outright(response->status);
        return std::nullopt;
    }
    auto data = answer_data(*response);
    if (!data) return std::nullopt;
    remember_answer(api, path, *data);
    return task_time_tracking_from(*data);
}

std::optional<TaskTimeTracking> remembered_task_time_tracking(ApiClient& api, const std::string& task_id,
                                                              std::chrono::seconds max_age) {
    auto data = remembered_answer(api, task_time_path(task_id), max_age);
    if (!data) return std::nullopt;
    return task_time_tracking_from(*data);
}

void remember_task_counts(ApiClient& api, const std::string& task_id, std::uint64_t active, std::uint64_t idle) {
    remember_answer(api, written_counts_key(task_id), {{"activeSeconds", active}, {"idleSeconds", idle}});
}

std::optional<TaskTimeTracking> latest_known_task_time(ApiClient& api, const std::string& task_id) {
    auto read = remembered_entry(api, task_time_path(task_id));
    auto written = remembered_entry(api, written_counts_key(task_id));
    const auto* latest = read ? &*read : nullptr;
    if (written && (!latest || written->at >= latest->at)) latest = &*written;
    if (!latest) return std::nullopt;
    return task_time_tracking_from(latest->body);
}

}  // namespace ov::client
