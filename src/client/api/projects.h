// The member's projects with the budget state that decides whether a timer may start on them, and the budget
// of one project ("/api/projects", "/api/project-budgets", "/api/projects/{id}/budget-status").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct ProjectSummary {
    std::string id;
    std::string name;
    std::string project_type;
    bool has_tasks = true;
    bool require_task_to_track = true;
    bool require_stop_note = false;
    bool budget_exhausted = false;
    std::optional<double> budget_spent_percent;
    bool can_create_tasks = false;
};

struct BudgetUsage {
    std::optional<double> spent_percent;  // unknown without a positive target
    bool exhausted = false;
};

using BudgetMap = std::unordered_map<std::string, BudgetUsage>;

// The usage of every entry with a non-empty "project_id"; a later entry for a project replaces an earlier one.
BudgetMap budget_usage_from(const nlohmann::json& entries);

// The stop threshold of a budget entry in percent: a number, or a text that is wholly a decimal number;
// anything else 100.
double stop_threshold(const nlohmann::json& entry);

// One project item with its budget; nullopt for an item without a non-empty text "id".
std::optional<ProjectSummary> project_summary_from(const nlohmann::json& item, const BudgetMap& budgets);

// Stable, by the fully lower-cased name compared as UTF-8 bytes.
void sort_projects_by_name(std::vector<ProjectSummary>& projects);

nlohmann::ordered_json project_summary_json(const ProjectSummary& project);

// The sorted projects, or the text the page's call is rejected with. Makes both requests side by side, on one
// token check; no partial list.
std::variant<std::vector<ProjectSummary>, std::string> fetch_projects(ApiClient& api);

struct ProjectBudgetStatus {
    std::string scope = "shared";
    std::uint64_t cap_seconds = 0;
    std::uint64_t spent_seconds = 0;
    std::uint64_t remaining_seconds = 0;
};

// From the answer's "data"; a value that is not an object gives the defaults.
ProjectBudgetStatus project_budget_status_from(const nlohmann::json& data);

nlohmann::ordered_json project_budget_status_json(const ProjectBudgetStatus& status);

// The budget of a project whose id the caller trimmed and found non-empty; nullopt for every failure and for
// an answer whose "data" is missing or null.
std::optional<ProjectBudgetStatus> fetch_project_budget_status(ApiClient& api, const std::string& project_id);

}  // namespace ov::client
