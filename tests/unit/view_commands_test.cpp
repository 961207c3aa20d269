// The workspace view commands through dispatch_command against the fake service: the requests they send,
// what the page receives, what they log and what set_member_timezone keeps in the preferences.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "commands.h"
#include "preferences.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/command_harness.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr const char* kNetwork = "Could not reach the server. Check your connection and try again.";

// "target] message" of every warning in the captured log, in order.
std::vector<std::string> warnings(const test::LogCapture& log) {
    std::vector<std::string> out;
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(" WARN  ");
        if (at != std::string::npos) out.push_back(line.substr(at + 7));
    }
    return out;
}

std::string controller_warning(const std::string& message) { return "orvane_agent_lib::agent::controller] " + message; }
std::string client_warning(const std::string& message) { return "orvane_agent_lib::client::api] " + message; }

class ViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw", .first_name = "Ada",
                                    .last_name = "Lovelace", .phone = "+44 20"})
                      .id;
        state_ = state_for(fake_.url(), dir_.file("preferences.json"));
    }

    AppStateHandle state_for(const std::string& api_url, const std::string& preferences_file) {
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = api_url;
        config.preferences_file = preferences_file;
        config.classifications_file = dir_.file("classifications.json");
        config.queue_file = dir_.file("pending-events.jsonl");
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        return make_app_state(config, http, nullptr, 0);
    }

    void sign_in(AppState& state) {
        auto exp = static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600;
        state.api_client->id_token = fake_.mint_id_token(member_, exp);
        state.api_client->refresh_token = "rt-1";
    }
    void sign_in() { sign_in(*state_); }

    Outcome call(const std::string& name, json args = json::object(), AppStateHandle state = nullptr) {
        test::CommandHarness harness(state ? state : state_);
        auto outcome = harness.call(name, shell::Json(args), "main", 20s);
        EXPECT_TRUE(outcome) << name;
        return outcome.value_or(Outcome::reject("no answer"));
    }

    // The answer of a command that never rejects, as compact JSON.
    std::string answer(const std::string& name, json args = json::object()) {
        Outcome o = call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.value.dump();
    }

    // The text a write command rejected with; "(resolved)" when it succeeded.
    std::string rejection(const std::string& name, json args, AppStateHandle state = nullptr) {
        Outcome o = call(name, std::move(args), std::move(state));
        if (o.ok) {
            EXPECT_TRUE(o.value.is_null()) << name << ": " << o.value.dump();
            return "(resolved)";
        }
        return o.value.get<std::string>();
    }

    // Path and query of each request, as sent.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
        return out;
    }

    test::FakeService fake_;
    test::TempDir dir_;
    std::string member_;
    AppStateHandle state_;
};

TEST_F(ViewCommandsTest, TaskDetailAsksForTheTrimmedEncodedIdInBothPaths) {
    sign_in();
    fake_.set_task_detail(member_, "a b/é", {{"id", "a b/é"}, {"title", "Plan"}, {"description", "Steps"},
                                             {"status", "open"}, {"priority", "high"},
                                             {"due_date", "2024-05-17T09:30:00Z"}, {"dueDate", "2030-01-01"}},
                          json::array({{{"id", "s1"}, {"title", "Outline"}, {"completed", true}}, 5}));
    EXPECT_EQ(answer("get_task_detail", {{"taskId", "\u3000 a b/é\u2003\n"}}),
              R"({"id":"a b/é","title":"Plan","description":"Steps","status":"open","priority":"high",)"
              R"("dueDate":"2024-05-17","subtasks":[{"id":"s1","title":"Outline","completed":true},)"
              R"({"id":"","title":"","completed":false}]})");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/tasks/a%20b%2F%C3%A9",
                                                   "GET /api/tasks/a%20b%2F%C3%A9/subtasks"}));
    for (const auto& r : fake_.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + *state_->api_client->id_token);

    fake_.clear_log();
    for (const char* blank : {"", "   ", "\u3000\u2003\t"}) EXPECT_EQ(answer("get_task_detail", {{"taskId", blank}}), "null");
    EXPECT_EQ(answer("get_task_detail", {{"taskId", "unknown"}}), "null");
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/tasks/unknown"});
}

