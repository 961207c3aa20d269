#include "client/api/task_time.h"

#include <cmath>

namespace ov::client {

namespace {

std::optional<std::uint64_t> count(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
}

std::optional<std::int64_t> signed_count(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    return v ? json_int64(*v) : std::nullopt;
}

std::optional<double> number(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<bool> flag(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> text(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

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
    r.active_seconds = count(data, "activeSeconds").value_or(0);
    r.idle_seconds = count(data, "idleSeconds").value_or(0);
    r.task_status = text(data, "taskStatus").value_or("");
    r.estimated_seconds = count(data, "estimatedSeconds");
    r.overtime_seconds = count(data, "overtimeSeconds");
    r.working_days = count(data, "workingDays");
    r.hours_per_day = number(data, "hoursPerDay");
    r.overtime_hours_per_day = number(data, "overtimeHoursPerDay");
    r.progress_percent = number(data, "progressPercent");
    static const nlohmann::json kNone;
    const nlohmann::json* allowance = json_member(data, "timerAllowance");
    const nlohmann::json& a = allowance && allowance->is_object() ? *allowance : kNone;
    r.worked_today_seconds = count(a, "workedTodaySeconds");
    r.worked_today_on_task_seconds = count(a, "workedTodayOnTaskSeconds");
    r.allowed_remaining_seconds = signed_count(a, "allowedRemainingSeconds");
    r.limit_reached = flag(a, "limitReached").value_or(false);
    r.allowance_message = text(a, "message");
    r.disable_idle_time = flag(data, "disableIdleTime").value_or(false);
    r.idle_time_seconds = count(data, "idleTimeSeconds").value_or(450);
    r.shared_budget = flag(data, "sharedBudget").value_or(false);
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

std::optional<TaskTimeTracking> fetch_task_time_tracking(ApiClient& locked, const std::string& task_id) {
    auto result = authed_request(locked, "GET", "/api/tasks/" + encode_component(task_id) + "/time-tracking");
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return std::nullopt;
    auto data = answer_data(*response);
    if (!data) return std::nullopt;
    return task_time_tracking_from(*data);
}

}  // namespace ov::client
