// The real program against the fake service's demo member: once signed in and past the monitoring notice, the
// home view lists the member's projects and tasks and keeps showing them; the workspace commands answer from
// the service, and a created task is in the next task list.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The texts of the side panel's rows: the name, figure, badge and note of each, joined by single blanks.
json rows(test::WebDriverSession& agent, const std::string& selector) {
    return agent.page("done([...document.querySelectorAll(arguments[0])].map((r) => "
                      "[...r.querySelectorAll('.row-line > *, .row-note')].map((e) => e.textContent).join(' ')));",
                      json::array({selector}));
}

json value_of(test::WebDriverSession& agent, const std::string& command, json args = json::object()) {
    json answer = agent.invoke({{"cmd", command}, {"args", std::move(args)}});
    EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
    return answer.value("value", json());
}

// The demo member's agent: `start` signs the member in and acknowledges the monitoring notice.
class HomeE2eTest : public ::testing::Test {
protected:
    void SetUp() override { test::seed_demo_data(service_); }

    void start() {
        auto env = test::agent_environment(home_.path(), display_.name(), service_.url());
        test::write_preferences_without_auto_sign_in(home_.path());
        agent_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env, home_.file("driver.txt"));
        ASSERT_TRUE(agent_->ok()) << test::read_file(home_.file("driver.txt"));
        ASSERT_TRUE(test::wait_until([&] { return agent_->shows(".screen-signin"); }, 20s));
        json signed_in =
            value_of(*agent_, "sign_in_with_password", {{"email", test::kDemoEmail}, {"password", test::kDemoPassword}});
        ASSERT_EQ(signed_in.value("success", false), true) << signed_in.dump();
        ASSERT_TRUE(test::wait_until([&] { return agent_->shows(".screen-notice"); }, 20s)) << "the notice did not show";
        ASSERT_EQ(value_of(*agent_, "acknowledge_monitoring_notice", {{"noticeVersion", "2024-06"}}), true);
    }

    test::FakeService service_;
    test::XvfbDisplay display_;
    test::TempDir home_;
    std::unique_ptr<test::WebDriverSession> agent_;
};

TEST_F(HomeE2eTest, DemoMemberSeesTheirProjectsAndTasksAndStaysOnTheHomeView) {
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;

    const json projects = {"Mobile App 25%",
                           "Website Redesign 62%",
                           "Market Research 12%",
                           "Customer Support Line Calling project",
                           "Legacy Migration Budget Budget spent"};
    const json tasks = {"Build the landing page hero In Progress Website Redesign",
                        "Competitor pricing table Open Market Research",
                        "Export the old invoices Todo Legacy Migration",
                        "Fix sign-in crash on Android Blocked Mobile App",
                        "Interview notes On Hold Market Research",
                        "Push notification settings In Review Mobile App",
                        "Write onboarding copy Todo Website Redesign"};
    ASSERT_TRUE(test::wait_until([&] { return rows(agent, ".task-row").size() == tasks.size(); }, 30s))
        << rows(agent, ".task-row").dump();
    EXPECT_EQ(rows(agent, ".project-row"), projects);
    EXPECT_EQ(rows(agent, ".task-row"), tasks);
    EXPECT_TRUE(agent.shows(".weekly-panel .ring-arc"));
    EXPECT_TRUE(agent.shows(".project-row.row-disabled[data-project-id=proj-legacy]"));

    // Past the lists' retry and a refresh of the shared state, nothing has moved the member off the view.
    std::this_thread::sleep_for(10s);
    EXPECT_TRUE(agent.shows("main.agent-tray .view-home"));
    EXPECT_FALSE(agent.shows(".screen-reconnect"));
    EXPECT_EQ(rows(agent, ".project-row"), projects);
    EXPECT_EQ(rows(agent, ".task-row"), tasks);
    EXPECT_EQ(value_of(agent, "get_connection_state"), "connected");

    // The commands behind the view, through the page's bridge.
    EXPECT_EQ(value_of(agent, "get_project_budget_status", {{"projectId", "proj-website"}}),
              json::parse(R"({"scope":"shared","capSeconds":360000,"spentSeconds":223200,"remainingSeconds":136800})"));
    EXPECT_EQ(value_of(agent, "get_member_limits", {{"projectId", nullptr}})["workedTodaySeconds"], 28680);
    EXPECT_EQ(value_of(agent, "get_dashboard_summary")["weeklyActivity"].size(), 7u);
    json created = value_of(agent, "create_task", {{"projectId", "proj-research"}, {"title", "Survey draft"}});
    EXPECT_EQ(created.value("selfAssigned", false), true) << created.dump();
    json listed = value_of(agent, "list_tasks", {{"projectId", "proj-research"}});
    ASSERT_TRUE(listed.is_array());
    EXPECT_EQ(listed.size(), 3u) << listed.dump();
    EXPECT_EQ(listed[2], created["task"]);
}

// The service goes down while the member sits on the home view with no session: the lists fail and the
// reconnect screen comes, and it stays, through the shared-state refreshes (the host still says "connected":
// its state speaks of the sign-in) and a 30 s poll, until the service answers again.
TEST_F(HomeE2eTest, AnOutageHoldsTheReconnectScreenUntilTheServiceAnswersAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;
    test::FakeService& service = service_;
    ASSERT_TRUE(test::wait_until([&] { return rows(agent, ".task-row").size() == 7; }, 30s));

    service.set_outage(true);
    // The member asks for the lists again: a failure, the retry 3 s later, and the page knows.
    agent.page("document.querySelector('button[aria-label=\"Refresh projects & tasks\"]').click(); done(true);");
    ASSERT_TRUE(test::wait_until([&] { return agent.shows(".screen-reconnect"); }, 20s)) << "no reconnect screen";
    EXPECT_EQ(value_of(agent, "get_connection_state"), "connected");
    std::set<std::string> seen;
    for (int second = 0; second < 35; ++second) {
        std::this_thread::sleep_for(1s);
        seen.insert(agent.shows(".screen-reconnect") ? "reconnect" : "home");
    }
    EXPECT_EQ(seen, std::set<std::string>{"reconnect"}) << "the screen left during the outage";

    service.set_outage(false);
    ASSERT_TRUE(test::wait_until([&] { return agent.shows("main.agent-tray .view-home"); }, 40s))
        << "the home view did not come back with the service";
    EXPECT_EQ(rows(agent, ".task-row").size(), 7u);
}

}  // namespace
}  // namespace ov
