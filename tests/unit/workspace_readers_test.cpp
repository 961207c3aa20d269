// The readers of the home view's data: the service's answers (as tables of JSON texts) to the records the page
// receives, and the name and title orders.
#include <gtest/gtest.h>

#include "client/api/dashboard.h"
#include "client/api/limits.h"
#include "client/api/projects.h"
#include "client/api/tasks.h"

namespace ov::client {
namespace {

using nlohmann::json;

json parsed(const char* text) { return json::parse(text); }

TEST(ProjectReaderTest, DefaultsPairedKeysAndSkippedItems) {
    struct Case {
        const char* item;
        const char* expected;  // "" when the item is left out
    };
    const Case cases[] = {
        {R"({"id":"p1"})", R"({"id":"p1","name":"Untitled project","projectType":"normal","hasTasks":true,)"
                           R"("requireTaskToTrack":true,"requireStopNote":false,"budgetExhausted":false,)"
                           R"("budgetSpentPercent":null,"canCreateTasks":false})"},
        {R"({"id":"p1","name":"","type":""})", R"({"id":"p1","name":"","projectType":"",)"},
        {R"({"id":"p1","name":null,"type":7})", R"({"id":"p1","name":"Untitled project","projectType":"normal",)"},
        {R"({"id":"p1","hasTasks":null,"has_tasks":false})", R"("hasTasks":true,)"},
        {R"({"id":"p1","has_tasks":false})", R"("hasTasks":false,)"},
        {R"({"id":"p1","requireTaskToTrack":false,"require_task_to_track":true})", R"("requireTaskToTrack":false,)"},
        {R"({"id":"p1","require_task_to_track":"no"})", R"("requireTaskToTrack":true,)"},
        {R"({"id":"p1","requireStopNote":"true","require_stop_note":true})", R"("requireStopNote":false,)"},
        {R"({"id":"p1","require_stop_note":true})", R"("requireStopNote":true,)"},
        {R"({"id":"p1","canCreateTasks":1})", R"("canCreateTasks":false})"},
        {R"({"id":"p1","can_create_tasks":true})", R"("canCreateTasks":true})"},
        {R"({"id":""})", ""},
        {R"({"id":5,"name":"x"})", ""},
        {R"({"name":"no id"})", ""},
        {R"("p1")", ""},
        {R"(null)", ""},
    };
    for (const auto& c : cases) {
        auto project = project_summary_from(parsed(c.item), {});
        if (*c.expected == '\0') {
            EXPECT_FALSE(project) << c.item;
            continue;
        }
        ASSERT_TRUE(project) << c.item;
        std::string written = project_summary_json(*project).dump();
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.item << " → " << written;
    }
}

TEST(ProjectReaderTest, BudgetPercentAndExhaustion) {
    struct Case {
        std::string entry;
        std::optional<double> percent;
        bool exhausted;
    };
    // The service's texts can be of any length: each is read in one pass, never by recursion per character.
    auto long_pct = [](const std::string& text) {
        return R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":")" + text + "\"}";
    };
    const Case cases[] = {
        {long_pct("80." + std::string(200000, '0')), 80.0, true},
        {long_pct(std::string(200000, '9')), 80.0, false},
        {long_pct(std::string(200000, '8') + "x"), 80.0, false},
        {R"({"spent":50,"target":200})", 25.0, false},
        {R"({"spent":200,"target":200,"stop_timers_when_reached":true})", 100.0, true},
        {R"({"spent":199,"target":200,"stop_timers_when_reached":true})", 99.5, false},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":80})", 80.0, true},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":"80"})", 80.0, true},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":"80.5"})", 80.0, false},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":"eighty"})", 80.0, false},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":" 80"})", 80.0, false},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":"inf"})", 80.0, false},
        {R"({"spent":80,"target":100,"stop_timers_when_reached":true,"stop_timers_at_pct":null})", 80.0, false},
        {R"({"spent":5,"target":0,"stop_timers_when_reached":true,"stop_timers_at_pct":0})", std::nullopt, false},
        {R"({"spent":5,"target":-2,"stop_timers_when_reached":true})", std::nullopt, false},
        {R"({"spent":5,"stop_timers_when_reached":true})", std::nullopt, false},
        {R"({"spent":300,"target":200,"stop_timers_when_reached":"true"})", 150.0, false},
        {R"({"spent":300,"target":200})", 150.0, false},
        {R"({"spent":"300","target":200})", 0.0, false},
        {R"({"spent":-50,"target":200.0})", -25.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.substr(0, 120));
        json entry = parsed(c.entry.c_str());
        entry["project_id"] = "p1";
        auto budgets = budget_usage_from(json::array({entry}));
        auto project = project_summary_from({{"id", "p1"}}, budgets);
        ASSERT_TRUE(project);
        EXPECT_EQ(project->budget_spent_percent, c.percent);
        EXPECT_EQ(project->budget_exhausted, c.exhausted);
    }
}

