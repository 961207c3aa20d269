// The real program against the fake service's demo member, driven through WebKitWebDriver: the workspace
// views answer the demo's records, the three writes are accepted and a time-zone change reaches both the
// service and the preferences file.
#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ViewsE2eTest, TheDemoMembersViewsAndWrites) {
    test::FakeService service;
    test::seed_demo_data(service);
    test::XvfbDisplay display;
    test::TempDir home;
    auto env = test::signed_out_agent_environment(home.path(), display.name(), service.url());

    test::WebDriverSession agent(ORVANE_AGENT_BIN, env, home.file("driver.txt"));
    ASSERT_TRUE(agent.ok()) << test::read_file(home.file("driver.txt"));
    auto call = [&](const std::string& name, const json& args = json::object()) {
        json envelope = agent.invoke({{"cmd", name}, {"args", args}});
        EXPECT_EQ(envelope["ok"], true) << name << ": " << envelope.dump();
        return envelope["value"];
    };
    call("sign_in_with_password", {{"email", test::kDemoEmail}, {"password", test::kDemoPassword}});
    ASSERT_TRUE(test::wait_until([&] { return call("get_profile")["signedIn"] == true; }, 20s));

    json profile = call("get_member_profile");
    EXPECT_EQ(profile, (json{{"name", "Demo Member"}, {"email", test::kDemoEmail}, {"avatarUrl", ""},
                             {"role", "Team Lead"}, {"status", "active"}, {"dateAdded", "2024-03-04"},
                             {"phone", "+1 555 0100"}, {"teams", 1}, {"timezone", "Europe/Berlin"}}));

    json workspace = call("get_agent_workspace");
    EXPECT_EQ(workspace["self"]["timeOff"].size(), 2u) << workspace.dump();
    EXPECT_EQ(workspace["self"]["timeOff"][0]["balanceDays"], 12.5);
    EXPECT_EQ(workspace["self"]["timesheet"]["status"], "approved");
    EXPECT_EQ(workspace["self"]["earnings"]["currency"], "EUR");
    EXPECT_EQ(workspace["team"]["members"].size(), 3u);
    EXPECT_EQ(workspace["approvals"]["pendingCount"], 2);
    EXPECT_EQ(workspace["pulse"]["membersWorkedTodayCount"], 7);
    EXPECT_EQ(workspace["capabilities"]["canLogManualTime"], true);

    json detail = call("get_task_detail", {{"taskId", " task-demo-1 "}});
    EXPECT_EQ(detail["title"], "Build the landing page hero") << detail.dump();
    EXPECT_EQ(detail["dueDate"], "2026-12-18");
    EXPECT_EQ(detail["subtasks"].size(), 3u);

    EXPECT_EQ(call("get_project_app_breakdown", {{"projectId", "proj-website"}}),
              (json{{"apps", json::array({{{"appName", "Figma"}, {"totalSeconds", 7200}},
                                          {{"appName", "Firefox"}, {"totalSeconds", 3600}},
                                          {{"appName", "Slack"}, {"totalSeconds", 900}}})},
                    {"totalSeconds", 11700},
                    {"appCount", 3},
                    {"shownSeconds", 11700}}));
    EXPECT_EQ(call("get_project_app_breakdown", {{"projectId", "proj-mobile"}})["appCount"], 3);

    json shots = call("get_my_screenshots");
    ASSERT_EQ(shots.size(), 12u) << shots.dump();
    EXPECT_GT(shots[0]["capturedAt"].get<std::string>(), shots[11]["capturedAt"].get<std::string>());
    EXPECT_EQ(call("get_my_screenshots", {{"limit", 3}, {"projectId", "proj-mobile"}}).size(), 3u);
    json image = call("get_screenshot_image", {{"screenshotId", shots[0]["id"]}});
    // Base64 of a JPEG's start-of-image marker.
    EXPECT_EQ(image.get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u) << image.dump().substr(0, 80);
    // The picture decodes in the page.
    json size = agent.page("const img = new Image(); img.onload = () => done([img.naturalWidth, img.naturalHeight]);"
                           "img.onerror = () => done('error'); img.src = arguments[0];",
                           json::array({image}));
    EXPECT_EQ(size, json::array({160, 100}));

    // The viewer's scope is another view's endpoint; here it only has to name the demo member.
    service.script("GET", "/api/activity/scope", test::Answer::json(200, {{"data", {{"viewerMemberId", "member-demo"}}}}));
    EXPECT_EQ(call("create_time_entry", {{"memberId", ""}, {"projectId", "proj-website"}, {"taskId", "task-demo-1"},
                                         {"date", "2026-12-14"}, {"durationSeconds", 5400}, {"description", "Workshop"}}),
              nullptr);
    EXPECT_EQ(call("request_time_off", {{"policyId", "policy-vacation"}, {"startDate", "2026-12-21"},
                                        {"endDate", "2026-12-23"}, {"note", ""}}),
              nullptr);
    EXPECT_EQ(call("submit_timesheet", {{"periodStart", "2026-12-07"}, {"periodEnd", "2026-12-13"}}), nullptr);
    EXPECT_EQ(service.accepted_writes("/api/time-off/requests").size(), 1u);
    EXPECT_EQ(service.accepted_writes("/api/timesheets/submit").size(), 1u);
    auto entries = service.accepted_writes("/api/time-entries");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["body"]["member_id"], "member-demo");
    EXPECT_EQ(entries[0]["body"]["task_id"], "task-demo-1");

    EXPECT_EQ(call("set_member_timezone", {{"timezone", "Asia/Tokyo"}}), nullptr);
    EXPECT_EQ(call("get_member_profile")["timezone"], "Asia/Tokyo");
    json prefs = json::parse(test::read_file(home.file(".orvane/preferences.json")));
    EXPECT_EQ(prefs["memberTimezone"], "Asia/Tokyo");
    EXPECT_EQ(prefs["autoSignIn"], false);
    EXPECT_EQ(call("get_app_settings")["preferences"]["memberTimezone"], "Asia/Tokyo");
}

}  // namespace
}  // namespace ov
