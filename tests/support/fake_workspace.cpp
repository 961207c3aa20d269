// The fake service's workspace data: the member's scope, projects and budgets, tasks and their assignments,
// working-time limits and the general dashboard, each kept per member.
#include <map>
#include <set>

#include <httplib.h>

#include "support/fake_service.h"

namespace ov::test {

struct FakeService::Workspace {
    struct Task {
        nlohmann::json fields;
        std::vector<std::string> assignees;
    };

    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, nlohmann::json> projects;                             // member -> items
    std::map<std::string, nlohmann::json> budgets;                              // member -> entries
    std::map<std::pair<std::string, std::string>, nlohmann::json> budget_status;  // (member, project) -> data
    std::vector<Task> tasks;
    std::map<std::string, nlohmann::json> limits;     // member -> data
    std::map<std::string, nlohmann::json> dashboard;  // member -> me
    std::uint64_t created = 0;

    Task* task(const std::string& id) {
        for (auto& t : tasks)
            if (t.fields.value("id", "") == id) return &t;
        return nullptr;
    }

    bool has_project(const std::string& member, const std::string& project_id) const {
        auto it = projects.find(member);
        if (it == projects.end()) return false;
        for (const auto& item : it->second)
            if (item.is_object() && item.value("id", "") == project_id) return true;
        return false;
    }
};

namespace {

Answer error_answer(int status, const std::string& message) { return Answer::json(status, {{"error", message}}); }

std::string path_text(const std::string& encoded) { return httplib::detail::decode_url(encoded, false); }

std::string project_of(const nlohmann::json& task) {
    for (const char* key : {"projectId", "project_id"})
        if (auto it = task.find(key); it != task.end() && it->is_string()) return *it;
    return "";
}

nlohmann::json member_value(const std::map<std::string, nlohmann::json>& values, const std::string& member,
                            nlohmann::json fallback) {
    auto it = values.find(member);
    return it == values.end() ? fallback : it->second;
}

}  // namespace

void FakeService::set_projects(const std::string& member_id, nlohmann::json items) {
    std::lock_guard lock(workspace_->mutex);
    workspace_->projects[member_id] = std::move(items);
}

void FakeService::set_project_budgets(const std::string& member_id, nlohmann::json entries) {
    std::lock_guard lock(workspace_->mutex);
    workspace_->budgets[member_id] = std::move(entries);
}

void FakeService::set_budget_status(const std::string& member_id, const std::string& project_id, nlohmann::json data) {
    std::lock_guard lock(workspace_->mutex);
    workspace_->budget_status[{member_id, project_id}] = std::move(data);
}

void FakeService::add_task(nlohmann::json task, std::vector<std::string> assignee_ids) {
    std::lock_guard lock(workspace_->mutex);
    workspace_->tasks.push_back({std::move(task), std::move(assignee_ids)});
}

void FakeService::set_member_limits(const std::string& member_id, nlohmann::json data) {
    std::lock_guard lock(workspace_->mutex);
    workspace_->limits[member_id] = std::move(data);
}

void FakeService::set_member_timezone(const std::string& member_id, const std::string& zone) {
    std::lock_guard lock(mutex_);
    members_.at(member_id).timezone = zone;
}

void FakeService::set_dashboard(const std::string& member_id, nlohmann::json me) {
    std::lock_guard lock(workspace_->mutex);
    workspace_->dashboard[member_id] = std::move(me);
}

std::vector<nlohmann::json> FakeService::tasks() const {
    std::lock_guard lock(workspace_->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& t : workspace_->tasks) {
        nlohmann::json task = t.fields;
        task["assigneeIds"] = t.assignees;
        out.push_back(std::move(task));
    }
    return out;
}

void FakeService::install_workspace_routes() {
    workspace_ = std::make_shared<Workspace>();
    auto ws = workspace_;
    auto unauthorized = [] { return error_answer(401, "Unauthorized"); };

    route("GET", "/api/activity/scope", [this, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        return Answer::json(200, {{"data", {{"viewerMemberId", *member}}}});
    });

    route("GET", "/api/projects", [this, ws, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(ws->mutex);
        return Answer::json(200, {{"data", member_value(ws->projects, *member, nlohmann::json::array())}});
    });

    route("GET", "/api/project-budgets", [this, ws, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(ws->mutex);
        return Answer::json(200, {{"data", member_value(ws->budgets, *member, nlohmann::json::array())}});
    });

    route("GET", "/api/projects/([^/]+)/budget-status",
          [this, ws, unauthorized](const RecordedRequest& r, const std::vector<std::string>& groups) {
              auto member = bearer_member(r);
              if (!member) return unauthorized();
              std::lock_guard lock(ws->mutex);
              auto it = ws->budget_status.find({*member, path_text(groups.at(0))});
              if (it == ws->budget_status.end()) return error_answer(404, "No budget for this project");
              return Answer::json(200, {{"data", it->second}});
          });

    route("GET", "/api/tasks", [this, ws, unauthorized](const RecordedRequest& r, auto&) {
        if (!bearer_member(r)) return unauthorized();
        auto assignee = r.param("assigned_to");
        auto project = r.param("project_id");
        std::lock_guard lock(ws->mutex);
        nlohmann::json listed = nlohmann::json::array();
        for (const auto& t : ws->tasks) {
            if (assignee && std::find(t.assignees.begin(), t.assignees.end(), *assignee) == t.assignees.end()) continue;
            if (project && project_of(t.fields) != *project) continue;
            nlohmann::json task = t.fields;
            task["assigneeIds"] = t.assignees;
            listed.push_back(std::move(task));
        }
        return Answer::json(200, {{"data", listed}});
    });

    route("POST", "/api/tasks", [this, ws, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        nlohmann::json body = r.json();
        if (!body.is_object()) body = nlohmann::json::object();
        std::string title = body.value("title", nlohmann::json()).is_string() ? body["title"].get<std::string>() : "";
        if (title.find_first_not_of(" \t\r\n") == std::string::npos) return error_answer(400, "Title is required");
        std::string project = project_of(body);
        std::lock_guard lock(ws->mutex);
        if (!ws->has_project(*member, project)) return error_answer(404, "Project not found");
        nlohmann::json task = {{"id", "task-new-" + std::to_string(++ws->created)},
                               {"title", title},
                               {"status", body.value("status", "todo")},
                               {"projectId", project},
                               {"priority", body.value("priority", "medium")},
                               {"createdBy", *member}};
        ws->tasks.push_back({task, {}});
        return Answer::json(201, {{"data", task}});
    });

    route("POST", "/api/tasks/([^/]+)/assignments",
          [this, ws, unauthorized](const RecordedRequest& r, const std::vector<std::string>& groups) {
              if (!bearer_member(r)) return unauthorized();
              nlohmann::json body = r.json();
              if (!body.is_object() || !body.contains("assigneeIds") || !body["assigneeIds"].is_array())
                  return error_answer(400, "assigneeIds is required");
              std::lock_guard lock(ws->mutex);
              auto* task = ws->task(path_text(groups.at(0)));
              if (!task) return error_answer(404, "Task not found");
              for (const auto& id : body["assigneeIds"])
                  if (id.is_string() && std::find(task->assignees.begin(), task->assignees.end(), id) == task->assignees.end())
                      task->assignees.push_back(id);
              return Answer::json(200, {{"data", {{"taskId", task->fields["id"]}, {"assigneeIds", task->assignees}}}});
          });

    route("GET", "/api/activity/limits", [this, ws, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(ws->mutex);
        auto it = ws->limits.find(*member);
        if (it == ws->limits.end()) return error_answer(404, "No limits for this member");
        nlohmann::json data = it->second;
        if (!r.param("projectId")) data.erase("projectTodayActivity");
        return Answer::json(200, {{"data", data}});
    });

    route("GET", "/api/dashboard/general", [this, ws, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(ws->mutex);
        auto it = ws->dashboard.find(*member);
        if (it == ws->dashboard.end()) return error_answer(404, "No dashboard for this member");
        return Answer::json(200, {{"data", {{"me", it->second}}}});
    });
}

}  // namespace ov::test

