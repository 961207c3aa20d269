// The page's session, monitoring-notice and task time-tracking commands, and the gates a start passes.
#pragma once

#include <optional>
#include <string>

#include "agent/controller.h"
#include "commands.h"

namespace ov::agent {

inline constexpr const char* kNoticeUnverified =
    "Could not verify the monitoring notice — check your connection and try again.";
inline constexpr const char* kNoticePending = "Review the monitoring notice before starting the timer.";
inline constexpr const char* kTaskTimeUnknown = "Could not read the task's recorded time — try again";
inline constexpr const char* kIdleStopPending =
    "Still finishing the previous idle stop — try starting again in a moment.";

// Passes (nullopt) when the service holds no notice awaiting acknowledgement; otherwise the refusal text. A read
// slower than `wait` goes on the account's last answer while that still stands.
std::optional<std::string> require_notice_acknowledged(const std::shared_ptr<client::ApiClient>& api,
                                                       std::chrono::milliseconds wait);

Outcome start_task_session_command(CommandContext& context);
Outcome start_project_session_command(CommandContext& context);
Outcome pause_session_command(CommandContext& context);
Outcome resume_session_command(CommandContext& context);
Outcome stop_session_command(CommandContext& context);
Outcome get_session_command(CommandContext& context);
Outcome is_session_paused_command(CommandContext& context);
Outcome get_monitoring_notice_command(CommandContext& context);
Outcome acknowledge_monitoring_notice_command(CommandContext& context);
Outcome get_task_time_tracking_command(CommandContext& context);

}  // namespace ov::agent