TEST(ProjectReaderTest, BudgetEntriesThatCountAndThatDoNot) {
    auto budgets = budget_usage_from(parsed(R"([
        {"project_id":"p1","spent":10,"target":100,"stop_timers_when_reached":true},
        {"project_id":"p1","spent":100,"target":100,"stop_timers_when_reached":true},
        {"project_id":"","spent":1,"target":1},
        {"project_id":7,"spent":1,"target":1},
        "p2",
        {"project_id":"P3","spent":1,"target":4}
    ])"));
    ASSERT_EQ(budgets.size(), 2u);
    EXPECT_TRUE(budgets.at("p1").exhausted) << "the later entry alone decides";
    EXPECT_EQ(budgets.at("p1").spent_percent, 100.0);
    EXPECT_FALSE(project_summary_from({{"id", "p3"}}, budgets)->budget_spent_percent) << "ids match exactly";
    EXPECT_EQ(project_summary_from({{"id", "P3"}}, budgets)->budget_spent_percent, 25.0);
}

TEST(ProjectReaderTest, BudgetStatus) {
    struct Case {
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"scope":"member","capSeconds":3600,"spentSeconds":600,"remainingSeconds":3000})",
         R"({"scope":"member","capSeconds":3600,"spentSeconds":600,"remainingSeconds":3000})"},
        {R"({"scope":"","capSeconds":-5,"spentSeconds":3600.5,"remainingSeconds":"7"})",
         R"({"scope":"","capSeconds":0,"spentSeconds":0,"remainingSeconds":0})"},
        {R"([])", R"({"scope":"shared","capSeconds":0,"spentSeconds":0,"remainingSeconds":0})"},
        {R"("text")", R"({"scope":"shared","capSeconds":0,"spentSeconds":0,"remainingSeconds":0})"},
        {R"({"capSeconds":18446744073709551615})",
         R"({"scope":"shared","capSeconds":18446744073709551615,"spentSeconds":0,"remainingSeconds":0})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(project_budget_status_json(project_budget_status_from(parsed(c.data))).dump(), c.expected) << c.data;
}

// The service's order, and the order of the fully lower-cased names compared as bytes: "İ" lowers to "i" and
// U+0307, a final sigma to "ς", whatever locale the process runs in.
const std::vector<std::string> kServiceOrder = {"beta", "Éclair", "zeta", "ασ", "ΑΣ", "İa",
                                                "Iz",   "ib",     "Alpha", "alpha"};
const std::vector<std::string> kSorted = {"Alpha", "alpha", "beta", "ib", "Iz", "İa", "zeta", "Éclair", "ΑΣ", "ασ"};

TEST(SortTest, ProjectsByFullyLowerCasedName) {
    std::vector<ProjectSummary> projects;
    for (const auto& name : kServiceOrder) projects.push_back({.id = "id-" + name, .name = name});
    sort_projects_by_name(projects);
    std::vector<std::string> names;
    for (const auto& p : projects) names.push_back(p.name);
    EXPECT_EQ(names, kSorted);
    EXPECT_EQ(projects[0].id, "id-Alpha") << "equal keys keep the service's order";
}