TEST_F(ViewCommandsTest, TaskDetailAnswers) {
    sign_in();
    const std::string empty_detail = R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"",)";
    struct Case {
        Answer task;
        std::optional<Answer> subtasks;  // nullopt: not asked for
        std::string want;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", nullptr}}), Answer::json(200, {{"data", json::array({{{"id", "s1"}}})}}),
         empty_detail + R"("subtasks":[{"id":"s1","title":"","completed":false}]})"},
        {Answer::json(200, {{"data", {{"id", "t1"}}}}), Answer::json(404, {{"error", "Not found"}}),
         R"({"id":"t1","title":"","description":"","status":"","priority":"","dueDate":"","subtasks":[]})"},
        {Answer::json(200, {{"data", {{"id", "t1"}}}}), Answer::json(200, {{"data", {{"id", "s1"}}}}),
         R"({"id":"t1","title":"","description":"","status":"","priority":"","dueDate":"","subtasks":[]})"},
        {Answer::json(200, {{"data", {{"id", "t1"}}}}), Answer{.status = 200, .body = "not json"},
         R"({"id":"t1","title":"","description":"","status":"","priority":"","dueDate":"","subtasks":[]})"},
        {Answer::json(200, {{"id", "t1"}}), std::nullopt, "null"},
        {Answer::json(200, json::array({1})), std::nullopt, "null"},
        {Answer{.status = 200, .body = "not json"}, std::nullopt, "null"},
        {Answer::json(500, {{"data", {{"id", "t1"}}}}), std::nullopt, "null"},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        fake_.clear_scripts();
        fake_.clear_log();
        fake_.script("GET", "/api/tasks/t1", c.task);
        if (c.subtasks) fake_.script("GET", "/api/tasks/t1/subtasks", *c.subtasks);
        EXPECT_EQ(answer("get_task_detail", {{"taskId", "t1"}}), c.want) << c.task.body;
        EXPECT_EQ(fake_.requests().size(), c.subtasks ? 2u : 1u) << c.task.body;
    }
    EXPECT_TRUE(warnings(log).empty());
}

