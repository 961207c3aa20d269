// The page's workspace views beyond projects and tasks: task detail, the member's profile and time zone, the
// workspace summary, a project's app breakdown, screenshots, and the time entry, time-off and timesheet writes.
#pragma once

#include "commands.h"

namespace ov::agent {

Outcome get_task_detail_command(CommandContext& context);
Outcome get_member_profile_command(CommandContext& context);
Outcome set_member_timezone_command(CommandContext& context);
Outcome get_agent_workspace_command(CommandContext& context);
Outcome get_project_app_breakdown_command(CommandContext& context);
Outcome get_my_screenshots_command(CommandContext& context);
Outcome get_screenshot_image_command(CommandContext& context);
Outcome create_time_entry_command(CommandContext& context);
Outcome request_time_off_command(CommandContext& context);
Outcome submit_timesheet_command(CommandContext& context);

}  // namespace ov::agent
