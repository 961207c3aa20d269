// The member's figures of the current week from the service's general dashboard ("/api/dashboard/general").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct WeeklyActivityEntry {
    std::string key;
    std::string label;
    double active_hours = 0;
    double idle_hours = 0;
};

struct RecentProjectEntry {
    std::string id;
    std::string name;
    double progress = 0;
    std::uint32_t member_count = 0;  // the low 32 bits of the service's count
};

struct DashboardSummary {
    double activity_week_percent = 0;
    std::vector<WeeklyActivityEntry> weekly_activity;
    std::vector<RecentProjectEntry> recent_projects;
};

// One entry per element, in order; an element that is not an object gives an entry of defaults.
std::vector<WeeklyActivityEntry> read_weekly_activity(const nlohmann::json& items);
std::vector<RecentProjectEntry> read_recent_projects(const nlohmann::json& items);

// From the member "me" of the answer's "data"; missing or mistyped members take their defaults.
DashboardSummary dashboard_summary_from(const nlohmann::json& me);

nlohmann::ordered_json dashboard_summary_json(const DashboardSummary& summary);

// nullopt for every failure and for an answer without "/data/me".
std::optional<DashboardSummary> fetch_dashboard_summary(ApiClient& api);

}  // namespace ov::client
