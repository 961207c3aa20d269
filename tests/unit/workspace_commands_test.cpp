// The home view's commands through dispatch_command against the fake service: the requests made (paths,
// queries, order, bodies and headers), the records answered and every failure text.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/command_harness.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr const char* kNetwork = "Could not reach the server. Check your connection and try again.";

class WorkspaceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.id = "member-demo", .email = "demo@orvane.test", .password = "pw"}).id;
        test::seed_workspace_demo_data(fake_, member_);
        state_ = state_for(fake_.url());
    }

    AppStateHandle state_for(const std::string& api_url) {
        AgentConfig config;
        config.api_url = api_url;
        config.auth_url = config.identity_url = fake_.url();
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        auto state = make_app_state(config, http, nullptr, 0);
        harness_ = std::make_unique<test::CommandHarness>(state);
        return state;
    }

    void sign_in() {
        auto exp = static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600;
        state_->api_client->id_token = fake_.mint_id_token(member_, exp);
    }

    Outcome call(const std::string& name, json args = json::object()) {
        auto outcome = harness_->call(name, shell::Json(args), "main", 20s);
        EXPECT_TRUE(outcome) << name << " was not answered";
        return outcome.value_or(Outcome::reject("no answer"));
    }

    std::string answer(const std::string& name, json args = json::object()) {
        Outcome o = call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << " rejected: " << o.value.dump();
        return o.value.dump();
    }

    std::string rejection(const std::string& name, json args = json::object()) {
        Outcome o = call(name, std::move(args));
        EXPECT_FALSE(o.ok) << name << " answered: " << o.value.dump();
        return o.value.is_string() ? o.value.get<std::string>() : o.value.dump();
    }

    // "METHOD path?query" of every request, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& r : fake_.requests())
            out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
        return out;
    }

    // The same, sorted: requests sent side by side arrive in any order.
    std::vector<std::string> sent_together() {
        auto out = sent();
        std::sort(out.begin(), out.end());
        return out;
    }

    test::FakeService fake_;
    std::string member_;
    AppStateHandle state_;
    std::unique_ptr<test::CommandHarness> harness_;
};

using Lines = std::vector<std::string>;

TEST_F(WorkspaceCommandsTest, ProjectsOfTheDemoMemberSortedWithTheirBudgets) {
    sign_in();
    EXPECT_EQ(answer("list_projects"),
              R"([{"id":"proj-support","name":"Customer Support Line","projectType":"calling","hasTasks":false,)"
              R"("requireTaskToTrack":false,"requireStopNote":false,"budgetExhausted":false,"budgetSpentPercent":null,)"
              R"("canCreateTasks":false},)"
              R"({"id":"proj-legacy","name":"Legacy Migration","projectType":"normal","hasTasks":true,)"
              R"("requireTaskToTrack":true,"requireStopNote":false,"budgetExhausted":true,"budgetSpentPercent":100.0,)"
              R"("canCreateTasks":false},)"
              R"({"id":"proj-research","name":"Market Research","projectType":"normal","hasTasks":true,)"
              R"("requireTaskToTrack":true,"requireStopNote":false,"budgetExhausted":false,"budgetSpentPercent":null,)"
              R"("canCreateTasks":false},)"
              R"({"id":"proj-mobile","name":"Mobile App","projectType":"normal","hasTasks":true,)"
              R"("requireTaskToTrack":false,"requireStopNote":true,"budgetExhausted":false,"budgetSpentPercent":25.0,)"
              R"("canCreateTasks":true},)"
              R"({"id":"proj-website","name":"Website Redesign","projectType":"normal","hasTasks":true,)"
              R"("requireTaskToTrack":true,"requireStopNote":false,"budgetExhausted":false,"budgetSpentPercent":62.0,)"
              R"("canCreateTasks":true}])");
    EXPECT_EQ(sent_together(), (Lines{"GET /api/project-budgets", "GET /api/projects"}));
    for (const auto& r : fake_.requests()) {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + *state_->api_client->id_token);
        EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    }
}