// A token good for the task request also asks for its subtasks, though it comes within the refresh margin
// while the first answer is on its way and the refresh would be refused.
TEST_F(ViewCommandsTest, TaskDetailAsksForBothWithTheOneToken) {
    // Fresh for the first request (three seconds at least, for a slow sanitizer build), inside the margin once
    // the task's answer has taken its five seconds.
    const std::string token = fake_.mint_id_token(member_, static_cast<std::int64_t>(unix_millis_now() / 1000) + 124);
    state_->api_client->id_token = token;
    state_->api_client->refresh_token = "unknown-to-the-service";
    Answer task = Answer::json(200, {{"data", {{"id", "t1"}, {"title", "Plan"}}}});
    task.delay = 5000ms;
    fake_.script("GET", "/api/tasks/t1", task);
    fake_.script("GET", "/api/tasks/t1/subtasks", Answer::json(200, {{"data", json::array({{{"id", "s1"}}})}}));
    EXPECT_EQ(answer("get_task_detail", {{"taskId", "t1"}}),
              R"({"id":"t1","title":"Plan","description":"","status":"","priority":"","dueDate":"",)"
              R"("subtasks":[{"id":"s1","title":"","completed":false}]})");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/tasks/t1", "GET /api/tasks/t1/subtasks"}));
    for (const auto& r : fake_.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
}

TEST_F(ViewCommandsTest, MemberProfile) {
    EXPECT_EQ(answer("get_member_profile"), "null");
    EXPECT_TRUE(fake_.requests().empty());

    sign_in();
    fake_.set_member_details(member_, {{"role_name", "Team Lead"}, {"role", "member"}, {"status", "active"},
                                       {"dateAdded", "2024-03-04"}, {"teams", 4294967297}, {"avatarUrl", "a.png"}});
    EXPECT_EQ(answer("get_member_profile"),
              R"({"name":"Ada Lovelace","email":"ada@orvane.test","avatarUrl":"a.png","role":"Team Lead",)"
              R"("status":"active","dateAdded":"2024-03-04","phone":"+44 20","teams":1,"timezone":""})");
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/members/current"});

    const std::pair<Answer, std::string> cases[] = {
        {Answer::json(200, {{"data", nullptr}}),
         R"({"name":"","email":"","avatarUrl":"","role":"","status":"","dateAdded":"","phone":"","teams":0,"timezone":""})"},
        {Answer::json(200, {{"name", "Ada"}}), "null"},
        {Answer::json(404, {{"error", "No member"}}), "null"},
        {Answer{.status = 200, .body = "{"}, "null"},
    };
    for (const auto& [scripted, want] : cases) {
        fake_.script("GET", "/api/members/current", scripted);
        EXPECT_EQ(answer("get_member_profile"), want) << scripted.body;
    }
}

TEST_F(ViewCommandsTest, SetMemberTimezoneStoresItWithTheServiceAndThenInThePreferences) {
    const std::string prefs_file = dir_.file("preferences.json");
    test::write_file(prefs_file, R"({"launchAtLogin": false, "theme": "dark", "memberTimezone": "Europe/Paris"})");
    ::chmod(prefs_file.c_str(), 0600);
    sign_in();
    test::LogCapture log;

    EXPECT_EQ(rejection("set_member_timezone", {{"timezone", "Asia/Tokyo"}}), "(resolved)");
    auto sent = fake_.requests("POST", "/api/auth/profile");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"timezone":"Asia/Tokyo"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

    UserPreferences want;
    want.launchAtLogin = false;
    want.theme = "dark";
    want.memberTimezone = "Asia/Tokyo";
    EXPECT_EQ(test::read_file(prefs_file), preferences_to_text(want));
    struct stat st{};
    ASSERT_EQ(::stat(prefs_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(warnings(log).empty());

    // The service kept the zone, and only the zone.
    auto profile = json::parse(answer("get_member_profile"));
    EXPECT_EQ(profile["timezone"], "Asia/Tokyo");
    EXPECT_EQ(profile["name"], "Ada Lovelace");
    EXPECT_EQ(profile["phone"], "+44 20");

    // An empty zone is stored as it is.
    EXPECT_EQ(rejection("set_member_timezone", {{"timezone", ""}}), "(resolved)");
    want.memberTimezone = "";
    EXPECT_EQ(test::read_file(prefs_file), preferences_to_text(want));
}

TEST_F(ViewCommandsTest, SetMemberTimezoneFailuresLeaveThePreferencesAlone) {
    const std::string prefs_file = dir_.file("preferences.json");
    const std::string before = R"({"theme": "light", "memberTimezone": "Europe/Paris"})";
    struct Case {
        std::optional<Answer> answer;  // nullopt: signed out
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "Sign in to change your timezone."},
        {Answer::json(400, {{"error", "Unknown time zone"}}), "Unknown time zone"},
        {Answer::json(400, {{"error", ""}}), ""},
        {Answer::json(422, {{"error", 5}}), "Could not save your timezone."},
        {Answer{.status = 500, .body = "Internal error", .content_type = "text/plain"}, "Could not save your timezone."},
        {Answer::json(401, json::array({"error"})), "Could not save your timezone."},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        test::write_file(prefs_file, before);
        fake_.clear_scripts();
        fake_.clear_log();
        state_->api_client->id_token.reset();
        if (c.answer) {
            sign_in();
            fake_.script("POST", "/api/auth/profile", *c.answer);
        }
        EXPECT_EQ(rejection("set_member_timezone", {{"timezone", "Asia/Tokyo"}}), c.want);
        EXPECT_EQ(fake_.requests().size(), c.answer ? 1u : 0u) << c.want;
        EXPECT_EQ(test::read_file(prefs_file), before) << c.want;
    }
    EXPECT_TRUE(warnings(log).empty());
}

TEST_F(ViewCommandsTest, SetMemberTimezoneWithoutAnAnswerIsToldInWordsAndLogsTheNetworkError) {
    const std::string prefs_file = dir_.file("preferences.json");
    test::write_file(prefs_file, R"({"memberTimezone": "Europe/Paris"})");
    auto dead = state_for(format("http://127.0.0.1:{}", test::unused_port()), prefs_file);
    dead->api_client->id_token = test::token_expiring_in(3600s);
    test::LogCapture log;
    EXPECT_EQ(rejection("set_member_timezone", {{"timezone", "Asia/Tokyo"}}, dead), kNetwork);
    auto logged = warnings(log);
    ASSERT_EQ(logged.size(), 1u);
    const std::string line = client_warning("POST /api/auth/profile got no answer: ");
    EXPECT_EQ(logged[0].rfind(line, 0), 0u) << logged[0];
    EXPECT_GT(logged[0].size(), line.size());
    EXPECT_EQ(test::read_file(prefs_file), R"({"memberTimezone": "Europe/Paris"})");
}

TEST_F(ViewCommandsTest, SetMemberTimezoneSucceedsWhenThePreferencesCannotBeWritten) {
    // The preferences' folder is a plain file, so nothing can be written below it.
    test::write_file(dir_.file("blocked"), "");
    auto blocked = state_for(fake_.url(), dir_.file("blocked") + "/preferences.json");
    sign_in(*blocked);
    test::LogCapture log;
    EXPECT_EQ(rejection("set_member_timezone", {{"timezone", "Asia/Tokyo"}}, blocked), "(resolved)");
    auto logged = warnings(log);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(client_warning("Could not store the time zone in the preferences: "), 0), 0u) << logged[0];
    sign_in();
    EXPECT_EQ(json::parse(answer("get_member_profile"))["timezone"], "Asia/Tokyo");
}

TEST_F(ViewCommandsTest, AgentWorkspaceAnswersAndWarnings) {
    const std::string path = "/api/activity/workspace";
    const std::string empty =
        R"({"self":{"timeOff":[],"timesheet":null,"earnings":{"currency":"","hourlyRate":0.0,"weekAmount":0.0,)"
        R"("monthAmount":0.0}},"team":null,"approvals":null,"pulse":null,"capabilities":{"canLogManualTime":false}})";
    struct Case {
        Answer scripted;
        std::string want;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", json::object()}}), empty, std::nullopt},
        {Answer::json(200, {{"data", {{"approvals", {{"pendingCount", 2}}}, {"capabilities", {{"canLogManualTime", true}}}}}}),
         R"({"self":{"timeOff":[],"timesheet":null,"earnings":{"currency":"","hourlyRate":0.0,"weekAmount":0.0,)"
         R"("monthAmount":0.0}},"team":null,"approvals":{"pendingCount":2},"pulse":null,)"
         R"("capabilities":{"canLogManualTime":true}})",
         std::nullopt},
        {Answer::json(404, {{"error", "No workspace"}}), "null", std::nullopt},
        {Answer::json(200, {{"data", nullptr}}), "null", std::nullopt},
        {Answer::json(200, {{"other", 1}}), "null", std::nullopt},
        {Answer::json(200, json::array({1})), "null", std::nullopt},
        {Answer::json(403, {{"error", "No access"}}), "null", "Could not load workspace: HTTP 403 Forbidden: No access"},
        {Answer::json(403, {{"error", ""}}), "null", "Could not load workspace: HTTP 403 Forbidden: "},
        {Answer{.status = 403, .body = "<h1>no</h1>", .content_type = "text/html"}, "null",
         "Could not load workspace: HTTP 403 Forbidden: request failed"},
        {Answer::json(418, {{"error", "teapot"}}), "null", "Could not load workspace: HTTP 418 <unknown status code>: teapot"},
        {Answer{.status = 200, .body = "not json"}, "null", std::string("Could not load workspace: ") + kNetwork},
        {Answer::json(200, {{"data", {{"capabilities", nullptr}}}}), "null", std::string("Could not load workspace: ") + kNetwork},
        {Answer::json(200, {{"data", "workspace"}}), "null", std::string("Could not load workspace: ") + kNetwork},
    };
    sign_in();
    for (const auto& c : cases) {
        test::LogCapture log;
        fake_.script("GET", path, c.scripted);
        EXPECT_EQ(answer("get_agent_workspace"), c.want) << c.scripted.body;
        auto want = c.warning ? std::vector<std::string>{controller_warning(*c.warning)} : std::vector<std::string>{};
        EXPECT_EQ(warnings(log), want) << c.scripted.body;
    }

    fake_.clear_log();
    state_->api_client->id_token.reset();
    test::LogCapture log;
    EXPECT_EQ(answer("get_agent_workspace"), "null");
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(warnings(log), std::vector<std::string>{controller_warning("Could not load workspace: Not signed in")});
}

TEST_F(ViewCommandsTest, AgentWorkspaceWithoutAnAnswer) {
    auto dead = state_for(format("http://127.0.0.1:{}", test::unused_port()), dir_.file("preferences.json"));
    dead->api_client->id_token = test::token_expiring_in(3600s);
    test::LogCapture log;
    Outcome o = call("get_agent_workspace", json::object(), dead);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.value.is_null());
    auto logged = warnings(log);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].rfind(client_warning("GET /api/activity/workspace got no answer: "), 0), 0u) << logged[0];
    EXPECT_EQ(logged[1], controller_warning(std::string("Could not load workspace: ") + kNetwork));
}

