// The member's own writes behind the page's dialogs: a manual time entry ("/api/time-entries"), a time-off
// request ("/api/time-off/requests") and a timesheet submission ("/api/timesheets/submit").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/api/frame.h"

namespace ov::client {

struct TimeEntry {
    std::string member_id;  // blank: the signed-in member's id from the service
    std::string project_id;
    std::optional<std::string> task_id;
    std::string date;
    std::int64_t duration_seconds = 0;
    std::string description;
};

inline constexpr const char* kMemberUnresolved = "Could not resolve your member profile";

// Each answers nullopt once the service accepted the write; values go out as given, for the service to judge.
std::optional<ApiError> save_time_entry(ApiClient& api, const TimeEntry& entry);
std::optional<ApiError> submit_time_off_request(ApiClient& api, const std::string& policy_id,
                                                const std::string& start_date, const std::string& end_date,
                                                const std::string& note);
std::optional<ApiError> submit_timesheet_period(ApiClient& api, const std::string& period_start,
                                                const std::string& period_end);

}  // namespace ov::client
