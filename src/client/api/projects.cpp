#include "client/api/projects.h"

#include <charconv>

#include "client/api/fields.h"
#include "client/api/frame.h"
#include "client/prompt_read.h"
#include "util.h"

namespace ov::client {

namespace {

// The camelCase member decides when it is there at all; the snake_case one only stands in for a missing one.
bool paired_flag(const nlohmann::json& item, const char* camel, const char* snake, bool fallback) {
    const char* key = json_member(item, camel) ? camel : snake;
    return member_flag(item, key).value_or(fallback);
}

std::size_t skip_digits(const std::string& text, std::size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at;
}

// A plain decimal: an optional sign, digits with an optional point (or a point and digits), an optional
// exponent. One pass over the text: the service's texts can be of any length, and a backtracking matcher
// recurses once per character.
bool is_decimal_text(const std::string& text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t whole = skip_digits(text, at);
    bool has_whole = whole > at;
    at = whole;
    bool has_fraction = false;
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = skip_digits(text, at + 1);
        has_fraction = fraction > at + 1;
        at = fraction;
    }
    if (!has_whole && !has_fraction) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t exponent = skip_digits(text, at);
        if (exponent == at) return false;
        at = exponent;
    }
    return at == text.size();
}

std::optional<double> decimal_text(const std::string& text) {
    if (!is_decimal_text(text)) return std::nullopt;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

double stop_threshold(const nlohmann::json& entry) {
    if (auto number = member_number(entry, "stop_timers_at_pct")) return *number;
    if (auto text = member_text(entry, "stop_timers_at_pct"))
        if (auto value = decimal_text(*text)) return *value;
    return 100.0;
}

BudgetMap budget_usage_from(const nlohmann::json& entries) {
    BudgetMap budgets;
    if (!entries.is_array()) return budgets;
    for (const auto& entry : entries) {
        auto project = member_text(entry, "project_id");
        if (!project || project->empty()) continue;
        BudgetUsage usage;
        double spent = member_number(entry, "spent").value_or(0.0);
        auto target = member_number(entry, "target");
        if (target && *target > 0) usage.spent_percent = spent / *target * 100.0;
        usage.exhausted = member_flag(entry, "stop_timers_when_reached") == std::optional(true) &&
                          usage.spent_percent && *usage.spent_percent >= stop_threshold(entry);
        budgets[*project] = usage;
    }
    return budgets;
}

std::optional<ProjectSummary> project_summary_from(const nlohmann::json& item, const BudgetMap& budgets) {
    auto id = member_text(item, "id");
    if (!id || id->empty()) return std::nullopt;
    ProjectSummary p;
    p.id = *id;
    p.name = member_text(item, "name").value_or("Untitled project");
    p.project_type = member_text(item, "type").value_or("normal");
    p.has_tasks = paired_flag(item, "hasTasks", "has_tasks", true);
    p.require_task_to_track = paired_flag(item, "requireTaskToTrack", "require_task_to_track", true);
    p.require_stop_note = paired_flag(item, "requireStopNote", "require_stop_note", false);
    p.can_create_tasks = paired_flag(item, "canCreateTasks", "can_create_tasks", false);
    if (auto budget = budgets.find(p.id); budget != budgets.end()) {
        p.budget_exhausted = budget->second.exhausted;
        p.budget_spent_percent = budget->second.spent_percent;
    }
    return p;
}

void sort_projects_by_name(std::vector<ProjectSummary>& projects) {
    sort_by_lowered(projects, [](const ProjectSummary& p) -> const std::string& { return p.name; });
}

nlohmann::ordered_json project_summary_json(const ProjectSummary& p) {
    nlohmann::ordered_json out;
    out["id"] = p.id;
    out["name"] = p.name;
    out["projectType"] = p.project_type;
    out["hasTasks"] = p.has_tasks;
    out["requireTaskToTrack"] = p.require_task_to_track;
    out["requireStopNote"] = p.require_stop_note;
    out["budgetExhausted"] = p.budget_exhausted;
    out["budgetSpentPercent"] = finite_or_null(p.budget_spent_percent);
    out["canCreateTasks"] = p.can_create_tasks;
    return out;
}

std::variant<std::vector<ProjectSummary>, std::string> fetch_projects(ApiClient& api) {
    auto bearer = bearer_value(api);
    if (!bearer) return std::string(kNotSignedInText);
    // The budgets go out beside the projects, on the same token: the list takes one answer's time.
    const std::string budgets_url = api.base_url + "/api/project-budgets";
    auto [listed, result] = side_by_side(
        [&] { return get_list(api, *bearer, api.base_url + "/api/projects", "Failed to load projects ({})"); },
        [&] { return get_with(api, *bearer, budgets_url); });
    if (auto* error = std::get_if<std::string>(&listed)) return std::move(*error);
    const nlohmann::json& items = member_or_null(std::get<nlohmann::json>(listed), "data");

    const auto budgets_failed = [](std::string_view why) { return format("Failed to load project budgets: {}", why); };
    if (auto* error = std::get_if<TransportError>(&result))
        return budgets_failed(transport_failure_text(*error, request_label("GET", budgets_url)));
    const auto& response = std::get<HttpResponse>(result);
    if (!response.ok()) return budgets_failed(kUnreachableText);
    auto answer = parse_json(response.body);
    const nlohmann::json* entries = answer ? json_member(*answer, "data") : nullptr;
    if (!entries || !entries->is_array()) return budgets_failed(kUnreachableText);
    BudgetMap budgets = budget_usage_from(*entries);

    std::vector<ProjectSummary> projects;
    if (items.is_array())
        for (const auto& item : items)
            if (auto project = project_summary_from(item, budgets)) projects.push_back(std::move(*project));
    sort_projects_by_name(projects);
    return projects;
}

ProjectBudgetStatus project_budget_status_from(const nlohmann::json& data) {
    ProjectBudgetStatus s;
    s.scope = member_text(data, "scope").value_or("shared");
    s.cap_seconds = member_u64(data, "capSeconds").value_or(0);
    s.spent_seconds = member_u64(data, "spentSeconds").value_or(0);
    s.remaining_seconds = member_u64(data, "remainingSeconds").value_or(0);
    return s;
}

nlohmann::ordered_json project_budget_status_json(const ProjectBudgetStatus& s) {
    nlohmann::ordered_json out;
    out["scope"] = s.scope;
    out["capSeconds"] = s.cap_seconds;
    out["spentSeconds"] = s.spent_seconds;
    out["remainingSeconds"] = s.remaining_seconds;
    return out;
}

std::optional<ProjectBudgetStatus> fetch_project_budget_status(ApiClient& api, const std::string& project_id) {
    auto data = get_data(api, "/api/projects/" + encode_component(project_id) + "/budget-status");
    if (!data || data->is_null()) return std::nullopt;
    return project_budget_status_from(*data);
}

}  // namespace ov::client