TEST_F(ViewCommandsTest, AppBreakdownPathsAnswersAndWarnings) {
    sign_in();
    fake_.set_app_breakdown(member_, " a b/é ", json::array({{{"appName", "Figma"}, {"totalSeconds", 7200}},
                                                             {{"appName", "Mail"}, {"totalSeconds", -5}}}));
    EXPECT_EQ(answer("get_project_app_breakdown", {{"projectId", " a b/é "}}),
              R"({"apps":[{"appName":"Figma","totalSeconds":7200}],"totalSeconds":7200,"appCount":1,"shownSeconds":7200})");
    EXPECT_EQ(answer("get_project_app_breakdown", {{"projectId", "  "}}),
              R"({"apps":[],"totalSeconds":0,"appCount":0,"shownSeconds":0})");
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "GET /api/activity/project-app-breakdown?projectId=%20a%20b%2F%C3%A9%20",
                             "GET /api/activity/project-app-breakdown?projectId=%20%20"}));

    const std::string empty = R"({"apps":[],"totalSeconds":0,"appCount":0,"shownSeconds":0})";
    const std::string prefix = "Could not load this project's app breakdown: ";
    struct Case {
        Answer scripted;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {Answer::json(404, {{"error", "Project not found"}}), std::nullopt},
        {Answer::json(200, {{"data", {{"apps", json::array({{{"totalSeconds", 12.5}}})}}}}), std::nullopt},
        {Answer::json(200, {{"data", {{"appCount", 4294967296}}}}), std::nullopt},
        {Answer::json(200, {{"data", "apps"}}), std::nullopt},
        {Answer::json(200, json::object()), std::nullopt},
        {Answer::json(500, {{"error", "Boom"}}), prefix + "HTTP 500 Internal Server Error: Boom"},
        {Answer::json(500, {{"error", ""}}), prefix + "HTTP 500 Internal Server Error: "},
        {Answer{.status = 502, .body = "bad gateway"}, prefix + "HTTP 502 Bad Gateway: request failed"},
        {Answer{.status = 200, .body = "<html>"}, prefix + kNetwork},
    };
    for (const auto& c : cases) {
        fake_.script("GET", "/api/activity/project-app-breakdown", c.scripted);
        test::LogCapture log;
        EXPECT_EQ(answer("get_project_app_breakdown", {{"projectId", "p1"}}), empty) << c.scripted.body;
        auto want = c.warning ? std::vector<std::string>{controller_warning(*c.warning)} : std::vector<std::string>{};
        EXPECT_EQ(warnings(log), want) << c.scripted.body;
    }

    fake_.clear_log();
    state_->api_client->id_token.reset();
    test::LogCapture log;
    EXPECT_EQ(answer("get_project_app_breakdown", {{"projectId", "p1"}}), empty);
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(warnings(log), std::vector<std::string>{controller_warning(prefix + "Not signed in")});
}