TEST(SortTest, TasksByFullyLowerCasedTitle) {
    std::vector<TaskSummary> tasks;
    for (const auto& title : kServiceOrder) tasks.push_back({"id-" + title, title, "", ""});
    sort_tasks_by_title(tasks);
    std::vector<std::string> titles;
    for (const auto& t : tasks) titles.push_back(t.title);
    EXPECT_EQ(titles, kSorted);

    std::vector<TaskSummary> same = {{"1", "Report", "", ""}, {"2", "report", "", ""}, {"3", "REPORT", "", ""}};
    sort_tasks_by_title(same);
    EXPECT_EQ(same[0].id + same[1].id + same[2].id, "123");
}

TEST(TaskReaderTest, ElementsKeptSkippedAndDefaulted) {
    auto tasks = open_tasks_from(parsed(R"({"data":[
        {"id":"t1","title":"Plain","status":"In Progress","projectId":"p1"},
        {"id":"t2","status":"Done"},
        {"id":"t3","status":"CANCELLED"},
        {"id":"t4","status":"archived"},
        {"id":"t5","status":"canceled"},
        {"id":"t6","status":"Completed "},
        {"id":"t7","title":"","projectId":null,"project_id":"p1"},
        {"id":"t8","title":7,"status":3,"project_id":"p2"},
        {"id":""},
        {"id":9},
        {"title":"no id"},
        "t10",
        {"id":"t11","status":"ΑΣ"}
    ]})"));
    std::vector<std::string> written;
    for (const auto& t : tasks) written.push_back(task_summary_json(t).dump());
    EXPECT_EQ(written, (std::vector<std::string>{
                           R"({"id":"t1","title":"Plain","status":"In Progress","projectId":"p1"})",
                           R"({"id":"t6","title":"Untitled task","status":"Completed ","projectId":""})",
                           R"({"id":"t7","title":"","status":"","projectId":""})",
                           R"({"id":"t8","title":"Untitled task","status":"","projectId":"p2"})",
                           R"({"id":"t11","title":"Untitled task","status":"ΑΣ","projectId":""})",
                       }));
    for (const char* answer : {R"({"data":{"id":"t1"}})", R"({})", R"([{"id":"t1"}])", R"({"data":null})"})
        EXPECT_TRUE(open_tasks_from(parsed(answer)).empty()) << answer;
}

