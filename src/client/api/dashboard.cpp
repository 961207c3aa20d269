#include "client/api/dashboard.h"

#include "client/api/fields.h"

namespace ov::client {

std::vector<WeeklyActivityEntry> read_weekly_activity(const nlohmann::json& items) {
    std::vector<WeeklyActivityEntry> out;
    if (!items.is_array()) return out;
    for (const auto& item : items)
        out.push_back({member_text(item, "key").value_or(""), member_text(item, "label").value_or(""),
                       member_number(item, "activeHours").value_or(0.0), member_number(item, "idleHours").value_or(0.0)});
    return out;
}

std::vector<RecentProjectEntry> read_recent_projects(const nlohmann::json& items) {
    std::vector<RecentProjectEntry> out;
    if (!items.is_array()) return out;
    for (const auto& item : items)
        out.push_back({member_text(item, "id").value_or(""), member_text(item, "name").value_or(""),
                       member_number(item, "progress").value_or(0.0),
                       static_cast<std::uint32_t>(member_u64(item, "memberCount").value_or(0))});
    return out;
}

DashboardSummary dashboard_summary_from(const nlohmann::json& me) {
    DashboardSummary s;
    s.activity_week_percent = member_number(member_or_null(me, "stats"), "activityWeekPercent").value_or(0.0);
    s.weekly_activity = read_weekly_activity(member_or_null(me, "weeklyActivity"));
    s.recent_projects = read_recent_projects(member_or_null(me, "recentProjects"));
    return s;
}

nlohmann::ordered_json dashboard_summary_json(const DashboardSummary& s) {
    nlohmann::ordered_json out;
    out["activityWeekPercent"] = finite_or_null(s.activity_week_percent);
    out["weeklyActivity"] = nlohmann::ordered_json::array();
    for (const auto& day : s.weekly_activity) {
        nlohmann::ordered_json entry;
        entry["key"] = day.key;
        entry["label"] = day.label;
        entry["activeHours"] = finite_or_null(day.active_hours);
        entry["idleHours"] = finite_or_null(day.idle_hours);
        out["weeklyActivity"].push_back(std::move(entry));
    }
    out["recentProjects"] = nlohmann::ordered_json::array();
    for (const auto& project : s.recent_projects) {
        nlohmann::ordered_json entry;
        entry["id"] = project.id;
        entry["name"] = project.name;
        entry["progress"] = finite_or_null(project.progress);
        entry["memberCount"] = project.member_count;
        out["recentProjects"].push_back(std::move(entry));
    }
    return out;
}

std::optional<DashboardSummary> fetch_dashboard_summary(ApiClient& api) {
    auto result = authed_request(api, "GET", "/api/dashboard/general");
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return std::nullopt;
    auto body = parse_json(response->body);
    if (!body) return std::nullopt;
    const nlohmann::json* data = json_member(*body, "data");
    const nlohmann::json* me = data ? json_member(*data, "me") : nullptr;
    if (!me) return std::nullopt;
    return dashboard_summary_from(*me);
}

}  // namespace ov::client