namespace ov::test {

void seed_workspace_demo_data(FakeService& service, const std::string& member) {
    using nlohmann::json;
    service.set_projects(member, json::array({
        {{"id", "proj-website"}, {"name", "Website Redesign"}, {"type", "normal"}, {"hasTasks", true},
         {"requireTaskToTrack", true}, {"requireStopNote", false}, {"canCreateTasks", true}},
        {{"id", "proj-mobile"}, {"name", "Mobile App"}, {"type", "normal"}, {"has_tasks", true},
         {"require_task_to_track", false}, {"require_stop_note", true}, {"can_create_tasks", true}},
        {{"id", "proj-support"}, {"name", "Customer Support Line"}, {"type", "calling"}, {"hasTasks", false},
         {"requireTaskToTrack", false}},
        {{"id", "proj-research"}, {"name", "Market Research"}, {"type", "normal"}, {"hasTasks", true},
         {"requireTaskToTrack", true}},
        {{"id", "proj-legacy"}, {"name", "Legacy Migration"}, {"type", "normal"}, {"hasTasks", true},
         {"requireTaskToTrack", true}},
    }));
    service.set_project_budgets(member, json::array({
        {{"project_id", "proj-website"}, {"spent", 62}, {"target", 100}, {"stop_timers_when_reached", false}},
        {{"project_id", "proj-mobile"}, {"spent", 12.5}, {"target", 50}, {"stop_timers_when_reached", true},
         {"stop_timers_at_pct", "90"}},
        {{"project_id", "proj-legacy"}, {"spent", 40}, {"target", 40}, {"stop_timers_when_reached", true}},
    }));
    service.set_budget_status(member, "proj-website", {{"scope", "shared"}, {"capSeconds", 360000},
                                                       {"spentSeconds", 223200}, {"remainingSeconds", 136800}});
    service.set_budget_status(member, "proj-mobile", {{"scope", "member"}, {"capSeconds", 180000},
                                                      {"spentSeconds", 45000}, {"remainingSeconds", 135000}});
    service.set_budget_status(member, "proj-legacy", {{"scope", "shared"}, {"capSeconds", 144000},
                                                      {"spentSeconds", 144000}, {"remainingSeconds", 0}});

    const std::pair<json, std::vector<std::string>> tasks[] = {
        {{{"id", "task-demo-1"}, {"title", "Build the landing page hero"}, {"status", "in_progress"},
          {"projectId", "proj-website"}}, {member}},
        {{{"id", "task-demo-2"}, {"title", "Write onboarding copy"}, {"status", "todo"}, {"projectId", "proj-website"}},
         {member}},
        {{{"id", "task-demo-3"}, {"title", "Fix sign-in crash on Android"}, {"status", "blocked"},
          {"project_id", "proj-mobile"}}, {member}},
        {{{"id", "task-demo-4"}, {"title", "Push notification settings"}, {"status", "in-review"},
          {"projectId", "proj-mobile"}}, {member}},
        {{{"id", "task-demo-5"}, {"title", "Competitor pricing table"}, {"status", ""}, {"projectId", "proj-research"}},
         {member}},
        {{{"id", "task-demo-6"}, {"title", "Interview notes"}, {"status", "on_hold"}, {"projectId", "proj-research"}},
         {member}},
        {{{"id", "task-demo-7"}, {"title", "Export the old invoices"}, {"status", "todo"}, {"projectId", "proj-legacy"}},
         {member}},
        {{{"id", "task-demo-8"}, {"title", "Set up analytics"}, {"status", "Done"}, {"projectId", "proj-website"}},
         {member}},
    };
    for (const auto& [task, assignees] : tasks) service.add_task(task, assignees);

    // The time tracking of the other tasks: estimates with overtime, schedules and progress, one budget shared
    // by the team. Only "Competitor pricing table" has a daily allowance, so other demo sessions run on past the
    // day's cap.
    // Each project allows its own time away before a timer stops for idleness; the research project counts no
    // idle time at all.
    struct Tracked {
        const char* id;
        std::uint64_t active, estimate, overtime, days;
        double hours, progress;
        bool shared;
        std::uint64_t idle_allowance;
        bool idle_off;
        std::int64_t left_today = -1;  // seconds left of the task's daily allowance; -1: none
    };
    const Tracked tracked[] = {
        {"task-demo-3", 9000, 14400, 3600, 2, 1.5, 60, false, 600, false},
        {"task-demo-4", 16200, 14400, 3600, 2, 2, 95, true, 600, false},
        // A minute left of its daily allowance: tracking it shows the automatic stop at a limit.
        {"task-demo-5", 1200, 7200, 0, 1, 2, 15, false, 900, true, 60},
        {"task-demo-6", 0, 3600, 1800, 1, 0.5, 0, false, 900, true},
        {"task-demo-7", 600, 10800, 0, 3, 1, 5, false, 300, false},
        {"task-demo-8", 7200, 7200, 0, 1, 2, 100, false, 600, false},
    };
    for (const auto& t : tracked) {
        nlohmann::json tracking = {{"activeSeconds", t.active}, {"idleSeconds", t.active / 20},
                                   {"estimatedSeconds", t.estimate}, {"overtimeSeconds", t.overtime},
                                   {"workingDays", t.days}, {"hoursPerDay", t.hours},
                                   {"progressPercent", t.progress}, {"sharedBudget", t.shared},
                                   {"idleTimeSeconds", t.idle_allowance}, {"disableIdleTime", t.idle_off}};
        if (t.left_today >= 0)
            tracking["timerAllowance"] = {{"allowedRemainingSeconds", t.left_today}, {"limitReached", false}};
        service.set_task_time_tracking(t.id, tracking);
    }
    service.set_budget_status(member, "proj-support", {{"scope", "per_person"}, {"capSeconds", 72000},
                                                       {"spentSeconds", 50400}, {"remainingSeconds", 21600}});

    service.set_member_limits(member, {
        {"dailyHours", 8}, {"weeklyHours", 40}, {"usesShifts", false},
        // Two minutes short of the daily cap: a demo session passes it soon after it starts.
        {"timerAllowance", {{"workedTodaySeconds", 28680}, {"workedWeekSeconds", 54000},
                            {"allowedRemainingSeconds", 120}, {"limitReached", false}}},
        {"assignedToday", {{"demandSeconds", 28800}, {"plannedSeconds", 21600}, {"deferredSeconds", 1800},
                           {"rolloverSeconds", 3600}, {"taskCount", 4}, {"byProjectType", {{"normal", 3}, {"calling", 1}}}}},
        {"assignedTotal", {{"assignedSeconds", 144000}, {"workedSeconds", 61200}, {"remainingSeconds", 82800},
                           {"taskCount", 7}, {"projectCount", 5}}},
        {"workingToday", true}, {"isMakeupDay", false},
        {"todayActivity", {{"activeSeconds", 3300}, {"idleSeconds", 300}}},
        {"projectTodayActivity", {{"activeSeconds", 1800}, {"idleSeconds", 120}}},
    });

    json week = json::array();
    const char* days[][2] = {{"mon", "Mon"}, {"tue", "Tue"}, {"wed", "Wed"}, {"thu", "Thu"},
                             {"fri", "Fri"}, {"sat", "Sat"}, {"sun", "Sun"}};
    const double active[] = {7.5, 6.25, 8, 5.5, 3, 0, 0};
    const double idle[] = {0.5, 0.75, 0.25, 1, 0.5, 0, 0};
    for (int i = 0; i < 7; ++i)
        week.push_back({{"key", days[i][0]}, {"label", days[i][1]}, {"activeHours", active[i]}, {"idleHours", idle[i]}});
    service.set_dashboard(member, {
        {"stats", {{"activityWeekPercent", 71.5}}},
        {"weeklyActivity", week},
        {"recentProjects", json::array({
            {{"id", "proj-mobile"}, {"name", "Mobile App"}, {"progress", 48}, {"memberCount", 4}},
            {{"id", "proj-website"}, {"name", "Website Redesign"}, {"progress", 55.5}, {"memberCount", 6}},
            {{"id", "proj-research"}, {"name", "Market Research"}, {"progress", 12}, {"memberCount", 1}},
        })},
    });
}

}  // namespace ov::test
