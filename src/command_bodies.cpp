// The bodies of the page commands, one entry per command of the table.
#include "commands.h"

#include "agent/account.h"
#include "agent/session_commands.h"
#include "agent/workspace_commands.h"
#include "agent/view_commands.h"
#include "auth/link_flow.h"

#include "lib.h"
#include "log.h"
#include "preferences.h"
#include "settings.h"
#include "shell/autostart.h"
#include "shell/opener.h"
#include "util.h"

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

Outcome get_app_settings(CommandContext& c) { return Outcome::resolve(app_settings_json(load_app_settings(*c.state))); }

Outcome save_preferences(CommandContext& c) {
    auto prefs = preferences_from_text(c.args["preferences"].dump());
    if (!prefs) return Outcome::reject("invalid args `preferences` for command `save_preferences`");
    {
        std::lock_guard lock(c.state->preferences_mutex);
        if (auto error = store_preferences(c.state->config.preferences_file, *prefs)) return Outcome::reject(*error);
    }
    if (auto error = apply_launch_at_login(shell::current_user_autostart(), prefs->launchAtLogin))
        OV_WARN("orvane_agent_lib", "Could not update autostart registration: {}", *error);
    return Outcome::resolve(app_settings_json(load_app_settings(*c.state)));
}

Outcome open_log_file(CommandContext& c) {
    if (!path_exists(c.state->config.log_file))
        return Outcome::reject("No log file yet — run the agent for a bit first.");
    shell::open_with_system(to_utf8_lossy(c.state->config.log_file));
    return Outcome::resolve(nullptr);
}

Outcome get_profile(CommandContext& c) { return Outcome::resolve(agent::get_profile(c.state)); }

Outcome sign_in(CommandContext& c) {
    std::optional<std::string> hint;
    if (c.args["hint"].is_string()) hint = c.args["hint"].get<std::string>();
    return Outcome::resolve(auth::start_link_session(c.state, hint));
}

Outcome sign_in_with_password(CommandContext& c) {
    return Outcome::resolve(agent::sign_in_with_password(c.state, c.args["email"].get<std::string>(),
                                                         c.args["password"].get<std::string>()));
}

Outcome sign_up_with_password(CommandContext& c) {
    const auto& a = c.args;
    return Outcome::resolve(agent::sign_up_with_password(
        c.state, a["email"].get<std::string>(), a["password"].get<std::string>(), a["firstName"].get<std::string>(),
        a["lastName"].get<std::string>(), a["phone"].get<std::string>()));
}

Outcome send_password_reset(CommandContext& c) {
    return Outcome::resolve(agent::send_password_reset(c.state, c.args["email"].get<std::string>()));
}

Outcome sign_out(CommandContext& c) {
    agent::sign_out_agent(c.state);
    return Outcome::resolve(nullptr);
}

Outcome get_link_status(CommandContext& c) { return Outcome::resolve(agent::get_link_status(c.state)); }

Outcome reconnect(CommandContext& c) { return Outcome::resolve(agent::reconnect(c.state)); }

Outcome get_connection_state(CommandContext& c) { return Outcome::resolve(agent::get_connection_state(c.state)); }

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
        {"get_app_settings", get_app_settings},
        {"save_preferences", save_preferences},
        {"open_log_file", open_log_file},
        {"get_profile", get_profile},
        {"sign_in", sign_in},
        {"sign_in_with_password", sign_in_with_password},
        {"sign_up_with_password", sign_up_with_password},
        {"send_password_reset", send_password_reset},
        {"sign_out", sign_out},
        {"get_link_status", get_link_status},
        {"reconnect", reconnect},
        {"get_connection_state", get_connection_state},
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
        {"get_dashboard_summary", agent::get_dashboard_summary_command},
        {"get_member_profile", agent::get_member_profile_command},
        {"set_member_timezone", agent::set_member_timezone_command},
        {"list_projects", agent::list_projects_command},
        {"get_project_budget_status", agent::get_project_budget_status_command},
        {"get_project_app_breakdown", agent::get_project_app_breakdown_command},
        {"list_tasks", agent::list_tasks_command},
        {"create_task", agent::create_task_command},
        {"get_task_detail", agent::get_task_detail_command},
        {"get_my_screenshots", agent::get_my_screenshots_command},
        {"get_screenshot_image", agent::get_screenshot_image_command},
        {"get_agent_workspace", agent::get_agent_workspace_command},
        {"get_member_limits", agent::get_member_limits_command},
        {"create_time_entry", agent::create_time_entry_command},
        {"request_time_off", agent::request_time_off_command},
        {"submit_timesheet", agent::submit_timesheet_command},
    };
}

}  // namespace ov
