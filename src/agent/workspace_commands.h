// The page's commands behind the home view's data: projects and budgets, tasks and task creation, member
// limits and the dashboard summary. Each body holds the client's lock across all of its requests.
#pragma once

#include "commands.h"

namespace ov::agent {

Outcome list_projects_command(CommandContext& context);
Outcome get_project_budget_status_command(CommandContext& context);
Outcome list_tasks_command(CommandContext& context);
Outcome create_task_command(CommandContext& context);
Outcome get_member_limits_command(CommandContext& context);
Outcome get_dashboard_summary_command(CommandContext& context);

}  // namespace ov::agent