TEST_F(ViewCommandsTest, ScreenshotListQueriesAndAnswers) {
    sign_in();
    for (int i = 1; i <= 5; ++i)
        fake_.add_screenshot(member_, {{"id", "s" + std::to_string(i)},
                                       {"capturedAt", "2026-12-1" + std::to_string(i) + "T10:00:00Z"},
                                       {"projectId", i % 2 ? "p 1" : "p2"},
                                       {"imageData", "data:image/jpeg;base64,AA"}});
    EXPECT_EQ(answer("get_my_screenshots"),
              R"([{"id":"s5","capturedAt":"2026-12-15T10:00:00Z"},{"id":"s4","capturedAt":"2026-12-14T10:00:00Z"},)"
              R"({"id":"s3","capturedAt":"2026-12-13T10:00:00Z"},{"id":"s2","capturedAt":"2026-12-12T10:00:00Z"},)"
              R"({"id":"s1","capturedAt":"2026-12-11T10:00:00Z"}])");
    EXPECT_EQ(answer("get_my_screenshots", {{"limit", 2}, {"projectId", "p 1"}}),
              R"([{"id":"s5","capturedAt":"2026-12-15T10:00:00Z"},{"id":"s3","capturedAt":"2026-12-13T10:00:00Z"}])");
    EXPECT_EQ(answer("get_my_screenshots", {{"limit", 0}, {"projectId", ""}}), "[]");
    EXPECT_EQ(answer("get_my_screenshots", {{"limit", nullptr}, {"projectId", nullptr}}).size() > 2, true);
    EXPECT_EQ(answer("get_my_screenshots", {{"limit", 4294967295u}, {"projectId", " é/"}}), "[]");
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "GET /api/activity/my-screenshots?limit=12",
                             "GET /api/activity/my-screenshots?limit=2&projectId=p%201",
                             "GET /api/activity/my-screenshots?limit=0",
                             "GET /api/activity/my-screenshots?limit=12",
                             "GET /api/activity/my-screenshots?limit=4294967295&projectId=%20%C3%A9%2F",
                         }));

    // A limit the bridge refuses never reaches the service.
    fake_.clear_log();
    EXPECT_FALSE(call("get_my_screenshots", {{"limit", -1}}).ok);
    EXPECT_FALSE(call("get_my_screenshots", json::parse(R"({"limit":4294967296})")).ok);
    EXPECT_TRUE(fake_.requests().empty());

    const std::string prefix = "Could not load screenshots: ";
    struct Case {
        Answer scripted;
        std::string want;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", json::array({{{"id", "a"}, {"capturedAt", "x"}}, {{"id", 5}},
                                                   {{"capturedAt", nullptr}}, {{"capturedAt", 3}}})}}),
         R"([{"id":"a","capturedAt":"x"},{"id":"","capturedAt":null}])", std::nullopt},
        {Answer::json(200, {{"data", {{"id", "a"}}}}), "[]", std::nullopt},
        {Answer::json(200, json::array()), "[]", std::nullopt},
        {Answer::json(404, {{"error", "Not found"}}), "[]", std::nullopt},
        {Answer::json(503, {{"error", "Down"}}), "[]", prefix + "HTTP 503 Service Unavailable: Down"},
        {Answer{.status = 299, .body = ""}, "[]", prefix + kNetwork},
    };
    for (const auto& c : cases) {
        fake_.script("GET", "/api/activity/my-screenshots", c.scripted);
        test::LogCapture log;
        EXPECT_EQ(answer("get_my_screenshots"), c.want) << c.scripted.body;
        auto want = c.warning ? std::vector<std::string>{controller_warning(*c.warning)} : std::vector<std::string>{};
        EXPECT_EQ(warnings(log), want) << c.scripted.body;
    }

    fake_.clear_log();
    state_->api_client->id_token.reset();
    test::LogCapture log;
    EXPECT_EQ(answer("get_my_screenshots"), "[]");
    EXPECT_EQ(answer("get_screenshot_image", {{"screenshotId", "s1"}}), R"("")");
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(warnings(log), std::vector<std::string>{controller_warning(prefix + "Not signed in")});
}