TEST_F(WorkspaceCommandsTest, ProjectFailuresRejectWithTheirTextsAndNoPartialList) {
    struct Case {
        std::string path;
        Answer answer;
        std::string text;
    };
    const Case cases[] = {
        {"/api/projects", Answer::json(403, {{"error", "Forbidden"}}), "Failed to load projects (403)"},
        {"/api/projects", Answer::json(500, json::object()), "Failed to load projects (500)"},
        {"/api/projects", Answer{.status = 200, .body = "<html>"}, "error decoding response body"},
        {"/api/project-budgets", Answer::json(500, {{"error", "down"}}), std::string("Failed to load project budgets: ") + kNetwork},
        {"/api/project-budgets", Answer::json(404, {{"data", json::array()}}), std::string("Failed to load project budgets: ") + kNetwork},
        {"/api/project-budgets", Answer{.status = 200, .body = "nope"}, std::string("Failed to load project budgets: ") + kNetwork},
        {"/api/project-budgets", Answer::json(200, {{"data", json::object()}}), std::string("Failed to load project budgets: ") + kNetwork},
        {"/api/project-budgets", Answer::json(200, json::object()), std::string("Failed to load project budgets: ") + kNetwork},
    };
    sign_in();
    for (const auto& c : cases) {
        fake_.clear_scripts();
        fake_.clear_log();
        fake_.script("GET", c.path, c.answer);
        EXPECT_EQ(rejection("list_projects"), c.text) << c.path << " " << c.answer.status;
        EXPECT_EQ(fake_.requests().size(), 2u) << c.text << ": both went out together";
    }

    fake_.clear_scripts();
    fake_.script("GET", "/api/projects", Answer::json(200, {{"data", json::object()}}));
    EXPECT_EQ(answer("list_projects"), "[]") << "no project items is no failure";
    fake_.script("GET", "/api/project-budgets", Answer::json(200, {{"data", json::array()}}));
    fake_.script("GET", "/api/projects", Answer::json(200, {{"data", json::array({{{"id", "p"}}, {{"id", ""}}, 5})}}));
    EXPECT_EQ(json::parse(answer("list_projects")).size(), 1u);

    fake_.clear_log();
    state_->api_client->id_token.reset();
    EXPECT_EQ(rejection("list_projects"), "Not signed in");
    EXPECT_TRUE(fake_.requests().empty());
}

// The projects and their budgets go out together on one token check: a token that could be renewed once but not
// again serves both.
TEST_F(WorkspaceCommandsTest, BothRequestsOfTheProjectListGoOutOnOneTokenCheck) {
    auto soon = static_cast<std::int64_t>(unix_millis_now() / 1000) + 60;
    state_->api_client->id_token = fake_.mint_id_token(member_, soon);
    state_->api_client->refresh_token = "rt-1";
    const std::string renewed = fake_.mint_id_token(member_, soon + 1);
    fake_.script_once("POST", "/v1/token",
                      Answer::json(200, {{"id_token", renewed}, {"refresh_token", "rt-2"}, {"expires_in", "60"}}));
    fake_.script("POST", "/v1/token", Answer::json(400, {{"error", {{"message", "TOKEN_EXPIRED"}}}}));
    EXPECT_EQ(json::parse(answer("list_projects")).size(), 5u);
    EXPECT_EQ(fake_.count("POST", "/v1/token"), 1u);
    for (const char* path : {"/api/projects", "/api/project-budgets"}) {
        auto asked = fake_.requests("GET", path);
        ASSERT_EQ(asked.size(), 1u) << path;
        EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + renewed) << path;
    }
}

