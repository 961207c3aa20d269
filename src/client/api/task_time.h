// A task's time-tracking view on the service ("/api/tasks/{id}/time-tracking").
#pragma once

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct TaskTimeTracking {
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    std::string task_status;
    std::optional<std::uint64_t> estimated_seconds;
    std::optional<std::uint64_t> overtime_seconds;
    std::optional<std::uint64_t> working_days;
    std::optional<double> hours_per_day;
    std::optional<double> overtime_hours_per_day;
    std::optional<double> progress_percent;
    std::optional<std::uint64_t> worked_today_seconds;
    std::optional<std::uint64_t> worked_today_on_task_seconds;
    std::optional<std::int64_t> allowed_remaining_seconds;
    bool limit_reached = false;
    std::optional<std::string> allowance_message;
    bool disable_idle_time = false;
    std::uint64_t idle_time_seconds = 450;
    bool shared_budget = false;
};

// The record from the service's "data" value; every member that is missing or of another type takes its
// default, and a "data" that isn't an object gives all defaults.
TaskTimeTracking task_time_tracking_from(const nlohmann::json& data);

// The page's form: the seventeen keys in the record's order, absent values as null.
nlohmann::ordered_json task_time_tracking_json(const TaskTimeTracking& record);

// Reads the view of a task (the id used as given, percent-encoded into the path); nullopt for every
// failure: not signed in, no answer, a refusal, a body that isn't JSON or has no "data". `refused`, when given,
// says whether the failure was a refusal that stands (refused_outright: the task was deleted), not one a later read
// may get past.
std::optional<TaskTimeTracking> fetch_task_time_tracking(ApiClient& api, const std::string& task_id,
                                                         bool* refused = nullptr);

// How long the last answer may stand for a read a start finds slow: the page reads the selected task's time every
// few seconds, and the tracker reads it again when it takes the started session up.
inline constexpr std::chrono::minutes kRememberedTaskTimeAge{5};

// The task's time as the signed-in account's last read found it, while that answer is at most `max_age` old.
std::optional<TaskTimeTracking> remembered_task_time_tracking(
    ApiClient& api, const std::string& task_id, std::chrono::seconds max_age = kRememberedTaskTimeAge);

// A session write the service took, or may have taken, carried these counters for the task: the service holds them
// from then on as far as the agent knows (it takes an action's counters as the task's), until a later write or read.
void remember_task_counts(ApiClient& api, const std::string& task_id, std::uint64_t active, std::uint64_t idle);

// What the agent last learned the task holds, however long ago: the newer of the last read's answer and the counters
// of the last write the service took or may have taken. A write that settles an action lowers it, and so must this.
std::optional<TaskTimeTracking> latest_known_task_time(ApiClient& api, const std::string& task_id);

}  // namespace ov::client
