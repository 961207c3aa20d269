#include "client/api/limits.h"

#include "client/api/fields.h"
#include "client/api/frame.h"
#include "util.h"

namespace ov::client {

namespace {

std::int64_t count(const nlohmann::json& object, const char* name) { return member_i64(object, name).value_or(0); }

ActivitySplit activity_split_from(const nlohmann::json& value) {
    return {count(value, "activeSeconds"), count(value, "idleSeconds")};
}

nlohmann::ordered_json activity_split_json(const ActivitySplit& split) {
    nlohmann::ordered_json out;
    out["activeSeconds"] = split.active_seconds;
    out["idleSeconds"] = split.idle_seconds;
    return out;
}

}  // namespace

MemberLimits member_limits_from(const nlohmann::json& data) {
    MemberLimits r;
    r.daily_hours = member_number(data, "dailyHours").value_or(0.0);
    r.weekly_hours = member_number(data, "weeklyHours").value_or(0.0);
    r.uses_shifts = member_flag(data, "usesShifts").value_or(false);
    const nlohmann::json& allowance = member_or_null(data, "timerAllowance");
    r.worked_today_seconds = count(allowance, "workedTodaySeconds");
    r.worked_week_seconds = count(allowance, "workedWeekSeconds");
    r.allowed_remaining_seconds = member_i64(allowance, "allowedRemainingSeconds");
    r.limit_reached = member_flag(allowance, "limitReached").value_or(false);

    const nlohmann::json& today = member_or_null(data, "assignedToday");
    r.assigned_today.demand_seconds = count(today, "demandSeconds");
    r.assigned_today.planned_seconds = count(today, "plannedSeconds");
    r.assigned_today.deferred_seconds = count(today, "deferredSeconds");
    r.assigned_today.rollover_seconds = count(today, "rolloverSeconds");
    r.assigned_today.task_count = count(today, "taskCount");
    const nlohmann::json& by_type = member_or_null(today, "byProjectType");
    r.assigned_today.normal = count(by_type, "normal");
    r.assigned_today.calling = count(by_type, "calling");

    const nlohmann::json& total = member_or_null(data, "assignedTotal");
    r.assigned_total.assigned_seconds = count(total, "assignedSeconds");
    r.assigned_total.worked_seconds = count(total, "workedSeconds");
    r.assigned_total.remaining_seconds = count(total, "remainingSeconds");
    r.assigned_total.task_count = count(total, "taskCount");
    r.assigned_total.project_count = count(total, "projectCount");

    r.working_today = member_flag(data, "workingToday").value_or(true);
    r.is_makeup_day = member_flag(data, "isMakeupDay").value_or(false);
    r.today_activity = activity_split_from(member_or_null(data, "todayActivity"));
    const nlohmann::json& project_today = member_or_null(data, "projectTodayActivity");
    if (!project_today.is_null()) r.project_today_activity = activity_split_from(project_today);
    return r;
}

nlohmann::ordered_json member_limits_json(const MemberLimits& r) {
    nlohmann::ordered_json out;
    out["dailyHours"] = finite_or_null(r.daily_hours);
    out["weeklyHours"] = finite_or_null(r.weekly_hours);
    out["usesShifts"] = r.uses_shifts;
    out["workedTodaySeconds"] = r.worked_today_seconds;
    out["workedWeekSeconds"] = r.worked_week_seconds;
    out["allowedRemainingSeconds"] =
        r.allowed_remaining_seconds ? nlohmann::ordered_json(*r.allowed_remaining_seconds) : nlohmann::ordered_json();
    out["limitReached"] = r.limit_reached;
    nlohmann::ordered_json today;
    today["demandSeconds"] = r.assigned_today.demand_seconds;
    today["plannedSeconds"] = r.assigned_today.planned_seconds;
    today["deferredSeconds"] = r.assigned_today.deferred_seconds;
    today["rolloverSeconds"] = r.assigned_today.rollover_seconds;
    today["taskCount"] = r.assigned_today.task_count;
    today["byProjectType"]["normal"] = r.assigned_today.normal;
    today["byProjectType"]["calling"] = r.assigned_today.calling;
    out["assignedToday"] = std::move(today);
    nlohmann::ordered_json total;
    total["assignedSeconds"] = r.assigned_total.assigned_seconds;
    total["workedSeconds"] = r.assigned_total.worked_seconds;
    total["remainingSeconds"] = r.assigned_total.remaining_seconds;
    total["taskCount"] = r.assigned_total.task_count;
    total["projectCount"] = r.assigned_total.project_count;
    out["assignedTotal"] = std::move(total);
    out["workingToday"] = r.working_today;
    out["isMakeupDay"] = r.is_makeup_day;
    out["todayActivity"] = activity_split_json(r.today_activity);
    out["projectTodayActivity"] =
        r.project_today_activity ? activity_split_json(*r.project_today_activity) : nlohmann::ordered_json();
    return out;
}

std::optional<MemberLimits> fetch_member_limits(ApiClient& api, const std::optional<std::string>& project_id) {
    std::string path = "/api/activity/limits";
    if (project_id) {
        std::string_view trimmed = trim_unicode_whitespace(*project_id);
        if (!trimmed.empty()) path += "?projectId=" + encode_component(trimmed);
    }
    auto data = get_data(api, path);
    if (!data) return std::nullopt;
    return member_limits_from(*data);
}

}  // namespace ov::client