// Against a slow service a list takes one answer's time: each of its requests reaches the service before the other
// is answered. Only the first task list needs the member's id before it can ask for the tasks.
TEST_F(WorkspaceCommandsTest, AListsRequestsGoOutSideBySide) {
    constexpr auto kSlow = 4s;
    auto slow = [&](const char* path, const json& body) {
        Answer late = Answer::json(200, body);
        late.delay = kSlow;
        fake_.script("GET", path, late);
    };
    auto arrived_together = [&](const char* one, const char* other) {
        auto a = fake_.requests("GET", one);
        auto b = fake_.requests("GET", other);
        if (a.size() != 1 || b.size() != 1) return false;
        return (a[0].time > b[0].time ? a[0].time - b[0].time : b[0].time - a[0].time) < kSlow;
    };
    sign_in();
    slow("/api/projects", {{"data", json::array()}});
    slow("/api/project-budgets", {{"data", json::array()}});
    EXPECT_EQ(answer("list_projects"), "[]");
    EXPECT_TRUE(arrived_together("/api/projects", "/api/project-budgets")) << testing::PrintToString(sent());

    EXPECT_NE(answer("list_tasks"), "[]") << "the first list: the member's id, then the tasks";
    slow("/api/activity/scope", {{"data", {{"viewerMemberId", member_}}}});
    slow("/api/tasks", {{"data", json::array()}});
    fake_.clear_log();
    EXPECT_EQ(answer("list_tasks"), "[]");
    EXPECT_TRUE(arrived_together("/api/activity/scope", "/api/tasks")) << testing::PrintToString(sent());
}

// The tasks go out on the member's id the service last answered, beside the look that confirms it: an id that
// changed meanwhile has its own tasks asked for, and a look that fails leaves the id it was to confirm standing.
TEST_F(WorkspaceCommandsTest, ATaskListGoesOnTheMembersIdTheServiceAnswers) {
    sign_in();
    ASSERT_NE(answer("list_tasks"), "[]");
    fake_.script("GET", "/api/activity/scope", Answer::json(200, {{"data", {{"viewerMemberId", "member-new"}}}}));
    fake_.clear_log();
    EXPECT_EQ(answer("list_tasks"), "[]");
    auto tasks = fake_.requests("GET", "/api/tasks");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].query, "assigned_to=member-demo");
    EXPECT_EQ(tasks[1].query, "assigned_to=member-new");

    fake_.script("GET", "/api/activity/scope", Answer::json(503, {{"error", "down"}}));
    fake_.clear_log();
    EXPECT_EQ(answer("list_tasks"), "[]");
    EXPECT_EQ(sent_together(), (Lines{"GET /api/activity/scope", "GET /api/tasks?assigned_to=member-new"}));
}

// No answer at all: the member reads what happened in words; the transport's own text goes to the log.
TEST_F(WorkspaceCommandsTest, ListsWithoutAnAnswerRejectInWords) {
    state_ = state_for(format("http://127.0.0.1:{}", test::unused_port()));
    sign_in();
    test::LogCapture log;
    EXPECT_EQ(rejection("list_projects"), kNetwork);
    EXPECT_EQ(rejection("list_tasks", {{"projectId", nullptr}}), "Could not resolve your member profile");
    EXPECT_EQ(rejection("create_task", {{"projectId", "p"}, {"title", "T"}}), kNetwork);
    EXPECT_TRUE(log.contains("GET /api/projects got no answer: ")) << log.text();
    EXPECT_EQ(answer("get_member_limits"), "null");
    EXPECT_EQ(answer("get_dashboard_summary"), "null");
    EXPECT_EQ(answer("get_project_budget_status", {{"projectId", "p"}}), "null");
}