TEST_F(ViewCommandsTest, ScreenshotImagePassesOnlyImageDataUrls) {
    sign_in();
    const std::string jpeg = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
    fake_.add_screenshot(member_, {{"id", "a b/é"}, {"capturedAt", "2026-12-14T10:00:00Z"}, {"imageData", jpeg}});
    EXPECT_EQ(answer("get_screenshot_image", {{"screenshotId", "a b/é"}}), json(jpeg).dump());
    EXPECT_EQ(answer("get_screenshot_image", {{"screenshotId", ""}}), R"("")");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/activity/screenshot/a%20b%2F%C3%A9",
                                                   "GET /api/activity/screenshot/"}));

    struct Case {
        Answer scripted;
        std::string want;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", {{"imageData", "DATA:IMAGE/PNG,iVBOR"}}}}), R"("DATA:IMAGE/PNG,iVBOR")"},
        {Answer::json(200, {{"data", {{"imageData", "data:image/svg+xml;utf8,<svg/>"}}}}), R"("data:image/svg+xml;utf8,<svg/>")"},
        {Answer::json(200, {{"data", {{"imageData", "data:text/html;base64,PHNjcmlwdD4="}}}}), R"("")"},
        {Answer::json(200, {{"data", {{"imageData", "https://example.test/a.jpg"}}}}), R"("")"},
        {Answer::json(200, {{"data", {{"imageData", "javascript:alert(1)"}}}}), R"("")"},
        {Answer::json(200, {{"data", {{"imageData", ""}}}}), R"("")"},
        {Answer::json(200, {{"data", {{"imageData", nullptr}}}}), R"("")"},
        {Answer::json(200, {{"data", {{"imageData", 5}}}}), R"("")"},
        {Answer::json(200, {{"imageData", jpeg}}), R"("")"},
        {Answer::json(404, {{"error", "gone"}}), R"("")"},
        {Answer::json(500, {{"data", {{"imageData", jpeg}}}}), R"("")"},
        {Answer{.status = 200, .body = jpeg}, R"("")"},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        fake_.script("GET", "/api/activity/screenshot/s1", c.scripted);
        EXPECT_EQ(answer("get_screenshot_image", {{"screenshotId", "s1"}}), c.want) << c.scripted.body;
    }
    EXPECT_TRUE(warnings(log).empty());
}

