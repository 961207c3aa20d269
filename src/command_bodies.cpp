// The bodies of the page commands, one entry per command of the table.
#include "commands.h"

#include "agent/session_commands.h"

#include "lib.h"
#include "preferences.h"
#include "shell/opener.h"

namespace ov {

namespace {

Outcome get_status(CommandContext& c) { return Outcome::resolve(status_text(*c.state)); }

Outcome get_version(CommandContext&) { return Outcome::resolve(kAppVersion); }

Outcome open_web_app(CommandContext& c) {
    shell::open_url(c.state->config.web_url);
    return Outcome::resolve(nullptr);
}

Outcome minimize_current(CommandContext& c) {
    if (auto error = c.window_ops.minimize(c.window)) return Outcome::reject(*error);
    return Outcome::resolve(nullptr);
}

Outcome close_window(CommandContext& c) {
    if (close_to_tray_enabled(*c.state)) {
        if (auto error = c.window_ops.hide(c.window)) return Outcome::reject(*error);
        return Outcome::resolve(nullptr);
    }
    if (c.shutdown) c.shutdown();
    c.window_ops.exit(0);
    return Outcome::resolve(nullptr);
}

Outcome set_tray_status(CommandContext& c) {
    shell::set_tray_status(*c.tray_items, c.args["label"].get<std::string>(), c.args["tracking"].get<bool>(),
                           c.args["paused"].get<bool>(), c.args["sessionOpen"].get<bool>());
    return Outcome::resolve(nullptr);
}

}  // namespace

bool close_to_tray_enabled(AppState& state) {
    return load_preferences(preferences_location(state.config.preferences_file)).closeToTray;
}

CommandBodies agent_command_bodies() {
    return {
        {"get_status", get_status},
        {"get_version", get_version},
        {"open_web_app", open_web_app},
        {"minimize_current", minimize_current},
        {"set_tray_status", set_tray_status},
        {"close_window", close_window},
        {"start_task_session", agent::start_task_session_command},
        {"start_project_session", agent::start_project_session_command},
        {"pause_session", agent::pause_session_command},
        {"resume_session", agent::resume_session_command},
        {"stop_session", agent::stop_session_command},
        {"is_session_paused", agent::is_session_paused_command},
        {"get_session", agent::get_session_command},
        {"get_monitoring_notice", agent::get_monitoring_notice_command},
        {"acknowledge_monitoring_notice", agent::acknowledge_monitoring_notice_command},
        {"get_task_time_tracking", agent::get_task_time_tracking_command},
        // Bodies that come with later pieces of the agent; until then these answer "… is not available yet".
        {"get_profile", nullptr},
        {"get_app_settings", nullptr},
        {"save_preferences", nullptr},
        {"open_log_file", nullptr},
        {"sign_in", nullptr},
        {"sign_in_with_password", nullptr},
        {"sign_up_with_password", nullptr},
        {"send_password_reset", nullptr},
        {"sign_out", nullptr},
        {"get_link_status", nullptr},
        {"reconnect", nullptr},
        {"get_connection_state", nullptr},
        {"get_dashboard_summary", nullptr},
        {"get_member_profile", nullptr},
        {"set_member_timezone", nullptr},
        {"list_projects", nullptr},
        {"get_project_budget_status", nullptr},
        {"get_project_app_breakdown", nullptr},
        {"list_tasks", nullptr},
        {"create_task", nullptr},
        {"get_task_detail", nullptr},
        {"get_my_screenshots", nullptr},
        {"get_screenshot_image", nullptr},
        {"get_agent_workspace", nullptr},
        {"get_member_limits", nullptr},
        {"create_time_entry", nullptr},
        {"request_time_off", nullptr},
        {"submit_timesheet", nullptr},
    };
}

}  // namespace ov
