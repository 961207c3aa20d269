// The member's working-time limits and today's standing against them ("/api/activity/limits").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct ActivitySplit {
    std::int64_t active_seconds = 0;
    std::int64_t idle_seconds = 0;
};

struct AssignedToday {
    std::int64_t demand_seconds = 0;
    std::int64_t planned_seconds = 0;
    std::int64_t deferred_seconds = 0;
    std::int64_t rollover_seconds = 0;
    std::int64_t task_count = 0;
    std::int64_t normal = 0;   // of byProjectType
    std::int64_t calling = 0;  // of byProjectType
};

struct AssignedTotal {
    std::int64_t assigned_seconds = 0;
    std::int64_t worked_seconds = 0;
    std::int64_t remaining_seconds = 0;
    std::int64_t task_count = 0;
    std::int64_t project_count = 0;
};

struct MemberLimits {
    double daily_hours = 0;
    double weekly_hours = 0;
    bool uses_shifts = false;
    std::int64_t worked_today_seconds = 0;
    std::int64_t worked_week_seconds = 0;
    std::optional<std::int64_t> allowed_remaining_seconds;
    bool limit_reached = false;
    AssignedToday assigned_today;
    AssignedTotal assigned_total;
    bool working_today = true;
    bool is_makeup_day = false;
    ActivitySplit today_activity;
    std::optional<ActivitySplit> project_today_activity;
};

// From the answer's "data"; a value that is not an object gives the record of defaults. Counts are JSON
// integers within signed 64 bits (anything else 0), hours any JSON number, flags JSON booleans.
MemberLimits member_limits_from(const nlohmann::json& data);

nlohmann::ordered_json member_limits_json(const MemberLimits& limits);

// The limits, with "?projectId=" when `project_id` holds something once trimmed; nullopt for every failure and
// for an answer without "data".
std::optional<MemberLimits> fetch_member_limits(ApiClient& api, const std::optional<std::string>& project_id);

}  // namespace ov::client