TEST_F(ViewCommandsTest, TimeEntryBodies) {
    sign_in();
    const json base = {{"memberId", "m1"}, {"projectId", "p1"}, {"date", "2026-12-14"}, {"durationSeconds", 5400},
                       {"description", ""}};
    const std::string fixed_head = R"({"billable":true,"date":"2026-12-14","description":"","duration":5400,"end_time":null,)";
    struct Case {
        json task_id;  // a discarded value: the key is absent
        std::string tail;
    };
    const Case cases[] = {
        {json(json::value_t::discarded), R"("member_id":"m1","project_id":"p1","source":"manual","start_time":null,"status":"pending"})"},
        {nullptr, R"("member_id":"m1","project_id":"p1","source":"manual","start_time":null,"status":"pending"})"},
        {" \u3000", R"("member_id":"m1","project_id":"p1","source":"manual","start_time":null,"status":"pending"})"},
        {" t1 ", R"("member_id":"m1","project_id":"p1","source":"manual","start_time":null,"status":"pending","task_id":" t1 "})"},
    };
    for (const auto& c : cases) {
        json args = base;
        if (!c.task_id.is_discarded()) args["taskId"] = c.task_id;
        fake_.clear_log();
        EXPECT_EQ(rejection("create_time_entry", args), "(resolved)");
        EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/time-entries"});
        auto sent = fake_.requests("POST", "/api/time-entries");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, fixed_head + c.tail);
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    }
    EXPECT_EQ(fake_.accepted_writes("/api/time-entries").size(), 4u);

    // A blank member id is looked up first, and an empty id found there is used as it is.
    for (const char* viewer : {"m-viewer", ""}) {
        fake_.clear_log();
        fake_.script("GET", "/api/activity/scope", Answer::json(200, {{"data", {{"viewerMemberId", viewer}}}}));
        json args = base;
        args["memberId"] = " \t";
        args["durationSeconds"] = -60;
        fake_.script_once("POST", "/api/time-entries", Answer::json(201, nullptr));
        EXPECT_EQ(rejection("create_time_entry", args), "(resolved)");
        EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/activity/scope", "POST /api/time-entries"}));
        EXPECT_EQ(fake_.requests("POST", "/api/time-entries").at(0).json()["member_id"], viewer);
        EXPECT_EQ(fake_.requests("POST", "/api/time-entries").at(0).json()["duration"], -60);
    }

    // A duration with a fraction is refused by the bridge before anything is sent.
    fake_.clear_log();
    json fractional = base;
    fractional["durationSeconds"] = 5400.5;
    EXPECT_FALSE(call("create_time_entry", fractional).ok);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ViewCommandsTest, WriteFailureTexts) {
    const json entry = {{"memberId", "m1"}, {"projectId", "p1"}, {"date", "2026-12-14"}, {"durationSeconds", 60},
                        {"description", "Review"}};
    const json time_off = {{"policyId", "policy-1"}, {"startDate", "2026-12-21"}, {"endDate", "2026-12-23"}, {"note", ""}};
    const json timesheet = {{"periodStart", "2026-12-07"}, {"periodEnd", "2026-12-13"}};
    struct Write {
        const char* command;
        const char* path;
        json args;
        const char* fallback;
    };
    const Write writes[] = {
        {"create_time_entry", "/api/time-entries", entry, "Could not save the time entry"},
        {"request_time_off", "/api/time-off/requests", time_off, "Could not submit the request"},
        {"submit_timesheet", "/api/timesheets/submit", timesheet, "Could not submit the timesheet"},
    };
    const std::pair<Answer, std::string> refusals[] = {
        {Answer::json(409, {{"error", "This period is already submitted"}}), "This period is already submitted"},
        {Answer::json(409, {{"error", ""}}), ""},
        {Answer::json(400, {{"error", {{"code", 1}}}}), "fallback"},
        {Answer{.status = 500, .body = "oops", .content_type = "text/plain"}, "fallback"},
        {Answer{.status = 503, .body = ""}, "fallback"},
    };
    auto dead = state_for(format("http://127.0.0.1:{}", test::unused_port()), dir_.file("preferences.json"));
    dead->api_client->id_token = test::token_expiring_in(3600s);
    test::LogCapture log;
    for (const auto& w : writes) {
        state_->api_client->id_token.reset();
        fake_.clear_log();
        EXPECT_EQ(rejection(w.command, w.args), "Not signed in") << w.command;
        EXPECT_TRUE(fake_.requests().empty()) << w.command;
        sign_in();
        for (const auto& [scripted, want] : refusals) {
            fake_.script_once("POST", w.path, scripted);
            EXPECT_EQ(rejection(w.command, w.args), want == "fallback" ? w.fallback : want) << w.command << scripted.body;
        }
        EXPECT_EQ(rejection(w.command, w.args, dead), kNetwork) << w.command;
    }
    // Only the writes that got no answer are logged, each with the transport's own text.
    auto logged = warnings(log);
    ASSERT_EQ(logged.size(), std::size(writes));
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(logged[i].rfind(client_warning(std::string("POST ") + writes[i].path + " got no answer: "), 0), 0u)
            << logged[i];
}