TEST_F(WorkspaceCommandsTest, BudgetStatusTrimsAndEncodesTheId) {
    sign_in();
    EXPECT_EQ(answer("get_project_budget_status", {{"projectId", " proj-website\t"}}),
              R"({"scope":"shared","capSeconds":360000,"spentSeconds":223200,"remainingSeconds":136800})");
    EXPECT_EQ(answer("get_project_budget_status", {{"projectId", "\u3000 a/b é \u3000"}}), "null") << "404: no budget";
    EXPECT_EQ(answer("get_project_budget_status", {{"projectId", " \u3000\t"}}), "null");
    EXPECT_EQ(sent(), (Lines{"GET /api/projects/proj-website/budget-status",
                             "GET /api/projects/a%2Fb%20%C3%A9/budget-status"}));

    struct Case {
        Answer answer;
        const char* expected;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", nullptr}}), "null"},
        {Answer::json(200, json::object()), "null"},
        {Answer::json(200, json::array()), "null"},
        {Answer{.status = 200, .body = "x"}, "null"},
        {Answer::json(500, {{"data", {{"scope", "x"}}}}), "null"},
        {Answer::json(200, {{"data", json::array()}}), R"({"scope":"shared","capSeconds":0,"spentSeconds":0,"remainingSeconds":0})"},
    };
    for (const auto& c : cases) {
        fake_.script("GET", "/api/projects/p1/budget-status", c.answer);
        EXPECT_EQ(answer("get_project_budget_status", {{"projectId", "p1"}}), c.expected) << c.answer.body;
    }
    fake_.clear_log();
    state_->api_client->id_token.reset();
    EXPECT_EQ(answer("get_project_budget_status", {{"projectId", "p1"}}), "null");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(WorkspaceCommandsTest, TasksOfTheMemberOpenAndSorted) {
    sign_in();
    EXPECT_EQ(answer("list_tasks", {{"projectId", nullptr}}),
              R"([{"id":"task-demo-1","title":"Build the landing page hero","status":"in_progress","projectId":"proj-website"},)"
              R"({"id":"task-demo-5","title":"Competitor pricing table","status":"","projectId":"proj-research"},)"
              R"({"id":"task-demo-7","title":"Export the old invoices","status":"todo","projectId":"proj-legacy"},)"
              R"({"id":"task-demo-3","title":"Fix sign-in crash on Android","status":"blocked","projectId":"proj-mobile"},)"
              R"({"id":"task-demo-6","title":"Interview notes","status":"on_hold","projectId":"proj-research"},)"
              R"({"id":"task-demo-4","title":"Push notification settings","status":"in-review","projectId":"proj-mobile"},)"
              R"({"id":"task-demo-2","title":"Write onboarding copy","status":"todo","projectId":"proj-website"}])");
    EXPECT_EQ(answer("list_tasks", {{"projectId", "proj-mobile"}}),
              R"([{"id":"task-demo-3","title":"Fix sign-in crash on Android","status":"blocked","projectId":"proj-mobile"},)"
              R"({"id":"task-demo-4","title":"Push notification settings","status":"in-review","projectId":"proj-mobile"}])");
    auto asked = sent();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(Lines(asked.begin(), asked.begin() + 2),
              (Lines{"GET /api/activity/scope", "GET /api/tasks?assigned_to=member-demo"}));
    std::sort(asked.begin() + 2, asked.end());
    EXPECT_EQ(Lines(asked.begin() + 2, asked.end()),
              (Lines{"GET /api/activity/scope", "GET /api/tasks?assigned_to=member-demo&project_id=proj-mobile"}))
        << "the member's id known, both went out together";
}

TEST_F(WorkspaceCommandsTest, TaskQueriesAreEncodedAndNeverTrimmed) {
    sign_in();
    fake_.script("GET", "/api/activity/scope", Answer::json(200, {{"data", {{"viewerMemberId", " m/1 é\u3000"}}}}));
    fake_.script("GET", "/api/tasks", Answer::json(200, {{"data", json::array()}}));
    struct Case {
        json project;
        const char* query;
    };
    const Case cases[] = {
        {nullptr, "assigned_to=%20m%2F1%20%C3%A9%E3%80%80"},
        {"", "assigned_to=%20m%2F1%20%C3%A9%E3%80%80"},
        {"  ", "assigned_to=%20m%2F1%20%C3%A9%E3%80%80&project_id=%20%20"},
        {" p/2 é\u3000", "assigned_to=%20m%2F1%20%C3%A9%E3%80%80&project_id=%20p%2F2%20%C3%A9%E3%80%80"},
    };
    for (const auto& c : cases) {
        fake_.clear_log();
        EXPECT_EQ(answer("list_tasks", {{"projectId", c.project}}), "[]");
        auto tasks = fake_.requests("GET", "/api/tasks");
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].query, c.query);
    }
    fake_.clear_log();
    EXPECT_EQ(answer("list_tasks"), "[]") << "an absent projectId is none";
    EXPECT_EQ(fake_.requests("GET", "/api/tasks").at(0).query, cases[0].query);
}

