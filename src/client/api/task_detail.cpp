#include "client/api/task_detail.h"

#include "client/api/frame.h"
#include "client/api/view_answer.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr std::size_t kDateChars = 10;

// "due_date" wins whenever it is there, even when it is not a string; "dueDate" is only its stand-in.
std::string due_date_of(const nlohmann::json& data) {
    const char* key = json_member(data, "due_date") ? "due_date" : "dueDate";
    return std::string(utf8_prefix_chars(text_or_empty(data, key), kDateChars));
}

}  // namespace

TaskDetail task_detail_from(const nlohmann::json& data) {
    return TaskDetail{
        .id = text_or_empty(data, "id"),
        .title = text_or_empty(data, "title"),
        .description = text_or_empty(data, "description"),
        .status = text_or_empty(data, "status"),
        .priority = text_or_empty(data, "priority"),
        .due_date = due_date_of(data),
        .subtasks = {},
    };
}

std::vector<SubtaskItem> subtasks_from(const nlohmann::json& data) {
    std::vector<SubtaskItem> items;
    if (!data.is_array()) return items;
    for (const auto& element : data) {
        const auto* completed = json_member(element, "completed");
        items.push_back({text_or_empty(element, "id"), text_or_empty(element, "title"),
                         completed && completed->is_boolean() && completed->get<bool>()});
    }
    return items;
}

nlohmann::ordered_json task_detail_json(const TaskDetail& d) {
    nlohmann::ordered_json subtasks = nlohmann::ordered_json::array();
    for (const auto& s : d.subtasks)
        subtasks.push_back(nlohmann::ordered_json{{"id", s.id}, {"title", s.title}, {"completed", s.completed}});
    return nlohmann::ordered_json{{"id", d.id},         {"title", d.title},
                                  {"description", d.description}, {"status", d.status},
                                  {"priority", d.priority},       {"dueDate", d.due_date},
                                  {"subtasks", std::move(subtasks)}};
}

std::optional<TaskDetail> fetch_task_detail(ApiClient& api, const std::string& task_id) {
    // One token check for both requests: a refresh in between could fail and leave the subtasks out although
    // the first token was still good.
    auto bearer = bearer_value(api);
    if (!bearer) return std::nullopt;
    const std::string url = api.base_url + "/api/tasks/" + encode_component(task_id);
    auto task = get_with(api, *bearer, url);
    auto* got = std::get_if<HttpResponse>(&task);
    if (!got || !got->ok()) return std::nullopt;
    auto body = parse_json(got->body);
    const auto* data = body ? json_member(*body, "data") : nullptr;
    if (!data) return std::nullopt;
    TaskDetail detail = task_detail_from(*data);

    auto subtasks = get_with(api, *bearer, url + "/subtasks");
    if (auto* sub = std::get_if<HttpResponse>(&subtasks); sub && sub->ok())
        if (auto items = answer_data(*sub)) detail.subtasks = subtasks_from(*items);
    return detail;
}

}  // namespace ov::client
