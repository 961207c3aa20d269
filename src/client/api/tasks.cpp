#include "client/api/tasks.h"

#include <cmath>

#include "client/api/fields.h"
#include "client/prompt_read.h"
#include "log.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::api";

bool given(const std::optional<std::string>& text) {
    return text && !trim_unicode_whitespace(*text).empty();
}

// "projectId" decides whenever it is there, even with a value that is not text; "project_id" only stands in
// for a missing one.
std::optional<std::string> project_of(const nlohmann::json& object) {
    return member_text(object, json_member(object, "projectId") ? "projectId" : "project_id");
}

}  // namespace

bool is_closed_status(const std::string& status) {
    const std::string lower = to_lower_unicode(status);
    for (const char* closed : {"completed", "cancelled", "canceled", "archived", "done"})
        if (lower == closed) return true;
    return false;
}

std::vector<TaskSummary> open_tasks_from(const nlohmann::json& answer) {
    std::vector<TaskSummary> tasks;
    const nlohmann::json& data = member_or_null(answer, "data");
    if (!data.is_array()) return tasks;
    for (const auto& element : data) {
        auto id = member_text(element, "id");
        if (!id || id->empty()) continue;
        TaskSummary task{*id, member_text(element, "title").value_or("Untitled task"),
                         member_text(element, "status").value_or(""), project_of(element).value_or("")};
        if (is_closed_status(task.status)) continue;
        tasks.push_back(std::move(task));
    }
    return tasks;
}

void sort_tasks_by_title(std::vector<TaskSummary>& tasks) {
    sort_by_lowered(tasks, [](const TaskSummary& t) -> const std::string& { return t.title; });
}

nlohmann::ordered_json task_summary_json(const TaskSummary& t) {
    nlohmann::ordered_json out;
    out["id"] = t.id;
    out["title"] = t.title;
    out["status"] = t.status;
    out["projectId"] = t.project_id;
    return out;
}

std::variant<std::vector<TaskSummary>, std::string> fetch_assigned_tasks(ApiClient& api,
                                                                        const std::optional<std::string>& project_id) {
    if (!ensure_fresh_token(api)) return std::string(kNotSignedInText);
    auto tasks_of = [&](const std::string& member) -> std::variant<nlohmann::json, std::string> {
        auto token = api.id_token.copy();
        if (!token) return std::string(kNotSignedInText);
        std::string url = api.base_url + "/api/tasks?assigned_to=" + encode_component(member);
        if (project_id && !project_id->empty()) url += "&project_id=" + encode_component(*project_id);
        return get_list(api, "Bearer " + *token, url, "Failed to load tasks ({})");
    };
    std::variant<nlohmann::json, std::string> listed;
    if (auto known = remembered_viewer_member_id(api)) {
        // The tasks of the member id the service last answered go out beside the look that confirms it: the list
        // takes one answer's time. An id that changed meanwhile has its own tasks asked for once it is known.
        auto [member, answer] = side_by_side([&] { return resolve_viewer_member_id(api); },
                                             [&] { return tasks_of(*known); });
        listed = member && *member != *known ? tasks_of(*member) : std::move(answer);
    } else {
        auto member = resolve_viewer_member_id(api);
        if (!member) return std::string("Could not resolve your member profile");
        listed = tasks_of(*member);
    }
    if (auto* error = std::get_if<std::string>(&listed)) return std::move(*error);
    auto tasks = open_tasks_from(std::get<nlohmann::json>(listed));
    sort_tasks_by_title(tasks);
    return tasks;
}

nlohmann::json task_creation_body(const NewTask& task) {
    nlohmann::json body;  // keeps its members in ascending byte order of their keys
    if (given(task.description)) body["description"] = *task.description;
    if (given(task.due_date)) body["due_date"] = *task.due_date;
    if (task.estimate_hours && *task.estimate_hours > 0) {
        body["duration_hours_per_day"] =
            std::isfinite(*task.estimate_hours) ? nlohmann::json(*task.estimate_hours) : nlohmann::json(nullptr);
        body["working_days"] = 1;
    }
    body["priority"] = given(task.priority) ? *task.priority : std::string("medium");
    body["project_id"] = task.project_id;
    body["status"] = "todo";
    body["title"] = task.title;
    return body;
}

std::optional<TaskSummary> created_task_from(const nlohmann::json& answer, const NewTask& requested) {
    const nlohmann::json& data = member_or_null(answer, "data");
    auto id = member_text(data, "id");
    if (!id || !data.is_object()) return std::nullopt;
    TaskSummary task;
    task.id = *id;
    task.title = member_text(data, "title").value_or(requested.title);
    task.status = member_text(data, "status").value_or("todo");
    task.project_id = project_of(data).value_or(requested.project_id);
    return task;
}

nlohmann::ordered_json created_task_json(const CreatedTask& created) {
    nlohmann::ordered_json out;
    out["task"] = task_summary_json(created.task);
    out["selfAssigned"] = created.self_assigned;
    return out;
}

std::variant<CreatedTask, ApiError> create_task_and_assign(ApiClient& api, const NewTask& requested) {
    auto bearer = bearer_value(api);
    if (!bearer) return ApiError::not_signed_in();
    HttpRequest request = json_request("POST", api.base_url + "/api/tasks", task_creation_body(requested));
    request.headers.emplace_back("Authorization", *bearer);
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
    if (auto* error = std::get_if<TransportError>(&result)) return no_answer(*error, request_label("POST", request.url));
    const auto* response = &std::get<HttpResponse>(result);
    nlohmann::json answer = parse_json(response->body).value_or(nlohmann::json::object());
    if (!response->ok()) {
        const std::string* error = json_string(answer, "error");
        return ApiError::text(error ? *error : "Could not create the task");
    }
    auto task = created_task_from(answer, requested);
    if (!task) {
        // Known fault, kept on purpose: the service did answer, and it may well have created the task, yet the
        // member reads the network text, so a retry can create it twice. The page's dialog relies on a
        // rejection here and there is no task to answer; the log says what really happened.
        OV_WARN(kTarget, "Task creation answered {} without a task id", response->status);
        return ApiError::network();
    }

    CreatedTask created{std::move(*task), false};
    auto member = resolve_viewer_member_id(api);
    if (!member) return created;
    bearer = bearer_value(api);
    if (!bearer) return created;
    auto assigned = post_json(api, *bearer,
                              api.base_url + "/api/tasks/" + encode_component(created.task.id) + "/assignments",
                              nlohmann::json{{"assigneeIds", nlohmann::json::array({*member})}}, "");
    created.self_assigned = !assigned.has_value();
    return created;
}

}  // namespace ov::client
