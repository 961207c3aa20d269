// The time a member's work on one project spent in each application ("/api/activity/project-app-breakdown").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::client {

struct ProjectAppTime {
    std::string app_name;
    std::uint64_t total_seconds = 0;
};

struct ProjectAppBreakdown {
    std::vector<ProjectAppTime> apps;
    std::uint64_t total_seconds = 0;
    std::uint32_t app_count = 0;
    std::uint64_t shown_seconds = 0;
};

// From the service's "data": an array of app items (bad ones skipped, totals recomputed) or an object taken
// as it stands but all or nothing; anything else, or one bad member of the object, gives the empty breakdown.
ProjectAppBreakdown project_app_breakdown_from(const nlohmann::json& data);

// {"apps": [{"appName", "totalSeconds"}], "totalSeconds", "appCount", "shownSeconds"}.
nlohmann::ordered_json project_app_breakdown_json(const ProjectAppBreakdown& breakdown);

}  // namespace ov::client