TEST_F(WorkspaceCommandsTest, TaskFailuresRejectWithTheirTexts) {
    sign_in();
    struct Case {
        std::string path;
        Answer answer;
        std::string text;
        std::size_t requests;
    };
    const Case cases[] = {
        {"/api/activity/scope", Answer::json(401, {{"error", "Unauthorized"}}), "Could not resolve your member profile", 1},
        {"/api/activity/scope", Answer::json(200, {{"data", {{"viewerMemberId", 7}}}}), "Could not resolve your member profile", 1},
        {"/api/tasks", Answer::json(500, {{"error", "boom"}}), "Failed to load tasks (500)", 2},
        {"/api/tasks", Answer::json(404, json::object()), "Failed to load tasks (404)", 2},
        {"/api/tasks", Answer{.status = 200, .body = "[not json"}, "error decoding response body", 2},
    };
    for (const auto& c : cases) {
        fake_.clear_scripts();
        fake_.clear_log();
        fake_.script("GET", c.path, c.answer);
        EXPECT_EQ(rejection("list_tasks", {{"projectId", nullptr}}), c.text);
        EXPECT_EQ(fake_.requests().size(), c.requests) << c.text;
    }
    fake_.clear_scripts();
    for (const auto& body : {json{{"data", json::object()}}, json::object(), json{{"data", nullptr}}}) {
        fake_.script("GET", "/api/tasks", Answer::json(200, body));
        EXPECT_EQ(answer("list_tasks", {{"projectId", nullptr}}), "[]") << body.dump();
    }
    fake_.clear_log();
    state_->api_client->id_token.reset();
    EXPECT_EQ(rejection("list_tasks", {{"projectId", nullptr}}), "Not signed in");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(WorkspaceCommandsTest, CreatedTaskIsAssignedAndListedNext) {
    sign_in();
    EXPECT_EQ(answer("create_task", {{"projectId", "proj-research"}, {"title", "Survey draft"}, {"estimateHours", 2.5},
                                     {"description", "First pass"}, {"priority", " high "}, {"dueDate", nullptr}}),
              R"({"task":{"id":"task-new-1","title":"Survey draft","status":"todo","projectId":"proj-research"},)"
              R"("selfAssigned":true})");
    EXPECT_EQ(sent(), (Lines{"POST /api/tasks", "GET /api/activity/scope", "POST /api/tasks/task-new-1/assignments"}));
    auto log = fake_.requests();
    EXPECT_EQ(log[0].body, R"({"description":"First pass","duration_hours_per_day":2.5,"priority":" high ",)"
                           R"("project_id":"proj-research","status":"todo","title":"Survey draft","working_days":1})");
    EXPECT_EQ(log[2].body, R"({"assigneeIds":["member-demo"]})");
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(log[i].header("Content-Type"), "application/json");
        EXPECT_EQ(log[i].header("Authorization"), "Bearer " + *state_->api_client->id_token);
    }
    EXPECT_NE(answer("list_tasks", {{"projectId", "proj-research"}}).find(R"({"id":"task-new-1","title":"Survey draft")"),
              std::string::npos);
}

