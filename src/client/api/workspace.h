// The member's workspace summary as the service assembles it ("/api/activity/workspace"), read as a typed
// record: absent members take defaults, a member of the wrong JSON type fails the whole read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::client {

struct TimeOffBalance {
    std::string policyId;
    std::string policyName;
    double balanceDays = 0;
    double entitlementDays = 0;
};

struct TimesheetStatus {
    std::string periodStart;
    std::string periodEnd;
    std::string status;
    double totalHours = 0;
};

struct EarningsSummary {
    std::string currency;
    double hourlyRate = 0;
    double weekAmount = 0;
    double monthAmount = 0;
};

struct WorkspaceSelf {
    std::vector<TimeOffBalance> timeOff;
    std::optional<TimesheetStatus> timesheet;
    EarningsSummary earnings;
};

struct TeamMemberStatus {
    std::string memberId;
    std::string name;
    bool trackingNow = false;
    bool onBreak = false;
    std::int64_t activeSecondsToday = 0;
};

struct WorkspaceTeam {
    std::int64_t teamCount = 0;
    std::vector<TeamMemberStatus> members;
    std::int64_t trackingNowCount = 0;
    std::int64_t notStartedCount = 0;
    std::int64_t totalActiveSecondsToday = 0;
};

struct WorkspaceApprovals {
    std::int64_t pendingCount = 0;
};

struct WorkspacePulse {
    std::int64_t totalActiveSecondsToday = 0;
    std::int64_t trackingNowCount = 0;
    std::int64_t membersWorkedTodayCount = 0;
};

struct WorkspaceCapabilities {
    bool canLogManualTime = false;
};

struct AgentWorkspace {
    WorkspaceSelf self;
    std::optional<WorkspaceTeam> team;
    std::optional<WorkspaceApprovals> approvals;
    std::optional<WorkspacePulse> pulse;
    WorkspaceCapabilities capabilities;
};

// The record from the service's "data": an object by key or an array by position; nullopt when any member
// fails its type.
std::optional<AgentWorkspace> agent_workspace_from(const nlohmann::json& data);

// Every record with all of its keys in declared order, an absent optional record as null.
nlohmann::ordered_json agent_workspace_json(const AgentWorkspace& workspace);

}  // namespace ov::client
