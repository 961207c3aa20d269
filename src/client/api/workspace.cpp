#include "client/api/workspace.h"

#include <type_traits>

#include "client/api/view_answer.h"

namespace ov::client {

namespace {

// Each record names its fields once, in their order; the reader and the writer both walk this list.
template <typename F> void fields(TimeOffBalance& r, F&& f) {
    f("policyId", r.policyId);
    f("policyName", r.policyName);
    f("balanceDays", r.balanceDays);
    f("entitlementDays", r.entitlementDays);
}
template <typename F> void fields(TimesheetStatus& r, F&& f) {
    f("periodStart", r.periodStart);
    f("periodEnd", r.periodEnd);
    f("status", r.status);
    f("totalHours", r.totalHours);
}
template <typename F> void fields(EarningsSummary& r, F&& f) {
    f("currency", r.currency);
    f("hourlyRate", r.hourlyRate);
    f("weekAmount", r.weekAmount);
    f("monthAmount", r.monthAmount);
}
template <typename F> void fields(WorkspaceSelf& r, F&& f) {
    f("timeOff", r.timeOff);
    f("timesheet", r.timesheet);
    f("earnings", r.earnings);
}
template <typename F> void fields(TeamMemberStatus& r, F&& f) {
    f("memberId", r.memberId);
    f("name", r.name);
    f("trackingNow", r.trackingNow);
    f("onBreak", r.onBreak);
    f("activeSecondsToday", r.activeSecondsToday);
}
template <typename F> void fields(WorkspaceTeam& r, F&& f) {
    f("teamCount", r.teamCount);
    f("members", r.members);
    f("trackingNowCount", r.trackingNowCount);
    f("notStartedCount", r.notStartedCount);
    f("totalActiveSecondsToday", r.totalActiveSecondsToday);
}
template <typename F> void fields(WorkspaceApprovals& r, F&& f) {
    f("pendingCount", r.pendingCount);
}
template <typename F> void fields(WorkspacePulse& r, F&& f) {
    f("totalActiveSecondsToday", r.totalActiveSecondsToday);
    f("trackingNowCount", r.trackingNowCount);
    f("membersWorkedTodayCount", r.membersWorkedTodayCount);
}
template <typename F> void fields(WorkspaceCapabilities& r, F&& f) {
    f("canLogManualTime", r.canLogManualTime);
}
template <typename F> void fields(AgentWorkspace& r, F&& f) {
    f("self", r.self);
    f("team", r.team);
    f("approvals", r.approvals);
    f("pulse", r.pulse);
    f("capabilities", r.capabilities);
}

template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T> bool read_value(const nlohmann::json& v, T& out);

template <typename R> bool read_record(const nlohmann::json& v, R& out) {
    out = R{};
    bool ok = true;
    if (v.is_object()) {
        fields(out, [&](const char* key, auto& field) {
            if (!ok) return;
            auto it = v.find(key);
            if (it != v.end()) ok = read_value(*it, field);
        });
        return ok;
    }
    if (!v.is_array()) return false;
    std::size_t count = 0;
    fields(out, [&](const char*, auto&) { ++count; });
    if (v.size() > count) return false;
    std::size_t at = 0;
    fields(out, [&](const char*, auto& field) {
        if (ok && at < v.size()) ok = read_value(v[at], field);
        ++at;
    });
    return ok;
}

template <typename T> bool read_value(const nlohmann::json& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        out = v.get<std::string>();
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) return false;
        out = v.get<double>();
        return true;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        auto n = json_int64(v);
        if (n) out = *n;
        return n.has_value();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return false;
        out = v.get<bool>();
        return true;
    } else if constexpr (IsVector<T>::value) {
        if (!v.is_array()) return false;
        out.clear();
        for (const auto& element : v)
            if (!read_record(element, out.emplace_back())) return false;
        return true;
    } else if constexpr (IsOptional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        return read_record(v, out.emplace());
    } else {
        return read_record(v, out);
    }
}

template <typename T> nlohmann::ordered_json write_value(const T& value);

template <typename R> nlohmann::ordered_json write_record(const R& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    fields(const_cast<R&>(record), [&](const char* key, const auto& field) { out[key] = write_value(field); });
    return out;
}

template <typename T> nlohmann::ordered_json write_value(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, bool>) {
        return value;
    } else if constexpr (IsVector<T>::value) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& element : value) list.push_back(write_record(element));
        return list;
    } else if constexpr (IsOptional<T>::value) {
        return value ? write_record(*value) : nlohmann::ordered_json(nullptr);
    } else {
        return write_record(value);
    }
}

}  // namespace

std::optional<AgentWorkspace> agent_workspace_from(const nlohmann::json& data) {
    AgentWorkspace workspace;
    if (!read_record(data, workspace)) return std::nullopt;
    return workspace;
}

nlohmann::ordered_json agent_workspace_json(const AgentWorkspace& workspace) { return write_record(workspace); }

}  // namespace ov::client
