#include "agent/workspace_commands.h"

#include "client/api/dashboard.h"
#include "client/api/limits.h"
#include "client/api/projects.h"
#include "client/api/tasks.h"
#include "util.h"

namespace ov::agent {

namespace {

std::optional<std::string> optional_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

template <typename Read>
auto on_client(CommandContext& c, Read read) {
    return read(*c.state->api_client);
}

template <typename Record, typename Write>
Outcome value_or_null(const std::optional<Record>& record, Write write) {
    if (!record) return Outcome::resolve(nullptr);
    return Outcome::resolve(write(*record));
}

template <typename Item, typename Write>
Outcome list_or_reject(std::variant<std::vector<Item>, std::string> listed, Write write) {
    if (auto* error = std::get_if<std::string>(&listed)) return Outcome::reject(*error);
    Json out = Json::array();
    for (const auto& item : std::get<std::vector<Item>>(listed)) out.push_back(write(item));
    return Outcome::resolve(std::move(out));
}

}  // namespace

Outcome list_projects_command(CommandContext& c) {
    return list_or_reject(on_client(c, client::fetch_projects), client::project_summary_json);
}

Outcome get_project_budget_status_command(CommandContext& c) {
    std::string id(trim_unicode_whitespace(c.args["projectId"].get<std::string>()));
    if (id.empty()) return Outcome::resolve(nullptr);
    auto status = on_client(c, [&](client::ApiClient& api) { return client::fetch_project_budget_status(api, id); });
    return value_or_null(status, client::project_budget_status_json);
}

Outcome list_tasks_command(CommandContext& c) {
    auto project = optional_text(c.args["projectId"]);
    auto listed = on_client(c, [&](client::ApiClient& api) { return client::fetch_assigned_tasks(api, project); });
    return list_or_reject(std::move(listed), client::task_summary_json);
}

Outcome create_task_command(CommandContext& c) {
    const Json& a = c.args;
    client::NewTask task{a["projectId"].get<std::string>(), a["title"].get<std::string>(),
                         a["estimateHours"].is_number() ? std::optional(a["estimateHours"].get<double>()) : std::nullopt,
                         optional_text(a["description"]), optional_text(a["priority"]), optional_text(a["dueDate"])};
    auto created = on_client(c, [&](client::ApiClient& api) { return client::create_task_and_assign(api, task); });
    if (auto* error = std::get_if<client::ApiError>(&created)) return Outcome::reject(client::api_error_text(*error));
    return Outcome::resolve(client::created_task_json(std::get<client::CreatedTask>(created)));
}

Outcome get_member_limits_command(CommandContext& c) {
    auto project = optional_text(c.args["projectId"]);
    auto limits = on_client(c, [&](client::ApiClient& api) { return client::fetch_member_limits(api, project); });
    return value_or_null(limits, client::member_limits_json);
}

Outcome get_dashboard_summary_command(CommandContext& c) {
    return value_or_null(on_client(c, client::fetch_dashboard_summary), client::dashboard_summary_json);
}

}  // namespace ov::agent
