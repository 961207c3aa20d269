// The tasks assigned to the signed-in member ("/api/tasks?assigned_to=…") and the creation of a task with its
// assignment to the member.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/api/frame.h"
#include "client/api/root.h"

namespace ov::client {

struct TaskSummary {
    std::string id;
    std::string title;
    std::string status;
    std::string project_id;
};

// Whether a status, fully lower-cased, is one that closes a task.
bool is_closed_status(const std::string& status);

// The open tasks of a list answer ("data" array), in the service's order; elements without a non-empty text
// "id" are skipped.
std::vector<TaskSummary> open_tasks_from(const nlohmann::json& answer);

// Stable, by the fully lower-cased title compared as UTF-8 bytes.
void sort_tasks_by_title(std::vector<TaskSummary>& tasks);

nlohmann::ordered_json task_summary_json(const TaskSummary& task);

// The member's open tasks sorted by title, only of `project_id` when it is given and not ""; or the text the
// call is rejected with. With the member's id remembered from an earlier answer, the tasks go out beside the look at
// the member's id, and a look that fails leaves the remembered id standing.
std::variant<std::vector<TaskSummary>, std::string> fetch_assigned_tasks(ApiClient& api,
                                                                        const std::optional<std::string>& project_id);

struct NewTask {
    std::string project_id;
    std::string title;
    std::optional<double> estimate_hours;
    std::optional<std::string> description;
    std::optional<std::string> priority;
    std::optional<std::string> due_date;
};

// The body of POST "/api/tasks".
nlohmann::json task_creation_body(const NewTask& task);

// The created task from the answer of a creation that succeeded; nullopt when "data" holds no text "id".
std::optional<TaskSummary> created_task_from(const nlohmann::json& answer, const NewTask& requested);

struct CreatedTask {
    TaskSummary task;
    bool self_assigned = false;
};

nlohmann::ordered_json created_task_json(const CreatedTask& created);

// Creates the task and assigns it to the signed-in member. A failed
// assignment is no failure: it only leaves `self_assigned` false.
std::variant<CreatedTask, ApiError> create_task_and_assign(ApiClient& api, const NewTask& task);

}  // namespace ov::client
