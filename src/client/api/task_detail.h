// One task's detail and subtasks ("/api/tasks/{id}" and ".../subtasks").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct SubtaskItem {
    std::string id;
    std::string title;
    bool completed = false;
};

struct TaskDetail {
    std::string id;
    std::string title;
    std::string description;
    std::string status;
    std::string priority;
    std::string due_date;  // the first 10 characters of the service's date
    std::vector<SubtaskItem> subtasks;
};

// The detail from the task's "data" (anything but an object gives empty texts), without subtasks.
TaskDetail task_detail_from(const nlohmann::json& data);

// One item per element of the subtasks' "data"; an element that is not an object gives an empty item.
std::vector<SubtaskItem> subtasks_from(const nlohmann::json& data);

// {"id", "title", "description", "status", "priority", "dueDate", "subtasks": [{"id", "title", "completed"}]}.
nlohmann::ordered_json task_detail_json(const TaskDetail& detail);

// Both requests with the same token, the id percent-encoded as given. nullopt when not signed in, on no
// answer, a refusal, a body that is not JSON or one without "data" (the subtasks are then not asked for). A
// failed subtasks request leaves the subtasks empty.
std::optional<TaskDetail> fetch_task_detail(ApiClient& api, const std::string& task_id);

}  // namespace ov::client