TEST_F(WorkspaceCommandsTest, AssignmentPathIsEncodedAndItsFailuresOnlyClearSelfAssigned) {
    sign_in();
    const json args = {{"projectId", "p"}, {"title", "T"}};
    fake_.script("POST", "/api/tasks", Answer::json(201, {{"data", {{"id", " t/1 é\u3000"}}}}));
    fake_.script("POST", "/api/tasks/%20t%2F1%20%C3%A9%E3%80%80/assignments", Answer::json(200, json::object()));
    EXPECT_EQ(answer("create_task", args),
              "{\"task\":{\"id\":\" t/1 é\u3000\",\"title\":\"T\",\"status\":\"todo\",\"projectId\":\"p\"},"
              "\"selfAssigned\":true}");
    EXPECT_EQ(fake_.count("POST", "/api/tasks/%20t%2F1%20%C3%A9%E3%80%80/assignments"), 1u);

    fake_.script("POST", "/api/tasks", Answer::json(201, {{"data", {{"id", "t2"}}}}));
    fake_.script("POST", "/api/tasks/t2/assignments", Answer::json(403, {{"error", "Not allowed"}}));
    EXPECT_NE(answer("create_task", args).find(R"("selfAssigned":false)"), std::string::npos);

    fake_.clear_log();
    fake_.script("GET", "/api/activity/scope", Answer::json(500, json::object()));
    EXPECT_NE(answer("create_task", args).find(R"("selfAssigned":false)"), std::string::npos);
    EXPECT_EQ(sent(), (Lines{"POST /api/tasks", "GET /api/activity/scope"})) << "no assignment without a member id";
}

TEST_F(WorkspaceCommandsTest, CreationFailureTexts) {
    sign_in();
    EXPECT_EQ(rejection("create_task", {{"projectId", "proj-research"}, {"title", "  "}}), "Title is required");
    EXPECT_EQ(rejection("create_task", {{"projectId", "nope"}, {"title", "T"}}), "Project not found");
    struct Case {
        Answer answer;
        std::string text;
    };
    const Case cases[] = {
        {Answer::json(422, {{"error", ""}}), ""},
        {Answer::json(500, {{"error", 5}}), "Could not create the task"},
        {Answer{.status = 502, .body = "Bad gateway", .content_type = "text/plain"}, "Could not create the task"},
    };
    for (const auto& c : cases) {
        fake_.script("POST", "/api/tasks", c.answer);
        EXPECT_EQ(rejection("create_task", {{"projectId", "p"}, {"title", "T"}}), c.text);
    }
    fake_.clear_log();
    state_->api_client->id_token.reset();
    EXPECT_EQ(rejection("create_task", {{"projectId", "p"}, {"title", "T"}}), "Not signed in");
    EXPECT_TRUE(fake_.requests().empty());
}

// The service answered, perhaps after creating the task, yet the member reads the network text: kept so the
// page's dialog stays open, and logged so the log tells the truth.
TEST_F(WorkspaceCommandsTest, CreationAnsweredWithoutAnIdReadsAsNoAnswerAndIsLogged) {
    sign_in();
    const Answer answers[] = {Answer::json(200, {{"data", {{"title", "T"}}}}), Answer::json(201, {{"data", {{"id", 42}}}}),
                              Answer{.status = 201, .body = ""}};
    for (const auto& a : answers) {
        test::LogCapture log;
        fake_.clear_log();
        fake_.script("POST", "/api/tasks", a);
        EXPECT_EQ(rejection("create_task", {{"projectId", "p"}, {"title", "T"}}), kNetwork);
        EXPECT_EQ(sent(), (Lines{"POST /api/tasks"})) << "no assignment";
        EXPECT_TRUE(log.contains(format("WARN  orvane_agent_lib::client::api] Task creation answered {} without a task id",
                                        a.status)))
            << log.text();
    }
}