TEST_F(ViewCommandsTest, TimeEntryMemberLookupComesBeforeTheSignInCheck) {
    json args = {{"memberId", ""}, {"projectId", "p1"}, {"date", "2026-12-14"}, {"durationSeconds", 60},
                 {"description", ""}};
    EXPECT_EQ(rejection("create_time_entry", args), "Could not resolve your member profile");
    EXPECT_TRUE(fake_.requests().empty());

    sign_in();
    for (const auto& scope : {Answer::json(200, {{"data", {{"viewerMemberId", 5}}}}), Answer::json(403, {{"error", "no"}})}) {
        fake_.clear_log();
        fake_.script("GET", "/api/activity/scope", scope);
        EXPECT_EQ(rejection("create_time_entry", args), "Could not resolve your member profile");
        EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/activity/scope"});
    }
}

TEST_F(ViewCommandsTest, TheFakeServiceJudgesTheWrites) {
    sign_in();
    fake_.set_workspace(member_, {{"self", {{"timeOff", json::array({{{"policyId", "policy-1"}}})}}}});
    json entry = {{"memberId", "m1"}, {"projectId", "p1"}, {"date", ""}, {"durationSeconds", 60}, {"description", ""}};
    EXPECT_EQ(rejection("create_time_entry", entry), "Date is required");
    entry["date"] = "2026-12-14";
    entry["durationSeconds"] = 0;
    EXPECT_EQ(rejection("create_time_entry", entry), "Duration must be more than zero");

    json time_off = {{"policyId", "policy-9"}, {"startDate", "2026-12-21"}, {"endDate", "2026-12-23"}, {"note", "Trip"}};
    EXPECT_EQ(rejection("request_time_off", time_off), "Unknown policy");
    time_off["policyId"] = "policy-1";
    EXPECT_EQ(rejection("request_time_off", time_off), "(resolved)");
    EXPECT_EQ(fake_.requests("POST", "/api/time-off/requests").back().body,
              R"({"endDate":"2026-12-23","note":"Trip","policyId":"policy-1","startDate":"2026-12-21"})");

    json timesheet = {{"periodStart", "2026-12-07"}, {"periodEnd", "2026-12-13"}};
    EXPECT_EQ(rejection("submit_timesheet", timesheet), "(resolved)");
    EXPECT_EQ(fake_.requests("POST", "/api/timesheets/submit").back().body,
              R"({"periodEnd":"2026-12-13","periodStart":"2026-12-07"})");
    EXPECT_EQ(rejection("submit_timesheet", timesheet), "This period is already submitted");
    auto kept = fake_.accepted_writes("/api/timesheets/submit");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["memberId"], member_);
}

}  // namespace
}  // namespace ov