TEST(TaskReaderTest, CreationBody) {
    struct Case {
        NewTask task;
        const char* body;
    };
    const Case cases[] = {
        {{"p1", "Title", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         R"({"priority":"medium","project_id":"p1","status":"todo","title":"Title"})"},
        {{"p1", "T", 2.5, "  about  ", " high ", "2025-03-04"},
         R"({"description":"  about  ","due_date":"2025-03-04","duration_hours_per_day":2.5,"priority":" high ",)"
         R"("project_id":"p1","status":"todo","title":"T","working_days":1})"},
        {{"p1", "T", 8.0, " \u3000", "\t", " "}, R"({"duration_hours_per_day":8.0,"priority":"medium",)"
                                                   R"("project_id":"p1","status":"todo","title":"T","working_days":1})"},
        {{"p1", "T", 0.0, "", "", ""}, R"({"priority":"medium","project_id":"p1","status":"todo","title":"T"})"},
        {{"p1", "T", -1.0, std::nullopt, std::nullopt, std::nullopt},
         R"({"priority":"medium","project_id":"p1","status":"todo","title":"T"})"},
        {{"", "", 1e308 * 10, std::nullopt, std::nullopt, std::nullopt},
         R"({"duration_hours_per_day":null,"priority":"medium","project_id":"","status":"todo","title":"","working_days":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(task_creation_body(c.task).dump(), c.body);
}

TEST(TaskReaderTest, CreatedTask) {
    NewTask requested{"p-req", "Requested", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        const char* answer;
        const char* expected;  // "" for no task
    };
    const Case cases[] = {
        {R"({"data":{"id":"t1"}})", R"({"id":"t1","title":"Requested","status":"todo","projectId":"p-req"})"},
        {R"({"data":{"id":"","title":"","status":"open","project_id":"p2"}})",
         R"({"id":"","title":"","status":"open","projectId":"p2"})"},
        {R"({"data":{"id":"t1","projectId":null,"project_id":"p2"}})",
         R"({"id":"t1","title":"Requested","status":"todo","projectId":"p-req"})"},
        {R"({"data":{"id":7}})", ""},
        {R"({"data":{}})", ""},
        {R"({"id":"t1"})", ""},
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        auto task = created_task_from(parsed(c.answer), requested);
        if (*c.expected == '\0') {
            EXPECT_FALSE(task) << c.answer;
            continue;
        }
        ASSERT_TRUE(task) << c.answer;
        EXPECT_EQ(task_summary_json(*task).dump(), c.expected);
    }
}

const char* const kDefaultLimits =
    R"({"dailyHours":0.0,"weeklyHours":0.0,"usesShifts":false,"workedTodaySeconds":0,"workedWeekSeconds":0,)"
    R"("allowedRemainingSeconds":null,"limitReached":false,"assignedToday":{"demandSeconds":0,"plannedSeconds":0,)"
    R"("deferredSeconds":0,"rolloverSeconds":0,"taskCount":0,"byProjectType":{"normal":0,"calling":0}},)"
    R"("assignedTotal":{"assignedSeconds":0,"workedSeconds":0,"remainingSeconds":0,"taskCount":0,"projectCount":0},)"
    R"("workingToday":true,"isMakeupDay":false,"todayActivity":{"activeSeconds":0,"idleSeconds":0},)"
    R"("projectTodayActivity":null})";

TEST(LimitsReaderTest, RecordOfDefaults) {
    for (const char* data : {"{}", "null", "[]", "\"x\"", "5"})
        EXPECT_EQ(member_limits_json(member_limits_from(parsed(data))).dump(), kDefaultLimits) << data;
}

TEST(LimitsReaderTest, RulesForHoursCountsAndFlags) {
    struct Case {
        const char* data;
        const char* expected;  // a part of the written record
    };
    const Case cases[] = {
        {R"({"dailyHours":7.5,"weeklyHours":-2})", R"("dailyHours":7.5,"weeklyHours":-2.0,)"},
        {R"({"dailyHours":8,"weeklyHours":"40"})", R"("dailyHours":8.0,"weeklyHours":0.0,)"},
        {R"({"timerAllowance":{"workedTodaySeconds":3600.0,"workedWeekSeconds":-120}})",
         R"("workedTodaySeconds":0,"workedWeekSeconds":-120,)"},
        {R"({"timerAllowance":{"workedTodaySeconds":18446744073709551615,"workedWeekSeconds":9223372036854775807}})",
         R"("workedTodaySeconds":0,"workedWeekSeconds":9223372036854775807,)"},
        {R"({"timerAllowance":{"allowedRemainingSeconds":0}})", R"("allowedRemainingSeconds":0,)"},
        {R"({"timerAllowance":{"allowedRemainingSeconds":-30}})", R"("allowedRemainingSeconds":-30,)"},
        {R"({"timerAllowance":{"allowedRemainingSeconds":null}})", R"("allowedRemainingSeconds":null,)"},
        {R"({"timerAllowance":{"allowedRemainingSeconds":12.5}})", R"("allowedRemainingSeconds":null,)"},
        {R"({"timerAllowance":{"allowedRemainingSeconds":9223372036854775808}})", R"("allowedRemainingSeconds":null,)"},
        {R"({"timerAllowance":"text"})",
         R"("workedTodaySeconds":0,"workedWeekSeconds":0,"allowedRemainingSeconds":null,"limitReached":false,)"},
        {R"({"timerAllowance":{"limitReached":"true"}})", R"("limitReached":false,)"},
        {R"({"timerAllowance":{"limitReached":true},"usesShifts":true,"isMakeupDay":true})",
         R"("usesShifts":true,"workedTodaySeconds":0,"workedWeekSeconds":0,"allowedRemainingSeconds":null,"limitReached":true,)"},
        {R"({"workingToday":false})", R"("workingToday":false,"isMakeupDay":false,)"},
        {R"({"workingToday":null})", R"("workingToday":true,)"},
        {R"({"workingToday":"false"})", R"("workingToday":true,)"},
        {R"({"assignedToday":{"taskCount":3,"demandSeconds":1.5}})",
         R"("assignedToday":{"demandSeconds":0,"plannedSeconds":0,"deferredSeconds":0,"rolloverSeconds":0,"taskCount":3,)"
         R"("byProjectType":{"normal":0,"calling":0}},)"},
        {R"({"assignedToday":{"byProjectType":{"calling":2,"normal":-1}}})", R"("byProjectType":{"normal":-1,"calling":2}},)"},
        {R"({"assignedTotal":{"projectCount":5,"workedSeconds":60}})",
         R"("assignedTotal":{"assignedSeconds":0,"workedSeconds":60,"remainingSeconds":0,"taskCount":0,"projectCount":5},)"},
        {R"({"projectTodayActivity":5})", R"("projectTodayActivity":{"activeSeconds":0,"idleSeconds":0}})"},
        {R"({"projectTodayActivity":{"idleSeconds":4,"activeSeconds":9}})",
         R"("projectTodayActivity":{"activeSeconds":9,"idleSeconds":4}})"},
        {R"({"projectTodayActivity":null,"todayActivity":{"activeSeconds":60}})",
         R"("todayActivity":{"activeSeconds":60,"idleSeconds":0},"projectTodayActivity":null})"},
    };
    for (const auto& c : cases) {
        std::string written = member_limits_json(member_limits_from(parsed(c.data))).dump();
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.data << " → " << written;
    }
}

TEST(DashboardReaderTest, SummaryFromMe) {
    struct Case {
        const char* me;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"stats":{"activityWeekPercent":42}})", R"({"activityWeekPercent":42.0,"weeklyActivity":[],"recentProjects":[]})"},
        {R"({"stats":{"activityWeekPercent":42.5}})", R"({"activityWeekPercent":42.5,"weeklyActivity":[],"recentProjects":[]})"},
        {R"({"stats":{"activityWeekPercent":-3}})", R"({"activityWeekPercent":-3.0,"weeklyActivity":[],"recentProjects":[]})"},
        {R"({"stats":{"activityWeekPercent":"42"}})", R"({"activityWeekPercent":0.0,"weeklyActivity":[],"recentProjects":[]})"},
        {R"({"weeklyActivity":{"label":"Mon"},"recentProjects":"p"})",
         R"({"activityWeekPercent":0.0,"weeklyActivity":[],"recentProjects":[]})"},
        {R"(null)", R"({"activityWeekPercent":0.0,"weeklyActivity":[],"recentProjects":[]})"},
        {R"([1,2])", R"({"activityWeekPercent":0.0,"weeklyActivity":[],"recentProjects":[]})"},
        {R"({"weeklyActivity":[{"label":"Mon","activeHours":3},null,{"key":"tue","idleHours":0.25,"activeHours":"2"}]})",
         R"({"activityWeekPercent":0.0,"weeklyActivity":[{"key":"","label":"Mon","activeHours":3.0,"idleHours":0.0},)"
         R"({"key":"","label":"","activeHours":0.0,"idleHours":0.0},{"key":"tue","label":"","activeHours":0.0,"idleHours":0.25}],)"
         R"("recentProjects":[]})"},
        {R"({"recentProjects":[{"id":"p","name":"P","progress":0.75,"memberCount":4294967301},)"
         R"({"id":5,"memberCount":-2},{"memberCount":2.5},{"memberCount":"2"},7,)"
         R"({"id":"p","memberCount":18446744073709551615}]})",
         R"({"activityWeekPercent":0.0,"weeklyActivity":[],"recentProjects":[)"
         R"({"id":"p","name":"P","progress":0.75,"memberCount":5},{"id":"","name":"","progress":0.0,"memberCount":0},)"
         R"({"id":"","name":"","progress":0.0,"memberCount":0},{"id":"","name":"","progress":0.0,"memberCount":0},)"
         R"({"id":"","name":"","progress":0.0,"memberCount":0},{"id":"p","name":"","progress":0.0,"memberCount":4294967295}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dashboard_summary_json(dashboard_summary_from(parsed(c.me))).dump(), c.expected) << c.me;
}

}  // namespace
}  // namespace ov::client