TEST_F(WorkspaceCommandsTest, LimitsQueryAndAnswers) {
    sign_in();
    std::string limits = answer("get_member_limits", {{"projectId", " proj-website "}});
    EXPECT_EQ(limits,
              R"({"dailyHours":8.0,"weeklyHours":40.0,"usesShifts":false,"workedTodaySeconds":28680,"workedWeekSeconds":54000,)"
              R"("allowedRemainingSeconds":120,"limitReached":false,"assignedToday":{"demandSeconds":28800,)"
              R"("plannedSeconds":21600,"deferredSeconds":1800,"rolloverSeconds":3600,"taskCount":4,)"
              R"("byProjectType":{"normal":3,"calling":1}},"assignedTotal":{"assignedSeconds":144000,)"
              R"("workedSeconds":61200,"remainingSeconds":82800,"taskCount":7,"projectCount":5},"workingToday":true,)"
              R"("isMakeupDay":false,"todayActivity":{"activeSeconds":3300,"idleSeconds":300},)"
              R"("projectTodayActivity":{"activeSeconds":1800,"idleSeconds":120}})");
    for (const json& id : {json(nullptr), json(""), json(" \u3000 ")})
        EXPECT_NE(answer("get_member_limits", {{"projectId", id}}).find(R"("projectTodayActivity":null)"), std::string::npos);
    answer("get_member_limits");
    answer("get_member_limits", {{"projectId", "a/b é"}});
    EXPECT_EQ(sent(), (Lines{"GET /api/activity/limits?projectId=proj-website", "GET /api/activity/limits",
                             "GET /api/activity/limits", "GET /api/activity/limits", "GET /api/activity/limits",
                             "GET /api/activity/limits?projectId=a%2Fb%20%C3%A9"}));

    struct Case {
        Answer answer;
        const char* expected;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", nullptr}}), nullptr},
        {Answer::json(200, {{"data", {{"workingToday", false}}}}), nullptr},
        {Answer::json(200, json::object()), "null"},
        {Answer::json(200, json::array({1})), "null"},
        {Answer{.status = 200, .body = "x"}, "null"},
        {Answer::json(404, {{"data", json::object()}}), "null"},
        {Answer::json(500, json::object()), "null"},
    };
    for (const auto& c : cases) {
        fake_.script("GET", "/api/activity/limits", c.answer);
        std::string got = answer("get_member_limits");
        if (c.expected) EXPECT_EQ(got, c.expected) << c.answer.body;
        else EXPECT_EQ(got.rfind(R"({"dailyHours":0.0,)", 0), 0u) << got;
    }
    state_->api_client->id_token.reset();
    EXPECT_EQ(answer("get_member_limits"), "null");
}

TEST_F(WorkspaceCommandsTest, DashboardSummaryAndItsFailures) {
    sign_in();
    auto summary = shell::Json::parse(answer("get_dashboard_summary"));
    EXPECT_EQ(summary["activityWeekPercent"], 71.5);
    ASSERT_EQ(summary["weeklyActivity"].size(), 7u);
    EXPECT_EQ(summary["weeklyActivity"][0].dump(), R"({"key":"mon","label":"Mon","activeHours":7.5,"idleHours":0.5})");
    EXPECT_EQ(summary["recentProjects"][2].dump(), R"({"id":"proj-research","name":"Market Research","progress":12.0,"memberCount":1})");
    EXPECT_EQ(sent(), (Lines{"GET /api/dashboard/general"}));

    struct Case {
        Answer answer;
        const char* expected;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", {{"me", nullptr}}}}), R"({"activityWeekPercent":0.0,"weeklyActivity":[],"recentProjects":[]})"},
        {Answer::json(200, {{"data", json::object()}}), "null"},
        {Answer::json(200, {{"data", nullptr}}), "null"},
        {Answer::json(200, json::array()), "null"},
        {Answer{.status = 200, .body = "{"}, "null"},
        {Answer::json(404, {{"data", {{"me", json::object()}}}}), "null"},
        {Answer::json(500, json::object()), "null"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        fake_.script("GET", "/api/dashboard/general", c.answer);
        EXPECT_EQ(answer("get_dashboard_summary"), c.expected) << c.answer.body;
        EXPECT_EQ(log.text(), "") << "failures are not logged";
    }
    state_->api_client->id_token.reset();
    EXPECT_EQ(answer("get_dashboard_summary"), "null");
}

TEST_F(WorkspaceCommandsTest, RefusedArgumentsNeverReachTheService) {
    sign_in();
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"get_project_budget_status", json::object()},
             {"get_project_budget_status", {{"projectId", 5}}},
             {"list_tasks", {{"projectId", 5}}},
             {"create_task", {{"projectId", "p"}}},
             {"create_task", {{"projectId", "p"}, {"title", "T"}, {"estimateHours", "2"}}},
             {"get_member_limits", {{"projectId", true}}}}) {
        EXPECT_NE(rejection(name, args).find(name), std::string::npos) << args.dump();
    }
    EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace ov
